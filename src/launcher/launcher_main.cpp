// The package's launcher: `clash -d DIR -f FILE` runs the core (clash.mihomo
// from its own folder, else mihomo from the PATH: core_location.h) with the
// same arguments and ends with it. SIGTERM and SIGINT are forwarded (SIGKILL
// 5 s later); SIGHUP, the core's reload request, is passed on and stops
// nothing. When the file enables
// TUN it is the privileged side of the program: it hands the core the network
// capabilities TUN needs (held by this file as capabilities set at install
// time, see docs/TUN.md) and answers through files in DIR:
//   ".omra-tun-admin.ok"  the rights were granted (the core runs with them);
//   ".omra-tun-cancel"    they were refused (no core is started; exit 1);
// keeps "run-UID-PID.pid" in the privileged directory while the core runs,
// and stops the core when ".omra-tun-stop" appears in DIR after the start.
//
// The privileged directory is fixed at build time (OMRA_PRIVILEGED_DIR, by
// default /var/lib/omra-native); the test build (omra-launcher-test) reads
// it from the environment variable of that name instead.
// The launcher holds no right beyond the three network capabilities: every
// file it writes is one its user may write anyway.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core_location.h"
#include "core_supervision.h"
#include "tun_rights.h"

namespace fs = std::filesystem;
using namespace omra::launcher;

namespace {

fs::path privilegedDirectory() {
#ifdef OMRA_LAUNCHER_TEST_BUILD
  const char* dir = std::getenv("OMRA_PRIVILEGED_DIR");
  if (dir && *dir) return dir;
#endif
  return OMRA_PRIVILEGED_DIR;
}

}  // namespace

int main(int argc, char** argv) {
  const LaunchArguments args = parseLaunchArguments(argc, argv);
  std::error_code ec;
  // The core beside this file, never one named by the caller.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    say("cannot locate the launcher");
    return 1;
  }
  const auto core = findCore(self.parent_path(), processSearchPath());
  if (!core) {
    say(missingCoreMessage(self.parent_path()));
    return 127;
  }

  CoreRun run;
  run.previousMask = blockSupervisedSignals();
  run.tun = tunEnabled(args.file);
  if (run.tun) {
    const bool granted = mayHoldTunRights(*core) && passTunRightsToNextExec();
    recordTunAuthorization(args.home, granted);
    if (!granted) {
      dropAllCapabilities();
      say(tunRefusal(*core));
      return 1;
    }
  } else {
    dropAllCapabilities();
  }
  run.executable = core->path;
  run.processName = kCoreProcessName;
  run.arguments = args.passed;
  run.home = args.home;
  run.privilegedDir = privilegedDirectory();
  // The launcher itself needs no capability once the core runs.
  run.afterStart = [] { dropAllCapabilities(); };
  return runAndSuperviseCore(run);
}
