/*
 * Checks the text helpers against fixed examples: trimming of Unicode whitespace, case mapping,
 * counting and cutting text by grapheme cluster, and UTF-8 validation. The cluster counter is also
 * compared with an ICU character break iterator over generated mixes, so its ASCII path must agree
 * with ICU wherever ASCII meets other characters.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace omra {
namespace {

TEST(Text, TrimsUnicodeWhitespaceAndNewlines) {
  // The ideographic space and no-break space at the end are removed along with the ASCII
  // whitespace, but the space between the two words stays.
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
  // A flag pair, a joined family sequence and an e with a combining accent are one cluster each,
  // so three in all.
  EXPECT_EQ(graphemeCount("🇭🇰👨‍👩‍👧e\u0301"), 3u);
  EXPECT_EQ(graphemeCount(""), 0u);
  // CR LF forms one cluster, so a, CRLF, b, CRLF, CRLF counts as five.
  EXPECT_EQ(graphemeCount("a\r\nb\r\n\r\n"), 5u);
  EXPECT_EQ(graphemeCount("ab\u0301c"), 3u);
  // The hash sign, the variation selector and the enclosing keycap mark make one cluster between x
  // and y.
  EXPECT_EQ(graphemeCount("x#\uFE0F\u20E3y"), 3u);
  // Each ASCII character, each ideograph and the flag count as one, which gives 24.
  EXPECT_EQ(graphemeCount("{\"title\":\"公告 1\",\"n\":\"🇭🇰\"}"), 24u);
  // The prefix is measured in clusters, so one cluster keeps both regional indicators of the flag,
  // and a count past the end returns the whole text.
  EXPECT_EQ(graphemePrefix("🇭🇰🇯🇵x", 1), "🇭🇰");
  EXPECT_EQ(graphemePrefix("ab", 5), "ab");
}

// ASCII stretches are counted without ICU: the counts must equal ICU's own over
// the whole text, wherever ASCII meets other characters.
TEST(Text, ClusterCountsEqualICUsOverTheWholeText) {
  // The reference count is the number of boundaries ICU reports after the first one, which equals
  // the number of clusters.
  auto icuCount = [](const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    it->setText(icu::UnicodeString::fromUTF8(text));
    size_t clusters = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE) ++clusters;
    return clusters;
  };
  // The pieces include controls, combining and joining marks, Hangul jamo and lone bytes, so that
  // every kind of neighbour meets ASCII.
  const std::string pieces[] = {"a",      "\r",     "\n",     "\t",     " ",      "\u0301", "\u200D", "\uFE0F", "\u20E3",
                                "#",      "公",      "🇭",      "👨",      "\u0915", "\u094D", "\u0600", "\u0903", "\xFF",
                                "\xE4\xB8", "\uFFFD", "é",      "\x7F",   "\u0085", "\u1100", "\u1161", "\u11A8", "\uAC00",
                                "\u00A9"};
  // Longer mixes: printable ASCII stretches next to everything else.
  uint32_t seed = 12345;
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (int i = 0; i < 12; ++i) {
      // A fixed linear congruential step means every run builds the same 300 texts, and about one
      // pick in three is the ASCII stretch "abc, ".
      seed = seed * 1103515245u + 12345u;
      text += (seed >> 16) % 3 == 0 ? std::string("abc, ") : pieces[(seed >> 16) % std::size(pieces)];
    }
    // The text is printed on failure so the mix that disagreed can be seen.
    EXPECT_EQ(graphemeCount(text), icuCount(text)) << text;
  }
  // Every pair and triple of pieces.
  for (const auto& a : pieces) {
    for (const auto& b : pieces) {
      EXPECT_EQ(graphemeCount(a + b), icuCount(a + b)) << a + b;
      // The 28 pieces give 784 pairs and 21952 triples.
      for (const auto& c : pieces) EXPECT_EQ(graphemeCount(a + b + c), icuCount(a + b + c)) << a + b + c;
    }
  }
}

TEST(Utf8, ValidatesEncodings) {
  // U+FFFD written as proper bytes is valid, so only the malformed encodings below fail.
  EXPECT_TRUE(isValidUtf8("plain 中文 🚀 \uFFFD"));
  EXPECT_FALSE(isValidUtf8("\xc0\x80"));      // overlong
  EXPECT_FALSE(isValidUtf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(isValidUtf8("\xe4\xb8"));      // truncated
}

}  // namespace
}  // namespace omra
