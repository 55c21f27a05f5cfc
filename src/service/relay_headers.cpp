/*
 * Filters headers in both directions of the relay against fixed lower-case lists. Request headers
 * arrive from the page as a JSON object and leave as a list with lower-cased names and vetted
 * values. Response headers arrive from the transport as a list and go back to the page as a JSON
 * object keyed by the names as written.
 */
#include "service/relay_headers.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "base/utf8.h"

namespace omra {

namespace {

constexpr std::array<std::string_view, 9> kRequestHeaders = {
    "accept",        "accept-language", "authorization",     "content-type",    "cache-control",
    "pragma",        "if-none-match",   "if-modified-since", "x-requested-with"};
constexpr std::array<std::string_view, 5> kResponseHeaders = {"content-type", "cache-control", "etag",
                                                              "last-modified", "retry-after"};

// Linear scan of a fixed list; a name matches only when it is already lower-cased.
template <size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  for (auto entry : names) {
    if (entry == name) return true;
  }
  return false;
}

// C0 controls (tab included), DEL and C1 controls.
bool hasControlCharacter(std::string_view text) {
  bool found = false;
  // This walks decoded scalars, so a C1 control written as two UTF-8 bytes, such as U+0085, is
  // caught. Tab (0x09) is refused like every other C0 control.
  forEachScalar(text, [&](char32_t c) { found = found || c < 0x20 || (c >= 0x7F && c <= 0x9F); });
  return found;
}

std::optional<std::string> headerText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // A number is written as JSON prints it, so 5 gives "5". Booleans, null, arrays and objects give
  // none and are dropped.
  if (value.is_number()) return value.dump();
  return std::nullopt;
}

}  // namespace

HttpHeaders sanitizedRequestHeaders(const Json& value) {
  HttpHeaders kept;
  if (!value.is_object()) return kept;
  // Keys that differ only in case, such as "Accept" and "accept", fold into one name, and the one
  // visited later wins. The map also emits the kept headers in name order.
  std::map<std::string, std::string> byName;
  for (const auto& [key, entry] : value.items()) {
    const std::string name = toLowerCase(key);
    if (!listed(kRequestHeaders, name)) continue;
    auto text = headerText(entry);
    // A refused value is skipped without removing a value already kept under the same name.
    if (!text || text->size() > kRelayHeaderValueLimit || hasControlCharacter(*text)) continue;
    byName[name] = std::move(*text);
  }
  for (auto& [name, text] : byName) kept.emplace_back(name, std::move(text));
  return kept;
}

Json keptResponseHeaders(const HttpHeaders& headers) {
  Json kept = Json::object();
  std::map<std::string, std::string> nameFor;  // lower-cased name -> name as written, for repeats
  for (const auto& [name, value] : headers) {
    const std::string lower = toLowerCase(name);
    if (!listed(kResponseHeaders, lower) || !isValidUtf8(value)) continue;
    // A repeat in any spelling replaces the earlier entry: "ETag: a" followed by "etag: b" leaves
    // only {"etag": "b"}.
    if (auto previous = nameFor.find(lower); previous != nameFor.end()) kept.erase(previous->second);
    nameFor[lower] = name;
    kept[name] = value;
  }
  return kept;
}

}  // namespace omra
