/*
 * Builds "POSIX"-domain errors from errno, prefixing an optional context.
 */
#include "base/error.h"

#include <cstring>

namespace omra {

Error errnoError(int err, const std::string& context) {
  std::string text = std::strerror(err);
  if (!context.empty()) text = context + ": " + text;
  return Error("POSIX", err, text);
}

}  // namespace omra
