/*
 * Relays one page request and sends back a plain reply record. httpRequest checks the argument
 * shape, resolves the target (an API path against the trusted base, or an absolute URL), and
 * checks method and address against the allow-list. It then prepares headers, body and timeout,
 * and records in a Sent what answer needs. The transport's callback posts answer to the scheduler.
 * answer strips subscription credentials from the body, logs, completes, and stores an accepted
 * mode change afterwards. Refusals complete at once and never reach a session.
 */
#include "service/request_relay.h"

#include <chrono>
#include <optional>

#include "base/http_transport.h"
#include "base/scheduler.h"
#include "base/text.h"
#include "base/url.h"
#include "base/utf8.h"
#include "config/subscription_address.h"
#include "controller/controller_client.h"
#include "logging/redaction.h"
#include "logging/web_log.h"
#include "service/http_status_text.h"
#include "service/relay_allow_list.h"
#include "service/relay_answers.h"
#include "service/relay_headers.h"
#include "service/request_path.h"
#include "service/restricted_session.h"
#include "state/network_trust.h"
#include "state/routing_mode.h"
#include "state/settings_store.h"

namespace omra {

namespace {

// Answers from the login path get a redacted preview in the log, and the subscription path gets a
// 20 s timeout instead of 60 s.
constexpr const char* kLoginPath = "/api/v1/passport/auth/login";
constexpr const char* kSubscriptionPath = "/api/v1/user/getSubscribe";

// Gives none both when the key is absent and when its value is not a string, so a numeric "method"
// falls back to the caller's default just as a missing one does.
std::optional<std::string> stringMember(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The method as it may appear in the log: the page writes it, so anything
// that is not a plain word is not copied.
std::string methodForLog(const std::string& method) {
  // The method here is already upper-cased by the caller. "PATCH" passes as is, while "PO ST", ""
  // or a 17-letter word all become the placeholder.
  if (method.empty() || method.size() > 16) return "[invalid-method]";
  for (char c : method) {
    if (c < 'A' || c > 'Z') return "[invalid-method]";
  }
  return method;
}

// A controller configuration change that sets the routing mode and nothing
// else: the mode, in the core's words. None for any other body.
std::optional<std::string> modeOfConfigChange(const std::optional<std::string>& body) {
  if (!body) return std::nullopt;
  // Parsing with exceptions off yields a discarded value on malformed JSON instead of throwing.
  // Only an object with exactly one member qualifies: {"mode":"rule"} passes, but
  // {"mode":"rule","x":1} does not.
  const Json value = Json::parse(*body, nullptr, false);
  if (value.is_discarded() || !value.is_object() || value.size() != 1) return std::nullopt;
  auto mode = stringMember(value, "mode");
  if (!mode) return std::nullopt;
  return normalizedMihomoMode(*mode);
}

Json replyRecord(long status, Json headers, std::string body) {
  return Json{{"status", status}, {"statusText", httpStatusText(status)}, {"headers", std::move(headers)},
              {"body", std::move(body)}};
}

}  // namespace

// Everything answer needs once the transport returns, moved through the send callback and the
// scheduler task.
struct RequestRelay::Sent {
  std::string url;
  std::string label;
  std::string path;  // decoded, as sent
  bool localController = false;
  bool remoteConfig = false;
  std::optional<std::string> mode;  // a mode change to store once accepted
  Completion<Result<Json>> completion;
};

RequestRelay::RequestRelay(Parts parts) : parts_(std::move(parts)) {}

void RequestRelay::httpRequest(const Json& args, Completion<Result<Json>> completion) {
  // Completes on the calling thread and captures completion by reference, so every refusal must
  // come before completion is moved into sent below.
  auto refuse = [&](int code, const char* description) {
    std::move(completion)(Result<Json>(bridgeError(code, description)));
  };
  // args must be a non-empty array whose first element is an object.
  if (!args.is_array() || args.empty() || !args[0].is_object()) return refuse(kRelayInvalidRequestCode, "invalid request");
  const Json& request = args[0];

  // A missing method means GET, and upper-casing makes "post" get checked as "POST".
  std::string method = toUpperCase(stringMember(request, "method").value_or("GET"));
  std::optional<boost::urls::url> requested;
  // A target of "api" in any case resolves "path" against the trusted API base; otherwise "url" is
  // used. With neither, requested stays empty and the request is refused.
  if (toLowerCase(stringMember(request, "target").value_or("")) == "api") {
    requested = nativeAPIRequestURL(stringMember(request, "path").value_or(""), parts_.trust.trustedAPIBase());
  } else if (auto text = stringMember(request, "url")) {
    requested = parseAbsoluteURL(*text);
  }
  std::optional<boost::urls::url> allowed;
  // Both the method and the address must pass. The cached subscription address, when there is one,
  // is handed to the check alongside the trusted API base.
  if (isAllowedRelayMethod(method) && requested) {
    const auto panelAddress = parts_.subscriptions.cachedSubscriptionURL();
    allowed = normalizedTrustedRequestURL(*requested, method, parts_.trust.trustedAPIBase(),
                                          panelAddress ? std::optional<std::string_view>(*panelAddress) : std::nullopt);
  }
  if (!allowed) {
    parts_.log.log("native.http.rejected: " + methodForLog(method) + " [invalid-target]");
    return refuse(kRelayNotAllowedCode, "remote request is not allowed");
  }

  HttpRequest outgoing;
  outgoing.headers = sanitizedRequestHeaders(request.contains("headers") ? request["headers"] : Json());
  outgoing.url = std::string(allowed->buffer());
  // The rewrite happens after the allow-list check, and everything below classifies the rewritten
  // address.
  if (auto rewritten = rewriteLocalControllerURL(outgoing.url, parts_.rememberedGroup())) outgoing.url = *rewritten;

  Sent sent;
  sent.url = outgoing.url;
  sent.label = safeURLLabel(outgoing.url);
  parts_.log.log("native.http.start: " + method + " " + sent.label);
  // If the final address does not parse, the path is empty and both flags are false, so the
  // request goes over the restricted session.
  auto finalURL = parseAbsoluteURL(outgoing.url);
  sent.path = finalURL ? effectiveRequestPath(*finalURL).value_or("") : std::string();
  sent.localController = finalURL && isLoopbackControllerURL(*finalURL);
  sent.remoteConfig = finalURL && isOSSConfigURL(*finalURL);
  const bool configChange = sent.localController && isControllerModeChange(method, sent.path);
  outgoing.timeout = sent.path == kSubscriptionPath ? std::chrono::seconds(20) : std::chrono::seconds(60);
  if (sent.localController) {
    // The controller takes its own credential, which the page never learns;
    // the page's (the panel's) goes nowhere near it.
    std::erase_if(outgoing.headers, [](const auto& header) { return header.first == "authorization"; });
    parts_.controller.authorize(outgoing);
  }

  if (auto body = stringMember(request, "body")) {
    // The size limit applies even to GET and HEAD, whose body is then dropped.
    if (body->size() > kRelayBodyLimit) return refuse(kRelayBodyTooLargeCode, "request body is too large");
    // A body on GET or HEAD is not sent: libcurl would wait for an answer body to a HEAD.
    if (method != "GET" && method != "HEAD") outgoing.body = std::move(*body);
  }
  if (configChange) {
    // The page changes the mode and nothing else through the controller.
    sent.mode = modeOfConfigChange(outgoing.body);
    if (!sent.mode) {
      parts_.log.log("native.http.rejected: " + method + " " + sent.label);
      return refuse(kRelayNotAllowedCode, "remote request is not allowed");
    }
    method = "PATCH";  // a mode change is a partial update, whatever the page asked
  }
  outgoing.method = method;
  // From here completion lives in sent, so refuse can no longer be used.
  sent.completion = std::move(completion);

  // Only a loopback controller address skips the connect-time address check.
  auto session = sent.localController ? parts_.sessions.localControllerSession() : parts_.sessions.restrictedSession();
  // The callback captures this, so the relay must outlive every request still in flight.
  session->send(std::move(outgoing), [this, sent = std::move(sent)](HttpResult result) mutable {
    // Parsing answers and writing the vault and settings stay off the transport's thread.
    parts_.scheduler.post([this, sent = std::move(sent), result = std::move(result)]() mutable {
      answer(std::move(sent), std::move(result));
    });
  });
}

void RequestRelay::answer(Sent sent, HttpResult result) {
  if (!result.ok()) {
    parts_.log.log("native.http.error: " + sent.label + " " + hostFreeDescription(result.error()));
    if (sent.remoteConfig) {
      // The page's fallback logic runs on an ordinary answer.
      std::move(sent.completion)(
          Result<Json>(replyRecord(503, Json{{"Content-Type", "text/plain"}}, std::string())));
    } else {
      std::move(sent.completion)(Result<Json>(bridgeError(
          kRelayFailedCode, sent.localController ? "local controller request failed" : "remote request failed")));
    }
    return;
  }

  HttpResponse& response = result.value();
  // The body goes back as a JSON string, so a body that is not valid UTF-8 is replaced by an empty
  // one.
  std::string body = isValidUtf8(response.body) ? std::move(response.body) : std::string();
  if (handsOutSubscriptionAddress(sent.url)) {
    auto sanitized = sanitizedSubscriptionAnswer(body);
    if (sanitized.recognised) {
      if (sanitized.address && parts_.subscriptions.cacheSubscriptionURL(*sanitized.address)) {
        parts_.log.log("native.subscription.source.ready");
      } else {
        parts_.log.log("native.subscription.source.missing");
      }
    }
    // The sanitised body replaces the original whether or not the answer was recognised.
    body = std::move(sanitized.body);
  }
  body = withCredentialsBlanked(std::move(body));
  // The count is in graphemes, not bytes, despite the "b" suffix.
  parts_.log.log("native.http.done: " + sent.label + " " + std::to_string(response.status) + " " +
                 std::to_string(graphemeCount(body)) + "b");
  if (sent.path == kLoginPath) parts_.log.log("native.login.response: " + redactedJSONPreview(body));

  const long status = response.status;
  // The page is answered before the mode is stored, so a failed settings write never changes the
  // reply.
  std::move(sent.completion)(Result<Json>(replyRecord(status, keptResponseHeaders(response.headers), std::move(body))));

  // For example, a 204 stores the mode, while a 400 or a 3xx (redirects are not followed) leaves
  // the setting alone.
  if (sent.mode && status >= 200 && status <= 299) {
    try {
      parts_.settings.writeSetting("mode", *sent.mode);
      parts_.log.log("native.mode.set.http: " + *sent.mode);
    } catch (const std::exception& e) {
      parts_.log.log(std::string("native.mode.save.http.error: ") + e.what());
    }
    // Connections are closed after any accepted mode change, even when the write above failed.
    parts_.controller.closeConnections([] {});
  }
}

}  // namespace omra
