#pragma once
// The path a request really reaches. libcurl removes dot segments before
// sending and servers decode percent escapes, so "/configs/../restart" and
// "/api/%2e%2e/web" land on "/restart" and "/web": judge that path, and send
// exactly that. Pure; any thread.
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url_view.hpp>

#include "base/url.h"  // removeDotSegments

namespace omra {

// The URL's path percent-decoded, runs of "/" made one (as servers read
// them), then without dot segments; "/" for an empty
// path. None when the decoded path holds a control character.
std::optional<std::string> effectiveRequestPath(boost::urls::url_view url);

// A decoded path written for the request line: "/" and the characters RFC 3986
// allows in a path segment stay, every other byte is percent-encoded, so the
// server decodes it back to exactly `decodedPath`.
std::string encodedRequestPath(std::string_view decodedPath);

}  // namespace omra
