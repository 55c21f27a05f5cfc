#include "support/plain_redaction.h"

#include <unicode/regex.h>

#include <memory>
#include <stdexcept>

#include "logging/redaction.h"

namespace omra::test {

std::string plainRedaction(const std::string& text) {
  icu::UnicodeString current = icu::UnicodeString::fromUTF8(text);
  for (const auto& step : redactionChainSources()) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(step.pattern), step.caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError,
        status));
    if (U_FAILURE(status)) throw std::logic_error("pattern does not compile: " + step.pattern);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(current, status));
    icu::UnicodeString next = matcher->replaceAll(icu::UnicodeString::fromUTF8(step.replacement), status);
    if (U_FAILURE(status)) throw std::runtime_error("replaceAll failed");
    matcher.reset();
    current = next;
  }
  std::string out;
  current.toUTF8String(out);
  return out;
}

}  // namespace omra::test
