#include "base/text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

#include "base/utf8.h"

namespace omra {

namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool isWhitespaceOrNewline(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

}  // namespace

std::vector<std::string_view> splitOn(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

std::string toLowerCase(std::string_view text) {
  auto u = fromUtf8(text);
  u.toLower(icu::Locale::getRoot());
  return toUtf8(u);
}

std::string toUpperCase(std::string_view text) {
  auto u = fromUtf8(text);
  u.toUpper(icu::Locale::getRoot());
  return toUtf8(u);
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    if (!isWhitespaceOrNewline(decodeUtf8(text, next))) break;
    begin = next;
  }
  size_t end = begin;
  size_t pos = begin;
  while (pos < text.size()) {
    const char32_t c = decodeUtf8(text, pos);
    if (!isWhitespaceOrNewline(c)) end = pos;
  }
  return std::string(text.substr(begin, end - begin));
}

namespace {

// Byte offset in `text` after its first `count` grapheme clusters, or npos
// when the text has fewer.
size_t graphemeBoundary(std::string_view text, size_t count, size_t* total) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  const auto u = fromUtf8(text);
  if (U_FAILURE(status)) {  // no break data: fall back to code points
    if (total) *total = static_cast<size_t>(u.countChar32());
    return std::string_view::npos;
  }
  it->setText(u);
  size_t clusters = 0;
  int32_t boundary = it->first();
  for (int32_t next = it->next(); next != icu::BreakIterator::DONE; next = it->next()) {
    ++clusters;
    boundary = next;
    if (!total && clusters == count) return toUtf8(u.tempSubString(0, boundary)).size();
  }
  if (total) *total = clusters;
  return std::string_view::npos;
}

}  // namespace

size_t graphemeCount(std::string_view text) {
  size_t total = 0;
  graphemeBoundary(text, 0, &total);
  return total;
}

std::string graphemePrefix(std::string_view text, size_t count) {
  if (count == 0) return {};
  const size_t end = graphemeBoundary(text, count, nullptr);
  if (end == std::string_view::npos) return std::string(text);
  // Re-encode through ICU so invalid input comes back as valid UTF-8 either way.
  return toUtf8(fromUtf8(text)).substr(0, end);
}

std::string graphemeSuffix(std::string_view text, size_t count) {
  const size_t total = graphemeCount(text);
  if (count >= total) return std::string(text);
  const size_t skip = total - count;
  const std::string head = graphemePrefix(text, skip);
  return toUtf8(fromUtf8(text)).substr(head.size());
}

}  // namespace omra
