// The package's launcher: `clash -d DIR -f FILE` runs the core (clash.mihomo
// from its own folder, else mihomo from the PATH: core_location.h) and ends
// with it. SIGTERM and SIGINT are forwarded (SIGKILL 5 s later); SIGHUP, the
// core's reload request, is passed on and stops nothing.
//
// Without TUN in FILE it drops every capability and runs the core with the
// caller's arguments and environment: such a core has no rights.
//
// When FILE enables TUN it is the privileged side of the program: it hands
// the core the network capabilities TUN needs (held by this file as
// capabilities set at install time, see docs/TUN.md), and it decides alone
// what that core is and does:
//   - FILE is read once, as the caller's own regular file, and refused when
//     it would make the core run other programs or listen beyond loopback;
//     the core reads that same text from a sealed in-memory copy;
//   - the core is opened once and checked through its descriptor (root's,
//     in folders only root may change), and that descriptor is executed;
//   - the core's arguments are `-d DIR -f COPY`, its environment a fixed
//     one, and it may execute no other program.
// It answers through files in DIR:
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
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "checked_core.h"
#include "core_environment.h"
#include "core_location.h"
#include "core_sandbox.h"
#include "core_supervision.h"
#include "launch_config.h"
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

int refuseRights(const fs::path& home, const std::string& why) {
  dropAllCapabilities();
  recordTunAuthorization(home, false);
  say(why + "; TUN core not started");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const LaunchArguments args = parseLaunchArguments(argc, argv);
  std::error_code ec;
  // The core beside this file, never one named by the caller.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    dropAllCapabilities();
    say("cannot locate the launcher");
    return 1;
  }
  const auto core = findCore(self.parent_path(), processSearchPath());
  if (!core) {
    dropAllCapabilities();
    say(missingCoreMessage(self.parent_path()));
    return 127;
  }

  CoreRun run;
  run.previousMask = blockSupervisedSignals();
  run.executable = core->path;
  run.processName = kCoreProcessName;
  run.home = args.home;
  run.privilegedDir = privilegedDirectory();
  // The launcher itself needs no capability once the core runs.
  run.afterStart = [] { dropAllCapabilities(); };

  const OwnFile config = readOwnFile(args.file);
  run.tun = config.text && tunEnabledIn(*config.text);
  if (!run.tun) {
    dropAllCapabilities();
    run.arguments = args.passed;
    return runAndSuperviseCore(run);
  }

  if (const auto why = rightsRefusal(*config.text)) return refuseRights(args.home, *why);
  CheckedCore checked = CheckedCore::open(core->path);
  if (!checked.ok()) return refuseRights(args.home, checked.refusal() + ", so it gets no TUN rights");
  const int copy = sealedCopy(*config.text);
  if (copy < 0) return refuseRights(args.home, "cannot hand the configuration to the core");
  if (!passTunRightsToNextExec()) {
    return refuseRights(args.home, "the network capabilities TUN needs are not granted to this launcher");
  }
  recordTunAuthorization(args.home, true);

  run.executableFd = checked.fd();
  run.arguments = {"-d", args.home.string(), "-f", inheritedFilePath(copy)};
  run.environment = coreEnvironment(environ);
  run.inChild = [fd = checked.fd()] {
    if (!allowNoProgramBut(fd)) {
      say("cannot bar the core from starting other programs; TUN core not started");
      ::_exit(1);
    }
  };
  return runAndSuperviseCore(run);
}
