#include "config/yaml_lines.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.h"
#include "config/yaml_scan.h"

namespace omra {

namespace {

bool isNewlineScalar(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool isHorizontalSpaceScalar(char32_t c) {
  if (c == ' ' || c == '\t') return true;
  if (c < 0x80) return false;
  return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0 && !isNewlineScalar(c);
}

bool isSpaceOrNewlineScalar(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

// Length in bytes of the newline-class character starting at `pos`, or 0.
size_t newlineLengthAt(std::string_view text, size_t pos) {
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c >= 0x0A && c <= 0x0D) return 1;
  if (c == 0xC2 && pos + 1 < text.size() && static_cast<unsigned char>(text[pos + 1]) == 0x85) return 2;
  if (c == 0xE2 && pos + 2 < text.size() && static_cast<unsigned char>(text[pos + 1]) == 0x80) {
    const auto d = static_cast<unsigned char>(text[pos + 2]);
    if (d == 0xA8 || d == 0xA9) return 3;
  }
  return 0;
}

template <class Pred>
std::string_view trimWith(std::string_view text, Pred isSpace) {
  size_t begin = 0;
  while (begin < text.size()) {
    const auto c = static_cast<unsigned char>(text[begin]);
    if (c < 0x80) {
      if (!isSpace(static_cast<char32_t>(c))) break;
      ++begin;
      continue;
    }
    size_t next = begin;
    if (!isSpace(decodeUtf8(text, next))) break;
    begin = next;
  }
  size_t end = text.size();
  while (end > begin) {
    const auto c = static_cast<unsigned char>(text[end - 1]);
    if (c < 0x80) {
      if (!isSpace(static_cast<char32_t>(c))) break;
      --end;
      continue;
    }
    // Step back to the lead byte of the last scalar.
    size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t pos = start;
    const char32_t scalar = decodeUtf8(text, pos);
    if (pos != end || !isSpace(scalar)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}


template <class Lines>
std::string joinLines(const Lines& lines) {
  size_t size = lines.empty() ? 0 : lines.size() - 1;
  for (const auto& line : lines) size += line.size();
  std::string out;
  out.reserve(size);
  bool first = true;
  for (const auto& line : lines) {
    if (!first) out += '\n';
    first = false;
    out += line;
  }
  return out;
}

// Bytes that may start a newline-class character.
constexpr std::array<bool, 256> kNewlineLeadBytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0x0A; c <= 0x0D; ++c) table[c] = true;
  table[0xC2] = true;
  table[0xE2] = true;
  return table;
}();

// Whether any of the eight bytes may start a newline-class character (0x0A
// to 0x0D, 0xC2, 0xE2). May say yes for a word without one (the byte loop
// then decides); never says no for a word with one.
inline bool mayHoldNewline(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  const uint64_t control = word ^ (kOnes * 0x08);  // 0x0A..0x0D become 0x02..0x05
  const uint64_t c2 = word ^ (kOnes * 0xC2), e2 = word ^ (kOnes * 0xE2);
  // Bytes below 0x06 after the flip (0x08..0x0D and nothing else ASCII
  // above 0x07 lands there); zero bytes of the two lead-byte flips.
  const uint64_t low = (control - kOnes * 0x06) & ~control;
  const uint64_t lead = ((c2 - kOnes) & ~c2) | ((e2 - kOnes) & ~e2);
  return ((low | lead) & kHighs) != 0;
}

#if defined(__SSE2__)
// Sixteen bytes at a time: the offset of the first byte that may start a
// newline-class character (0x0A to 0x0D, 0xC2, 0xE2), or 16 when none does.
inline int firstNewlineLeadIn16(const unsigned char* bytes) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i offset = _mm_sub_epi8(v, _mm_set1_epi8(0x0A));
  // Unsigned offset at most 3: 0x0A to 0x0D.
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(3)), offset);
  const __m128i lead = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xC2))),
                                    _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xE2))));
  const int mask = _mm_movemask_epi8(_mm_or_si128(control, lead));
  return mask == 0 ? 16 : __builtin_ctz(static_cast<unsigned>(mask));
}
#endif

// The position of the first byte at or after `pos` that may start a
// newline-class character, or n. Every line pass runs through here, so the
// plain stretches are skipped sixteen (or eight) bytes at a time.
inline size_t nextNewlineLead(const unsigned char* bytes, size_t pos, size_t n) {
  for (;;) {
#if defined(__SSE2__)
    while (pos + 16 <= n) {
      const int offset = firstNewlineLeadIn16(bytes + pos);
      if (offset < 16) return pos + static_cast<size_t>(offset);
      pos += 16;
    }
#endif
    while (pos + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, bytes + pos, 8);
      if (mayHoldNewline(word)) break;
      pos += 8;
    }
    // Byte by byte through one word that may hold one (or the tail).
    const size_t end = std::min(n, pos + 8);
    for (; pos < end; ++pos) {
      if (kNewlineLeadBytes[bytes[pos]]) return pos;
    }
    if (pos >= n) return n;
  }
}

// The position and length of the first line break at or after `pos`; the
// length is 0 when none is left.
struct LineBreak {
  size_t at;
  size_t length;
};
inline LineBreak nextLineBreak(std::string_view text, size_t pos) {
  const size_t n = text.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  while (pos < n) {
    pos = nextNewlineLead(bytes, pos, n);
    if (pos >= n) break;
    if (const size_t len = newlineLengthAt(text, pos); len > 0) return {pos, len};
    ++pos;
  }
  return {n, 0};
}

// Calls fn(line) for every line, without building a list.
template <bool FoldCrLf, class Fn>
void forEachLine(std::string_view text, Fn&& fn) {
  YamlLineReader reader(text, FoldCrLf);
  for (std::string_view line; reader.next(line);) {
    if (!fn(line)) return;
  }
}

template <bool FoldCrLf>
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  lines.reserve(text.size() / 48 + 1);
  forEachLine<FoldCrLf>(text, [&](std::string_view line) {
    lines.push_back(line);
    return true;
  });
  return lines;
}

}  // namespace

std::vector<std::string_view> splitYamlLines(std::string_view text) { return splitLines<false>(text); }

bool YamlLineReader::next(std::string_view& line) {
  if (done_) return false;
  const auto found = nextLineBreak(text_, pos_);
  line = text_.substr(pos_, found.at - pos_);
  if (found.length == 0) {
    done_ = true;
    return true;
  }
  if (text_[found.at] != '\n') lineFeedsOnly_ = false;
  pos_ = found.at + found.length;
  if (crLfIsOneBreak_ && text_[found.at] == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
  return true;
}

// Read from the lines (one check each), not from every byte of the text.
bool breaksAreLineFeeds(const std::vector<std::string_view>& lines) {
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const char* end = lines[i].data() + lines[i].size();
    if (*end != '\n' || lines[i + 1].data() != end + 1) return false;
  }
  return true;
}
std::vector<std::string_view> splitConfigLines(std::string_view text) { return splitLines<true>(text); }

std::string joinYamlLines(const std::vector<std::string_view>& lines) { return joinLines(lines); }
std::string joinYamlLines(const std::vector<std::string>& lines) { return joinLines(lines); }

std::string foldCarriageReturnLineFeeds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t pos = text.find("\r\n"); pos != std::string_view::npos; pos = text.find("\r\n", start)) {
    out.append(text.substr(start, pos - start));
    out += '\n';
    start = pos + 2;
  }
  out.append(text.substr(start));
  return out;
}

// Lambdas, not function pointers, so the per-character test is inlined.
std::string_view trimYamlWhitespace(std::string_view text) {
  return trimWith(text, [](char32_t c) { return isHorizontalSpaceScalar(c); });
}
std::string_view trimYamlWhitespaceAndNewlines(std::string_view text) {
  return trimWith(text, [](char32_t c) { return isSpaceOrNewlineScalar(c); });
}

std::string_view leadingIndentation(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return line.substr(0, i);
}

bool isIndentedLine(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

namespace {

bool isMarkerLine(std::string_view line, std::string_view marker) {
  return line.starts_with(marker) && (line.size() == marker.size() || isYamlBlank(line[marker.size()]));
}

bool isIndicatorLine(std::string_view line, char indicator) {
  return !line.empty() && line[0] == indicator && (line.size() == 1 || isYamlBlank(line[1]));
}

// "? key": readable when the rest of the line is one complete scalar,
// perhaps followed by a comment.
void readExplicitKey(std::string_view line, TopLevelLine& out) {
  int scalars = 0;
  bool other = false;
  std::string_view scalar;
  scanYamlLine(line.substr(1), 0, [&](const YamlToken& t) {
    if (t.kind == YamlTokenKind::Comment) return false;
    if (t.kind == YamlTokenKind::Scalar && t.closed && scalars == 0) {
      scalar = line.substr(1 + t.begin, t.end - t.begin);
      ++scalars;
      return true;
    }
    other = true;
    return false;
  });
  out.readable = scalars == 1 && !other;
  if (scalars == 1) out.key = yamlKeyText(scalar);
}

}  // namespace

TopLevelLine classifyTopLevelLine(std::string_view line) {
  TopLevelLine out;
  // Most lines are indented content: tell them apart by their first byte
  // after the indentation, and trim only when that byte may start a space.
  const size_t lead = leadingIndentation(line).size();
  const auto first = lead < line.size() ? static_cast<unsigned char>(line[lead]) : 0;
  const bool plainFirst = first > 0x20 && first < 0x80 && first != 0x7F;
  if (first == '#') {
    out.kind = TopLevelLineKind::Comment;
  } else if (!plainFirst && trimYamlWhitespaceAndNewlines(line).empty()) {
    out.kind = TopLevelLineKind::Blank;
  } else if (!plainFirst && trimYamlWhitespaceAndNewlines(line)[0] == '#') {
    out.kind = TopLevelLineKind::Comment;
  } else if (lead > 0) {
    out.kind = TopLevelLineKind::Indented;
  } else if (line[0] == '#') {
    out.kind = TopLevelLineKind::Comment;
  } else if (isMarkerLine(line, "---")) {
    out.kind = TopLevelLineKind::DocumentStart;
  } else if (isMarkerLine(line, "...")) {
    out.kind = TopLevelLineKind::DocumentEnd;
  } else if (line[0] == '%') {
    out.kind = TopLevelLineKind::Directive;
  } else if (isIndicatorLine(line, '-')) {
    out.kind = TopLevelLineKind::SequenceItem;
  } else if (isIndicatorLine(line, '?')) {
    out.kind = TopLevelLineKind::ExplicitKey;
    readExplicitKey(line, out);
  } else if (isIndicatorLine(line, ':')) {
    out.kind = TopLevelLineKind::ExplicitValue;
  } else if (auto key = yamlLineKey(line); key && key->dashes == 0) {
    out.kind = TopLevelLineKind::Key;
    out.key = std::move(key->key);
    out.readable = !key->properties && !key->alias;
    out.inlineValue = !key->value.empty();
    out.valueBegin = key->valueBegin;
  }
  return out;
}

std::optional<std::string> topLevelYamlKey(std::string_view line) {
  if (line.empty() || isIndentedLine(line)) return std::nullopt;
  auto top = classifyTopLevelLine(line);
  if (top.kind != TopLevelLineKind::Key && top.kind != TopLevelLineKind::ExplicitKey) return std::nullopt;
  return std::move(top.key);
}

bool isColumnZeroSequenceItem(std::string_view line) {
  return !line.empty() && line[0] == '-' && (line.size() == 1 || line[1] == ' ' || line[1] == '\t');
}

bool isDocumentEndLine(std::string_view line) { return isMarkerLine(line, "..."); }

namespace {

// A column-0 line that begins a new top-level entry or ends the document.
bool endsTopLevelSection(const TopLevelLine& top) {
  switch (top.kind) {
    case TopLevelLineKind::Key:
    case TopLevelLineKind::ExplicitKey:
    case TopLevelLineKind::DocumentStart:
    case TopLevelLineKind::DocumentEnd:
    case TopLevelLineKind::Directive:
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace {

// Calls keep(line, first) for each line removeTopLevelYamlBlocks keeps.
template <class Keep>
void forEachKeptLine(std::string_view text, const YamlKeySet& names, Keep&& keep) {
  bool skip = false;
  bool first = true;
  forEachLine<false>(text, [&](std::string_view line) {
    if (!line.empty() && !isIndentedLine(line)) {
      const auto top = classifyTopLevelLine(line);
      if (top.kind == TopLevelLineKind::Key || top.kind == TopLevelLineKind::ExplicitKey) {
        skip = names.find(top.key) != names.end();
      } else if (endsTopLevelSection(top)) {
        skip = false;
      }
    }
    if (!skip) {
      keep(line, first);
      first = false;
    }
    return true;
  });
}

}  // namespace

std::string removeTopLevelYamlBlocks(std::string_view text, const YamlKeySet& names) {
  std::string out;
  out.reserve(text.size());
  forEachKeptLine(text, names, [&](std::string_view line, bool first) {
    if (!first) out += '\n';
    out += line;
  });
  return out;
}

void removeTopLevelYamlBlocksInPlace(std::string& text, const YamlKeySet& names) {
  // The kept lines move towards the start of the same buffer: each line and
  // its break took at least as many bytes as it and its LF take now, so the
  // writing never overtakes the reading.
  char* const base = text.data();
  size_t written = 0;
  forEachKeptLine(text, names, [&](std::string_view line, bool first) {
    if (!first) base[written++] = '\n';
    std::memmove(base + written, line.data(), line.size());
    written += line.size();
  });
  text.resize(written);
}

std::vector<bool> topLevelYamlKeysExist(const std::vector<std::string_view>& keys, std::string_view text) {
  std::vector<bool> found(keys.size(), false);
  size_t left = keys.size();
  forEachLine<false>(text, [&](std::string_view line) {
    if (line.empty() || isIndentedLine(line)) return true;
    const auto top = classifyTopLevelLine(line);
    if (top.kind != TopLevelLineKind::Key && top.kind != TopLevelLineKind::ExplicitKey) return true;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (!found[i] && top.key == keys[i]) {
        found[i] = true;
        --left;
      }
    }
    return left > 0;
  });
  return found;
}

bool topLevelYamlKeyExists(std::string_view key, std::string_view text) {
  bool found = false;
  forEachLine<false>(text, [&](std::string_view line) {
    if (line.empty() || isIndentedLine(line)) return true;
    const auto top = classifyTopLevelLine(line);
    found = (top.kind == TopLevelLineKind::Key || top.kind == TopLevelLineKind::ExplicitKey) && top.key == key;
    return !found;
  });
  return found;
}

namespace {

// An edit of the text: `erase` bytes at `at` replaced by `insert`.
struct TextSplice {
  size_t at = 0;
  size_t erase = 0;
  std::string insert;
};

std::string splicedText(std::string_view text, const TextSplice& splice) {
  std::string out;
  out.reserve(text.size() + splice.insert.size());
  out.append(text.substr(0, splice.at));
  out.append(splice.insert);
  out.append(text.substr(splice.at + splice.erase));
  return out;
}

// One line of the text replaced by another, or a line inserted before
// lines[index] (index may be lines.size(), to append one).
struct LineEdit {
  size_t index = 0;
  std::string line;
  bool replace = false;
};

std::string joinedWithEdit(const std::vector<std::string_view>& lines, const LineEdit& edit) {
  std::vector<std::string_view> edited(lines);
  if (edit.replace) {
    edited[edit.index] = edit.line;
  } else {
    edited.insert(edited.begin() + static_cast<std::ptrdiff_t>(edit.index), edit.line);
  }
  return joinYamlLines(edited);
}

// The edit as a splice of the text, whose line breaks are all LF.
TextSplice lineSplice(std::string_view text, const std::vector<std::string_view>& lines, const LineEdit& edit) {
  TextSplice splice;
  if (edit.index == lines.size()) {
    splice.at = text.size();
    splice.insert = "\n" + edit.line;
    return splice;
  }
  splice.at = static_cast<size_t>(lines[edit.index].data() - text.data());
  splice.erase = edit.replace ? lines[edit.index].size() : 0;
  splice.insert = edit.replace ? edit.line : edit.line + "\n";
  return splice;
}

// What settingNestedYamlScalar changes, or none without the section.
std::optional<LineEdit> nestedScalarEdit(const std::vector<std::string_view>& lines, std::string_view block,
                                         std::string_view key, std::string_view value) {
  const std::string header = std::string(block) + ":";
  size_t headerIndex = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].empty() && !isIndentedLine(lines[i]) && trimYamlWhitespaceAndNewlines(lines[i]) == header) {
      headerIndex = i;
      break;
    }
  }
  if (headerIndex == lines.size()) return std::nullopt;

  size_t end = lines.size();
  for (size_t i = headerIndex + 1; i < lines.size(); ++i) {
    if (!lines[i].empty() && !isIndentedLine(lines[i]) && endsTopLevelSection(classifyTopLevelLine(lines[i]))) {
      end = i;
      break;
    }
  }

  const std::string keyColon = std::string(key) + ":";
  for (size_t i = headerIndex + 1; i < end; ++i) {
    const auto trimmed = trimYamlWhitespaceAndNewlines(lines[i]);
    if (trimmed.substr(0, keyColon.size()) == keyColon) {
      return LineEdit{i, std::string(leadingIndentation(lines[i])) + keyColon + " " + std::string(value), true};
    }
  }

  // The indentation comes from the first indented entry of the section, so a
  // column-0 comment or dash line inside it never turns the new key into a
  // top-level one.
  std::string indentation = "  ";
  for (size_t i = headerIndex + 1; i < end; ++i) {
    const auto trimmed = trimYamlWhitespaceAndNewlines(lines[i]);
    if (trimmed.empty() || !isIndentedLine(lines[i]) || trimmed[0] == '#') continue;
    const auto lead = leadingIndentation(lines[i]);
    if (!lead.empty()) indentation = std::string(lead);
    break;
  }
  return LineEdit{headerIndex + 1, indentation + keyColon + " " + std::string(value), false};
}

// The lines of appendingTopLevelYamlOverlay: an empty line, then the overlay,
// before the first document end marker or at the end (the empty line only
// when the text does not end with one there).
std::string joinedWithOverlay(std::vector<std::string_view> lines, const std::vector<std::string_view>& overlayLines) {
  const auto marker = std::find_if(lines.begin(), lines.end(), isDocumentEndLine);
  if (marker != lines.end()) {
    std::vector<std::string_view> inserted;
    inserted.reserve(overlayLines.size() + 1);
    inserted.push_back(std::string_view());
    inserted.insert(inserted.end(), overlayLines.begin(), overlayLines.end());
    lines.insert(marker, inserted.begin(), inserted.end());
  } else {
    if (!lines.empty() && !lines.back().empty()) lines.push_back(std::string_view());
    lines.insert(lines.end(), overlayLines.begin(), overlayLines.end());
  }
  return joinYamlLines(lines);
}

// The same as a splice of the text, whose line breaks are all LF.
TextSplice overlaySplice(std::string_view text, const std::vector<std::string_view>& lines, std::string_view overlay) {
  const auto marker = std::find_if(lines.begin(), lines.end(), isDocumentEndLine);
  TextSplice splice;
  const std::string joinedOverlay = joinYamlLines(splitYamlLines(overlay));
  if (marker != lines.end()) {
    splice.at = static_cast<size_t>(marker->data() - text.data());
    splice.insert = "\n" + joinedOverlay + "\n";
  } else {
    splice.at = text.size();
    splice.insert = (lines.back().empty() ? "\n" : "\n\n") + joinedOverlay;
  }
  return splice;
}

}  // namespace

NestedScalarResult settingNestedYamlScalar(std::string_view text, std::string_view block, std::string_view key,
                                           std::string_view value) {
  const auto lines = splitYamlLines(text);
  const auto edit = nestedScalarEdit(lines, block, key, value);
  if (!edit) return {std::string(text), false};
  if (breaksAreLineFeeds(lines)) return {splicedText(text, lineSplice(text, lines, *edit)), true};
  return {joinedWithEdit(lines, *edit), true};
}

bool setNestedYamlScalarInPlace(std::string& text, std::string_view block, std::string_view key,
                                std::string_view value) {
  // The section's lines are all the edit reads: its header line (the first
  // one nestedScalarEdit takes), its lines and the line that ends it.
  const std::string header = std::string(block) + ":";
  std::vector<std::string_view> section;
  bool ended = false;
  YamlLineReader reader(text);
  std::string_view line;
  while (reader.next(line)) {
    if (ended) continue;  // read on only to know the line breaks
    const bool topLevel = !line.empty() && !isIndentedLine(line);
    if (section.empty()) {
      if (topLevel && trimYamlWhitespaceAndNewlines(line) == header) section.push_back(line);
      continue;
    }
    section.push_back(line);
    ended = topLevel && endsTopLevelSection(classifyTopLevelLine(line));
  }
  if (section.empty()) return false;
  if (!reader.breaksAreLineFeeds()) {
    const auto lines = splitYamlLines(text);
    text = joinedWithEdit(lines, *nestedScalarEdit(lines, block, key, value));
    return true;
  }
  // Without a line that ends it the section runs to the end of the text, so
  // an edit after its last line is one after the text's last line.
  const auto splice = lineSplice(text, section, *nestedScalarEdit(section, block, key, value));
  text.replace(splice.at, splice.erase, splice.insert);
  return true;
}

std::string appendingTopLevelYamlOverlay(std::string_view overlay, std::string_view text) {
  const auto lines = splitYamlLines(text);
  if (breaksAreLineFeeds(lines)) return splicedText(text, overlaySplice(text, lines, overlay));
  return joinedWithOverlay(lines, splitYamlLines(overlay));
}

void appendTopLevelYamlOverlayInPlace(std::string& text, std::string_view overlay) {
  // The first document end marker and the last line are all the splice
  // reads: one pass over the lines, without a list of them.
  std::optional<size_t> marker;
  bool lastEmpty = true;
  YamlLineReader reader(text);
  std::string_view line;
  while (reader.next(line)) {
    if (!marker && isDocumentEndLine(line)) marker = static_cast<size_t>(line.data() - text.data());
    lastEmpty = line.empty();
  }
  if (!reader.breaksAreLineFeeds()) {
    text = joinedWithOverlay(splitYamlLines(text), splitYamlLines(overlay));
    return;
  }
  const std::string joinedOverlay = joinYamlLines(splitYamlLines(overlay));
  if (marker) {
    text.insert(*marker, "\n" + joinedOverlay + "\n");
  } else {
    text.append(lastEmpty ? "\n" : "\n\n").append(joinedOverlay);
  }
}

std::optional<std::string_view> flowMapNameToken(std::string_view line) {
  size_t open = std::string_view::npos;
  scanYamlLine(line, 0, [&](const YamlToken& t) {
    if (t.kind == YamlTokenKind::FlowOpen && t.symbol == '{' && t.depth == 0) open = t.begin;
    return t.kind == YamlTokenKind::Indicator || t.kind == YamlTokenKind::Property;
  });
  if (open == std::string_view::npos) return std::nullopt;
  std::optional<std::string_view> token;
  forEachYamlFlowMapEntry(line, open, [&](const std::string& key, size_t begin, size_t end) {
    if (key != "name") return true;
    if (end > begin) token = line.substr(begin, end - begin);
    return false;
  });
  return token;
}

std::optional<std::string> flowMapName(std::string_view line) {
  const auto token = flowMapNameToken(line);
  if (!token) return std::nullopt;
  return unquoteYamlScalar(*token);
}

std::string unquoteYamlScalar(std::string_view scalar) {
  const auto t = trimYamlWhitespaceAndNewlines(scalar);
  if (t.size() > 1 && ((t.front() == '\'' && t.back() == '\'') || (t.front() == '"' && t.back() == '"'))) {
    return std::string(t.substr(1, t.size() - 2));
  }
  return std::string(t);
}

std::string yamlDoubleQuotedScalar(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  appendYamlDoubleQuotedScalar(out, text);
  return out;
}

void appendYamlDoubleQuotedScalar(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '"';
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0x0B: out += "\\v"; continue;
      case 0x0C: out += "\\f"; continue;
      default: break;
    }
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      continue;
    }
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0x80 && d <= 0x9F) {  // C1 controls, NEL among them
        if (d == 0x85) {
          out += "\\N";
        } else {
          out += "\\x";
          out += kHex[d >> 4];
          out += kHex[d & 0xF];
        }
        ++i;
        continue;
      }
    }
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
      const auto d = static_cast<unsigned char>(text[i + 2]);
      if (d == 0xA8 || d == 0xA9) {
        out += d == 0xA8 ? "\\L" : "\\P";
        i += 2;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  out += '"';
}

int yamlIndentWidth(std::string_view line) {
  int width = 0;
  for (const char c : line) {
    if (c == ' ') {
      width += 1;
    } else if (c == '\t') {
      width += 4;
    } else {
      break;
    }
  }
  return width;
}

std::vector<std::string> splitFlowList(std::string_view inside) {
  std::vector<std::string> items;
  forEachFlowListItem(inside, [&](std::string_view item) { items.emplace_back(item); });
  return items;
}

void forEachFlowListItem(std::string_view inside, const std::function<void(std::string_view)>& fn) {
  size_t itemStart = 0;
  scanYamlLine(inside, 1, [&](const YamlToken& t) {
    if (t.kind == YamlTokenKind::FlowComma && t.depth == 1) {
      fn(trimYamlWhitespace(inside.substr(itemStart, t.begin - itemStart)));
      itemStart = t.end;
    }
    return t.kind != YamlTokenKind::Comment;
  });
  const auto last = trimYamlWhitespace(inside.substr(itemStart));
  if (!last.empty()) fn(last);
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the body of a double-quoted scalar starting after the opening quote;
// none when the closing quote is missing.
std::optional<std::string> decodeDoubleQuoted(std::string_view t) {
  std::string out;
  size_t i = 1;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '"') return out;
    if (c != '\\' || i + 1 >= t.size()) {
      out += c;
      ++i;
      continue;
    }
    const char e = t[i + 1];
    i += 2;
    size_t digits = 0;
    switch (e) {
      case '0': out += '\0'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 't': case '\t': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'v': out += '\v'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      case 'e': out += '\x1B'; break;
      case ' ': out += ' '; break;
      case '"': out += '"'; break;
      case '/': out += '/'; break;
      case '\\': out += '\\'; break;
      case 'N': appendUtf8(out, 0x85); break;
      case '_': appendUtf8(out, 0xA0); break;
      case 'L': appendUtf8(out, 0x2028); break;
      case 'P': appendUtf8(out, 0x2029); break;
      case 'x': digits = 2; break;
      case 'u': digits = 4; break;
      case 'U': digits = 8; break;
      default:  // not an escape YAML knows: keep it as written
        out += '\\';
        out += e;
        break;
    }
    if (digits == 0) continue;
    char32_t code = 0;
    bool ok = i + digits <= t.size();
    for (size_t k = 0; ok && k < digits; ++k) {
      const int v = hexValue(t[i + k]);
      if (v < 0) ok = false;
      code = code * 16 + static_cast<char32_t>(v);
    }
    if (!ok || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      out += '\\';
      out += e;
      continue;
    }
    appendUtf8(out, code);
    i += digits;
  }
  return std::nullopt;
}

std::optional<std::string> decodeSingleQuoted(std::string_view t) {
  std::string out;
  for (size_t i = 1; i < t.size(); ++i) {
    if (t[i] != '\'') {
      out += t[i];
    } else if (i + 1 < t.size() && t[i + 1] == '\'') {
      out += '\'';
      ++i;
    } else {
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string yamlScalarValue(std::string_view scalar, bool plainComments) {
  auto t = trimYamlWhitespaceAndNewlines(scalar);
  if (!t.empty() && t[0] == '"') {
    if (auto decoded = decodeDoubleQuoted(t)) return *decoded;
    return unquoteYamlScalar(t);
  }
  if (!t.empty() && t[0] == '\'') {
    if (auto decoded = decodeSingleQuoted(t)) return *decoded;
    return unquoteYamlScalar(t);
  }
  if (plainComments) {
    if (!t.empty() && t[0] == '#') return {};
    for (size_t i = 1; i < t.size(); ++i) {
      if (t[i] == '#' && (t[i - 1] == ' ' || t[i - 1] == '\t')) {
        t = trimYamlWhitespace(t.substr(0, i));
        break;
      }
    }
  }
  return std::string(t);
}

std::string_view yamlScalarView(std::string_view scalar, std::string& scratch, bool plainComments) {
  const auto t = trimYamlWhitespaceAndNewlines(scalar);
  // A quoted scalar without escapes is its text up to the first closing
  // quote; anything else quoted is decoded by yamlScalarValue.
  if (!t.empty() && (t[0] == '"' || t[0] == '\'')) {
    const char quote = t[0];
    const size_t close = t.find(quote, 1);
    const bool closed = close != std::string_view::npos;
    const bool escaped = quote == '"' ? t.substr(0, close).find('\\') != std::string_view::npos
                                      : closed && close + 1 < t.size() && t[close + 1] == '\'';
    if (closed && !escaped) return t.substr(1, close - 1);
    scratch = yamlScalarValue(t, plainComments);
    return scratch;
  }
  if (!plainComments) return t;
  if (!t.empty() && t[0] == '#') return {};
  for (size_t i = 1; i < t.size(); ++i) {
    if (t[i] == '#' && (t[i - 1] == ' ' || t[i - 1] == '\t')) return trimYamlWhitespace(t.substr(0, i));
  }
  return t;
}

std::optional<std::string> settingFlowMapScalar(std::string_view flowMap, std::string_view key,
                                                std::string_view value) {
  const auto t = trimYamlWhitespaceAndNewlines(flowMap);
  if (t.empty() || t[0] != '{') return std::nullopt;
  // Find the closing brace of the map and the top-level entry boundaries.
  std::vector<size_t> commas;
  int depth = 0;
  char quote = 0;
  size_t close = std::string_view::npos;
  for (size_t i = 0; i < t.size() && close == std::string_view::npos; ++i) {
    const char c = t[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    switch (c) {
      case '\'': case '"': quote = c; break;
      case '{': case '[': ++depth; break;
      case '}': case ']':
        if (--depth == 0) close = i;
        break;
      case ',':
        if (depth == 1) commas.push_back(i);
        break;
      default: break;
    }
  }
  if (close == std::string_view::npos) return std::nullopt;
  const auto rest = trimYamlWhitespace(t.substr(close + 1));
  if (!rest.empty() && rest[0] != '#') return std::nullopt;

  std::vector<std::pair<size_t, size_t>> entries;  // [begin, end) inside the braces
  size_t begin = 1;
  for (const size_t comma : commas) {
    entries.emplace_back(begin, comma);
    begin = comma + 1;
  }
  entries.emplace_back(begin, close);
  for (const auto& [b, e] : entries) {
    const auto entry = t.substr(b, e - b);
    const size_t colon = entry.find(':');
    if (colon == std::string_view::npos) continue;
    if (yamlScalarValue(entry.substr(0, colon), false) != key) continue;
    std::string out(t.substr(0, b));
    const size_t keyStart = entry.find_first_not_of(" \t");
    out.append(entry.substr(0, keyStart));
    out.append(key);
    out.append(": ");
    out.append(value);
    const size_t trailing = entry.find_last_not_of(" \t");
    if (trailing != std::string_view::npos && trailing + 1 < entry.size()) out.append(entry.substr(trailing + 1));
    out.append(t.substr(e));
    return out;
  }
  const bool empty = trimYamlWhitespace(t.substr(1, close - 1)).empty();
  std::string out = "{";
  out.append(key);
  out.append(": ");
  out.append(value);
  if (!empty) {
    out.append(", ");
    out.append(trimYamlWhitespace(t.substr(1, close - 1)));
  }
  out.append(t.substr(close));
  return out;
}

}  // namespace omra
