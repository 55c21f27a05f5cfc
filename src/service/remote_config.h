#pragma once
// The page's "fetchRemoteConfig": download the small remote configuration
// document from the built-in address and adopt the API base it names, once
// vetted. The adopted base lives in NetworkTrust only and is never persisted:
// every start begins with the fallback base again.
#include <optional>
#include <string>
#include <string_view>

#include "base/completion.h"
#include "base/http_transport.h"
#include "base/json.h"
#include "base/result.h"

namespace omra {

class NetworkTrust;
class WebLog;

// Error codes (domain "NativeBridge").
inline constexpr int kRemoteConfigUnavailableCode = 65;   // "remote configuration is unavailable"
inline constexpr int kRemoteConfigUnverifiedCode = 66;    // "remote configuration could not be verified"

// The API base named by a remote configuration document: the first of "api",
// "api_base", "base_url" present with a string value, normalised
// (normalizedRemoteAPIBase). None when the text is not a JSON object or names
// no acceptable base.
std::optional<std::string> apiBaseFromRemoteConfig(std::string_view document);

// GETs the built-in remote-configuration address (15 s, no redirects) on
// `session`, which must be the restricted session. On a 2xx answer naming an
// acceptable base: trust.setTrustedAPIBase, log "native.remoteConfig.ok",
// complete with {"ready": true}. Otherwise log "native.remoteConfig.error",
// complete with code 66 and leave the base as it was. An address that fails
// the program's own check completes with code 65 at once, on the calling
// thread, without a request; otherwise the completion runs on the
// transport's thread.
void fetchRemoteConfig(HttpSession& session, NetworkTrust& trust, WebLog& log, Completion<Result<Json>> completion);

}  // namespace omra
