#include "logging/subscription_classifier.h"

#include <string>
#include <string_view>

#include "base/text.h"
#include "base/url.h"

namespace omra {

namespace {

// The path a server reads: decoded, runs of "/" merged, no dot segments, no
// trailing "/", lower-cased.
std::string judgedPath(boost::urls::url_view url) {
  std::string path = toLowerCase(removeDotSegments(mergedEmptySegments(url.path())));
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Prepended by concatenation: g++ 12 warns (-Wrestrict) about insert(0, ...) here.
  if (path.empty() || path[0] != '/') return "/" + path;
  return path;
}

bool isNameNoise(unsigned char c) { return c <= 0x20 || c == 0x7F; }

// A query item's name as PHP and most servers read it: decoded, "+" a space,
// then without surrounding spaces, NULs and control characters.
std::string judgedQueryName(std::string_view decodedName) {
  std::string name(decodedName);
  for (char& c : name) {
    if (c == '+') c = ' ';
  }
  size_t first = 0;
  while (first < name.size() && isNameNoise(static_cast<unsigned char>(name[first]))) ++first;
  size_t last = name.size();
  while (last > first && isNameNoise(static_cast<unsigned char>(name[last - 1]))) --last;
  return toLowerCase(std::string_view(name).substr(first, last - first));
}

bool hasTokenItem(boost::urls::url_view url) {
  // An empty query holds no named item (and boost.url 1.81 cannot walk "?#f").
  if (!url.has_query() || url.encoded_query().empty()) return false;
  for (const auto& param : url.params()) {
    const std::string name = judgedQueryName(param.key);
    // "token[]" reaches PHP as "token" too.
    if (name == "token" || name.starts_with("token[")) return true;
  }
  return false;
}

}  // namespace

bool isSubscriptionDownloadURL(boost::urls::url_view url, std::optional<boost::urls::url_view> panelAddress) {
  if (hasTokenItem(url)) return true;
  const std::string path = judgedPath(url);
  if (path.starts_with("/s/")) return true;
  for (std::string_view ending : {"/client/subscribe", "/client/getconfig", "/client/app/getconfig"}) {
    if (path.ends_with(ending)) return true;
  }
  if (panelAddress && hasHost(*panelAddress)) {
    const std::string panelPath = judgedPath(*panelAddress);
    if (panelPath != "/" && lowerHost(url) == lowerHost(*panelAddress) && path == panelPath) return true;
  }
  return false;
}

}  // namespace omra
