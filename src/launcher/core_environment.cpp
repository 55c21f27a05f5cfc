/*
 * Builds the core's environment from the fixed PATH, plus the first HOME and LANG entries of the
 * caller's environment; a null environment yields PATH alone.
 */
#include "core_environment.h"

#include <string_view>

namespace omra::launcher {

std::vector<std::string> coreEnvironment(char** callerEnvironment) {
  std::vector<std::string> environment{std::string("PATH=") + kCoreSearchPath};
  for (const char* kept : {"HOME=", "LANG="}) {
    const std::string_view prefix(kept);
    for (char** entry = callerEnvironment; entry && *entry; ++entry) {
      // The prefix includes "=", so "HOMEDIR=x" does not count as HOME.
      if (std::string_view(*entry).substr(0, prefix.size()) == prefix) {
        environment.emplace_back(*entry);
        break;
      }
    }
  }
  return environment;
}

}  // namespace omra::launcher
