/*
 * Turns JSON fault descriptions into checked Fault records and keeps them, under one mutex, in the
 * order they were added. A request handler calls take with its route class and path; the first
 * matching fault fires, its hit count grows, and a counted fault is erased once its count reaches
 * zero. list and describeFault give the control port the live faults as JSON.
 */
#include "faults.h"

#include <set>
#include <stdexcept>

namespace panel {

namespace {

// Missing or null keys give the fallback; numbers become their JSON text; any other non-string,
// such as a boolean or array, throws.
std::string textMember(const Json& d, const char* key, const std::string& fallback = {}) {
  if (!d.contains(key) || d.at(key).is_null()) return fallback;
  if (d.at(key).is_number()) return d.at(key).dump();  // "retry_after": 30 is fine
  if (!d.at(key).is_string()) throw std::invalid_argument(std::string(key) + " must be a string");
  return d.at(key).get<std::string>();
}

// Only JSON integers pass: 5000 is accepted, while 5000.0 or "5000" throws.
int intMember(const Json& d, const char* key, int fallback) {
  if (!d.contains(key) || d.at(key).is_null()) return fallback;
  if (!d.at(key).is_number_integer()) throw std::invalid_argument(std::string(key) + " must be an integer");
  return d.at(key).get<int>();
}

}  // namespace

int64_t FaultBoard::add(const Json& d) {
  if (!d.is_object()) throw std::invalid_argument("a fault is a JSON object");
  static const std::set<std::string> kinds = {"status", "redirect", "non-utf8", "refused-config", "body", "slow", "drop"};
  static const std::set<std::string> targets = {"subscription", "remote-config", "login", "api", "any"};
  Fault f;
  f.target = textMember(d, "target", f.target);
  // Besides the named classes, any text starting with '/' is taken as an exact path, so "/s/abc"
  // passes and "login2" throws.
  if (!targets.count(f.target) && (f.target.empty() || f.target[0] != '/'))
    throw std::invalid_argument("unknown target " + f.target);
  f.kind = textMember(d, "kind", f.kind);
  if (!kinds.count(f.kind)) throw std::invalid_argument("unknown kind " + f.kind);
  // The default follows the kind: status gets 503, redirect 302, every other kind 200.
  const int defaultStatus = f.kind == "status" ? 503 : f.kind == "redirect" ? 302 : 200;
  f.status = intMember(d, "status", defaultStatus);
  if (f.status < 100 || f.status > 599) throw std::invalid_argument("status must be 100-599");
  f.body = textMember(d, "body");
  f.contentType = textMember(d, "content_type", "text/plain; charset=UTF-8");
  f.location = textMember(d, "location", "http://192.168.1.1/client/subscribe");
  f.retryAfter = textMember(d, "retry_after");
  f.delayMs = intMember(d, "delay_ms", f.kind == "slow" ? 5000 : 0);
  if (f.delayMs < 0) throw std::invalid_argument("delay_ms must not be negative");
  // An absent count means -1, firing until cleared; an explicit -1 is accepted too, while 0 and
  // anything below -1 throw.
  f.remaining = intMember(d, "count", -1);
  if (f.remaining == 0 || f.remaining < -1) throw std::invalid_argument("count must be positive");
  // Every check runs before the lock, so a rejected description takes no id; ids start at 1 and
  // clear does not reset them.
  std::lock_guard lock(mutex_);
  f.id = nextId_++;
  faults_.push_back(f);
  return f.id;
}

void FaultBoard::clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::optional<Fault> FaultBoard::take(const std::string& routeClass, const std::string& path) {
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    // Faults are tried in insertion order, so an earlier match shadows later ones for the same
    // request.
    const bool hit = it->target == "any" || it->target == routeClass || it->target == path;
    if (!hit) continue;
    ++it->hits;
    // The copy is made before the countdown, so a fault with count 2 fires showing 2, then 1, and
    // is erased after that second firing.
    Fault fired = *it;
    if (it->remaining > 0 && --it->remaining == 0) faults_.erase(it);
    return fired;
  }
  return std::nullopt;
}

Json FaultBoard::list() const {
  std::lock_guard lock(mutex_);
  Json out = Json::array();
  for (const auto& f : faults_) out.push_back(describeFault(f));
  return out;
}

Json describeFault(const Fault& f) {
  // Unlimited faults report count as null.
  return Json{{"id", f.id},
              {"target", f.target},
              {"kind", f.kind},
              {"status", f.status},
              {"delay_ms", f.delayMs},
              {"count", f.remaining < 0 ? Json() : Json(f.remaining)},
              {"hits", f.hits}};
}

}  // namespace panel
