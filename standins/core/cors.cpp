/*
 * Answers cross-origin requests for an httplib server. A request counts as a preflight when it is
 * OPTIONS and carries Access-Control-Request-Method; it is then answered in full and `applyCors`
 * returns true, so the caller should not handle it further. A preflight gets the allow headers
 * only when its origin, method and requested headers all pass; otherwise it still gets status 200,
 * but with only a Vary header. Any other request gets Vary: Origin, plus
 * Access-Control-Allow-Origin when its origin is allowed.
 */
#include "cors.h"

#include <algorithm>
#include <cctype>

namespace standin {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Origins are compared case-insensitively, and an empty Origin is refused even when the list holds
// "*".
bool originAllowed(const CorsPolicy& policy, const std::string& origin) {
  if (origin.empty()) return false;
  const std::string wanted = lower(origin);
  for (const auto& allowed : policy.allowOrigins) {
    if (allowed == "*" || lower(allowed) == wanted) return true;
  }
  return false;
}

bool allowsEveryOrigin(const CorsPolicy& policy) {
  return std::find(policy.allowOrigins.begin(), policy.allowOrigins.end(), "*") != policy.allowOrigins.end();
}

// With "*" in the list, the answer is the literal "*"; otherwise the request's own origin is
// echoed back.
std::string allowOriginValue(const CorsPolicy& policy, const std::string& origin) {
  return allowsEveryOrigin(policy) ? "*" : origin;
}

}  // namespace

bool applyCors(const CorsPolicy& policy, const httplib::Request& req, httplib::Response& res) {
  const std::string origin = req.get_header_value("Origin");
  const std::string method = req.get_header_value("Access-Control-Request-Method");
  if (req.method == "OPTIONS" && !method.empty()) {
    res.status = 200;
    res.set_header("Vary", "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
    static const std::vector<std::string> methods = {"GET", "POST", "PUT", "PATCH", "DELETE"};
    std::string upperMethod = method;
    std::transform(upperMethod.begin(), upperMethod.end(), upperMethod.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    // A refused preflight returns here with status 200 but no Allow-Origin header.
    if (!originAllowed(policy, origin)) return true;
    if (std::find(methods.begin(), methods.end(), upperMethod) == methods.end()) return true;
    // Only Content-Type and Authorization may be asked for.
    const std::string headers = req.get_header_value("Access-Control-Request-Headers");
    // Commas become spaces, so "Content-Type, Authorization" splits into the tokens "content-type"
    // and "authorization".
    std::string rest = lower(headers);
    for (char& c : rest) {
      if (c == ',') c = ' ';
    }
    size_t at = 0;
    while (at < rest.size()) {
      const size_t start = rest.find_first_not_of(' ', at);
      if (start == std::string::npos) break;
      const size_t end = rest.find(' ', start);
      const std::string header = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
      // One token outside this set refuses the whole preflight.
      if (header != "content-type" && header != "authorization" && header != "origin") return true;
      at = end == std::string::npos ? rest.size() : end;
    }
    res.set_header("Access-Control-Allow-Origin", allowOriginValue(policy, origin));
    res.set_header("Access-Control-Allow-Methods", upperMethod);
    // The requested header list is echoed back with its original case.
    if (!headers.empty()) res.set_header("Access-Control-Allow-Headers", headers);
    res.set_header("Access-Control-Max-Age", "300");
    if (policy.allowPrivateNetwork && req.get_header_value("Access-Control-Request-Private-Network") == "true")
      res.set_header("Access-Control-Allow-Private-Network", "true");
    return true;
  }
  res.set_header("Vary", "Origin");
  if (originAllowed(policy, origin)) res.set_header("Access-Control-Allow-Origin", allowOriginValue(policy, origin));
  return false;
}

}  // namespace standin
