#pragma once
// Redaction of everything that may reach the log: the fixed chain of
// replacements for log text, labels for URLs, and masked copies of JSON values.
// All functions are pure and may be called from any thread.
#include <string>
#include <string_view>

#include <boost/url/url_view.hpp>

#include "base/json.h"

namespace omra {

// The redaction chain applied to every log line: remote-configuration
// addresses, tokens, subscription addresses, bearer credentials, sensitive
// key/value pairs and dotted IPv4 addresses are replaced.
std::string redactURLString(std::string_view text);

// A label for a URL that keeps no secret, host, port or query: "[invalid-url]",
// "[subscription]", "[remote-config]", "[controller]" + path, "[api]" + path
// or "[remote]".
std::string safeURLLabel(std::string_view text);

// URL classifiers.
bool isSubscriptionLikeURL(boost::urls::url_view url);
// The built-in remote-configuration address (scheme https, same host, port and path).
bool isOSSConfigURL(boost::urls::url_view url);
// http://127.0.0.1:34212 or http://localhost:34212, any path.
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
