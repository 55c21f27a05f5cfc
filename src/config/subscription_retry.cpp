#include "config/subscription_retry.h"

#include <algorithm>
#include <cmath>

#include "base/http_types.h"
#include "base/text.h"
#include "base/url.h"

namespace omra {

namespace {

constexpr const char* kRefreshItem = "_omra_refresh";

// Longer values are no delay this client would honour: the header comes from
// the subscription server, so its length is bounded before it is read.
constexpr size_t kMaxRetryAfterLength = 32;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal seconds: an optional sign, then digits with an optional fraction,
// or a fraction alone ("2", "2.", "2.5", ".5"). An HTTP date, "inf", an
// exponent or hexadecimal text is no number here.
bool isDecimalSeconds(std::string_view value) {
  if (value.empty() || value.size() > kMaxRetryAfterLength) return false;
  size_t i = (value[0] == '+' || value[0] == '-') ? 1 : 0;
  size_t digits = 0;
  while (i < value.size() && isDigit(value[i])) ++i, ++digits;
  if (i < value.size() && value[i] == '.') {
    ++i;
    while (i < value.size() && isDigit(value[i])) ++i, ++digits;
  }
  return digits > 0 && i == value.size();
}

}  // namespace

bool isTransientSubscriptionStatus(long status) {
  return status == 408 || status == 425 || status == 429 || (status >= 500 && status <= 504);
}

std::chrono::duration<double> subscriptionRetryDelay(int attempt, const HttpResponse* response) {
  if (response) {
    if (auto header = response->header("Retry-After")) {
      const std::string value = trimWhitespaceAndNewlines(*header);
      if (isDecimalSeconds(value)) {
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
