// The log excerpt of a refused configuration. The input is the core's output,
// a NUL byte, then the configuration (both outside text); the excerpt is
// short whatever their size, and its lines are cut between characters.
#include "base/utf8.h"
#include "config/failure_diagnostic.h"
#include "fuzz_input.h"

using namespace omra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::text(data, size);
  const size_t cut = input.find('\0');
  const std::string_view detail = input.substr(0, cut);
  const std::string_view config = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  const auto excerpt = yamlFailureDiagnostic(config, detail);
  if (!excerpt) return 0;
  // Five lines, each read from at most 4 KiB of its text (a list of group
  // choices may grow threefold when redacted).
  fuzz::require(excerpt->size() <= 5 * (3 * 4096 + 256), "the excerpt stays short", *excerpt);
  fuzz::require(isValidUtf8(*excerpt), "the excerpt is UTF-8 text", *excerpt);
  return 0;
}
