/*
 * Tests jsStringLiteral, which quotes a string for inclusion in JavaScript source, and
 * jsonLiteral, which renders any Json value as compact JSON text.
 */
#include "bridge/script_literals.h"

#include <gtest/gtest.h>

namespace omra {
namespace {

struct StringCase {
  std::string input;
  std::string expected;
};

TEST(JsStringLiteral, EscapesExactlyTheNamedCharacters) {
  const StringCase cases[] = {
      {"", "\"\""},
      {std::string(1, '\0'), "\"\\u0000\""},
      {"\x1f", "\"\\u001f\""},
      {"\x1b", "\"\\u001b\""},
      {" ", "\" \""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {"\u2028\u2029", "\"\\u2028\\u2029\""},
      {"/path/节点", "\"/path/节点\""},
      {"\x7f", "\"\x7f\""},
      {"🚀", "\"🚀\""},
      {"bad\xff", "\"bad\uFFFD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(jsStringLiteral(c.input), c.expected) << c.input;
}

TEST(JsonLiteral, RendersEachKindOfValue) {
  EXPECT_EQ(jsonLiteral(true), "true");
  EXPECT_EQ(jsonLiteral(false), "false");
  EXPECT_EQ(jsonLiteral(0), "0");
  EXPECT_EQ(jsonLiteral(34210), "34210");
  // A floating-point value that is whole prints as an integer.
  EXPECT_EQ(jsonLiteral(34210.0), "34210");
  EXPECT_EQ(jsonLiteral(-2.5), "-2.5");
  EXPECT_EQ(jsonLiteral(0.1), "0.1");
  EXPECT_EQ(jsonLiteral(Json::object()), "{}");
  EXPECT_EQ(jsonLiteral(Json::array()), "[]");
  EXPECT_EQ(jsonLiteral(nullptr), "null");
  // A discarded value renders as null rather than failing.
  EXPECT_EQ(jsonLiteral(Json(Json::value_t::discarded)), "null");
  EXPECT_EQ(jsonLiteral("x\u2028"), "\"x\\u2028\"");
  EXPECT_EQ(jsonLiteral(Json{{"a", 1}, {"b", {true, nullptr}}}), "{\"a\":1,\"b\":[true,null]}");
}

TEST(JsonLiteral, ContainerIsParsableJsonEvenWithInvalidUtf8) {
  const std::string literal = jsonLiteral(Json{{"name", "bad\xff"}});
  // Parsing with exceptions disabled returns a discarded value on failure, so this checks that the
  // replaced byte still yields valid JSON.
  EXPECT_FALSE(Json::parse(literal, nullptr, false).is_discarded()) << literal;
}

}  // namespace
}  // namespace omra
