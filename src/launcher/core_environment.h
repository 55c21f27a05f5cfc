#pragma once
// The environment of a core that holds network rights: fixed by the launcher,
// not passed on from its caller. The core reads its configuration from
// variables (CLASH_CONFIG_STRING, CLASH_OVERRIDE_*, SAFE_PATHS), the Go
// runtime its behaviour (GODEBUG), the loader what to load (LD_*), and PATH
// decides which programs a name finds; none of that is the caller's to choose.
#include <string>
#include <vector>

namespace omra::launcher {

// The folders of the core's PATH: the system's own, which only root may change.
inline constexpr const char* kCoreSearchPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// "PATH=" the fixed search path, plus HOME and LANG from `callerEnvironment`
// ("NAME=value" entries, as in `environ`) when it has them; nothing else.
std::vector<std::string> coreEnvironment(char** callerEnvironment);

}  // namespace omra::launcher
