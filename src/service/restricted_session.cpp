/*
 * Creates two HTTP sessions lazily. Each has its own once_flag, so concurrent first callers share
 * one instance, and later calls return the stored pointer.
 */
#include "service/restricted_session.h"

#include "service/host_filter.h"

namespace omra {

HttpSessionOptions addressCheckedSessionOptions() {
  HttpSessionOptions options;
  options.refuseAddress = [](std::string_view address) { return isUnsafeConnectAddress(address); };
  return options;
}

std::shared_ptr<HttpSession> RestrictedSessionHolder::restrictedSession() {
  std::call_once(remoteOnce_, [this] {
    HttpSessionOptions options = addressCheckedSessionOptions();
    // addressCheckedSessionOptions leaves redirects on, so they are turned off here.
    options.followRedirects = false;
    remote_ = transport_.makeSession(std::move(options));
  });
  return remote_;
}

std::shared_ptr<HttpSession> RestrictedSessionHolder::localControllerSession() {
  std::call_once(localOnce_, [this] { local_ = transport_.makeRestrictedSession(); });
  return local_;
}

}  // namespace omra
