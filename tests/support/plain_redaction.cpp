/*
 * Runs the redaction chain the straightforward way over a whole text through ICU regular
 * expressions. compiledChain compiles each step's pattern once, and plainRedaction feeds the text
 * through every step in order, each replaceAll working on what the step before it produced.
 */
#include "support/plain_redaction.h"

#include <unicode/regex.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "logging/redaction.h"

namespace omra::test {

namespace {

std::vector<std::unique_ptr<icu::RegexPattern>> compiledChain() {
  std::vector<std::unique_ptr<icu::RegexPattern>> patterns;
  for (const auto& step : redactionChainSources()) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    patterns.emplace_back(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(step.pattern),
                                                     step.caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError,
                                                     status));
    if (U_FAILURE(status)) throw std::logic_error("pattern does not compile: " + step.pattern);
  }
  return patterns;
}

}  // namespace

std::string plainRedaction(const std::string& text) {
  // Compiled once per process; patterns[i] belongs to step i of redactionChainSources, so both
  // must list the steps in the same order.
  static const auto patterns = compiledChain();
  icu::UnicodeString current = icu::UnicodeString::fromUTF8(text);
  for (size_t i = 0; i < patterns.size(); ++i) {
    const auto& step = redactionChainSources()[i];
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(patterns[i]->matcher(current, status));
    icu::UnicodeString next = matcher->replaceAll(icu::UnicodeString::fromUTF8(step.replacement), status);
    if (U_FAILURE(status)) throw std::runtime_error("replaceAll failed");
    matcher.reset();
    // The next step matches against this step's output, not against the original text.
    current = next;
  }
  std::string out;
  current.toUTF8String(out);
  return out;
}

}  // namespace omra::test
