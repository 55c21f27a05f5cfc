#include "state/json_file.h"

#include <sys/stat.h>

#include "base/error.h"
#include "base/files.h"

namespace omra {

void writeJSON(const Json& dictionary, const std::filesystem::path& url) {
  std::string text;
  try {
    text = dictionary.dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception& e) {
    throw bridgeError(1, std::string("cannot serialize JSON: ") + e.what());
  }
  text += '\n';
  writeFileAtomically(url, text, 0600);
  // The new file is created 0600; set it again in case umask or a race widened it.
  if (::chmod(url.c_str(), 0600) != 0) throw errnoError(errno, "cannot protect " + url.filename().string());
}

std::optional<Json> readJSONFile(const std::filesystem::path& url) {
  auto bytes = readFileBytes(url);
  if (!bytes) return std::nullopt;
  Json value = Json::parse(*bytes, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace omra
