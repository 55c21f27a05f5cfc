#pragma once
// The HTTP sessions of requests sent on the service's behalf. Neither follows a
// redirect (a 3xx answer reaches the caller as it is, so an allowed address
// cannot lead a request to a host that is not allowed) nor keeps cookies.
// Each is created on first use and kept for the holder's life. Any thread.
#include <memory>
#include <mutex>

#include "base/http_transport.h"

namespace omra {

// Options of a session that refuses, at connect time and for every hop of a
// redirect, any address isUnsafeConnectAddress calls unsafe (loopback,
// private, link-local, cloud metadata...), whatever name led there; hosts of
// the transport's host overrides are exempt. Follows redirects unless the
// caller turns that off.
HttpSessionOptions addressCheckedSessionOptions();

class RestrictedSessionHolder {
 public:
  explicit RestrictedSessionHolder(HttpTransport& transport) : transport_(transport) {}

  // The session of every request to a remote host (the panel, the
  // subscription, the remote configuration). It also refuses, at connect
  // time, any address the connect-time filter calls unsafe (loopback,
  // private, link-local, cloud metadata...), whatever name led there; hosts
  // of the profile's host overrides are exempt.
  std::shared_ptr<HttpSession> restrictedSession();

  // The same without the address check, for the page's requests to the local
  // controller on 127.0.0.1 only.
  std::shared_ptr<HttpSession> localControllerSession();

 private:
  HttpTransport& transport_;
  std::once_flag remoteOnce_;
  std::once_flag localOnce_;
  std::shared_ptr<HttpSession> remote_;
  std::shared_ptr<HttpSession> local_;
};

}  // namespace omra
