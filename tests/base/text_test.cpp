#include "base/text.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace omra {
namespace {

TEST(Text, TrimsUnicodeWhitespaceAndNewlines) {
  EXPECT_EQ(trimWhitespaceAndNewlines(" \t\r\n 节点 A\u3000\u00a0\n"), "节点 A");
  EXPECT_EQ(trimWhitespaceAndNewlines("   "), "");
  EXPECT_EQ(trimWhitespaceAndNewlines(""), "");
}

TEST(Text, LowerAndUpperCaseAreUnicodeAware) {
  EXPECT_EQ(toLowerCase("GLOBAL Mode ÄÖ"), "global mode äö");
  EXPECT_EQ(toUpperCase("post"), "POST");
}

TEST(Text, CountsUserPerceivedCharacters) {
  EXPECT_EQ(graphemeCount("abc"), 3u);
  EXPECT_EQ(graphemeCount("🇭🇰👨‍👩‍👧e\u0301"), 3u);
  EXPECT_EQ(graphemePrefix("🇭🇰🇯🇵x", 1), "🇭🇰");
  EXPECT_EQ(graphemePrefix("ab", 5), "ab");
}

TEST(Utf8, ValidatesEncodings) {
  EXPECT_TRUE(isValidUtf8("plain 中文 🚀 \uFFFD"));
  EXPECT_FALSE(isValidUtf8("\xc0\x80"));      // overlong
  EXPECT_FALSE(isValidUtf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(isValidUtf8("\xe4\xb8"));      // truncated
}

}  // namespace
}  // namespace omra
