// The bridge's intake of a message body: nesting, repairs, the call id of a
// refused message, and the call description logged for an accepted one.
#include "bridge/call_arguments.h"
#include "bridge/message_intake.h"
#include "fuzz_input.h"

using namespace omra;

// Each input is one message body as the bridge would get it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::text(data, size);
  const DecodedBody decoded = decodeMessageBody(input);
  // A refused body is either dropped entirely or reduced to an object holding only a string "id",
  // so the refusal can still name its call.
  if (decoded.rejection) {
    fuzz::require(decoded.body.is_null() || (decoded.body.is_object() && decoded.body.size() == 1 &&
                                             decoded.body["id"].is_string()),
                  "a refused message keeps at most its id");
    return 0;
  }
  // The body is dumped with the replace handler so that invalid UTF-8 in strings cannot throw,
  // then its depth is measured with the limit of 64.
  fuzz::require(jsonNestingDepth(decoded.body.dump(-1, ' ', false, Json::error_handler_t::replace), 64) <= 64,
                "an accepted body is at most 64 levels deep");
  if (decoded.body.is_object()) {
    auto name = decoded.body.find("name");
    auto args = decoded.body.find("args");
    if (name != decoded.body.end() && name->is_string()) {
      // A missing "args" is described as an empty array.
      const std::string description =
          safeBridgeCallDescription(name->get<std::string>(), args != decoded.body.end() ? *args : Json::array());
      fuzz::require(description.find('\n') == std::string::npos || description.size() < 2000,
                    "a call description is a preview");
    }
  }
  (void)topLevelMembers(input);
  return 0;
}
