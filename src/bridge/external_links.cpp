/*
 * Checks a link the page wants opened and hands it to the desktop. externalURLToOpen trims the
 * text and turns a scheme-relative form into https. It parses the result and throws unless the
 * scheme is http or https and the URL is neither subscription-like nor the OSS configuration
 * address. The checked text, not the parsed form, is what openWithDefaultApplication passes on.
 */
#include "bridge/external_links.h"

#include <gio/gio.h>

#include <boost/url/parse.hpp>

#include "base/error.h"
#include "base/text.h"
#include "logging/redaction.h"

namespace omra {

namespace {

std::string trimmed(const std::string& text) {
  constexpr const char* kSpace = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  // Text that is all white space becomes empty, which then fails parsing with error 21.
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

std::string externalURLToOpen(const Json& argument) {
  if (!argument.is_string()) throw bridgeError(20, "missing external URL");
  std::string text = trimmed(argument.get<std::string>());
  if (text.rfind("//", 0) == 0) text = "https:" + text;
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) throw bridgeError(21, "invalid external URL");
  const std::string scheme = toLowerCase(parsed->scheme());
  // Only web pages: a "mailto:" link could name a file to attach.
  if ((scheme != "http" && scheme != "https") || isSubscriptionLikeURL(*parsed) ||
      isOSSConfigURL(*parsed)) {
    throw bridgeError(21, "invalid external URL");
  }
  return text;
}

void openWithDefaultApplication(const std::string& url, const std::filesystem::path& openTool) {
  if (!openTool.empty()) {
    // The URL is passed as one argv entry with no shell. Without G_SPAWN_SEARCH_PATH, `openTool`
    // must be a path rather than a bare name. Spawn errors are discarded.
    gchar* argv[] = {const_cast<gchar*>(openTool.c_str()), const_cast<gchar*>(url.c_str()), nullptr};
    g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr);
    return;
  }
  // Asynchronous, so a slow handler lookup never holds the caller's thread.
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, nullptr, nullptr);
}

}  // namespace omra
