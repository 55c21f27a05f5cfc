#pragma once
// The headers that cross the relay: the few request headers the page may set,
// and the few response headers it gets back. Pure; any thread.
#include <cstddef>

#include "base/http_types.h"
#include "base/json.h"

namespace omra {

// The longest request header value kept, in UTF-8 bytes.
inline constexpr size_t kRelayHeaderValueLimit = 16384;

// The page's headers (a JSON object) that may be sent, names lower-cased:
// "accept", "accept-language", "authorization", "content-type",
// "cache-control", "pragma", "if-none-match", "if-modified-since",
// "x-requested-with". A value is a string or a number; it is dropped when
// longer than the limit or when it holds any control character. Anything else
// (not an object, other names) gives nothing.
HttpHeaders sanitizedRequestHeaders(const Json& value);

// The answer's "content-type", "cache-control", "etag", "last-modified" and
// "retry-after" headers as a JSON object, names as the server wrote them; the
// last of repeated headers wins. Values that are not UTF-8 are left out.
Json keptResponseHeaders(const HttpHeaders& headers);

}  // namespace omra
