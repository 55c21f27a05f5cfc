/*
 * Renders native values as script source text. Strings are quoted with each Unicode scalar escaped
 * as needed, and numbers are printed as integers where that is exact. Containers become compact
 * JSON, and anything else becomes "null".
 */
#include "bridge/script_literals.h"

#include <cmath>
#include <cstdio>

#include "base/utf8.h"

namespace omra {

namespace {

void appendEscaped(std::string& out, char32_t scalar) {
  switch (scalar) {
    case U'"': out += "\\\""; return;
    case U'\\': out += "\\\\"; return;
    case 0x08: out += "\\b"; return;
    case 0x0C: out += "\\f"; return;
    case 0x0A: out += "\\n"; return;
    case 0x0D: out += "\\r"; return;
    case 0x09: out += "\\t"; return;
    // The line and paragraph separators are escaped so they cannot act as line breaks inside the
    // literal.
    case 0x2028: out += "\\u2028"; return;
    case 0x2029: out += "\\u2029"; return;
    default: break;
  }
  if (scalar < 0x20) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(scalar));
    out += buffer;
    return;
  }
  appendUtf8(out, scalar);
}

std::string numberLiteral(const Json& value) {
  if (value.is_number_integer()) return value.dump();
  const double number = value.get<double>();
  if (!std::isfinite(number)) return "null";
  // 3.0 prints as "3" rather than "3.0"; at 2^53 and beyond, not every integer is exact, so dump's
  // form is kept.
  if (number == std::trunc(number) && std::fabs(number) < 9007199254740992.0) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.0f", number);
    return buffer;
  }
  return value.dump();  // shortest round-trip form
}

}  // namespace

std::string jsStringLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  forEachScalar(text, [&](char32_t scalar) { appendEscaped(out, scalar); });
  out += '"';
  return out;
}

std::string jsonLiteral(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return jsStringLiteral(value.get_ref<const std::string&>());
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return numberLiteral(value);
    case Json::value_t::object:
    case Json::value_t::array:
      try {
        // The replace handler substitutes invalid UTF-8 instead of throwing, and the catch turns
        // any other failure into "null".
        return value.dump(-1, ' ', false, Json::error_handler_t::replace);
      } catch (const std::exception&) {
        return "null";
      }
    default:
      return "null";
  }
}

}  // namespace omra
