// The text road of the node list against the tree road it stands in for: the
// same literal, byte for byte, the same log lines and the same summary, on
// handwritten maps and on generated ones spelled in odd but valid JSON.
#include "controller/node_list_literal.h"

#include <gtest/gtest.h>

#include <random>

#include "controller/node_list.h"
#include "support/memory_log.h"

namespace omra {
namespace {

// What one road yields for a body: the script literal, the summary and the log lines, compared
// field by field.
struct Road {
  std::string literal;
  std::string summary;
  std::vector<std::string> lines;
};

// The tree road as "getServers" took it: parse, normalize, render (a map's
// script literal is its compact JSON with invalid text replaced).
Road treeRoad(const std::string& body, const std::string& remembered) {
  // Each road logs into its own MemoryLog so their lines can be compared.
  test::MemoryLog log;
  Json answer = Json::parse(body);
  Json normalized = normalizeProxiesForClient(std::move(answer["proxies"]), remembered, log);
  // dump(-1, ...) is compact, keeps non-ASCII text as it is, and replaces invalid UTF-8 instead of
  // throwing.
  return {normalized.dump(-1, ' ', false, Json::error_handler_t::replace), proxySummary(normalized), log.messages()};
}

std::optional<Road> textRoad(const std::string& body, const std::string& remembered) {
  test::MemoryLog log;
  auto rendered = renderNormalizedProxies(body, remembered, log);
  // An empty result means the text road declined the body; expectSameRoads counts that as a
  // failure.
  if (!rendered) return std::nullopt;
  return Road{rendered->literal, rendered->summary, log.messages()};
}

void expectSameRoads(const std::string& body, const std::string& remembered) {
  const Road tree = treeRoad(body, remembered);
  const auto text = textRoad(body, remembered);
  // ASSERT stops this body's comparison once the text road declines, since there is nothing to
  // compare.
  ASSERT_TRUE(text) << body;
  EXPECT_EQ(text->literal, tree.literal) << "remembered '" << remembered << "' body " << body;
  EXPECT_EQ(text->summary, tree.summary) << body;
  EXPECT_EQ(text->lines, tree.lines) << body;
}

TEST(NodeListLiteral, HandwrittenMapsMatchTheTreeRoad) {
  const char* bodies[] = {
      // hidden entries, hidden members and "now", informational names, a
      // hidden item "name", non-object entries
      R"({"proxies": {"DIRECT": {"type": "Direct"}, "REJECT": {"type": "Reject"}, " DIRECT ": {"type": "Direct"},
          "自动选择": {"type": "URLTest", "all": ["HK 1", "JP 1"], "now": "HK 1"},
          "剩余流量：100 GB": {"type": "Trojan"}, "HK 1": {"type": "Trojan", "udp": true, "history": []},
          "JP 1": {"type": "Vmess", "name": "JP 1"}, "Alias of direct": {"type": "Http", "name": "DIRECT"},
          "欧姆加速": {"type": "Selector", "all": ["自动选择", "HK 1", "JP 1", "DIRECT"], "now": "自动选择"},
          "number": 5, "text": "x", "nothing": null, "list": [1, "a"], "GLOBAL": {"type": "Selector",
          "all": ["DIRECT", "欧姆加速", "HK 1"], "now": "DIRECT"}}})",
      // selectors without members: missing, empty, all hidden, not a string
      // list, "now" missing or not a string; informational group
      R"({"proxies": {"A": {"type": "selector"}, "B": {"type": "SELECTOR", "all": []},
          "C": {"type": "Selector", "all": ["DIRECT", "REJECT"], "now": "REJECT"},
          "D": {"type": "Selector", "all": [1, 2]}, "E": {"type": "Selector", "all": "x", "now": 7},
          "信息": {"type": "Selector", "all": ["剩余流量：1G"], "now": "剩余流量：1G"},
          "节点10": {"type": "Ss"}, "节点2": {"type": "Ss"}, "node 1": {"type": "Ss"}, "Node 3": {}}})",
      // no selector with members at all: nothing to alias but GLOBAL
      R"({"proxies": {"GLOBAL": {"type": "Selector", "all": ["n1"], "now": "n1"}, "n1": {"type": "Http"}}})",
      R"({"proxies": {"n1": {"type": "Http"}, "SELECT": 5}})",
      R"({"proxies": {}})",
      // an existing usable "SELECT" stays; an unusable one is replaced
      R"({"proxies": {"SELECT": {"type": "Selector", "all": ["n1"]}, "G": {"type": "Selector", "all": ["n1", "n2"]},
          "n1": {"type": "Http"}, "n2": {"type": "Http"}}})",
      R"({"proxies": {"SELECT": {"type": "Selector", "all": []}, "G": {"type": "Selector", "all": ["n1", "n2"]},
          "n1": {"type": "Http"}, "n2": {"type": "Http"}}})",
      R"({"proxies": {"SELECT": {"name": "REJECT", "type": "Selector", "all": ["n1"]},
          "G": {"type": "Selector", "all": ["n1"]}, "n1": {"type": "Http"}}})",
      // the alias: ties by localized order, "OM-" and "global" groups skipped
      R"({"proxies": {"g10": {"type": "Selector", "all": ["a", "b"]}, "g2": {"type": "Selector", "all": ["b", "a"]},
          "OM-Big": {"type": "Selector", "all": ["a", "b", "c"]}, "global": {"type": "Selector", "all": ["a", "b", "c"]},
          "a": {"type": "Http"}, "b": {"type": "Http"}, "c": {"type": "Http"}}})",
      R"({"proxies": {"Proxy": {"type": "Selector", "all": ["a"]}, "欧姆加速": {"type": "Selector", "all": ["a"]},
          "Remembered": {"type": "Selector", "all": ["a"]}, "OM-Mine": {"type": "Selector", "all": ["a"]},
          "a": {"type": "Http"}}})",
      // unicode escapes, surrogate pairs, escaped controls and solidus, odd
      // white space, repeated keys (the last counts), unsorted keys, numbers
      // in every spelling
      "{ \"proxies\" :\n\t{\"\\u9999\\u6e2f 1\" : {\"type\":\"Trojan\",\"type\":\"Vless\", \"id\": -0, \"f\": 1.0,"
      " \"g\": 1e2, \"h\": -1.5E-7, \"i\": 12345678901234567890, \"j\": -9223372036854775808, \"k\": 0.1,"
      " \"l\": 3.141592653589793, \"m\": [true, false, null, {}, [], {\"z\": 1, \"a\": {\"y\": 2, \"b\": 3}}]},"
      " \"\\ud83d\\ude80 \\u8282\\u70b9\\u9009\\u62e9\": {\"all\": [\"\\u9999\\u6e2f 1\", \"tab\\there\"],"
      " \"type\": \"Selector\", \"now\": \"\\u0001\"}, \"tab\\there\": {\"type\": \"Http\", \"q\": \"a\\/b\\\\c\\\"d\\b\\f\\n\\r\"},"
      " \"dup\": 1, \"dup\": {\"type\": \"Http\"}},\r\n \"proxies2\": 1 }",
      R"({"proxies": {"x": 1}, "proxies": {"HK": {"type": "Http", "udp": true}}})",
      // a member named like no entry, a group listing a group, the empty name
      R"({"proxies": {"G": {"type": "Selector", "all": ["missing", "H", "", "n"], "now": "missing"},
          "H": {"type": "Selector", "all": ["n"]}, "": {"type": "Http"}, "n": {"type": "Http"},
          "PASS": {"type": "Pass"}, "compatible": {"type": "Http"}, "Reject-Drop": {"type": "Http"}}})",
  };
  for (const char* body : bodies) {
    // Each body runs with no remembered group, "Remembered", a name with spaces, an OM- name,
    // SELECT itself and g10, one of the groups in the tie body.
    for (const char* remembered : {"", "Remembered", " Proxy ", "OM-Mine", "SELECT", "g10"}) {
      expectSameRoads(body, remembered);
    }
  }
}

TEST(NodeListLiteral, AnswersItDoesNotReadAreLeftToTheTreeRoad) {
  test::MemoryLog log;
  // Bodies the text road does not read: empty or non-object text, proxies missing or not an
  // object, a truncated object, an integer too large for 64 bits, bytes before the opening brace,
  // a raw byte in a key, and an unpaired surrogate escape.
  for (const char* body : {"", "[]", "5", "{}", R"({"proxies": 5})", R"({"proxies": []})", R"({"proxies": {"a": 1)",
                           R"({"proxies": {"a": 123456789012345678901234567890}})", "\xEF\xBB\xBF{\"proxies\": {}}",
                           "{\"proxies\": {\"\xFF\": 1}}", R"({"proxies": {"a": "\ud800"}})"}) {
    EXPECT_FALSE(renderNormalizedProxies(body, "", log)) << body;
  }
  // Declining writes nothing to the log, so for such a body the tree road's lines are the only
  // ones.
  EXPECT_TRUE(log.messages().empty());
}

// --- generated maps ----------------------------------------------------------

class Generator {
 public:
  // Seeded, so every run generates the same maps and spellings.
  explicit Generator(unsigned seed) : rng_(seed) {}

  // A map of entries in the core's shape, with names that hit every rule.
  Json map() {
    Json proxies = Json::object();
    // Makes 1 to 14 draws from kNames. A repeated name overwrites the earlier entry, so a map can
    // hold fewer entries. The extra "version" member sits beside proxies.
    const int count = pick(1, 14);
    for (int i = 0; i < count; ++i) proxies[name()] = item();
    return Json{{"proxies", proxies}, {"version", "x"}};
  }

  std::string name() { return kNames[pick(0, static_cast<int>(std::size(kNames)) - 1)]; }

  // The value spelled with shuffled and repeated keys, escapes and spaces.
  std::string spell(const Json& value) {
    std::string out;
    spell(value, out);
    return out;
  }

  // Both bounds are inclusive. chance(p) holds when a draw from 1 to 100 is at most p, that is, p
  // times in a hundred.
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  bool chance(int percent) { return pick(1, 100) <= percent; }

 private:
  Json item() {
    // About 8 in 100 entries are arrays, and 5 in 100 of the rest are numbers, exercising the
    // non-object entries.
    if (chance(8)) return Json::array({1, "x"});
    if (chance(5)) return 5;
    Json item = Json::object();
    static const char* const kTypes[] = {"Selector", "selector", "URLTest",     "Fallback", "Vmess",
                                         "Trojan",   "Direct",   "Reject",      "Pass",     "Relay",
                                         "Compatible", "LoadBalance", "Http", "Dns"};
    // The type is missing for about 10 in 100 items. Whether or not it was set, it is then
    // replaced by the number 3 for 5 in 100.
    if (!chance(10)) item["type"] = kTypes[pick(0, static_cast<int>(std::size(kTypes)) - 1)];
    if (chance(5)) item["type"] = 3;
    // A name member may repeat another entry's name or be null.
    if (chance(70)) item["name"] = chance(85) ? Json(name()) : Json(nullptr);
    if (chance(50)) {
      Json all = Json::array();
      const int members = pick(0, 6);
      for (int m = 0; m < members; ++m) all.push_back(chance(95) ? Json(name()) : Json(7));
      // Members are mostly names, sometimes 7, and the whole list is occasionally the string "x".
      // now is set only when all is.
      item["all"] = chance(95) ? all : Json("x");
      if (chance(70)) item["now"] = chance(90) ? Json(name()) : Json(false);
    }
    if (chance(50)) item["history"] = Json::array({{{"time", "2026-01-01T00:00:00Z"}, {"delay", pick(0, 900)}}});
    if (chance(40)) item["udp"] = chance(50);
    if (chance(30)) item["id"] = chance(50) ? Json(pick(-1000, 1000)) : Json(pick(-1000, 1000) / 7.0);
    if (chance(20)) item["extra"] = Json{{"b", nullptr}, {"a", Json::array({1.5, -2, "é"})}};
    // The largest uint64_t, beyond the signed 64-bit range.
    if (chance(10)) item["big"] = static_cast<uint64_t>(18446744073709551615ULL);
    return item;
  }

  // Writes objects, arrays, strings and floats by hand with random spacing and escapes; the value
  // itself stays the same.
  void spell(const Json& value, std::string& out) {
    switch (value.type()) {
      case Json::value_t::object: {
        std::vector<std::pair<std::string, const Json*>> fields;
        for (auto it = value.begin(); it != value.end(); ++it) fields.emplace_back(it.key(), &it.value());
        // Keys are written in shuffled order, so the literal must not depend on the order in the
        // text.
        std::shuffle(fields.begin(), fields.end(), rng_);
        out += '{';
        bool first = true;
        for (const auto& [key, field] : fields) {
          // A repeated key before the real one: the later one counts.
          const int copies = chance(10) ? 2 : 1;
          for (int c = 0; c < copies; ++c) {
            if (!first) out += chance(20) ? " ,\n " : ",";
            first = false;
            spellString(key, out);
            out += chance(20) ? " : " : ":";
            // Every copy but the last gets "stale" as its value.
            if (c + 1 < copies) {
              out += "\"stale\"";
            } else {
              spell(*field, out);
            }
          }
        }
        out += '}';
        return;
      }
      case Json::value_t::array: {
        out += chance(20) ? "[ " : "[";
        for (size_t i = 0; i < value.size(); ++i) {
          if (i) out += chance(20) ? " , " : ",";
          spell(value[i], out);
        }
        out += ']';
        return;
      }
      case Json::value_t::string: spellString(value.get_ref<const std::string&>(), out); return;
      case Json::value_t::number_float: {
        char buffer[40];
        // Seventeen significant digits, in %g or %E form, are enough to round-trip a double, so
        // both roads read the same value.
        std::snprintf(buffer, sizeof buffer, chance(50) ? "%.17g" : "%.17E", value.get<double>());
        out += buffer;
        return;
      }
      // Integers, booleans and null are written by the library's own dump.
      default: out += value.dump(); return;
    }
  }

  // Some characters written as \u escapes (pairs beyond the BMP), "/" as "\/".
  void spellString(const std::string& text, std::string& out) {
    out += '"';
    size_t pos = 0;
    while (pos < text.size()) {
      const size_t start = pos;
      const auto lead = static_cast<unsigned char>(text[pos]);
      // Takes the character's byte count from its lead byte, assuming valid UTF-8: below 0x80 one,
      // below 0xE0 two, below 0xF0 three, otherwise four.
      const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      pos += length;
      const std::string character = text.substr(start, length);
      if (character == "\"" || character == "\\") {
        out += '\\';
        out += character;
      } else if (lead < 0x20) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04X", lead);
        out += buffer;
      } else if (character == "/" && chance(50)) {
        out += "\\/";
      } else if (chance(15)) {
        // The lead byte keeps 0xFF >> (length + 1) of its bits: 0x1F for two bytes, 0x0F for
        // three, 0x07 for four. Each continuation byte then adds its low six bits.
        char32_t scalar = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (size_t i = 1; i < length; ++i) scalar = (scalar << 6) | (static_cast<unsigned char>(character[i]) & 0x3F);
        char buffer[16];
        if (scalar >= 0x10000) {
          scalar -= 0x10000;
          std::snprintf(buffer, sizeof buffer, "\\u%04x\\u%04x", 0xD800 + (scalar >> 10), 0xDC00 + (scalar & 0x3FF));
        } else {
          // Lower or upper hex digits are picked at random; both are valid.
          std::snprintf(buffer, sizeof buffer, chance(50) ? "\\u%04x" : "\\u%04X", static_cast<unsigned>(scalar));
        }
        out += buffer;
      } else {
        out += character;
      }
    }
    out += '"';
  }

  // Names that differ in case, spacing, digits or a leading or trailing space, CJK and emoji
  // names, names like DIRECT, GLOBAL and SELECT, a quote, a tab and the empty name.
  static constexpr const char* kNames[] = {
      "HK 1",     "HK 2",      "hk 10",        "JP 1",        "节点2",      "节点10",     "香港 01",   "DIRECT",
      "REJECT",   "自动选择",  "Auto",         "剩余流量：10G", " 套餐到期：x", "GLOBAL",    "global",    "PASS",
      "SELECT",   "欧姆加速",  "Proxy",        "OM-Helper",   "G1",         "G2",         "🚀 节点选择", "Ünïcode/x",
      "a\"quote", "tab\tname", "",             "REJECT-DROP", "Compatible", "Fallback ", "Node 3",    "node 3"};
  std::mt19937 rng_;
};

TEST(NodeListLiteral, GeneratedMapsMatchTheTreeRoad) {
  // A fixed seed makes the 400 rounds reproducible. The loop stops at the first failure so one
  // failing body is reported once rather than flooding the output.
  Generator generate(20261213);
  for (int round = 0; round < 400; ++round) {
    const std::string body = generate.spell(generate.map());
    // Half the rounds remember a name from the same list, so it may or may not name a group in the
    // map.
    const std::string remembered = generate.chance(50) ? generate.name() : "";
    expectSameRoads(body, remembered);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace omra
