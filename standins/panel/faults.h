#pragma once
// Faults switched on for tests. A fault names which requests it hits (a class
// of routes or one exact path), what it answers instead, and optionally how
// many times it fires before it expires. The first live fault that matches a
// request is used; each firing counts down its "count".
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "panel_data.h"

namespace panel {

// The route classes a fault can target.
//   "subscription"   /SUBSCRIBE_PATH/TOKEN (default /s/TOKEN), /api/v1/client/subscribe, /client/subscribe
//   "remote-config"  the remote configuration document
//   "login"          /api/v1/passport/auth/login
//   "api"            every other path under /api/
//   "any"            every request
// or a path beginning with "/" (the request path, without the query).
struct Fault {
  int64_t id = 0;
  std::string target = "subscription";
  // "status"         answers `status` (503 default) with `body`; `retry_after` adds "Retry-After"
  // "redirect"       answers `status` (302 default) with "Location: location"
  // "non-utf8"       a 200 answer in the route's format whose body is not UTF-8
  // "refused-config" a 200 subscription the core refuses in its check
  // "body"           answers `status` (200 default) with `body` and `content_type`
  // "slow"           waits `delay_ms`, then answers normally
  // "drop"           a 200 head promising a long body, a few bytes, then the connection closes
  // Any kind also waits `delay_ms` first when it is given.
  std::string kind = "status";
  int status = 0;
  std::string body;
  std::string contentType;
  std::string location;
  std::string retryAfter;
  int delayMs = 0;
  int remaining = -1;  // -1: until cleared
  int64_t hits = 0;
};

class FaultBoard {
 public:
  // Adds one fault from its JSON description; throws std::invalid_argument
  // with the reason when the description is not usable.
  int64_t add(const Json& description);
  void clear();
  // Takes the fault for a request (counting it down), or none.
  std::optional<Fault> take(const std::string& routeClass, const std::string& path);
  // The live faults, for the control port.
  Json list() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  int64_t nextId_ = 1;
};

Json describeFault(const Fault& fault);

}  // namespace panel
