#pragma once
// Redaction of everything that may reach the log: the fixed chain of
// replacements for log text, labels for URLs, and masked copies of JSON values.
// All functions are pure and may be called from any thread.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url_view.hpp>

#include "base/json.h"

namespace omra {

// The redaction chain applied to every log line: remote-configuration
// addresses, share links, tokens, subscription addresses, URL user info,
// bearer and basic credentials, cookies, sensitive key/value pairs, UUIDs,
// e-mail addresses and IPv4 and IPv6 addresses are replaced. Linear in the
// text's length: the address patterns are tried only where they match, and
// every match runs under a step limit proportional to the text; a text that
// exceeds it is replaced whole by kUnredactableText.
std::string redactURLString(std::string_view text);

// One step of the chain: an ICU pattern and its replacement ("$1" inserts
// group 1). The steps apply in this order, each to the previous result.
struct RedactionStep {
  std::string pattern;
  bool caseInsensitive;
  std::string replacement;
};
inline constexpr size_t kRedactionSteps = 18;
const std::array<RedactionStep, kRedactionSteps>& redactionChainSources();
inline constexpr const char* kUnredactableText = "[unredactable]";
// Steps of the ICU match engine allowed per UTF-16 unit of the text.
inline constexpr int32_t kRedactionTimeLimit(int32_t length) { return 8 + length / 256; }

// A label for a URL that keeps no secret, host, port or query: "[invalid-url]",
// "[subscription]", "[remote-config]", "[controller]" + path, "[api]" + path
// or "[remote]". `panelAddress`, when known, is the subscription address the
// panel handed out (its path is the panel's own setting, e.g. under "/api/").
std::string safeURLLabel(std::string_view text, std::optional<std::string_view> panelAddress = std::nullopt);

// URL classifiers.
// The placeholder scheme "omsubscription", the subscription download
// (isSubscriptionDownloadURL), or a path naming "subscribe" anywhere.
bool isSubscriptionLikeURL(boost::urls::url_view url);
// The built-in remote-configuration address (scheme https, same host, port and path).
bool isOSSConfigURL(boost::urls::url_view url);
// http, a loopback host (isLoopbackHost: "127.0.0.1", "localhost", "127.1",
// "[::1]"...) and port 34212, any path.
bool isLoopbackControllerURL(boost::urls::url_view url);

// A copy with the values of sensitive members masked as "***" and every
// string passed through redactURLString.
Json redactJSON(const Json& value);
// A copy with every string passed through redactURLString.
Json redactURLs(const Json& value);

// A short redacted text of bridge arguments: at most 500 user-perceived
// characters; empty for no arguments.
std::string bridgeArgsPreview(const Json& args);
// A redacted rendering of a JSON text (or of any text) of at most 1200
// user-perceived characters.
std::string redactedJSONPreview(std::string_view text);

}  // namespace omra
