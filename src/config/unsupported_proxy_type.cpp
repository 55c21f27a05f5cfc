/*
 * Turns the core's refusal of a configuration, which names a node only by its index, back into
 * that node's name and type. The first refusal preceded by "proxy " and digits supplies the index,
 * and the text after it supplies the type. The index is then matched against the proxy entries of
 * the checked text, counted in order. unsupportedProxyMessage formats the result.
 */
#include "config/unsupported_proxy_type.h"

#include <vector>

#include "base/json.h"
#include "config/config_entries.h"
#include "config/yaml_lines.h"

namespace omra {

namespace {

constexpr std::string_view kRefusal = ": unsupport proxy type: ";

// The digits that end just before `end`, as a number; none without digits
// or with more than fit.
std::optional<size_t> indexBefore(std::string_view text, size_t end) {
  size_t begin = end;
  while (begin > 0 && text[begin - 1] >= '0' && text[begin - 1] <= '9') --begin;
  // At most nine digits, so the value fits in size_t: "proxy 3: …" gives 3, and "proxy 1234567890"
  // gives none.
  if (begin == end || end - begin > 9) return std::nullopt;
  const std::string_view before = text.substr(0, begin);
  if (before.size() < 6 || before.substr(before.size() - 6) != "proxy ") return std::nullopt;
  size_t value = 0;
  for (size_t i = begin; i < end; ++i) value = value * 10 + static_cast<size_t>(text[i] - '0');
  return value;
}

// The type after the refusal: to the end of the quoted log message (escapes
// read) or of the line.
std::string typeAfter(std::string_view text, size_t begin) {
  std::string type;
  for (size_t i = begin; i < text.size() && text[i] != '\n' && text[i] != '"'; ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) ++i;
    type += text[i];
  }
  while (!type.empty() && (type.back() == '\r' || type.back() == ' ')) type.pop_back();
  return type;
}

std::string jsonString(const std::string& text) {
  // With replace, invalid UTF-8 in the name or type is substituted and does not make the dump
  // throw.
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::optional<UnsupportedProxy> unsupportedProxyInRefusal(std::string_view checkedText, std::string_view coreOutput) {
  std::optional<size_t> index;
  std::string type;
  // A refusal with no "proxy N" before it is skipped, and the search stops at the first one that
  // has it.
  for (size_t at = coreOutput.find(kRefusal); at != std::string_view::npos && !index;
       at = coreOutput.find(kRefusal, at + 1)) {
    index = indexBefore(coreOutput, at);
    if (index) type = typeAfter(coreOutput, at + kRefusal.size());
  }
  if (!index) return std::nullopt;
  const std::vector<std::string_view> lines = splitYamlLines(checkedText);
  size_t seen = 0;
  std::optional<UnsupportedProxy> found;
  forEachConfigPiece(lines, [&](ConfigPiece piece, std::span<const std::string_view> entry) {
    if (piece != ConfigPiece::Proxy || found) return;
    // The index is zero-based: with an index of 0, the first proxy entry matches.
    if (seen++ == *index) found = UnsupportedProxy{entryName(entry).value_or(""), type};
  });
  return found;
}

std::string unsupportedProxyMessage(const UnsupportedProxy& proxy) {
  return "subscription node of a type the installed core cannot run: " + jsonString(proxy.name) + " has type " +
         jsonString(proxy.type);
}

}  // namespace omra
