// The "Retry-After" header of a subscription server: any value gives a wait
// within bounds, and a short one is read as the decimal-seconds grammar reads
// it (checked against a regular expression, which only a short text may meet).
#include <cmath>
#include <regex>

#include "base/http_types.h"
#include "base/text.h"
#include "config/subscription_retry.h"
#include "fuzz_input.h"

using namespace omra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string value(fuzz::text(data, size));
  HttpResponse response;
  response.status = 503;
  response.headers.emplace_back("Retry-After", value);
  const double delay = subscriptionRetryDelay(1, &response).count();
  fuzz::require(std::isfinite(delay) && delay >= 0.5 && delay <= 5, "the wait stays within 0.5-5 seconds", value);

  const std::string trimmed = trimWhitespaceAndNewlines(value);
  if (trimmed.size() <= 32) {
    static const std::regex decimal(R"(^[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)$)");
    const double expected = std::regex_match(trimmed, decimal)
                                ? std::clamp(std::strtod(trimmed.c_str(), nullptr), 0.5, 5.0)
                                : subscriptionRetryDelay(1, nullptr).count();
    fuzz::require(delay == expected, "a short value is read as decimal seconds or not at all", value);
  }
  return 0;
}
