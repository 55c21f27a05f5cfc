#pragma once
// JSON values across the bridge, files and controller answers. Objects keep
// their keys sorted, which is also the order files are written in.
#include <nlohmann/json.hpp>

namespace omra {
using Json = nlohmann::json;
}
