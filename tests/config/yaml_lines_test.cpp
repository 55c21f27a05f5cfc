/*
 * Tests the line-level YAML helpers. These cover splitting text at every character YAML treats as
 * a line break, trimming Unicode spaces, recognising top-level keys, removing sections, setting a
 * nested scalar, placing an overlay, reading flow-map names and scalars, quoting scalars and
 * splitting flow lists. Several tests check a fast form against a slower one: the splitting
 * against a byte-at-a-time reference, the in-place edits against the copying ones, and the scalar
 * view against the decoding.
 */
#include "config/yaml_lines.h"

#include <gtest/gtest.h>

namespace omra {
namespace {

struct SplitCase {
  std::string text;
  std::vector<std::string> lines;
};

TEST(YamlLines, SplitsAtEveryNewlineCharacter) {
  // LF, CR, VT, FF, NEL, LS and PS each end a line, so CR LF gives an empty line between the two.
  // Empty text gives one empty line, and a trailing break gives a trailing empty line. NBSP and
  // narrow NBSP stay inside the line.
  const std::vector<SplitCase> cases = {
      {"", {""}},
      {"a", {"a"}},
      {"a\n", {"a", ""}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb", {"a", "", "b"}},  // CR LF is two separators
      {"a\rb\vc\fd", {"a", "b", "c", "d"}},
      {"a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d", {"a", "b", "c", "d"}},
      {"\xC2\xA0x\xE2\x80\xAFy", {"\xC2\xA0x\xE2\x80\xAFy"}},  // other non-ASCII stays inside the line
  };
  for (const auto& c : cases) {
    const auto lines = splitYamlLines(c.text);
    // The lines are copied into strings for the comparison, so the test works whatever element
    // type splitYamlLines returns.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), c.lines) << c.text;
  }
}

// The lines cut one byte at a time, as the splitting is defined.
std::vector<std::string> referenceSplit(const std::string& text) {
  // The reference starts with one empty line, so empty text gives {""} and each separator opens
  // the next line.
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes 0x0A to 0x0D are LF, VT, FF and CR, each a one-byte separator. This is why CR LF
    // counts as two.
    size_t length = c >= 0x0A && c <= 0x0D ? 1 : 0;
    // A lone 0xC2, or 0xE2 0x80 without the rest of NEL, LS or PS, is not a separator and stays in
    // the line.
    if (c == 0xC2 && text.compare(i, 2, "\xC2\x85") == 0) length = 2;
    if (c == 0xE2 && (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0)) length = 3;
    if (length == 0) {
      lines.back() += text[i];
      continue;
    }
    lines.emplace_back();
    // The loop's own increment adds the last byte, so together they step over the whole multi-byte
    // separator.
    i += length - 1;
  }
  return lines;
}

// Long lines go through the splitting sixteen and eight bytes at a time: every
// line end, and every byte that only looks like the start of one, at every
// offset of those blocks and across their edges.
TEST(YamlLines, SplitsLongTextsAtEveryNewlineCharacter) {
  // Along with the real separators, the marks include look-alikes that share their leading bytes
  // (NBSP, narrow NBSP) and truncated prefixes. A fast path that matches only the first byte would
  // split on these.
  const std::vector<std::string> marks = {"\n",         "\r",           "\v",           "\f",
                                          "\r\n",       "\xC2\x85",     "\xE2\x80\xA8", "\xE2\x80\xA9",
                                          "\xC2\xA0",   "\xE2\x80\xAF", "\xE2\x80",     "\xC2",
                                          "\xE2"};
  for (const auto& mark : marks) {
    // Offsets 0 to 39 place the first mark at every position within and across the 16- and 8-byte
    // blocks. The 37-byte filler then puts the second mark at another offset. For example, offset
    // 15 makes a three-byte mark cross the first 16-byte edge.
    for (size_t offset = 0; offset < 40; ++offset) {
      const std::string text = std::string(offset, 'a') + mark + std::string(37, 'b') + mark + "c";
      const auto lines = splitYamlLines(text);
      EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), referenceSplit(text)) << offset;
    }
  }
}

TEST(YamlLines, CrLfTextComesBackWithAnEmptyLineAfterEachLine) {
  // The join uses LF, and the split read each CR LF as two breaks, so an empty line follows every
  // line.
  EXPECT_EQ(joinYamlLines(splitYamlLines("a: 1\r\nb: 2\r\n")), "a: 1\n\nb: 2\n\n");
  // Even with no key removed, the text goes through the split and join, so every CR LF comes back
  // as two LFs.
  EXPECT_EQ(removeTopLevelYamlBlocks("a: 1\r\nb: 2", {}), "a: 1\n\nb: 2");
}

TEST(YamlLines, ConfigSplitReadsCrLfAsOneLineEnd) {
  // This split takes CR LF as one line end and a lone CR or LF as one each. "\n\r\n" therefore
  // gives one empty line.
  const auto lines = splitConfigLines("a\r\nb\rc\n\r\nd");
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), (std::vector<std::string>{"a", "b", "c", "", "d"}));
  // Only a CR directly before an LF is folded: "\r\r\n" becomes "\r\n" and the earlier CR stays.
  EXPECT_EQ(foldCarriageReturnLineFeeds("a\r\nb\r\r\n\n"), "a\nb\r\n\n");
}

TEST(YamlLines, TrimsUnicodeSpaces) {
  // Tab, space, ideographic space and NBSP are trimmed from both ends, while the inner space
  // stays. Line breaks are not trimmed by this form, as the next line shows.
  EXPECT_EQ(trimYamlWhitespace("\t \xE3\x80\x80x y\xC2\xA0 "), "x y");
  EXPECT_EQ(trimYamlWhitespace("\nx\n"), "\nx\n");
  EXPECT_EQ(trimYamlWhitespaceAndNewlines("\n\xE2\x80\xA8x\xC2\x85\r"), "x");
  EXPECT_EQ(trimYamlWhitespaceAndNewlines("\xE6\xB5\x8B"), "\xE6\xB5\x8B");  // CJK is not space
  EXPECT_EQ(trimYamlWhitespaceAndNewlines("   "), "");
}

TEST(YamlLines, RecognisesTopLevelKeyLines) {
  // A key must start at column 0 and be followed by a colon with a space or the end of the line.
  // Quoted keys are unquoted and their escapes decoded, so \x2D reads as '-'. An explicit "?" key
  // and a space before the colon also count. A colon with no space after it is part of the key, so
  // "port:7890" is one scalar. Comments, items, directives, flow maps and document markers are
  // never keys.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"dns:", "dns"},
      {"rule-providers: {}", "rule-providers"},
      {"a_b-1: x", "a_b-1"},
      {"  dns:", std::nullopt},
      {"\tdns:", std::nullopt},
      {"# dns:", std::nullopt},
      {"- dns:", std::nullopt},
      {"...", std::nullopt},
      {"---", std::nullopt},
      {"1dns:", "1dns"},
      {"dns", std::nullopt},
      {"", std::nullopt},
      // Every spelling the core reads as the same key.
      {"\"external-controller\": 0.0.0.0:9090", "external-controller"},
      {"'secret': x", "secret"},
      {"mode : global", "mode"},
      {"\"external\\x2Dcontroller\":1", "external-controller"},
      {"? allow-lan", "allow-lan"},
      {"dns: # resolvers", "dns"},
      {"a:b: 1", "a:b"},                  // a colon not followed by a space is part of the key
      {"port:7890", std::nullopt},       // one plain scalar
      {"{port: 1}", std::nullopt},       // a flow mapping is not a key line
      {"# port: 1", std::nullopt},
      {"%TAG ! tag:x", std::nullopt},
  };
  for (const auto& [line, key] : cases) {
    const auto got = topLevelYamlKey(line);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, key) << line;
  }
}

TEST(YamlLines, RemovesTopLevelSections) {
  // The header and every line up to the next top-level key go, including the blank and comment
  // lines in between. Only a: 1 and b: 2 remain.
  EXPECT_EQ(removeTopLevelYamlBlocks("a: 1\nproxies:\n  - x\n\n# note\nb: 2", {"proxies"}), "a: 1\nb: 2");
  // Items at column 0 keep the removal going.
  EXPECT_EQ(removeTopLevelYamlBlocks("rules:\n- MATCH,DIRECT\n- GEOIP,CN,DIRECT\nmode: rule", {"rules"}),
            "mode: rule");
  // Single-line keys are removed as one-line sections. When the removed lines reach the end of the
  // text, the final newline goes with them, while untouched text keeps its own, as the next line
  // shows.
  EXPECT_EQ(removeTopLevelYamlBlocks("port: 1\nsocks-port: 2\nmode: rule\n", {"port", "mode"}), "socks-port: 2");
  EXPECT_EQ(removeTopLevelYamlBlocks("a: 1\n", {"b"}), "a: 1\n");
}

TEST(YamlLines, TopLevelKeyExists) {
  EXPECT_TRUE(topLevelYamlKeyExists("dns", "a: 1\ndns:\n  x: 1"));
  EXPECT_TRUE(topLevelYamlKeyExists("dns", "dns: {}"));
  // The key must match exactly, so dnsx and dns-y do not count, and nor does an indented dns.
  EXPECT_FALSE(topLevelYamlKeyExists("dns", "dnsx: 1\ndns-y: 2"));
  EXPECT_FALSE(topLevelYamlKeyExists("dns", "a:\n  dns: 1"));
  EXPECT_TRUE(topLevelYamlKeyExists("tun", "a: 1\r\ntun:\r\n"));
}

// The found field records whether a block-style section header was present, whatever was changed.
struct NestedCase {
  std::string name;
  std::string text;
  std::string expected;
  bool found;
};

TEST(YamlLines, SetsNestedScalar) {
  // An existing key, at any depth under the section, has its value replaced and its inline comment
  // dropped. A missing key is inserted right after the header. It takes the indentation of the
  // first indented line (a tab stays a tab), or two spaces when there is none. Column-0 comments
  // and items neither end the section nor set the indentation. With no block header, including a
  // header with an inline value, the text comes back byte for byte and found is false.
  const std::vector<NestedCase> cases = {
      {"replaces only the key line", "dns:\n  enable: false\nmode: rule", "dns:\n  enable: true\nmode: rule", true},
      {"no header: byte for byte", "mode: rule\r\n", "mode: rule\r\n", false},
      {"inline value is no header", "dns: {}\n", "dns: {}\n", false},
      {"tab-indented section", "dns:\n\tipv6: true\nmode: rule", "dns:\n\tenable: true\n\tipv6: true\nmode: rule",
       true},
      {"header on the last line", "a: 1\ndns:", "a: 1\ndns:\n  enable: true", true},
      {"inline comment is dropped", "dns:\n    enable: false # off\n", "dns:\n    enable: true\n", true},
      {"deep key counts", "dns:\n  x:\n    enable: no\n", "dns:\n  x:\n    enable: true\n", true},
      {"comment and dash lines do not end the section", "dns:\n# c\n- y\n  enable: false\nb: 1",
       "dns:\n# c\n- y\n  enable: true\nb: 1", true},
      {"key outside the section is not touched", "dns:\n  ipv6: true\nenable: false",
       "dns:\n  enable: true\n  ipv6: true\nenable: false", true},
      // The indentation of a new key never comes from a column-0 comment or item.
      {"column-0 comment before the entries", "dns:\n# resolvers\n    ipv6: true\n",
       "dns:\n    enable: true\n# resolvers\n    ipv6: true\n", true},
      {"only column-0 lines", "dns:\n# nothing\nb: 1", "dns:\n  enable: true\n# nothing\nb: 1", true},
  };
  for (const auto& c : cases) {
    const auto result = settingNestedYamlScalar(c.text, "dns", "enable", "true");
    EXPECT_EQ(result.text, c.expected) << c.name;
    EXPECT_EQ(result.foundBlock, c.found) << c.name;
  }
}

TEST(YamlLines, AppendsOverlay) {
  // The overlay goes first and an empty line separates it from the existing text.
  EXPECT_EQ(appendingTopLevelYamlOverlay("p: 1\nq: 2", "a: 1"), "a: 1\n\np: 1\nq: 2");
  EXPECT_EQ(appendingTopLevelYamlOverlay("p: 1", "a: 1\n"), "a: 1\n\np: 1");  // no second empty line
  // When the overlay has a document end marker at column 0, the text is inserted before the marker
  // and so stays in the first document. An indented "..." is not a marker.
  EXPECT_EQ(appendingTopLevelYamlOverlay("p: 1", "a: 1\n...\nb: 2\n"), "a: 1\n\np: 1\n...\nb: 2\n");
  EXPECT_EQ(appendingTopLevelYamlOverlay("p: 1", "a: 1\n  ...\n"), "a: 1\n  ...\n\np: 1");  // indented: no marker
  // An empty overlay still leaves the empty separator line.
  EXPECT_EQ(appendingTopLevelYamlOverlay("p: 1", ""), "\np: 1");
}

// The in-place edits give what the copying ones give, whatever the line
// breaks (spliced in place only when they are all LF).
TEST(YamlLines, InPlaceEditsMatchTheCopyingOnes) {
  // The texts mix LF, CR LF, lone CR, LS and NEL breaks, since the in-place forms splice only when
  // every break is LF.
  const std::vector<std::string> texts = {
      "a: 1\ntun:\n  enable: false\nproxies:\n  - x\nb: 2\n",
      "a: 1\ntun:\n  stack: mixed\n...\nc: 3",
      "tun:",
      "",
      "a: 1\r\ntun:\r\n  enable: true\r\n",
      "a: 1\rtun:\r  x: 1\rproxies:\r- y",
      "a: 1\xE2\x80\xA8tun:\n  enable: no\xC2\x85proxies: []\n",
      "proxies:\n- a\n- b\ntun:\n\tipv6: true\n\n",
      // The section's end right after its header, at the end of the text, at
      // a document marker; a second header; a header with a comment.
      "a: 1\ntun:\nb: 2\n",
      "a: 1\ntun:",
      "tun:\n  stack: gvisor\n...\ntun:\n  enable: false\n",
      "tun: # local\n  enable: false\ntun:\n  enable: false",
      "a: 1\n...\nb: 2\n...\n",
  };
  for (const auto& text : texts) {
    std::string removed = text;
    removeTopLevelYamlBlocksInPlace(removed, {"proxies"});
    EXPECT_EQ(removed, removeTopLevelYamlBlocks(text, {"proxies"})) << text;

    std::string nested = text;
    const auto expected = settingNestedYamlScalar(text, "tun", "enable", "true");
    // The in-place setter returns the found flag, and the text it leaves must match the copying
    // result.
    EXPECT_EQ(setNestedYamlScalarInPlace(nested, "tun", "enable", "true"), expected.foundBlock) << text;
    EXPECT_EQ(nested, expected.text) << text;

    std::string overlaid = text;
    appendTopLevelYamlOverlayInPlace(overlaid, "p: 1\nq: 2");
    EXPECT_EQ(overlaid, appendingTopLevelYamlOverlay("p: 1\nq: 2", text)) << text;
  }
}

TEST(YamlLines, ReadsFlowMapName) {
  // The name is returned as its raw token. Quotes are stripped but escapes are kept, and an
  // unclosed quote runs to the end of the line. Only keys at the start of a top-level entry count,
  // so server-name and a name inside reality-opts are skipped. An empty value gives no name.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"- {name: 'HK, 01', type: ss}", "HK, 01"},
      {"- {name: \"A}B\", type: ss}", "A}B"},
      {"- {name: JP 01, type: ss}", "JP 01"},
      {"- {name: JP}", "JP"},
      {"- {type: ss, server: x}", std::nullopt},
      {"- {name:,type: ss}", std::nullopt},  // an empty value is no name
      {"- {name: , type: ss}", std::nullopt},
      {"- {server-name: a, name: b}", "b"},  // keys are anchored at the start of an entry
      {"- {type: socks5, username: u4, name: X, port: 1}", "X"},
      {"- {reality-opts: {name: inner}, name: outer}", "outer"},  // nested maps are not searched
      {"- {'name': \"A \\\"B\\\"\", type: ss}", "A \\\"B\\\""},  // quoted key; raw token, escapes kept
      {"- {name: 'open, type: ss}", "'open, type: ss}"},  // an open quote runs to the end of the line
      {"- {name: 🇭🇰 香港 01, type: ss}", "🇭🇰 香港 01"},
  };
  for (const auto& [line, name] : cases) EXPECT_EQ(flowMapName(line), name) << line;
}

TEST(YamlLines, Unquotes) {
  // A scalar is trimmed and its matching outer quotes stripped, without decoding escapes. A lone
  // quote or mismatched quotes leave it as it is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" 'a' ", "a"}, {"\"a b\"", "a b"}, {"'", "'"}, {"\"", "\""}, {"'a\"", "'a\""},
      {"\"a\\n\"", "a\\n"}, {"''", ""}, {"plain", "plain"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(unquoteYamlScalar(in), out) << in;
}

TEST(YamlLines, DoubleQuotes) {
  // Backslash, quote, CR and LF are escaped and tab is kept. VT, FF, NEL, LS and PS become \v, \f,
  // \N, \L and \P. NUL and DEL become \x escapes, while other UTF-8 stays as written.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a", "\"a\""},
      {"a\\b\"c", "\"a\\\\b\\\"c\""},
      {"a\rb\nc", "\"a\\rb\\nc\""},
      {"tab\tkept", "\"tab\tkept\""},
      // Every character of the newline class is escaped, so the line is never cut.
      {"v\vf\f", "\"v\\vf\\f\""},
      {"n\xC2\x85l\xE2\x80\xA8p\xE2\x80\xA9", "\"n\\Nl\\Lp\\P\""},
      {std::string("nul\0x\x7F", 6), "\"nul\\x00x\\x7F\""},
      {"🚀 节点", "\"🚀 节点\""},
  };
  for (const auto& [in, out] : cases) {
    const auto quoted = yamlDoubleQuotedScalar(in);
    EXPECT_EQ(quoted, out);
    // The quoted form must split into a single line and decode back to the input, so the quoting
    // is checked against both helpers.
    EXPECT_EQ(splitYamlLines(quoted).size(), 1u);
    EXPECT_EQ(yamlScalarValue(quoted), in) << "reads back";
  }
}

TEST(YamlLines, IndentWidth) {
  // A leading tab counts as four columns here, so the tab and two spaces give 6.
  EXPECT_EQ(yamlIndentWidth("\t  x"), 6);
  EXPECT_EQ(yamlIndentWidth("x"), 0);
  EXPECT_EQ(yamlIndentWidth("    "), 4);
}

TEST(YamlLines, SplitsFlowList) {
  // An empty item between commas is kept, a trailing comma adds no item, and empty input gives no
  // items.
  EXPECT_EQ(splitFlowList("a, 'b,c', , d"), (std::vector<std::string>{"a", "'b,c'", "", "d"}));
  EXPECT_EQ(splitFlowList("a, b,"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(splitFlowList("\"x,'y\", z"), (std::vector<std::string>{"\"x,'y\"", "z"}));
  EXPECT_EQ(splitFlowList(""), std::vector<std::string>{});
  EXPECT_EQ(splitFlowList("[a, b], c"), (std::vector<std::string>{"[a, b]", "c"}));  // nested collections stay whole
  // Quotes open a scalar only at the start of an item; escapes and '' are read.
  EXPECT_EQ(splitFlowList("Bob's node, A"), (std::vector<std::string>{"Bob's node", "A"}));
  EXPECT_EQ(splitFlowList("\"a \\\", b\", c"), (std::vector<std::string>{"\"a \\\", b\"", "c"}));
  EXPECT_EQ(splitFlowList("'it''s, x', y"), (std::vector<std::string>{"'it''s, x'", "y"}));
  EXPECT_EQ(splitFlowList("\"[IPLC] HK 01\", JP 02"), (std::vector<std::string>{"\"[IPLC] HK 01\"", "JP 02"}));
}

TEST(YamlLines, ReadsScalarValues) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"A # note", "A"},
      {"A#B", "A#B"},
      {"# only", ""},
      {"'It''s' # c", "It's"},
      {"\"\\U0001F1ED\\U0001F1F0 \\u9999\\u6E2F\"", "🇭🇰 香港"},
      {"\"a # b\"", "a # b"},
      {"\"unterminated", "\"unterminated"},
      {"\"\\q\"", "\\q"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(yamlScalarValue(in), out) << in;
}

// The view gives the same value as the decoding, with comments or without.
TEST(YamlLines, ScalarViewsReadLikeScalarValues) {
  // The scalars include text after a closing quote, unterminated quotes, lone and doubled quotes,
  // padding and a leading ideographic space, so every branch of both readers is compared.
  const std::vector<std::string> scalars = {"A # note",      "A#B",         "# only",      "'It''s' # c", "'plain' # c",
                                            "'a' b",         "\"a # b\"",   "\"a\" tail",  "\"unterminated",
                                            "'unterminated", "\"\\q\"",     "\"\\u9999\"", "  spaced  ",  "",
                                            "'",             "\"",          "''",          "'''x'",       "\xE3\x80\x80x"};
  for (const auto& scalar : scalars) {
    for (const bool comments : {true, false}) {
      // The scratch string is new for each call, so a view that points into it is compared before
      // it goes out of scope.
      std::string scratch;
      EXPECT_EQ(yamlScalarView(scalar, scratch, comments), yamlScalarValue(scalar, comments)) << scalar;
    }
  }
}

TEST(YamlLines, SetsFlowMapScalar) {
  // An existing key has its value replaced and the spacing around it kept. A missing key is added
  // at the front. The same key inside a nested map is left alone, and a trailing comment is kept.
  // An unclosed map or a non-map value gives nullopt.
  EXPECT_EQ(settingFlowMapScalar("{enable: false, stack: system}", "enable", "true"), "{enable: true, stack: system}");
  EXPECT_EQ(settingFlowMapScalar("{ stack: system, enable: false }", "enable", "true"),
            "{ stack: system, enable: true }");
  EXPECT_EQ(settingFlowMapScalar("{stack: system, dns-hijack: [any:53, 'a,b']}", "enable", "true"),
            "{enable: true, stack: system, dns-hijack: [any:53, 'a,b']}");
  EXPECT_EQ(settingFlowMapScalar("{}", "enable", "false"), "{enable: false}");
  EXPECT_EQ(settingFlowMapScalar("{a: {enable: 1}} # c", "enable", "true"), "{enable: true, a: {enable: 1}} # c");
  EXPECT_EQ(settingFlowMapScalar("{enable: false,", "enable", "true"), std::nullopt);
  EXPECT_EQ(settingFlowMapScalar("~", "enable", "true"), std::nullopt);
}

}  // namespace
}  // namespace omra
