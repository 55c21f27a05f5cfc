#pragma once
// The core's proxy entry of one node, as the panel's Clash.Meta format
// writes it: the same keys in the same order, the same value forms (a
// setting the panel reads but the node lacks is written as null where the
// panel writes it unconditionally).
#include <optional>
#include <string>

#include "panel_data.h"

namespace panel {

// One node of a subscription: the data file's node with its address filled
// in and the user's password.
struct Server {
  std::string name;
  std::string type;
  std::string host;
  int port = 0;
  std::string ports;  // a port range, when the node was given one
  Json settings;
  std::string password;
};

// None for the types the format leaves out.
std::optional<Json> clashMetaProxy(const Server& server);

// PHP's truth of a value (null, false, 0, "", "0" and [] are false).
bool phpTruthy(const Json* value);
// data_get: the value at a dotted path of objects; null when absent or null.
const Json* dataGet(const Json& root, const std::string& path);

}  // namespace panel
