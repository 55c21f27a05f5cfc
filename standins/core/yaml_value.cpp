/*
 * Classifies a YAML node the way a generic YAML decode would, then applies weak-typing rules to
 * string and integer fields. valueKind uses the node's tag when there is one and otherwise guesses
 * from the plain text, calling goParseInt and isPlainFloat. intField and stringFieldProblem build
 * on valueKind, and intField reuses goParseInt to produce the value. Error texts copy the
 * decoder's wording and Go type names.
 */
#include "yaml_value.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace standin {

namespace {

// Letters count from 10, so 'f' is accepted in base 16 while 'g', or '8' in base 8, is refused.
bool isDigitOfBase(char c, int base) {
  const int lowered = std::tolower(static_cast<unsigned char>(c));
  int value = -1;
  if (lowered >= '0' && lowered <= '9') value = lowered - '0';
  if (lowered >= 'a' && lowered <= 'z') value = lowered - 'a' + 10;
  return value >= 0 && value < base;
}

// The infinity and NaN spellings are matched exactly. Other text has underscores removed, must
// contain a digit, may use only float characters, and must be consumed whole by strtod: "1_000.5"
// passes, while "1e" fails because strtod stops at 'e'.
bool isPlainFloat(const std::string& text) {
  static const char* const specials[] = {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf",
                                         "-.Inf", "-.INF", ".nan", ".NaN", ".NAN"};
  for (const char* special : specials) {
    if (text == special) return true;
  }
  std::string digits;
  for (char c : text) {
    if (c != '_') digits += c;
  }
  if (digits.empty() || digits.find_first_of("0123456789") == std::string::npos) return false;
  if (digits.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  std::strtod(digits.c_str(), &end);
  return end == digits.c_str() + digits.size();
}

std::string goTypeName(ValueKind kind) {
  switch (kind) {
    case ValueKind::Bool:
      return "bool";
    case ValueKind::Sequence:
      return "[]interface {}";
    case ValueKind::Map:
      return "map[string]interface {}";
    case ValueKind::Float:
      return "float64";
    case ValueKind::Int:
      return "int";
    default:
      return "string";
  }
}

}  // namespace

std::optional<long long> goParseInt(const std::string& text) {
  size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  int base = 10;
  bool prefixed = false;
  // A lone "0" stays decimal because no second character follows; "07" is octal and "08" is
  // refused at the digit check.
  if (pos + 1 < text.size() && text[pos] == '0') {
    const char marker = static_cast<char>(std::tolower(static_cast<unsigned char>(text[pos + 1])));
    if (marker == 'x' || marker == 'o' || marker == 'b') {
      base = marker == 'x' ? 16 : marker == 'o' ? 8 : 2;
      pos += 2;
      prefixed = true;
    } else {
      base = 8;  // a leading 0 is octal
    }
  }
  // Underscores separate digits (or follow a base prefix), never lead, trail or pair.
  std::string digits;
  // Starting as though an underscore had just been seen refuses a leading "_1", while a prefix
  // allows "0x_1".
  bool lastWasUnderscore = !prefixed;
  for (size_t i = pos; i < text.size(); ++i) {
    if (text[i] == '_') {
      if (lastWasUnderscore) return std::nullopt;
      lastWasUnderscore = true;
      continue;
    }
    if (!isDigitOfBase(text[i], base)) return std::nullopt;
    digits += text[i];
    lastWasUnderscore = false;
  }
  // This catches a trailing underscore and a bare prefix such as "0x" that has no digits.
  if (digits.empty() || lastWasUnderscore) return std::nullopt;
  unsigned long long magnitude = 0;
  for (char c : digits) {
    const int lowered = std::tolower(static_cast<unsigned char>(c));
    const unsigned digit = static_cast<unsigned>(lowered <= '9' ? lowered - '0' : lowered - 'a' + 10);
    // Refuses the digit that would overflow 64 unsigned bits before the multiplication happens.
    if (magnitude > (std::numeric_limits<unsigned long long>::max() - digit) / static_cast<unsigned>(base))
      return std::nullopt;
    magnitude = magnitude * static_cast<unsigned>(base) + digit;
  }
  // One more is allowed when negative, so "-9223372036854775808" yields the minimum, while the
  // same magnitude without the sign is refused.
  const unsigned long long limit =
      static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + (negative ? 1 : 0);
  if (magnitude > limit) return std::nullopt;
  if (negative) return magnitude == limit ? std::numeric_limits<long long>::min() : -static_cast<long long>(magnitude);
  return static_cast<long long>(magnitude);
}

ValueKind valueKind(const YAML::Node& node) {
  if (!node || node.IsNull()) return ValueKind::Null;
  if (node.IsSequence()) return ValueKind::Sequence;
  if (node.IsMap()) return ValueKind::Map;
  const std::string& tag = node.Tag();
  if (tag == "tag:yaml.org,2002:bool") return ValueKind::Bool;
  if (tag == "tag:yaml.org,2002:int") return ValueKind::Int;
  if (tag == "tag:yaml.org,2002:float") return ValueKind::Float;
  // An explicit tag other than the three core ones, or a quoted scalar, is taken as a string
  // without looking at the text.
  if (tag != "?") return ValueKind::String;  // quoted, !!str or another tag
  const std::string& text = node.Scalar();
  if (text == "true" || text == "True" || text == "TRUE" || text == "false" || text == "False" || text == "FALSE")
    return ValueKind::Bool;
  std::string withoutUnderscores;
  for (char c : text) {
    if (c != '_') withoutUnderscores += c;
  }
  // All underscores are dropped before the test, so "1__0" counts as Int here even though
  // goParseInt alone would refuse it.
  if (!withoutUnderscores.empty() && goParseInt(withoutUnderscores)) return ValueKind::Int;
  if (isPlainFloat(text)) return ValueKind::Float;
  return ValueKind::String;
}

// Null, Int, Float and String all pass; only booleans, lists and maps are refused.
std::optional<std::string> stringFieldProblem(const std::string& key, const YAML::Node& node) {
  const ValueKind kind = valueKind(node);
  if (kind == ValueKind::Bool || kind == ValueKind::Sequence || kind == ValueKind::Map)
    return "'" + key + "' expected type 'string', got unconvertible type '" + goTypeName(kind) + "'";
  return std::nullopt;
}

IntField intField(const std::string& key, const YAML::Node& node) {
  IntField field;
  const ValueKind kind = valueKind(node);
  if (kind == ValueKind::Int || kind == ValueKind::Float) {
    std::string text;
    for (char c : node.Scalar()) {
      if (c != '_') text += c;
    }
    if (kind == ValueKind::Int) {
      field.value = goParseInt(text);
    } else {
      const double number = std::strtod(text.c_str(), nullptr);
      // NaN (unequal to itself) and values beyond about ±9.2e18 become 0; all other values are
      // truncated toward zero, so 2.9 gives 2 and -2.9 gives -2.
      field.value = number == number && number > -9.2e18 && number < 9.2e18 ? static_cast<long long>(number) : 0;
    }
    return field;
  }
  if (kind == ValueKind::String) {
    // The text is parsed as it stands, underscores included, so a quoted "0x1F" gives 31 and a
    // quoted "1_0" gives 10.
    field.value = goParseInt(node.Scalar());
    if (!field.value) {
      field.problem = "cannot parse '" + key + "' as int: strconv.ParseInt: parsing \"" + node.Scalar() +
                      "\": invalid syntax";
    }
    return field;
  }
  field.problem = "'" + key + "' expected type 'int', got unconvertible type '" + goTypeName(kind) + "'";
  return field;
}

}  // namespace standin
