#pragma once
// Requests to the core's REST controller that expect a JSON answer, and the
// small helpers around controller paths.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/completion.h"
#include "base/http_transport.h"
#include "base/json.h"
#include "base/result.h"
#include "logging/web_log.h"
#include "state/constants.h"

namespace omra {

using JsonResult = Result<Json>;

// The program's own selector group in the configurations it generates.
inline constexpr const char* kOwnSelectorGroup = "欧姆加速";

// Error codes of this client (domain "NativeBridge"); non-2xx answers use the
// HTTP status as their code.
inline constexpr int kBadURLCode = 4;
inline constexpr int kInvalidHTTPResponseCode = 5;

class ControllerClient {
 public:
  // `session`: the transport's shared session. `base`: the controller's
  // address; the product uses controllerBase, tests their own server.
  // `secret`: what the controller demands of every request (none: empty).
  ControllerClient(std::shared_ptr<HttpSession> session, WebLog& log, std::string base = controllerBase,
                   std::string secret = {});

  // Adds the controller's credential to a request of the caller's own. Every
  // request to the controller carries it.
  void authorize(HttpRequest& request) const;
  // Sets the credential; only before the first request (start-up).
  void setSecret(std::string secret) { secret_ = std::move(secret); }

  // Sends `method` to `urlString` with a 10-second timeout; `body`, when
  // present, goes as JSON with "Content-Type: application/json". The
  // completion is called exactly once: with code 4 "bad URL" at once on the
  // calling thread when the URL does not parse, otherwise on the transport's
  // thread. Success carries the parsed answer, or true for an empty 2xx answer.
  // Transport and JSON errors are passed on; a non-2xx status becomes an error
  // with the status as code and "mihomo HTTP <status>[: <body text>]".
  void httpJSON(std::string_view method, std::string_view urlString, const std::optional<Json>& body,
                Completion<JsonResult> completion);

  // The same request with the answer left as it came (for callers that read
  // the text themselves); `jsonBody`, when present, is sent as JSON. The
  // completion is called as httpJSON's is.
  void send(std::string_view method, std::string_view urlString, std::optional<std::string> jsonBody,
            Completion<HttpResult> completion);

  // DELETE /connections; logs the outcome, never reports a failure. The
  // completion is called exactly once, on the transport's thread (or at once
  // when the request cannot be made).
  void closeConnections(Completion<> completion);

  // The controller's address and one of its paths ("/proxies" gives
  // "http://127.0.0.1:34212/proxies").
  const std::string& base() const { return base_; }
  std::string url(std::string_view path) const { return base_ + std::string(path); }
  const std::shared_ptr<HttpSession>& session() const { return session_; }

 private:
  std::shared_ptr<HttpSession> session_;
  WebLog& log_;
  std::string base_;
  std::string secret_;
};

// Maps a finished controller request onto the client's result (exposed for
// callers that send their own requests with other timeouts).
JsonResult controllerJSONResult(HttpResult result);

// Encodes one path segment: everything except ASCII letters, digits and
// "-._~:" becomes percent escapes of its UTF-8 bytes.
std::string percentEncodePathComponent(std::string_view text);

// A page request for "/proxies/SELECT" on the local controller (host
// a loopback host as isLoopbackHost reads it, port 34212) is pointed at the group that really
// carries the selection: `rememberedGroup` unless empty or "SELECT", otherwise
// the program's own selector group. Any other URL gives none.
std::optional<std::string> rewriteLocalControllerURL(std::string_view url, std::string_view rememberedGroup);

}  // namespace omra
