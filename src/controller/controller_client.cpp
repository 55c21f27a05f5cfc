/*
 * Builds requests to the core's controller and turns their answers into JSON results. send checks
 * the URL, then sets the 10-second timeout, the credential and an optional JSON body. httpJSON
 * serialises the body, calls send and maps the answer through controllerJSONResult, and
 * closeConnections is built on httpJSON. Two free helpers serve controller paths: one
 * percent-encodes a single segment, and the other redirects a local "/proxies/SELECT" request to
 * the group that holds the selection.
 */
#include "controller/controller_client.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <chrono>

#include "base/host_address.h"
#include "base/json_scan.h"
#include "base/text.h"
#include "base/utf8.h"

namespace omra {

namespace {

constexpr auto kControllerTimeout = std::chrono::seconds(10);
constexpr size_t kErrorDetailCharacters = 600;

// ": " and the first 600 characters of the body, trimmed; empty when the body
// is not UTF-8 text or nothing is left.
std::string errorDetail(const std::string& body) {
  if (body.empty() || !isValidUtf8(body)) return {};
  // The body is cut to 600 graphemes before it is trimmed, so a body whose first 600 graphemes are
  // all whitespace gives no detail.
  std::string text = trimWhitespaceAndNewlines(graphemePrefix(body, kErrorDetailCharacters));
  if (text.empty()) return {};
  return ": " + text;
}

}  // namespace

ControllerClient::ControllerClient(std::shared_ptr<HttpSession> session, WebLog& log, std::string base,
                                   std::string secret)
    : session_(std::move(session)), log_(log), base_(std::move(base)), secret_(std::move(secret)) {}

JsonResult controllerJSONResult(HttpResult result) {
  if (!result.ok()) return result.error();
  const HttpResponse& response = result.value();
  // A status outside 100-999 gets code 5 and is never used as an HTTP status code.
  if (response.status < 100 || response.status > 999) {
    return bridgeError(kInvalidHTTPResponseCode, "invalid HTTP response from mihomo");
  }
  // An empty 2xx body, such as a 204, resolves to true, so a success always carries a Json value.
  if (response.status >= 200 && response.status <= 299) {
    if (response.body.empty()) return Json(true);
    // Depth is measured on the raw text before parsing, so an answer nested too deeply is refused
    // without being parsed.
    if (jsonNestingDepth(response.body, kMaxRemoteJsonDepth) > kMaxRemoteJsonDepth) {
      return Error("JSON", 0, "answer nested too deeply");
    }
    try {
      return Json::parse(response.body);
    } catch (const Json::exception& error) {
      return Error("JSON", error.id, error.what());
    }
  }
  // Every other status, 1xx and 3xx included, becomes an error coded with the status. For example,
  // 404 with the body "not found\n" gives "mihomo HTTP 404: not found".
  return bridgeError(static_cast<int>(response.status),
                     "mihomo HTTP " + std::to_string(response.status) + errorDetail(response.body));
}

void ControllerClient::authorize(HttpRequest& request) const {
  // With an empty secret no Authorization header is added.
  if (!secret_.empty()) request.headers.emplace_back("Authorization", "Bearer " + secret_);
}

void ControllerClient::httpJSON(std::string_view method, std::string_view urlString, const std::optional<Json>& body,
                                Completion<JsonResult> completion) {
  // With no body, text stays empty, so send adds no Content-Type. When dump throws, text is an
  // empty string, so the request still goes out as JSON with an empty body.
  std::optional<std::string> text;
  if (body) {
    try {
      text = body->dump();
    } catch (const Json::exception&) {
      // Not serialisable (text that is not UTF-8): sent without a body.
      text = std::string();
    }
  }
  send(method, urlString, std::move(text), [completion = std::move(completion)](HttpResult result) mutable {
    std::move(completion)(controllerJSONResult(std::move(result)));
  });
}

void ControllerClient::send(std::string_view method, std::string_view urlString, std::optional<std::string> jsonBody,
                            Completion<HttpResult> completion) {
  // The URL is checked first; a bad one completes at once on the calling thread and never reaches
  // the session.
  if (!boost::urls::parse_uri(urlString)) {
    std::move(completion)(bridgeError(kBadURLCode, "bad URL"));
    return;
  }
  HttpRequest request;
  request.method = std::string(method);
  request.url = std::string(urlString);
  request.timeout = kControllerTimeout;
  authorize(request);
  if (jsonBody) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(*jsonBody);
  }
  session_->send(std::move(request), std::move(completion));
}

void ControllerClient::closeConnections(Completion<> completion) {
  httpJSON("DELETE", url("/connections"), std::nullopt,
           [this, completion = std::move(completion)](JsonResult result) mutable {
             if (result.ok()) {
               log_.log("native.connections.closed");
             } else {
               log_.log("native.connections.close.error: " + result.error().description());
             }
             // The completion runs after a success and after a failure alike, so the caller always
             // continues.
             std::move(completion)();
           });
}

// Example: "a b/c" gives "a%20b%2Fc". The space (0x20) gives hex digits 2 and 0, and '/' (0x2F)
// gives 2 and F. Bytes are escaped one at a time, so a multi-byte UTF-8 character becomes several
// escapes.
std::string percentEncodePathComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == ':';
    if (kept) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::optional<std::string> rewriteLocalControllerURL(std::string_view url, std::string_view rememberedGroup) {
  auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed) return std::nullopt;
  boost::urls::url components(*parsed);
  if (!isLoopbackHost(components.host_address())) return std::nullopt;
  // An explicit port equal to controllerPort is required, so a URL without a port is rejected.
  if (!components.has_port() || components.port().empty() || components.port_number() != controllerPort) {
    return std::nullopt;
  }
  // The path must match exactly, so "/proxies/SELECT/delay" is left alone.
  if (components.path() != std::string("/proxies/") + selectorGroup) return std::nullopt;
  const std::string group = (rememberedGroup.empty() || rememberedGroup == selectorGroup)
                                ? std::string(kOwnSelectorGroup)
                                : std::string(rememberedGroup);
  // Only the path is replaced; the scheme, host, port and query are kept.
  components.set_path("/proxies/" + group);
  return std::string(components.buffer());
}

}  // namespace omra
