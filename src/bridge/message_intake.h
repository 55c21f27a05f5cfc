#pragma once
// Intake of a page message body given as JSON text, before anything is built
// from it: nesting deeper than kMaxMessageDepth is refused without parsing
// further, strings the parser would refuse (lone surrogates, invalid UTF-8)
// are repaired, and a body that still cannot be read keeps the call id it
// carries, so the call can be answered with a rejection. Every scan here is
// iterative and linear in the text. Pure; any thread.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/json_scan.h"

namespace omra {

inline constexpr size_t kMaxMessageDepth = 64;
inline constexpr int kMessageRejectedCode = 75;
inline constexpr const char* kMessageTooDeep = "message nested too deeply";
inline constexpr const char* kMessageUnreadable = "message unreadable";
inline constexpr const char* kMessageWithoutName = "message names no command";

struct DecodedBody {
  Json body;                               // the body; {"id": id} (or null) when rejected
  std::optional<std::string> rejection;    // kMessageTooDeep or kMessageUnreadable
};

DecodedBody decodeMessageBody(std::string_view text);

// The members of a JSON object text at its top level: each key (decoded) with
// the raw text of its value. Nothing when the text is not an object. Values
// are delimited, not validated.
std::optional<std::vector<std::pair<std::string, std::string_view>>> topLevelMembers(std::string_view text);

// The text with every lone surrogate escape and every invalid UTF-8 sequence
// inside strings replaced by U+FFFD; the text itself when nothing needs it.
std::string repairJsonStrings(std::string_view text);

// A message that could not be read but whose call id is known: the body the
// bridge answers (with a rejection) from.
Json rejectedBody(const std::optional<std::string>& id);

}  // namespace omra
