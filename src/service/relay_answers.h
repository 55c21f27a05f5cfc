#pragma once
// What the page may not see in the panel's answers: the subscription address
// and its token, the node password ("uuid"). The relay blanks them in every
// answer; the answers that hand out the subscription address also tell the
// relay which address to put on record. Pure; any thread.
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

namespace omra {

// The request asked for the subscription address: its URL, lower-cased,
// contains "getsubscribe" (the user's subscription) or "resetsecurity" (a new
// token, the old address revoked).
bool handsOutSubscriptionAddress(std::string_view requestURL);

struct SubscriptionAnswer {
  // The body for the page: "data"."subscribe_url" and "data"."token" (or a
  // "data" that is the address itself) blanked, "subscription_ready" set in
  // "data" (when an object) and at the top level. The body unchanged when it
  // is not a JSON object with an object or string "data".
  std::string body;
  bool recognised = false;
  // The vetted subscription address found in it, if any.
  std::optional<boost::urls::url> address;
};
SubscriptionAnswer sanitizedSubscriptionAnswer(std::string_view body);

// A JSON answer with every member named "token" (the login answer's is the
// subscription token), "uuid" or "subscribe_url" blanked, at any depth and
// inside arrays too. A body that names one of them but nests deeper than
// kMaxRemoteJsonDepth comes back empty; a body that is not JSON unchanged.
std::string withCredentialsBlanked(std::string body);

}  // namespace omra
