/*
 * Builds the user's base directories: the defaults under the given home, each replaced by its XDG
 * variable when that variable holds an absolute path.
 */
#include "state/base_directories.h"

#include <cstdlib>

namespace omra {

namespace {

void takeVariable(const char* name, std::filesystem::path& into) {
  const char* value = std::getenv(name);
  if (!value || !*value) return;
  const std::filesystem::path path(value);
  // A relative value such as "data" leaves the default in place.
  if (path.is_absolute()) into = path;
}

}  // namespace

BaseDirectories BaseDirectories::underHome(const std::filesystem::path& home) {
  return {home, home / ".local" / "share", home / ".config", home / ".local" / "state"};
}

BaseDirectories BaseDirectories::fromEnvironment(const std::filesystem::path& home) {
  BaseDirectories directories = underHome(home);
  takeVariable("XDG_DATA_HOME", directories.dataHome);
  takeVariable("XDG_CONFIG_HOME", directories.configHome);
  takeVariable("XDG_STATE_HOME", directories.stateHome);
  return directories;
}

}  // namespace omra
