// Redaction against the plain chain (every pattern over the whole text), and
// the log line that holds one record on one line.
#include "fuzz_input.h"
#include "logging/diagnostic_log.h"
#include "logging/redaction.h"
#include "support/plain_redaction.h"

using namespace omra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(fuzz::text(data, size));
  const std::string redacted = redactURLString(input);
  if (redacted != kUnredactableText) {
    fuzz::require(redacted == test::plainRedaction(input), "the chain agrees with the plain chain", input);
  }
  const std::string line = DiagnosticLog::oneLine(redacted);
  fuzz::require(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos,
                "a record is one line", line);
  if (auto value = fuzz::json(input)) {
    (void)bridgeArgsPreview(*value);
    (void)redactJSON(*value);
  }
  (void)redactedJSONPreview(input);
  (void)safeURLLabel(input);
  return 0;
}
