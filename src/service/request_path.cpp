/*
 * Computes the path a request will really reach and writes it back out encoded. relay_allow_list
 * judges the first result and sends the second, so the judged path and the sent path agree.
 */
#include "service/request_path.h"

#include "base/url.h"

namespace omra {

namespace {

bool isPathCharacter(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> effectiveRequestPath(boost::urls::url_view url) {
  const std::string decoded = url.path();
  for (unsigned char c : decoded) {
    // The check runs on decoded text, so "%0a" is refused just like a raw control byte.
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  }
  // Slashes are merged before dot segments are removed: "/a//../b" becomes "/a/../b" and then
  // "/b".
  std::string path = removeDotSegments(mergedEmptySegments(decoded));
  // Prepended by concatenation: g++ 12 warns (-Wrestrict) about insert(0, ...) here.
  if (path.empty() || path[0] != '/') return "/" + path;
  return path;
}

std::string encodedRequestPath(std::string_view decodedPath) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(decodedPath.size());
  for (unsigned char c : decodedPath) {
    // Each byte is judged on its own, so "é" is written "%C3%A9", and "%" itself becomes "%25".
    if (isPathCharacter(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace omra
