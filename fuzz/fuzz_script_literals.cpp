// Script literals: a string literal reads back as the same text, holds no raw
// line break or line separator; a container literal is JSON.
#include "base/utf8.h"
#include "bridge/script_literals.h"
#include "fuzz_input.h"

using namespace omra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::text(data, size);
  if (isValidUtf8(input)) {
    const std::string literal = jsStringLiteral(input);
    fuzz::require(literal.find('\n') == std::string::npos && literal.find('\r') == std::string::npos &&
                      literal.find("\xE2\x80\xA8") == std::string::npos &&
                      literal.find("\xE2\x80\xA9") == std::string::npos,
                  "a string literal stays on one script line", literal);
    const Json back = Json::parse(literal, nullptr, false);
    fuzz::require(back.is_string() && back.get<std::string>() == input, "a string literal reads back", literal);
  }
  if (auto value = fuzz::json(input)) {
    const std::string literal = jsonLiteral(*value);
    fuzz::require(!Json::parse(literal, nullptr, false).is_discarded(), "a literal is JSON", literal);
  }
  return 0;
}
