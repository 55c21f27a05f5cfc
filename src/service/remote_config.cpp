/*
 * Fetches the remote configuration document and adopts the API base it names. fetchRemoteConfig
 * checks the built-in address, sends one GET, and in the callback extracts the base with
 * apiBaseFromRemoteConfig. Only a vetted base reaches trust.setTrustedAPIBase, and the completion
 * runs once on each path.
 */
#include "service/remote_config.h"

#include <chrono>

#include "base/url.h"
#include "logging/redaction.h"
#include "logging/web_log.h"
#include "service/api_base.h"
#include "state/builtin_endpoints.h"
#include "state/network_trust.h"

namespace omra {

namespace {

// The document is a few hundred bytes; anything far larger is not it.
constexpr size_t kRemoteConfigByteLimit = size_t{1} << 20;

}  // namespace

std::optional<std::string> apiBaseFromRemoteConfig(std::string_view document) {
  const Json value = Json::parse(document, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  for (const char* key : {"api", "api_base", "base_url"}) {
    auto member = value.find(key);
    if (member != value.end() && member->is_string()) return normalizedRemoteAPIBase(member->get<std::string>());
  }
  return std::nullopt;
}

void fetchRemoteConfig(HttpSession& session, NetworkTrust& trust, WebLog& log, Completion<Result<Json>> completion) {
  const std::string address = nativeOSSConfigURL();
  auto url = parseAbsoluteURL(address);
  // The address is checked before any request. A failure completes at once, on the calling thread,
  // with code 65.
  if (!url || !isOSSConfigURL(*url)) {
    std::move(completion)(Result<Json>(bridgeError(kRemoteConfigUnavailableCode, "remote configuration is unavailable")));
    return;
  }
  HttpRequest request;
  request.method = "GET";
  request.url = address;
  request.timeout = std::chrono::seconds(15);
  request.maxResponseBytes = kRemoteConfigByteLimit;
  // trust and log are captured by reference, so both must outlive the request; the completion is
  // moved into the callback.
  session.send(std::move(request), [&trust, &log, completion = std::move(completion)](HttpResult result) mutable {
    std::optional<std::string> base;
    // A transport failure, a status outside 200..299 and a body with no acceptable base all end in
    // code 66.
    if (result.ok() && result.value().status >= 200 && result.value().status <= 299) {
      base = apiBaseFromRemoteConfig(result.value().body);
    }
    if (!base) {
      log.log("native.remoteConfig.error");
      std::move(completion)(
          Result<Json>(bridgeError(kRemoteConfigUnverifiedCode, "remote configuration could not be verified")));
      return;
    }
    // The base is set only after vetting, so a failed fetch leaves the earlier base in place.
    trust.setTrustedAPIBase(*base);
    log.log("native.remoteConfig.ok");
    std::move(completion)(Result<Json>(Json{{"ready", true}}));
  });
}

}  // namespace omra
