#pragma once
// The errors of the configuration commands and the update flow (domain
// "NativeBridge"), and the way a thrown failure becomes one.
#include <exception>

#include "base/error.h"

namespace omra {

inline Error subscriptionSourceUnavailableError() { return bridgeError(1, "subscription source is unavailable"); }
inline Error coreStartTimeoutError() { return bridgeError(2, "mihomo start timeout"); }
inline Error coreNotRunningError() { return bridgeError(31, "mihomo not running"); }
inline Error subscriptionNotUtf8Error() { return bridgeError(40, "subscription is not valid UTF-8 YAML"); }
// Neither a core in the bundle nor mihomo on the PATH: the user has to install one.
inline Error coreNotInstalledError() { return bridgeError(44, "mihomo core is not installed"); }
inline Error configurationRolledBackError() {
  return bridgeError(41, "new configuration failed to start; previous configuration restored");
}
// The HTTP status of a refused download is the code.
inline Error subscriptionRejectedError(long status) {
  return bridgeError(static_cast<int>(status), "subscription request was rejected");
}

// What a step threw: its Error as it is, any other exception under code 0.
inline Error errorFromException(const std::exception& e) {
  if (auto* error = dynamic_cast<const Error*>(&e)) return *error;
  return bridgeError(0, e.what());
}

}  // namespace omra
