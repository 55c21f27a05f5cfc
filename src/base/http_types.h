#pragma once
// Plain values of the HTTP transport: a request, a response, and the errors a
// transfer can end with.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/completion.h"
#include "base/error.h"
#include "base/result.h"

namespace omra {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";  // sent as given
  std::string url;             // absolute http or https URL
  HttpHeaders headers;
  // Present: sent as the request body (also when empty). Absent: no body.
  std::optional<std::string> body;
  // The longest wait with nothing received or sent, the connection included.
  // Absent: the session's request timeout.
  std::optional<std::chrono::milliseconds> timeout;
  // A larger answer ends the transfer with an error instead of filling memory.
  size_t maxResponseBytes = size_t{128} << 20;
};

struct HttpResponse {
  long status = 0;
  // Headers of the final answer, in the order received, names as sent.
  HttpHeaders headers;
  std::string body;

  // The value of the last header with this name (compared case-insensitively).
  std::optional<std::string> header(std::string_view name) const;
};

using HttpResult = Result<HttpResponse>;
// Called exactly once, on the transport's thread (see HttpTransport).
using HttpCompletion = Completion<HttpResult>;

// Errors of transfers carry the domain "curl" and libcurl's result code; the
// description is libcurl's own text for what went wrong.
inline constexpr const char* kCurlErrorDomain = "curl";
// `code` is a CURLcode; `detail` the text of CURLOPT_ERRORBUFFER, when any
// (otherwise curl_easy_strerror's text is used).
Error curlError(int code, std::string_view detail = {});
// The error of a request cancelled before it completed.
Error cancelledError();
bool isCancelledError(const Error& error);
// The error of a request that waited longer than its timeout.
bool isTimeoutError(const Error& error);
// The error of a request whose connection would have gone to an address its
// session refuses (HttpSessionOptions::refuseAddress). Names no host or address.
Error addressRefusedError();
bool isAddressRefusedError(const Error& error);
// A description of a transfer error that names no host, address or URL:
// libcurl's fixed text for the error's code; other errors' own description.
std::string hostFreeDescription(const Error& error);

}  // namespace omra
