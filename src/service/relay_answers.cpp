#include "service/relay_answers.h"

#include <string.h>

#include "base/json.h"
#include "base/json_scan.h"
#include "base/text.h"
#include "config/subscription_address.h"

namespace omra {

namespace {

std::optional<Json> parseObject(std::string_view body) {
  if (jsonNestingDepth(body, kMaxRemoteJsonDepth) > kMaxRemoteJsonDepth) return std::nullopt;
  Json value = Json::parse(body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// glibc's memmem is much faster than a byte-by-byte search on large answers.
bool contains(std::string_view text, std::string_view word) {
  return memmem(text.data(), text.size(), word.data(), word.size()) != nullptr;
}

std::string serialized(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool isCredentialName(std::string_view key) { return key == "token" || key == "uuid" || key == "subscribe_url"; }

// Blanks every member named "token", "uuid" or "subscribe_url", at any depth,
// inside objects and arrays alike.
bool blankNestedSecrets(Json& value) {
  bool changed = false;
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      if (isCredentialName(key)) {
        if (member != Json("")) {
          member = "";
          changed = true;
        }
      } else {
        changed = blankNestedSecrets(member) || changed;
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) changed = blankNestedSecrets(element) || changed;
  }
  return changed;
}

}  // namespace

bool handsOutSubscriptionAddress(std::string_view requestURL) {
  const std::string lower = toLowerCase(requestURL);
  return lower.find("getsubscribe") != std::string::npos || lower.find("resetsecurity") != std::string::npos;
}

SubscriptionAnswer sanitizedSubscriptionAnswer(std::string_view body) {
  SubscriptionAnswer answer{std::string(body), false, std::nullopt};
  auto object = parseObject(body);
  if (!object) return answer;
  auto data = object->find("data");
  if (data == object->end() || !(data->is_object() || data->is_string())) return answer;

  auto vetted = [](const Json& value) {
    return value.is_string() ? validatedServerSubscriptionURL(value.get<std::string>()) : std::nullopt;
  };
  if (data->is_string()) {
    answer.address = vetted(*data);
    *data = "";
  } else {
    auto address = data->find("subscribe_url");
    if (address != data->end()) answer.address = vetted(*address);
    (*data)["subscribe_url"] = "";
    (*data)["token"] = "";
    (*data)["subscription_ready"] = answer.address.has_value();
  }
  (*object)["subscription_ready"] = answer.address.has_value();
  answer.recognised = true;
  answer.body = serialized(*object);
  return answer;
}

std::string withCredentialsBlanked(std::string body) {
  // Most answers carry none of these names: leave them untouched and unparsed.
  if (!contains(body, "token") && !contains(body, "uuid") && !contains(body, "subscribe_url")) return body;
  // Too deep to read safely, so its members cannot be blanked: withheld.
  if (jsonNestingDepth(body, kMaxRemoteJsonDepth) > kMaxRemoteJsonDepth) return std::string();
  Json value = Json::parse(body, nullptr, false);
  if (value.is_discarded()) return body;  // not JSON: it has no members to blank
  return blankNestedSecrets(value) ? serialized(value) : body;
}

}  // namespace omra
