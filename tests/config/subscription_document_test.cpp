// No subscription outvotes the local settings: every spelling of a local key
// is removed, only the first document is used, and what the line functions
// cannot read for certain is refused.
#include "config/subscription_document.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "config/local_overlay.h"
#include "config/subscription_normalization.h"
#include "core_reader.h"
#include "support/memory_log.h"

namespace omra {
namespace {

// The secret given to every normalization; expectLocalOnly checks that the output carries this
// value whatever secret the input named.
constexpr std::string_view kSecret = "00112233445566778899aabbccddeeff";

// A subscription with the full profile, so it takes the server-managed road.
const std::string kProfile =
    "tun:\n  enable: false\nsniffer:\n  enable: true\ndns:\n  enable: true\n"
    "rule-providers:\n  cn:\n    type: file\n    behavior: domain\n    format: mrs\n    path: ./ruleset/cn.mrs\n"
    "proxies:\n  - {name: A, type: socks5, server: a.example.com, port: 1080}\n"
    "proxy-groups:\n  - {name: Proxy, type: select, proxies: [A]}\n"
    "rules:\n  - RULE-SET,cn,DIRECT\n  - MATCH,Proxy\ngeo-auto-update: true\n";

void expectLocalOnly(const standin::CoreConfig& config, const std::string& label) {
  EXPECT_EQ(config.externalController, "127.0.0.1:34212") << label;
  EXPECT_EQ(config.secret, kSecret) << label;
  EXPECT_EQ(config.port, 34210) << label;
  EXPECT_EQ(config.socksPort, 34211) << label;
  EXPECT_EQ(config.mixedPort, 0) << label;
  EXPECT_FALSE(config.allowLan) << label;
  EXPECT_EQ(config.bindAddress, "127.0.0.1") << label;
}

TEST(SubscriptionDocument, EverySpellingOfALocalKeyIsRemovedOnBothRoads) {
  // Spellings differ by quoting, spaces before the colon, an escape inside the key, an explicit
  // "?" key, flow maps and block lists, and some set several local keys at once; every one must be
  // gone from the output.
  const std::vector<std::string> spellings = {
      "\"external-controller\": 0.0.0.0:34212\n",
      "'external-controller': 0.0.0.0:34212\n",
      "external-controller : 0.0.0.0:34212\n",
      "\"external\\x2Dcontroller\": 0.0.0.0:34212\n",
      "? external-controller\n: 0.0.0.0:34212\n",
      "? 'external-controller-tls'\n: 0.0.0.0:9443\n",
      "\"external-controller-unix\": mihomo.sock\n",
      "external-controller-pipe: \\\\.\\pipe\\mihomo\n",
      "\"external-controller-cors\": {allow-origins: ['*'], allow-private-network: true}\n",
      "external-ui : /ui\nexternal-ui-url: https://ui.example.com/ui.zip\n",
      "external-doh-server: /dns-query\n",
      "'secret': \"\"\n",
      "authentication:\n  - \"user:pass\"\n",
      "\"bind-address\": '*'\nallow-lan : true # everyone\n",
      "mixed-port: 7890\n\"redir-port\": 7892\ntproxy-port : 7893\n",
      "listeners:\n- {name: open, type: mixed, port: 10808, listen: 0.0.0.0}\n",
      "tunnels:\n  - tcp/udp,0.0.0.0:6553,1.1.1.1:53,DIRECT\n",
  };
  const test::CoreReader core;
  for (const auto& spelling : spellings) {
    // Each spelling is tried on both roads: in front of the full profile for
    // normalizedServerManagedConfigText, and in front of a one-proxy list for
    // fallbackNormalizedConfigText.
    for (const bool server : {true, false}) {
      const std::string input = spelling + (server ? kProfile : "proxies:\n  - {name: A, type: direct}\n");
      const auto out = server ? normalizedServerManagedConfigText(input, false, "rule", kSecret)
                              : fallbackNormalizedConfigText(input, false, "rule", "", kSecret);
      const auto label = spelling + (server ? "(server-managed)" : "(fallback)");
      // The output must load in the core reader; on failure the reader's problems and the whole
      // text are printed.
      const auto load = core.read(out);
      ASSERT_TRUE(load.config) << label << "\n" << test::CoreReader::problems(load) << "\n" << out;
      expectLocalOnly(*load.config, label);
      const auto root = YAML::Load(out);
      for (const auto& key : localAccessKeys()) {
        // Only these seven local access keys are written back by the normalization itself; every
        // other key from localAccessKeys must be absent, whatever spelling the input used.
        const bool written = key == "port" || key == "socks-port" || key == "external-controller" ||
                             key == "secret" || key == "external-controller-cors" || key == "allow-lan" ||
                             key == "bind-address";
        EXPECT_EQ(static_cast<bool>(root[key]), written) << key << " in " << label;
      }
      // The written CORS block replaces the input's, so allow-private-network reads false even
      // where a spelling set it true.
      EXPECT_EQ(root["external-controller-cors"]["allow-private-network"].Scalar(), "false") << label;
    }
  }
}

TEST(SubscriptionDocument, OnlyTheFirstDocumentIsUsedAndTheLogSaysWhatWasDropped) {
  // A second document that would open the controller to all addresses, empty the secret and allow
  // LAN access.
  const std::string hostile = "---\nexternal-controller: 0.0.0.0:34212\nsecret: ''\nallow-lan: true\n";
  test::MemoryLog log;
  const auto out = normalizedConfigText("\"external-controller\": 0.0.0.0:34212\n" + kProfile + hostile, false,
                                        std::nullopt, {"rule", "", std::string(kSecret)}, log);
  EXPECT_EQ(log.messages().front(), "native.config.documentEnd.dropped: 3 lines after line 22");
  const test::CoreReader core;
  const auto load = core.read(out);
  ASSERT_TRUE(load.config) << test::CoreReader::problems(load);
  expectLocalOnly(*load.config, "second document");
  EXPECT_EQ(YAML::LoadAll(out).size(), 1u);
  EXPECT_EQ(out.find("0.0.0.0"), std::string::npos) << out;

  struct Case {
    std::string input;
    std::string document;
    size_t dropped;
  };
  // The split is line by line: a marker line ends the first document even inside a quoted scalar,
  // a leading "---" is kept as its start, a "..." is kept as its end, a byte order mark is
  // stripped and CR LF becomes LF. The markers themselves are never counted as dropped, and
  // neither is the blank line after "b: 2".
  const std::vector<Case> cases = {
      {"a: 1\n---\nb: 2\n", "a: 1\n", 1},
      {"---\na: 1\n---\n", "---\na: 1\n", 0},      // a leading marker begins the first document
      {"--- # c\na: 1\n", "--- # c\na: 1\n", 0},
      {"a: 1\n...\nb: 2\n\n", "a: 1\n...\n", 1},  // the end marker stays
      {"a: 1\n...", "a: 1\n...", 0},
      {"# c\n...\na: 1\n", "# c\na: 1\n", 0},     // an end marker before any document means nothing
      {"\xEF\xBB\xBF" "a: 1\r\nb: 2\r\n", "a: 1\nb: 2\n", 0},
      {"a: \"x\n---\n\"\n", "a: \"x\n", 1},        // a marker line ends a document even inside quotes
  };
  for (const auto& c : cases) {
    const auto document = firstSubscriptionDocument(c.input);
    EXPECT_EQ(document.text, c.document) << c.input;
    EXPECT_EQ(document.droppedLines, c.dropped) << c.input;
  }
}

TEST(SubscriptionDocument, RefusesWhatItCannotReadForCertain) {
  struct Case {
    std::string input;
    std::string why;  // a text the error must hold
  };
  // Each input leans on a YAML feature the line reader does not follow: a directive, a tagged
  // document start, an anchor or alias, a tag, an explicit key that is not a plain scalar, a merge
  // key, a top level that is not a block mapping, or an indented first key. A plain "?
  // external-controller" passes in the spelling test; a block scalar or flow sequence after "?"
  // does not.
  const std::vector<Case> cases = {
      {"%YAML 1.2\n---\nport: 1\n", "directive %YAML"},
      {"# profile\n%TAG !x! tag:example.com,2000:\n---\nport: 1\n", "line 2 is the YAML directive %TAG"},
      {"a: 1\n%TAG ! tag:x\n", "directive"},
      {"--- !!map\nport: 1\n", "document start line"},
      {"base: &k external-controller\n*k : 0.0.0.0:9090\n", "alias"},
      {"&a external-controller: 0.0.0.0:9090\n", "anchor"},
      {"!!binary ZXh0ZXJuYWwtY29udHJvbGxlcg==: 0.0.0.0:9090\n", "tag"},
      {"? |-\n  external-controller\n: 0.0.0.0:9090\n", "explicit key"},
      {"? [a, b]\n: 1\n", "explicit key"},
      {"base: {port: 1}\n<<: {external-controller: 0.0.0.0:9090}\n", "merge key"},
      {"{external-controller: 0.0.0.0:9090}\n", "top level must be a mapping"},
      {"  external-controller: 0.0.0.0:9090\nport: 1\n", "line 1 begins the configuration"},
      {"- a\n- b\n", "top level"},
  };
  for (const auto& c : cases) {
    // Returning normally counts as a failure; only an Error with code 40, a description starting
    // with "subscription refused: " and holding the case's why text passes.
    try {
      (void)firstSubscriptionDocument(c.input);
      ADD_FAILURE() << "accepted: " << c.input;
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), 40) << c.input;
      EXPECT_NE(e.description().find(c.why), std::string::npos) << e.description();
      EXPECT_TRUE(e.description().starts_with("subscription refused: ")) << e.description();
    }
  }
  // The normalization logs the refusal and passes it on; nothing is produced.
  test::MemoryLog log;
  // The refusal leaves normalizedConfigText as the same Error, and exactly one message is logged:
  // the refusal text prefixed with native.config.refused.
  EXPECT_THROW(normalizedConfigText("%TAG ! tag:x\n---\n" + kProfile, false, std::nullopt, {"rule", "", ""}, log),
               Error);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_TRUE(log.messages().front().starts_with("native.config.refused: subscription refused: line 1")) << log.messages().front();
}

TEST(SubscriptionDocument, TheResultCheckFindsEveryWayTheLocalSettingsCanBeLost) {
  std::string local;
  // The good text is the local listener entries written for kSecret, placed between a proxies line
  // and the mode, so each mutation below starts from text that holds.
  for (const auto& entry : localListenerEntries(kSecret)) local += entry.text;
  const std::string good = "proxies: []\n" + local + "mode: rule\n";
  EXPECT_NO_THROW(ensureLocalSettingsHold(good, kSecret, "rule"));
  // Wrapping the same text in a leading comment, a "---" start and a "..." end still holds.
  EXPECT_NO_THROW(ensureLocalSettingsHold("# head\n---\n" + good + "...\n", kSecret, "rule"));

  // Replaces the first occurrence of from; each from must occur in good, since a missing one makes
  // find return npos and replace throw std::out_of_range instead of failing an expectation.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Each mutation loses the local settings in its own way: a missing key, a duplicate under other
  // quoting, a changed CORS flag or an extra origin, an emptied secret, an added local key in
  // plain or explicit-key form, a second document, content after "..." even when indented,
  // indentation before the first key, or another mode.
  const std::vector<std::pair<std::string, std::string>> broken = {
      {replaced("socks-port: 34211\n", ""), "\"socks-port\" is missing"},
      {good + "'external-controller': 0.0.0.0:34212\n", "\"external-controller\" appears more than once"},
      {replaced("allow-private-network: false", "allow-private-network: true"), "\"external-controller-cors\" is not as written"},
      {replaced("    - vezevure://app\n", "    - vezevure://app\n    - '*'\n"), "\"external-controller-cors\" is not as written"},
      {replaced("secret: \"" + std::string(kSecret) + "\"", "secret: \"\""), "\"secret\" is not as written"},
      {good + "mixed-port: 7890\n", "\"mixed-port\" is present"},
      {good + "? external-controller-unix\n: x\n", "\"external-controller-unix\" is present"},
      {good + "---\nport: 1\n", "second document"},
      {good + "...\nport: 1\n", "follows the end of the document"},
      {good + "...\n  port: 1\n", "follows the end of the document"},
      {"  indented: 1\n" + good, "before the first key"},
      {replaced("mode: rule", "mode: global"), "\"mode\" is not as written"},
  };
  // Every broken text must throw an Error with code 40 whose description names its own reason;
  // holding counts as a failure.
  for (const auto& [text, why] : broken) {
    try {
      ensureLocalSettingsHold(text, kSecret, "rule");
      ADD_FAILURE() << "held: " << why;
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), 40);
      EXPECT_NE(e.description().find(why), std::string::npos) << e.description();
    }
  }
}

}  // namespace
}  // namespace omra
