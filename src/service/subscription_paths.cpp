#include "service/subscription_paths.h"

#include <string>

#include "base/text.h"

namespace omra {

namespace {

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

void rewriteLegacySubscriptionPath(boost::urls::url& url) {
  const std::string before(url.encoded_path());
  std::string path = before;
  replaceAll(path, "/client/app/getConfig", "/client/subscribe");
  replaceAll(path, "/client/getConfig", "/client/subscribe");
  // boost.url 1.81 turns a path of "/" set again into "/./": touch it only to change it.
  if (path != before) url.set_encoded_path(path);
}

void setClashMetaFlag(boost::urls::url& url) {
  // An empty query holds no named item (and boost.url 1.81 cannot walk "?#f").
  if (url.has_query() && url.encoded_query().empty()) url.remove_query();
  auto params = url.params();
  for (auto it = params.begin(); it != params.end();) {
    if (toLowerCase((*it).key) == "flag") {
      it = params.erase(it);
    } else {
      ++it;
    }
  }
  params.append({"flag", "clash.meta"});
}

}  // namespace omra
