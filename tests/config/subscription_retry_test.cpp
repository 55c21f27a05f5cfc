// The small rules of the subscription download and of the command arguments.
#include "config/subscription_retry.h"

#include <gtest/gtest.h>

#include "base/http_types.h"
#include "config/config_commands.h"

namespace omra {
namespace {

TEST(SubscriptionRetry, TransientStatuses) {
  // 408, 425, 429 and 500 to 504 are retried; other statuses, including 499, 505 and 520, are not.
  for (long status : {408L, 425L, 429L, 500L, 501L, 502L, 503L, 504L}) EXPECT_TRUE(isTransientSubscriptionStatus(status)) << status;
  for (long status : {200L, 301L, 400L, 403L, 404L, 407L, 409L, 426L, 499L, 505L, 520L}) {
    EXPECT_FALSE(isTransientSubscriptionStatus(status)) << status;
  }
}

TEST(SubscriptionRetry, DelayFollowsRetryAfterWithinBoundsElseDoubles) {
  struct Case {
    int attempt;
    const char* retryAfter;  // nullptr: no header
    double seconds;
  };
  // Without a usable header the delay is 1 s doubled per attempt and capped at 4 (attempt 5 gives
  // 4). A plain decimal header is clamped to [0.5, 5]: 30 gives 5, while 0 and -3 give 0.5.
  // Exponents, inf, hex, dates, a lone sign or dot, two dots, and more than 32 characters fall
  // back to doubling. Surrounding whitespace is allowed, and "2." reads as 2.
  const Case cases[] = {
      {0, nullptr, 1},   {1, nullptr, 2},    {2, nullptr, 4},       {5, nullptr, 4},
      {0, "30", 5},      {0, " 2.5\t", 2.5}, {2, "0", 0.5},         {0, "-3", 0.5},
      {1, ".75", 0.75},  {0, "1e3", 1},      {1, "inf", 2},         {0, "0x10", 1},
      {0, "Wed, 21 Oct 2015 07:28:00 GMT", 1},                     {1, "", 2},
      {0, "+", 1},       {0, ".", 1},        {0, "2.", 2},          {0, "1.2.3", 1},
      {0, "00000000000000000000000000000003", 3},  // 32 characters: still read
      {0, "000000000000000000000000000000003", 1}, // 33: too long to be a delay
  };
  for (const Case& c : cases) {
    HttpResponse response;
    response.status = 503;
    if (c.retryAfter) response.headers.emplace_back("retry-after", c.retryAfter);
    EXPECT_DOUBLE_EQ(subscriptionRetryDelay(c.attempt, &response).count(), c.seconds)
        << c.attempt << " " << (c.retryAfter ? c.retryAfter : "none");
  }
  // Without a response the delay depends on the attempt alone.
  EXPECT_DOUBLE_EQ(subscriptionRetryDelay(1, nullptr).count(), 2);
}

// A hostile server's header of 60,000 digits (a regular expression recursed
// once per digit and overflowed the stack) counts as absent.
TEST(SubscriptionRetry, AHugeRetryAfterCountsAsAbsent) {
  // Each huge value falls back to doubling (attempt 2 gives 4). The header name matches here in
  // any case.
  for (const std::string& value : {std::string(60000, '9'), "1." + std::string(60000, '0'), std::string(60000, ' ')}) {
    HttpResponse response;
    response.status = 503;
    response.headers.emplace_back("Retry-After", value);
    EXPECT_DOUBLE_EQ(subscriptionRetryDelay(2, &response).count(), 4) << value.substr(0, 3);
  }
}

TEST(SubscriptionRetry, RefreshItemIsReplacedAndAppended) {
  // Every existing _omra_refresh item is removed and the others keep their order. A fresh item is
  // appended after & or ?, and text that is not a URL comes back unchanged.
  EXPECT_EQ(subscriptionRefreshURL("https://api.omra.example/s/abc?flag=clash.meta", 1700000000),
            "https://api.omra.example/s/abc?flag=clash.meta&_omra_refresh=1700000000");
  EXPECT_EQ(subscriptionRefreshURL("https://h.example/s?_omra_refresh=1&a=b&_omra_refresh=2", 7),
            "https://h.example/s?a=b&_omra_refresh=7");
  EXPECT_EQ(subscriptionRefreshURL("https://h.example/s", 7), "https://h.example/s?_omra_refresh=7");
  EXPECT_EQ(subscriptionRefreshURL("not a url", 7), "not a url");
}

TEST(SubscriptionRetry, UnavailableTellsWhetherRoutesAreKept) {
  // Both errors have code 70; only the message says whether routes were kept.
  EXPECT_EQ(subscriptionUnavailableError(true), bridgeError(70, "network is unstable; existing routes were kept"));
  EXPECT_EQ(subscriptionUnavailableError(false), bridgeError(70, "subscription service is temporarily unavailable"));
}

TEST(RuntimeModeFromArgs, TextOrTheFirstModeKeyOfAMap) {
  struct Case {
    Json args;
    std::optional<std::string> mode;
  };
  // A string is trimmed and matched case-insensitively against mode names, including a non-English
  // label. In a map, an unknown mode value is skipped for another mode key, and "mode" wins over
  // "routing_mode". Non-string values, a nested array, an empty array or a null first element give
  // no mode; the second element is never read.
  const Case cases[] = {
      {Json::array({"全局模式"}), "global"},
      {Json::array({" Rule Mode "}), "rule"},
      {Json::array({"DIRECT"}), "direct"},
      {Json::array({"香港 01"}), std::nullopt},
      {Json::array({Json{{"routing_mode", "  RULE MODE  "}}}), "rule"},
      {Json::array({Json{{"mode", "banana"}, {"routingMode", "global"}}}), "global"},
      {Json::array({Json{{"mode", "direct"}, {"routing_mode", "global"}}}), "direct"},
      {Json::array({Json{{"mode", 3}}}), std::nullopt},
      {Json::array({Json::array({"global"})}), std::nullopt},
      {Json::array(), std::nullopt},
      {Json::array({nullptr, "global"}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(runtimeModeFromArgs(c.args), c.mode) << c.args;
}

}  // namespace
}  // namespace omra
