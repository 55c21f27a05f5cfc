#include "config/subscription_retry.h"

#include <algorithm>
#include <cmath>
#include <regex>

#include "base/http_types.h"
#include "base/text.h"
#include "base/url.h"

namespace omra {

namespace {

constexpr const char* kRefreshItem = "_omra_refresh";

}  // namespace

bool isTransientSubscriptionStatus(long status) {
  return status == 408 || status == 425 || status == 429 || (status >= 500 && status <= 504);
}

std::chrono::duration<double> subscriptionRetryDelay(int attempt, const HttpResponse* response) {
  if (response) {
    if (auto header = response->header("Retry-After")) {
      // Decimal seconds only: an HTTP date, "inf" or hexadecimal text is no number here.
      static const std::regex decimal(R"(^[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)$)");
      const std::string value = trimWhitespaceAndNewlines(*header);
      if (std::regex_match(value, decimal)) {
        return std::chrono::duration<double>(std::clamp(std::strtod(value.c_str(), nullptr), 0.5, 5.0));
      }
    }
  }
  return std::chrono::duration<double>(std::min(std::pow(2.0, std::max(attempt, 0)), 4.0));
}

std::string subscriptionRefreshURL(std::string_view source, int64_t unixSeconds) {
  auto url = parseAbsoluteURL(source);
  if (!url) return std::string(source);
  auto params = url->params();
  for (auto it = params.begin(); it != params.end();) {
    if ((*it).key == kRefreshItem) {
      it = params.erase(it);
    } else {
      ++it;
    }
  }
  params.append({kRefreshItem, std::to_string(unixSeconds)});
  return std::string(url->buffer());
}

Error subscriptionUnavailableError(bool hasRunnableConfig) {
  return bridgeError(70, hasRunnableConfig ? "network is unstable; existing routes were kept"
                                           : "subscription service is temporarily unavailable");
}

}  // namespace omra
