#pragma once
// The user's base directories, as Linux names them: the home, and the XDG
// data, configuration and state homes the program keeps its files under.
#include <filesystem>

namespace omra {

struct BaseDirectories {
  std::filesystem::path home;
  std::filesystem::path dataHome;    // $XDG_DATA_HOME, else home/.local/share
  std::filesystem::path configHome;  // $XDG_CONFIG_HOME, else home/.config
  std::filesystem::path stateHome;   // $XDG_STATE_HOME, else home/.local/state

  // The defaults under `home`, whatever the environment says.
  static BaseDirectories underHome(const std::filesystem::path& home);
  // The XDG variables of this process over the defaults under `home`. A
  // variable that is unset, empty or not an absolute path is ignored: a
  // relative one would depend on the folder the program happens to start in.
  static BaseDirectories fromEnvironment(const std::filesystem::path& home);
};

}  // namespace omra
