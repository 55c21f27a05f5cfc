#pragma once
// The controller's cross-origin answers, as the core's CORS middleware gives
// them ahead of authentication: preflights are answered (200) whatever the
// secret, and every answer to an allowed origin names it.
#include <httplib.h>

#include <string>
#include <vector>

namespace standin {

struct CorsPolicy {
  std::vector<std::string> allowOrigins = {"*"};  // without the section: every origin
  bool allowPrivateNetwork = true;
};

// Adds the CORS headers `req` earns to `res`; true when `req` is a preflight,
// which is then answered completely.
bool applyCors(const CorsPolicy& policy, const httplib::Request& req, httplib::Response& res);

}  // namespace standin
