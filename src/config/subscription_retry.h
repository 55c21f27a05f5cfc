#pragma once
// The small rules of a subscription download: which answers are worth another
// attempt, how long to wait before it, the cache-busting item of the request
// address, and the error an exhausted download ends with. Pure; any thread.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace omra {

struct HttpResponse;

// Attempts per update: the first and two retries.
inline constexpr int kSubscriptionAttempts = 3;

// 408, 425, 429 and 500-504.
bool isTransientSubscriptionStatus(long status);

// The wait before the attempt after `attempt` (0-based): a "Retry-After" of
// decimal seconds clamped to 0.5-5; otherwise 2^attempt seconds, at most 4. A
// date-valued or malformed header counts as absent. `response` may be null.
std::chrono::duration<double> subscriptionRetryDelay(int attempt, const HttpResponse* response);

// The request address: every "_omra_refresh" item removed and one with
// `unixSeconds` appended; the address itself when it does not parse.
std::string subscriptionRefreshURL(std::string_view source, int64_t unixSeconds);

// Code 70; its text tells whether the routes in place are kept.
Error subscriptionUnavailableError(bool hasRunnableConfig);

}  // namespace omra
