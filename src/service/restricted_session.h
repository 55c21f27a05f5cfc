#pragma once
// The HTTP session of every request sent to a remote host on the service's
// behalf: it follows no redirect (a 3xx answer reaches the caller as it is, so
// an allowed address cannot lead a request to a host that is not allowed) and
// keeps no cookies. Created on first use and kept for the holder's life.
#include <memory>
#include <mutex>

#include "base/http_transport.h"

namespace omra {

class RestrictedSessionHolder {
 public:
  explicit RestrictedSessionHolder(HttpTransport& transport) : transport_(transport) {}

  // The session, created on the first call. Any thread.
  std::shared_ptr<HttpSession> restrictedSession();

 private:
  HttpTransport& transport_;
  std::once_flag once_;
  std::shared_ptr<HttpSession> session_;
};

}  // namespace omra
