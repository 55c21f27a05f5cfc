// The relay's pure parts: the path as sent, the header filter both ways, the
// blanking of credentials in the panel's answers.
#include <gtest/gtest.h>

#include "base/json_scan.h"
#include "service/relay_answers.h"
#include "service/relay_headers.h"
#include "service/request_path.h"
#include "state/builtin_endpoints.h"

namespace omra {
namespace {

// effectiveRequestPath percent-decodes first and only then removes dot segments, so an encoded dot
// or slash cannot hide one. For example, "/a/..%2Fb" decodes to "/a/../b" and ends as "/b". A run
// of slashes counts as one, and a host with no path gives "/". If a decoded byte is a control
// character, such as %00, %0A or %7F, there is no path at all (nullopt).
TEST(RequestPath, DotSegmentsAreRemovedAfterDecoding) {
  struct Case {
    const char* url;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"http://h", "/"},
      {"http://h/a/b/../c/./d", "/a/c/d"},
      {"http://h/a/b/..", "/a/"},
      {"http://h/a/b/.", "/a/b/"},
      {"http://h/../../x", "/x"},
      {"http://h/a/%2e%2E/b", "/b"},
      {"http://h/a/..%2Fb", "/b"},
      {"http://h/a%2Fb", "/a/b"},
      // Servers take a run of "/" for one.
      {"http://h/a//../b", "/b"},
      {"http://h//s//x", "/s/x"},
      {"http://h/a/%2F/b", "/a/b"},
      {"http://h/a%00b", std::nullopt},
      {"http://h/a%0Ab", std::nullopt},
      {"http://h/a%7Fb", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(effectiveRequestPath(boost::urls::url_view(c.url)), c.path) << c.url;
  }
  // Space, '%', '?' and '#' are percent-encoded, and so is non-ASCII text, one escape per UTF-8
  // byte ("é" becomes %C3%A9). '/', ':', '@' and the sub-delimiters stay as they are.
  EXPECT_EQ(encodedRequestPath("/a b/%/é?#/x:@!$&'()*+,;="), "/a%20b/%25/%C3%A9%3F%23/x:@!$&'()*+,;=");
}

// sanitizedRequestHeaders takes only a JSON object, so a plain string or an array keeps nothing.
// Names are lower-cased and must be on a fixed list. A value is dropped if it has any control
// character, including the two-byte C2 85, or if it is too long. A number is kept as its text, and
// null, object and boolean values are dropped.
TEST(RelayHeaders, RequestHeaderFilter) {
  struct Case {
    Json value;
    HttpHeaders kept;
  };
  // 16384 bytes is kept and one byte more is dropped, so this is the limit.
  const std::string longest(16384, 'v');
  const Case cases[] = {
      {Json("accept: */*"), {}},
      {Json::array({"accept"}), {}},
      {Json{{"Accept", "application/json"}, {"AUTHORIZATION", "Bearer abc"}},
       {{"accept", "application/json"}, {"authorization", "Bearer abc"}}},
      {Json{{"accept-language", "zh-CN"}, {"content-type", "application/json"}, {"cache-control", "no-cache"},
            {"pragma", "no-cache"}, {"if-none-match", "\"e\""}, {"if-modified-since", "Sat, 1 Jan 2000 00:00:00 GMT"},
            {"x-requested-with", "XMLHttpRequest"}},
       {{"accept-language", "zh-CN"}, {"cache-control", "no-cache"}, {"content-type", "application/json"},
        {"if-modified-since", "Sat, 1 Jan 2000 00:00:00 GMT"}, {"if-none-match", "\"e\""}, {"pragma", "no-cache"},
        {"x-requested-with", "XMLHttpRequest"}}},
      // Names outside the list.
      {Json{{"cookie", "a=b"}, {"host", "evil.example"}, {"user-agent", "x"}, {"x-forwarded-for", "1.2.3.4"},
            {"content-length", "5"}},
       {}},
      // Control characters anywhere in the value; the length limit.
      {Json{{"accept", "a\r\nx-evil: 1"}}, {}},
      {Json{{"accept", "a\nb"}}, {}},
      {Json{{"accept", "a\tb"}}, {}},
      {Json{{"accept", std::string("a\0b", 3)}}, {}},
      {Json{{"accept", "a\x7F"}}, {}},
      {Json{{"accept", "a\xC2\x85"}}, {}},  // NEXT LINE
      {Json{{"accept", longest}}, {{"accept", longest}}},
      {Json{{"accept", longest + "v"}}, {}},
      // Values that are not text.
      {Json{{"cache-control", 5}}, {{"cache-control", "5"}}},
      {Json{{"accept", nullptr}, {"pragma", Json::object()}, {"cache-control", true}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizedRequestHeaders(c.value), c.kept) << c.value.dump().substr(0, 100);
}

// Only content type, ETag, Last-Modified, Retry-After and Cache-Control come back, each name
// spelled as the server sent it. Set-Cookie, Location, Content-Length and the non-text Expires
// value are dropped. For the two spellings of ETag, the later one, "etag" with "\"b\"", is the one
// kept.
TEST(RelayHeaders, ResponseHeaderFilter) {
  const HttpHeaders answer = {{"Content-Type", "application/json"},
                              {"Set-Cookie", "session=1"},
                              {"ETag", "\"a\""},
                              {"etag", "\"b\""},
                              {"Last-Modified", "x"},
                              {"Retry-After", "30"},
                              {"cache-control", "no-store"},
                              {"Location", "https://elsewhere.example/"},
                              {"Content-Length", "12"},
                              {"Expires", "\xFF"}};
  EXPECT_EQ(keptResponseHeaders(answer), (Json{{"Content-Type", "application/json"},
                                               {"etag", "\"b\""},
                                               {"Last-Modified", "x"},
                                               {"Retry-After", "30"},
                                               {"cache-control", "no-store"}}));
}

// Each test starts from the default endpoint overrides, so subscription addresses and panel paths
// are judged against the built-in hosts.
class RelayAnswers : public ::testing::Test {
 protected:
  RelayAnswers() { applyEndpointOverrides(PlatformProfile{}); }
};

TEST_F(RelayAnswers, SubscriptionAnswersAreBlankedAndTellTheAddress) {
  struct Case {
    const char* body;
    std::optional<std::string> address;
    Json page;  // null: not recognised, the body comes back unchanged
  };
  const Case cases[] = {
      {R"({"status":"success","data":{"plan_id":1,"token":"T0K","uuid":"U-1","subscribe_url":"https://omra.example/s/T0K"}})",
       "https://omra.example/s/T0K?flag=clash.meta",
       Json{{"status", "success"},
            {"subscription_ready", true},
            {"data",
             {{"plan_id", 1}, {"token", ""}, {"uuid", "U-1"}, {"subscribe_url", ""}, {"subscription_ready", true}}}}},
      // resetSecurity: "data" is the new address.
      {R"({"status":"success","data":"https://omra.example/s/NEW"})", "https://omra.example/s/NEW?flag=clash.meta",
       Json{{"status", "success"}, {"subscription_ready", true}, {"data", ""}}},
      // An address that is not acceptable is blanked all the same.
      {R"({"data":{"token":"T0K","subscribe_url":"https://10.0.0.2/s/T0K"}})", std::nullopt,
       Json{{"subscription_ready", false},
            {"data", {{"token", ""}, {"subscribe_url", ""}, {"subscription_ready", false}}}}},
      {R"({"data":{"token":"T0K"}})", std::nullopt,
       Json{{"subscription_ready", false},
            {"data", {{"token", ""}, {"subscribe_url", ""}, {"subscription_ready", false}}}}},
      {R"({"message":"未登录或登陆已过期"})", std::nullopt, nullptr},
      {R"({"data":[1]})", std::nullopt, nullptr},
      {"<html>403</html>", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto answer = sanitizedSubscriptionAnswer(c.body);
    EXPECT_EQ(answer.recognised, !c.page.is_null());
    // The address is compared as its full text.
    EXPECT_EQ(answer.address ? std::optional<std::string>(answer.address->buffer()) : std::nullopt, c.address);
    if (c.page.is_null()) {
      EXPECT_EQ(answer.body, c.body);
    } else {
      EXPECT_EQ(Json::parse(answer.body), c.page);
    }
  }
  // The path is matched without regard to case, as "ReSetSecurity" shows, and other user paths
  // hand out nothing.
  EXPECT_TRUE(handsOutSubscriptionAddress("https://api.omra.example/api/v1/user/getSubscribe"));
  EXPECT_TRUE(handsOutSubscriptionAddress("https://api.omra.example/api/v1/user/ReSetSecurity"));
  EXPECT_FALSE(handsOutSubscriptionAddress("https://api.omra.example/api/v1/user/info"));
}

// withCredentialsBlanked empties every "token", "uuid" and "subscribe_url" member at any depth and
// anywhere, including under a top-level array. Names that only look alike, such as "token2" and
// "tokens", are left alone, as are "auth_data" and "email". A body with nothing to blank, or one
// that is not JSON, is returned unchanged.
TEST_F(RelayAnswers, CredentialsAreBlankedInEveryAnswer) {
  struct Case {
    const char* body;
    Json page;  // null: unchanged
  };
  const Case cases[] = {
      // The login answer's token is the subscription token.
      {R"({"status":"success","data":{"token":"SUBTOKEN","auth_data":"Bearer x","is_admin":false}})",
       Json{{"status", "success"}, {"data", {{"token", ""}, {"auth_data", "Bearer x"}, {"is_admin", false}}}}},
      // The node password and any subscription address, at any depth of "data".
      {R"({"data":{"email":"a@b","uuid":"U-1","plans":[{"uuid":"U-2","x":{"subscribe_url":"s"}}]}})",
       Json{{"data",
             {{"email", "a@b"}, {"uuid", ""}, {"plans", Json::array({{{"uuid", ""}, {"x", {{"subscribe_url", ""}}}}})}}}}},
      {R"({"data":[{"uuid":"U"}]})", Json{{"data", Json::array({{{"uuid", ""}}})}}},
      // A token at any depth, inside arrays, outside "data", at the top of an array.
      {R"({"data":{"nested":{"token":"T"}}})", Json{{"data", {{"nested", {{"token", ""}}}}}}},
      {R"({"data":{"list":[[{"token":"T","a":1}]]}})",
       Json{{"data", {{"list", Json::array({Json::array({{{"token", ""}, {"a", 1}}})})}}}}},
      {R"({"uuid":"U","token":"T","data":{"token2":"x"}})",
       Json{{"uuid", ""}, {"token", ""}, {"data", {{"token2", "x"}}}}},
      {R"([{"data":{"token":"x"}}])", Json::array({{{"data", {{"token", ""}}}}})},
      // Other members, other bodies: untouched.
      {R"({"data":{"token2":"x","tokens":["a"]}})", nullptr},
      {R"({"data":{"token":""}})", nullptr},
      {"token uuid", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // A changed page is compared after parsing, so the way it is re-serialised does not matter. An
    // unchanged one must match exactly as text.
    const std::string page = withCredentialsBlanked(c.body);
    if (c.page.is_null()) {
      EXPECT_EQ(page, c.body);
    } else {
      EXPECT_EQ(Json::parse(page), c.page);
    }
  }
}

}  // namespace
}  // namespace omra

namespace omra {
namespace {

// A hostile panel answer nested 50,000 deep is never walked (a walk that
// deep would overflow the stack); one that names a credential is withheld
// rather than passed on with the credential in it, just past the limit too.
TEST(RelayAnswersDepth, DeeplyNestedAnswersAreNotWalked) {
  // The inner object sits inside one array per bracket, plus the outer object, so it is two levels
  // deeper than `depth`.
  auto nested = [](size_t depth, const std::string& inner) {
    return R"({"data":)" + std::string(depth, '[') + inner + std::string(depth, ']') + "}";
  };
  const std::string deep = nested(50000, R"({"uuid":"U-1","token":"T"})");
  // If the answer is too deep to walk and contains a credential name, it is withheld entirely, so
  // the result is empty.
  EXPECT_EQ(withCredentialsBlanked(deep), "");
  // Too deep to walk, so the answer is not recognised as a subscription answer either.
  EXPECT_FALSE(sanitizedSubscriptionAnswer(deep).recognised);
  // At exactly kMaxRemoteJsonDepth brackets the token is already past the limit, so the answer is
  // still withheld.
  EXPECT_EQ(withCredentialsBlanked(nested(kMaxRemoteJsonDepth, R"({"token":"T"})")), "");
  const std::string deepWithout = nested(50000, R"({"a":1})");
  // With no credential name in it, an answer too deep to walk passes through unchanged.
  EXPECT_EQ(withCredentialsBlanked(deepWithout), deepWithout);
  // Within the limit, the deepest token is blanked.
  const std::string page = withCredentialsBlanked(nested(kMaxRemoteJsonDepth - 2, R"({"token":"T"})"));
  // At two brackets fewer, the walk reaches the token: its value is gone and the member remains,
  // now empty.
  EXPECT_EQ(page.find("\"T\""), std::string::npos);
  EXPECT_NE(page.find(R"("token":"")"), std::string::npos);
}

}  // namespace
}  // namespace omra
