#include "base/text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstring>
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

namespace {
std::string_view withoutLeading(std::string_view text, bool (*trimmed)(char32_t)) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    if (!trimmed(decodeUtf8(text, next))) break;
    begin = next;
  }
  return text.substr(begin);
}
}  // namespace

std::string trimCharacters(std::string_view text, bool (*trimmed)(char32_t)) {
  const std::string_view rest = withoutLeading(text, trimmed);
  size_t end = 0;
  size_t pos = 0;
  while (pos < rest.size()) {
    if (!trimmed(decodeUtf8(rest, pos))) end = pos;
  }
  return std::string(rest.substr(0, end));
}

std::string_view trimLeadingWhitespaceAndNewlines(std::string_view text) {
  return withoutLeading(text, isWhitespaceOrNewline);
}

std::string trimWhitespaceAndNewlines(std::string_view text) { return trimCharacters(text, isWhitespaceOrNewline); }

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

namespace {

// How a code point takes part in cluster boundaries, as far as the cutting
// below needs to know.
enum class ClusterKind {
  Plain,    // Grapheme_Cluster_Break=Other: nothing joins it to a Plain neighbour
  Control,  // Control or LF: a boundary on both sides
  CR,       // a boundary on both sides, except CR LF
  LF,
  Complex,  // anything else (marks, joiners, Hangul, regional indicators, prepends...)
};

ClusterKind clusterKind(char32_t c, bool decodedCleanly) {
  if (c < 0x80) {
    if (c == '\r') return ClusterKind::CR;
    if (c == '\n') return ClusterKind::LF;
    return c < 0x20 || c == 0x7F ? ClusterKind::Control : ClusterKind::Plain;
  }
  if (!decodedCleanly) return ClusterKind::Complex;  // ICU decides how invalid bytes count
  switch (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK)) {
    case U_GCB_OTHER:
      return ClusterKind::Plain;
    case U_GCB_CONTROL:
      return ClusterKind::Control;
    case U_GCB_CR:
      return ClusterKind::CR;
    case U_GCB_LF:
      return ClusterKind::LF;
    default:
      return ClusterKind::Complex;
  }
}

// Eight bytes, all in 0x20-0x7E.
bool allPrintableASCII(const char* bytes) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  const uint64_t belowSpace = (word - kOnes * 0x20) & ~word & kHigh;
  const uint64_t del = ((word ^ (kOnes * 0x7F)) - kOnes) & ~(word ^ (kOnes * 0x7F)) & kHigh;
  return ((word & kHigh) | belowSpace | del) == 0;
}

bool breaksAround(ClusterKind k) {
  return k == ClusterKind::Control || k == ClusterKind::CR || k == ClusterKind::LF;
}

// Counts the clusters of stretches of text with one ICU iterator.
class ClusterCounter {
 public:
  size_t count(std::string_view text) {
    if (!iterator_ && !failed_) {
      UErrorCode status = U_ZERO_ERROR;
      iterator_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
      failed_ = U_FAILURE(status) || !iterator_;
    }
    const auto u = fromUtf8(text);
    if (failed_) return static_cast<size_t>(u.countChar32());  // no break data: code points
    iterator_->setText(u);
    size_t clusters = 0;
    iterator_->first();
    while (iterator_->next() != icu::BreakIterator::DONE) ++clusters;
    return clusters;
  }

 private:
  std::unique_ptr<icu::BreakIterator> iterator_;
  bool failed_ = false;
};

}  // namespace

// The text is cut where the rules always put a boundary: between two Plain
// code points, and around controls (except inside CR LF). A piece of one code
// point is one cluster; only pieces around other code points go through ICU.
size_t graphemeCount(std::string_view text) {
  ClusterCounter counter;
  size_t total = 0;
  size_t pieceStart = 0;
  size_t pieceLength = 0;  // code points
  ClusterKind previous = ClusterKind::Plain;
  size_t pos = 0;
  auto printable = [&](size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    return b >= 0x20 && b < 0x7F;
  };
  while (pos < text.size()) {
    if (pieceLength > 0 && previous == ClusterKind::Plain && printable(pos)) {
      // A stretch of printable ASCII after a Plain code point: one cluster each.
      size_t run = pos + 1;
      while (run + 8 <= text.size() && allPrintableASCII(text.data() + run)) run += 8;
      while (run < text.size() && printable(run)) ++run;
      total += pieceLength == 1 ? 1 : counter.count(text.substr(pieceStart, pos - pieceStart));
      total += run - pos - 1;
      pieceStart = run - 1;  // the stretch's last character opens the next piece
      pieceLength = 1;
      pos = run;
      continue;
    }
    const size_t at = pos;
    ClusterKind kind;
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      kind = clusterKind(static_cast<unsigned char>(text[pos++]), true);
    } else {
      const char32_t c = decodeUtf8(text, pos);
      kind = clusterKind(c, c != kReplacementCharacter || text.substr(at, pos - at) == "\xEF\xBF\xBD");
    }
    if (pieceLength > 0) {
      const bool crlf = previous == ClusterKind::CR && kind == ClusterKind::LF;
      const bool cut = (previous == ClusterKind::Plain && kind == ClusterKind::Plain) ||
                       ((breaksAround(previous) || breaksAround(kind)) && !crlf);
      if (cut) {
        total += pieceLength == 1 ? 1 : counter.count(text.substr(pieceStart, at - pieceStart));
        pieceStart = at;
        pieceLength = 0;
      }
    }
    ++pieceLength;
    previous = kind;
  }
  if (pieceLength > 0) total += pieceLength == 1 ? 1 : counter.count(text.substr(pieceStart));
  return total;
}

std::string graphemePrefix(std::string_view text, size_t count) {
  if (count == 0) return {};
  // Fewer bytes than clusters asked for: nothing to cut, and no break iterator
  // (costly to make) is needed to know it.
  if (text.size() < count) return std::string(text);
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
