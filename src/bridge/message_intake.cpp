#include "bridge/message_intake.h"

#include <cstdint>

#include "base/json_scan.h"

namespace omra {

namespace {

constexpr std::string_view kReplacementEscape = "\\ufffd";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of "\uXXXX" at `at` (pointing at the backslash), or -1.
int escapedUnit(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int value = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hexValue(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The length of the valid UTF-8 sequence at `at`, or 0.
size_t utf8SequenceLength(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  uint32_t value = 0;
  // Lead bytes 0xC0, 0xC1 and 0xF5 and above are refused outright, as are bare continuation bytes.
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid.
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  // Overlong forms, surrogates and values past 0x10FFFF are refused. ED A0 80 decodes to 0xD800
  // and gives 0.
  if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
      (length == 4 && (value < 0x10000 || value > 0x10FFFF))) {
    return 0;
  }
  return length;
}

size_t skipString(std::string_view text, size_t at) { return skipJsonString(text, at); }

// Skips one value starting at `at` (no leading white space); returns the index
// after it, or npos when it does not end. Containers are matched by bracket
// kind; a closing bracket that matches none still open ends the value before
// it (it belongs to an enclosing value), so a broken member does not swallow
// the rest of the message.
size_t skipValue(std::string_view text, size_t at) {
  if (at >= text.size()) return std::string_view::npos;
  if (text[at] == '"') return skipString(text, at);
  if (text[at] == '{' || text[at] == '[') {
    std::vector<char> closers;
    for (size_t i = at; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') {
        i = skipString(text, i);
        if (i == std::string_view::npos) return i;
        // skipString returns the index after the closing quote; stepping back one cancels the
        // loop's increment.
        --i;
      } else if (c == '{' || c == '[') {
        closers.push_back(c == '{' ? '}' : ']');
      } else if (c == '}' || c == ']') {
        while (!closers.empty() && closers.back() != c) closers.pop_back();
        // In "[}" the '}' matches nothing still open, so the value ends before it and the brace is
        // left for the enclosing object.
        if (closers.empty()) return i;
        closers.pop_back();
        if (closers.empty()) return i + 1;
      }
    }
    return std::string_view::npos;
  }
  size_t i = at;
  while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && !isSpace(text[i])) ++i;
  // An empty value, as in "id":, yields npos.
  return i == at ? std::string_view::npos : i;
}

size_t skipSpace(std::string_view text, size_t at) {
  while (at < text.size() && isSpace(text[at])) ++at;
  return at;
}

std::optional<std::string> recoverId(std::string_view text) {
  auto members = topLevelMembers(text);
  if (!members) return std::nullopt;
  // Only the first "id" member is considered; a later duplicate is never read.
  for (const auto& [key, value] : *members) {
    if (key != "id") continue;
    // The depth check runs before the parser sees the value.
    if (jsonNestingDepth(value, kMaxMessageDepth) > kMaxMessageDepth) return std::nullopt;
    // Parsing without exceptions gives a discarded value on error, which is not a string and so
    // yields nullopt.
    Json id = Json::parse(repairJsonStrings(value), nullptr, false);
    if (id.is_string()) return id.get<std::string>();
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::pair<std::string, std::string_view>>> topLevelMembers(std::string_view text) {
  size_t i = skipSpace(text, 0);
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  std::vector<std::pair<std::string, std::string_view>> members;
  i = skipSpace(text, i + 1);
  // "{}" gives an empty list, not nullopt.
  if (i < text.size() && text[i] == '}') return members;
  while (i < text.size()) {
    if (text[i] != '"') return std::nullopt;
    const size_t keyEnd = skipString(text, i);
    if (keyEnd == std::string_view::npos) return std::nullopt;
    Json key = Json::parse(repairJsonStrings(text.substr(i, keyEnd - i)), nullptr, false);
    if (!key.is_string()) return std::nullopt;
    i = skipSpace(text, keyEnd);
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    i = skipSpace(text, i + 1);
    const size_t valueEnd = skipValue(text, i);
    if (valueEnd == std::string_view::npos) return std::nullopt;
    members.emplace_back(key.get<std::string>(), text.substr(i, valueEnd - i));
    i = skipSpace(text, valueEnd);
    // Text that stops before the closing brace is refused.
    if (i >= text.size()) return std::nullopt;
    if (text[i] == '}') return members;
    if (text[i] != ',') return std::nullopt;
    i = skipSpace(text, i + 1);
  }
  return std::nullopt;
}

std::string repairJsonStrings(std::string_view text) {
  std::string out;
  bool repaired = false;
  // `out` is built lazily, only once the first repair happens; text with nothing to repair is
  // returned as a plain copy.
  size_t copied = 0;  // text before this index is in `out` (once repairing)
  auto replace = [&](size_t from, size_t to, std::string_view with) {
    if (!repaired) {
      out.reserve(text.size() + 16);
      repaired = true;
    }
    out.append(text.substr(copied, from - copied));
    out.append(with);
    copied = to;
  };
  bool inString = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (!inString) {
      // Only the contents of strings are repaired; bytes outside strings are left alone.
      if (c == '"') inString = true;
      ++i;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"') {
      inString = false;
      ++i;
    } else if (c == '\\') {
      const int unit = escapedUnit(text, i);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const int next = escapedUnit(text, i + 6);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          // A high surrogate followed by a low one is a valid pair and all twelve characters are
          // kept.
          i += 12;
        } else {
          // Only the lone high escape is replaced; the escape after it still gets its own check on
          // the next pass.
          replace(i, i + 6, kReplacementEscape);
          i += 6;
        }
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        replace(i, i + 6, kReplacementEscape);
        i += 6;
      } else {
        // Skipping both characters keeps an escaped quote from ending the string.
        i += 2;  // any other escape; the parser judges it
      }
    } else if (byte < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      replace(i, i + 1, std::string_view(escape, sizeof escape));
      ++i;
    } else if (byte >= 0x80) {
      const size_t length = utf8SequenceLength(text, i);
      if (length == 0) {
        replace(i, i + 1, kReplacementEscape);
        ++i;
      } else {
        i += length;
      }
    } else {
      ++i;
    }
  }
  if (!repaired) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

Json rejectedBody(const std::optional<std::string>& id) {
  // Without a recovered id the body is null.
  return id ? Json{{"id", *id}} : Json(nullptr);
}

DecodedBody decodeMessageBody(std::string_view text) {
  // Depth is checked first, so deeply nested text never reaches the parser, yet its id can still
  // be recovered.
  if (jsonNestingDepth(text, kMaxMessageDepth) > kMaxMessageDepth) return {rejectedBody(recoverId(text)), kMessageTooDeep};
  Json body = Json::parse(repairJsonStrings(text), nullptr, false);
  if (body.is_discarded()) return {rejectedBody(recoverId(text)), kMessageUnreadable};
  return {std::move(body), std::nullopt};
}

}  // namespace omra
