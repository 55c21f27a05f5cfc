#pragma once
// The API base the relay may talk to and the subscription address last used.
// Entered synchronously from any thread.
#include <mutex>
#include <optional>
#include <string>

namespace omra {

class NetworkTrust {
 public:
  explicit NetworkTrust(std::string trustedAPIBase) : trustedAPIBase_(std::move(trustedAPIBase)) {}

  std::string trustedAPIBase() const {
    std::lock_guard lock(mutex_);
    return trustedAPIBase_;
  }
  void setTrustedAPIBase(std::string base) {
    std::lock_guard lock(mutex_);
    trustedAPIBase_ = std::move(base);
  }
  std::optional<std::string> cachedSubscriptionURL() const {
    std::lock_guard lock(mutex_);
    return cachedSubscriptionURL_;
  }
  void setCachedSubscriptionURL(std::optional<std::string> url) {
    std::lock_guard lock(mutex_);
    cachedSubscriptionURL_ = std::move(url);
  }

 private:
  mutable std::mutex mutex_;
  std::string trustedAPIBase_;
  std::optional<std::string> cachedSubscriptionURL_;
};

}  // namespace omra
