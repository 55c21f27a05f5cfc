#include "logging/redaction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include <unicode/regex.h>

#include <boost/url/parse.hpp>

#include "base/text.h"
#include "state/builtin_endpoints.h"
#include "support/plain_redaction.h"

namespace omra {
namespace {

struct RedactionCase {
  const char* name;
  std::string in;
  std::string out;
};

class RedactURLString : public ::testing::TestWithParam<RedactionCase> {};

TEST_P(RedactURLString, Redacts) { EXPECT_EQ(redactURLString(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Chain, RedactURLString,
    ::testing::Values(
        RedactionCase{"plain", "native.mihomo.started: 4242", "native.mihomo.started: 4242"},
        RedactionCase{"storage_url", "fetch https://omra.oss-cn-hongkong.aliyuncs.com/c.json done",
                      "fetch [remote-config] done"},
        RedactionCase{"storage_url_upper_case", "GET HTTPS://CFG.ALIYUNCS.COM/X", "GET [remote-config]"},
        RedactionCase{"scheme_relative_storage", "src=//cdn.boss.example/x'", "src=[remote-config]'"},
        RedactionCase{"encoded_storage_url", "u=https%3A%2F%2Fb.aliyuncs.com%2Fc&y=2", "u=[remote-config]&y=2"},
        RedactionCase{"bare_oss_word", "the OSS bucket, not boss", "the remote-config bucket, not boss"},
        RedactionCase{"token_query", "GET /x?token=abc123&x=1", "GET /x?token=***&x=1"},
        // The key/value step takes the rest of the value up to a separator; "#" is none.
        RedactionCase{"token_before_fragment", "a?token=abc#frag x", "a?token=*** x"},
        RedactionCase{"verify_query", "verify=9a8b7c&next=1", "verify=***&next=1"},
        RedactionCase{"short_link", "open /s/AbC-12_x.y~z now", "open /s/*** now"},
        RedactionCase{"subscription_url", "update https://api.omra.example/api/v1/client/subscribe?token=t1 ok",
                      "update [subscription] ok"},
        RedactionCase{"short_link_url", "go https://omra.example/s/Xy12", "go [subscription]"},
        RedactionCase{"bearer_header", "Authorization: Bearer eyJhbGciOi.J9-x_y/z+w=", "Authorization: *** ***"},
        RedactionCase{"bearer_alone", "with bearer abc.def", "with bearer ***"},
        RedactionCase{"json_password", R"({"email":"a@b.c","password":"hunter2"})",
                      R"({"email":"***","password":"***"})"},
        // Secrets that once passed the chain.
        RedactionCase{"single_quoted_password", "password: 'hunter2'", "password: '***'"},
        RedactionCase{"quoted_password_with_spaces", R"(password: "correct horse battery")", R"(password: "***")"},
        RedactionCase{"json_password_with_spaces", R"({"password":"a b c","x":1})", R"({"password":"***","x":1})"},
        RedactionCase{"basic_credentials", "Authorization: Basic dXNlcjpwYXNz", "Authorization: *** ***"},
        RedactionCase{"url_user_info", "fetch https://alice:s3cr3t@panel.example/x", "fetch https://***@panel.example/x"},
        RedactionCase{"shadowsocks_link", "import ss://YWVzLTI1Ni1nY206cGFzcw@1.2.3.4:8388#HK ok",
                      "import [share-link] ok"},
        RedactionCase{"trojan_link", "trojan://pass@node.example:443?sni=x#n1", "[share-link]"},
        RedactionCase{"vless_link", "VLESS://b831381d-6324-4d53-ad4f-8cda48b30811@h:443", "[share-link]"},
        RedactionCase{"vmess_link", "vmess://eyJhZGQiOiIxLjIuMy40In0=", "[share-link]"},
        RedactionCase{"uuid_key", "uuid: b831381d-6324-4d53-ad4f-8cda48b30811", "uuid: ***"},
        RedactionCase{"bare_uuid", "id=B831381D-6324-4D53-AD4F-8CDA48B30811.", "id=[uuid]."},
        RedactionCase{"secret_key", "secret=abc123 next", "secret=*** next"},
        RedactionCase{"private_key_yaml", "  private-key: yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=",
                      "  private-key: ***"},
        RedactionCase{"short_password_keys", "pass=x1&pwd=y2", "pass=***&pwd=***"},
        RedactionCase{"cookie_header", "Cookie: session=abc; theme=dark\nnext", "Cookie: ***\nnext"},
        RedactionCase{"set_cookie_header", "Set-Cookie: sid=1; Path=/\nok", "Set-Cookie: ***\nok"},
        RedactionCase{"email_address", "login for alice.b+x@mail.example.com failed", "login for [email] failed"},
        RedactionCase{"ipv6_full", "via 2001:0db8:85a3:0000:0000:8a2e:0370:7334 ok", "via [remote-host] ok"},
        RedactionCase{"ipv6_compressed", "dial [2001:db8::1]:443", "dial [[remote-host]]:443"},
        RedactionCase{"ipv6_loopback", "listen ::1 and fe80::1%eth0", "listen [remote-host] and [remote-host]%eth0"},
        RedactionCase{"clock_time_kept", "at 16:09:57 std::string", "at 16:09:57 std::string"},
        RedactionCase{"form_fields", "email_code=123456&invite_code=XYZ&re_password=pw",
                      "email_code=***&invite_code=***&re_password=***"},
        RedactionCase{"key_case_insensitive", "Auth_Data: zzz, next", "Auth_Data: ***, next"},
        RedactionCase{"controller_secret_yaml", "secret: \"0f3a9c\"\nallow-lan: false", "secret: \"***\"\nallow-lan: false"},
        RedactionCase{"subscribe_url_camel", R"({"subscribeUrl": "abc"})", R"({"subscribeUrl": "***"})"},
        RedactionCase{"encoded_credential", "q=auth_data%3Dxyz&b=1", "q=credential%3D***&b=1"},
        RedactionCase{"encoded_token_is_a_key_value_pair", "next=Token%3Dabc", "next=credential%3D***"},
        RedactionCase{"ipv4_with_port", "connect 10.0.0.1:8080 ok", "connect [remote-host] ok"},
        RedactionCase{"ipv4_without_port", "via 203.0.113.7.", "via [remote-host]."},
        RedactionCase{"loopback_is_not_exempt", "http://127.0.0.1:34212/proxies", "http://[remote-host]/proxies"},
        RedactionCase{"version_label_kept", "build v1.2.3.4 and x10.0.0.1", "build v1.2.3.4 and x10.0.0.1"},
        RedactionCase{"non_ascii_kept", "节点 香港 10.1.2.3", "节点 香港 [remote-host]"},
        RedactionCase{"multi_line", "a token=x\nb 1.2.3.4", "a token=***\nb [remote-host]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RedactURLString, IsSafeToCallFromManyThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (redactURLString("x?token=" + std::to_string(i) + " 10.0.0." + std::to_string(i % 250)) != "x?token=*** [remote-host]") ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

struct LabelCase {
  std::string url;
  std::string label;
};

TEST(SafeURLLabel, KeepsNoHostPortOrQuery) {
  const std::string config = builtinOSSConfigURL();
  const LabelCase cases[] = {
      {"http://127.0.0.1:34212/proxies/GLOBAL", "[controller]/proxies/GLOBAL"},
      {"http://LOCALHOST:34212/version?x=1", "[controller]/version"},
      {"http://127.1:34212/version", "[controller]/version"},
      {"http://[::1]:34212/version", "[controller]/version"},
      {"http://127.0.0.1:9090/proxies/GLOBAL", "[remote]"},
      {"https://127.0.0.1:34212/proxies", "[remote]"},
      {"http://127.0.0.1/proxies", "[remote]"},
      {"not a url", "[invalid-url]"},
      {"https://api.omra.example:8443/api/v1/user/info?secret=1", "[api]/api/v1/user/info"},
      {"https://api.omra.example/client/subscribe?flag=clash.meta", "[subscription]"},
      // The relay's spellings of the download are the redaction's too.
      {"https://h.example/S/abc", "[subscription]"},
      {"https://h.example//s/abc", "[subscription]"},
      {"https://h.example/path?%20token=1", "[subscription]"},
      {"https://h.example/s/abc", "[subscription]"},
      {"https://h.example/path?TOKEN=1", "[subscription]"},
      {"omsubscription://import?url=x", "[subscription]"},
      {"OMSUBSCRIPTION://x", "[subscription]"},
      {config, "[remote-config]"},
      {config + "?cache=1", "[remote-config]"},
      {"http" + config.substr(5), "[remote]"},
      {"https://example.com/other", "[remote]"},
  };
  for (const auto& c : cases) EXPECT_EQ(safeURLLabel(c.url), c.label) << c.url;
}

TEST(IsOSSConfigURL, ComparesHostCaseInsensitivelyAndPortAndPathExactly) {
  PlatformProfile profile;
  profile.remoteConfigURL = "https://Config.Example:8443/omra/c.json";
  applyEndpointOverrides(profile);
  auto is = [](const char* text) { return isOSSConfigURL(*boost::urls::parse_uri_reference(text)); };
  EXPECT_TRUE(is("https://config.example:8443/omra/c.json"));
  EXPECT_TRUE(is("HTTPS://CONFIG.EXAMPLE:8443/omra/c.json?x=1"));
  EXPECT_FALSE(is("https://config.example/omra/c.json"));
  EXPECT_FALSE(is("https://config.example:8443/omra/C.json"));
  EXPECT_FALSE(is("http://config.example:8443/omra/c.json"));
  profile.remoteConfigURL = "not a url";
  applyEndpointOverrides(profile);
  EXPECT_FALSE(is("https://config.example:8443/omra/c.json"));
  applyEndpointOverrides(PlatformProfile{});
  EXPECT_EQ(nativeOSSConfigURL(), builtinOSSConfigURL());
}

TEST(BuiltinEndpoints, AreReservedExampleHostsAndTheStorageLabel) {
  const std::string bases[] = {builtinFallbackAPIBase(), builtinLegacyAPIBase()};
  for (const std::string& base : bases) {
    const auto url = boost::urls::parse_uri(base);
    ASSERT_TRUE(url) << base;
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_TRUE(std::string_view(url->host_address()).ends_with(".example")) << base;
    EXPECT_TRUE(url->path().empty()) << base;
  }
  const std::string configText = builtinOSSConfigURL();
  const auto config = boost::urls::parse_uri(configText);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->scheme(), "https");
  EXPECT_NE(config->host_address().find(std::string(".") + kObjectStorageLabel + "."), std::string::npos);
  EXPECT_TRUE(isOSSConfigURL(*config));
  // The address itself is redacted as remote configuration.
  EXPECT_EQ(redactURLString(builtinOSSConfigURL()), "[remote-config]");
}

TEST(RedactJSON, MasksSensitiveMembersWhateverTheirValue) {
  const Json in = {
      {"Auth-Data", {{"nested", 1}}},
      {"PASSWORD", 12},
      {"subscription-url", Json::array({"a"})},
      {"list", Json::array({"x?token=1", 5, nullptr, true, Json{{"token", "t"}}})},
      {"note", "from 10.0.0.2"},
      {"count", 3.5},
  };
  const Json expected = {
      {"Auth-Data", "***"},
      {"PASSWORD", "***"},
      {"subscription-url", "***"},
      {"list", Json::array({"x?token=***", 5, nullptr, true, Json{{"token", "***"}}})},
      {"note", "from [remote-host]"},
      {"count", 3.5},
  };
  EXPECT_EQ(redactJSON(in), expected);
  EXPECT_EQ(redactJSON(Json(7)), Json(7));
}

TEST(SafeURLLabel, AnEmptyQueryBeforeAFragmentIsNoQueryItem) {
  EXPECT_EQ(safeURLLabel("https://a.example/b?#f"), "[remote]");
  EXPECT_EQ(safeURLLabel("https://a.example/b?token=1#f"), "[subscription]");
}

TEST(RedactJSON, MasksEveryKeyThatHoldsASecretOrAnIdentity) {
  for (const char* key : {"pass", "pwd", "secret", "uuid", "private-key", "Private_Key", "cookie", "Set-Cookie",
                          "email", "pre-shared-key", "access_token"}) {
    EXPECT_EQ(redactJSON(Json{{key, "plain value"}}), (Json{{key, "***"}})) << key;
  }
  EXPECT_EQ(redactJSON(Json{{"passport", "x"}}), (Json{{"passport", "x"}}));
}

TEST(RedactURLs, RedactsStringsButKeepsKeys) {
  const Json in = {{"password", "pw"}, {"u", Json::array({"https://x.example/subscribe"})}};
  EXPECT_EQ(redactURLs(in), (Json{{"password", "pw"}, {"u", Json::array({"[subscription]"})}}));
}

TEST(BridgeArgsPreview, IsEmptyForNoArgumentsAndCappedAt500Characters) {
  EXPECT_EQ(bridgeArgsPreview(Json::array()), "");
  EXPECT_EQ(graphemeCount(bridgeArgsPreview(Json::array({std::string(10000, 'a')}))), 500u);
  EXPECT_EQ(bridgeArgsPreview(Json::array({std::string(10000, 'a')})).size(), 500u);
  // Counted in user-perceived characters: a thumbs-up with a skin tone is one.
  std::string thumbs;
  for (int i = 0; i < 1000; ++i) thumbs += "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
  const std::string preview = bridgeArgsPreview(Json::array({thumbs}));
  EXPECT_EQ(graphemeCount(preview), 500u);
  EXPECT_EQ(preview.size(), 2 + 498 * 8u);
}

TEST(BridgeArgsPreview, RedactsKeysAndStrings) {
  const Json args = Json::array({Json{{"password", "pw"}, {"url", "https://h.example/subscribe?x=1"}}, "10.0.0.1", 3});
  EXPECT_EQ(bridgeArgsPreview(args), R"([{"password":"***","url":"[subscription]"},"[remote-host]",3])");
}

TEST(RedactedJSONPreview, RedactsJSONDocumentsAndOtherText) {
  EXPECT_EQ(redactedJSONPreview(R"({"token":"abc","n":1,"msg":"at 1.2.3.4"})"),
            R"({"msg":"at [remote-host]","n":1,"token":"***"})");
  EXPECT_EQ(redactedJSONPreview(R"([{"Password":"x"}])"), R"([{"Password":"***"}])");
  EXPECT_EQ(redactedJSONPreview("token=abc not json"), "token=*** not json");
  EXPECT_EQ(redactedJSONPreview(R"("a string at 1.2.3.4")"), R"("a string at [remote-host]")");
  EXPECT_EQ(graphemeCount(redactedJSONPreview(std::string(5000, 'z'))), 1200u);
  const Json big = {{"data", std::string(5000, 'z')}};
  EXPECT_EQ(graphemeCount(redactedJSONPreview(big.dump())), 1200u);
}

}  // namespace
}  // namespace omra

namespace omra {
namespace {

// The chain applied the plain way: each pattern over the whole text with
// ICU's replaceAll. redactURLString takes shortcuts for ASCII text; on any
// text it must give exactly this.
std::string referenceRedaction(const std::string& text) { return test::plainRedaction(text); }

TEST(RedactURLString, AgreesWithThePlainChainOnGeneratedText) {
  ASSERT_EQ(kObjectStorageLabel, std::string("aliyuncs"));
  const std::vector<std::string> fragments = {
      "token=", "Token%3D", "TOKEN", "auth_data", "Auth-Data", "authorization", "\"password\"", "password", "re_password",
      "passwd", "email_code", "invite_code", "recaptcha_data", "subscribe_url", "subscribeUrl", "subscribe", "verify=",
      "Bearer ", "bearer\t", "https://", "HTTP://", "http:", "//", "oss", "OSS", "boss", "aliyuncs", "%3A%2F%2F", "%3d",
      "/s/", "/S/", "10.0.", "1.2.3.4", "255.255.255.255:65535", ":8080", "v1.", "x", " ", "  ", "\n", "&", "#", "\"",
      "'", ",", ";", "}", "=", ":", ": ", "a", "Z", "9", "12", ".", "-", "_", "~", "+", "/", "节点", "\xE2\x80\xA8", "\xE3\x80\x80",
      // Characters that match ASCII letters or \d: long s, Kelvin sign, sharp s, dotted and dotless i,
      // the "st" ligature, an Arabic-Indic digit, a fullwidth digit, an emoji (surrogate pair).
      "ſ", "\xE2\x84\xAA", "ß", "İ", "ı", "ﬆ", "٣", "３", "\xF0\x9F\x91\x8D",
      // The later steps: quotes, share links, user info, basic, cookies, keys, UUID, e-mail and IPv6 parts.
      "'", "Basic ", "ss://", "VMESS://", "trojan://", "u:p@", "@", "a@b.cc", "Cookie:", "set-cookie: ", "secret",
      "uuid", "pass", "pwd", "private-key", "email", "b831381d-6324-4d53-ad4f-8cda48b30811", "-", "::", "fe80", ":1",
      "2001:db8", "ab:", "\r", "\t",
      // Shapes the native matchers of ASCII text decide: too many digits, quotes around keys and values.
      "1234.", "1.2.3.", "token", "=\"", "='", "\"\"", "''", " : ", "auth_data", "Bearer\t\t", "/s/a", "verify",
      // White space that \s matches beyond its documented set: the line tabulation and NEL.
      "\v", "\xC2\x85"};
  std::mt19937 random(20240613);
  int compared = 0;
  for (int i = 0; i < 6000; ++i) {
    std::string text;
    const int parts = 1 + static_cast<int>(random() % 24);
    for (int k = 0; k < parts; ++k) text += fragments[random() % fragments.size()];
    ASSERT_EQ(redactURLString(text), referenceRedaction(text)) << "text: " << text;
    ++compared;
  }
  EXPECT_EQ(compared, 6000);
}

}  // namespace
}  // namespace omra

namespace omra {
namespace {

// Texts that made the chain backtrack over the whole text at every start. On
// ASCII text every step is linear, so none reaches the step limit (which
// grows with the length, and would turn the result into kUnredactableText).
TEST(RedactURLString, AdversarialRecordsOf64KiBStayWithinTheStepLimit) {
  const size_t size = 64 * 1024;
  auto repeat = [&](const std::string& unit, const std::string& tail = "") {
    std::string text;
    while (text.size() + unit.size() + tail.size() <= size) text += unit;
    return text + tail;
  };
  const std::vector<std::string> texts = {
      repeat("/"),
      repeat("/", " oss"),
      repeat("//a", " aliyuncs"),
      repeat("http://x", " subscribe"),
      repeat("https%3A%2F%2F", " oss"),
      repeat("a", "://x@y"),
      repeat("a1://", "b@"),
      repeat("password ", ""),
      repeat("password=\"", ""),
      repeat("Bearer ", ""),
      repeat("a.", "@"),
      repeat("a@", "b"),
      repeat("1.", ""),
      repeat("1:", ":"),
      repeat("ab:", ""),
      repeat("ss://", ""),
      repeat("b831381d-", ""),
      repeat("cookie: ", ""),
  };
  for (const auto& text : texts) {
    EXPECT_NE(redactURLString(text), kUnredactableText) << text.substr(0, 40);
  }
}

TEST(RedactURLString, TextBeyondTheStepLimitIsNotLoggedAtAll) {
  // A long s (which matches "s" without case) sends the text down the plain
  // road, where this pattern backtracks from every "//" to the space.
  std::string text = "\xC5\xBF ";
  for (int i = 0; i < 20000; ++i) text += "//";
  text += " oss token=abc";
  EXPECT_EQ(redactURLString(text), kUnredactableText);
}

TEST(BridgeArgsPreview, CutsLongStringsBeforeRedactingThem) {
  const Json args = Json::array({std::string(30 * 1024, '/'), std::string(30 * 1024, 'a') + " token=x"});
  const std::string preview = bridgeArgsPreview(args);
  EXPECT_EQ(graphemeCount(preview), 500u);
  EXPECT_EQ(preview.find("token"), std::string::npos);
  // Members past the preview are left out before redaction, whatever their number.
  Json many = Json::array();
  for (int i = 0; i < 20000; ++i) many.push_back("x token=" + std::to_string(i));
  const std::string manyPreview = bridgeArgsPreview(many);
  EXPECT_EQ(manyPreview.substr(0, 18), "[\"x token=***\",\"x ");
  EXPECT_EQ(manyPreview.find("token=1"), std::string::npos);
}

}  // namespace
}  // namespace omra
