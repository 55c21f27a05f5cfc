// The stand-in launcher: `clash -d DIR -f FILE` runs clash.mihomo from its own
// folder with the same arguments and ends with it. SIGTERM and SIGINT are
// forwarded (SIGKILL 5 s later); SIGHUP, the core's reload request, is passed
// on and stops nothing. When the configuration
// enables TUN it also plays the privileged side: it records whether the
// administrator authorisation was granted (".omra-tun-admin.ok") or refused
// (".omra-tun-cancel") in DIR, keeps one pid file "run-UID-PID.pid" in the
// privileged directory while the core runs, and stops the core when
// ".omra-tun-stop" appears in DIR. Real administrator rights are never needed.
//
// Environment: OMRA_PRIVILEGED_DIR  the privileged directory (default /var/lib/omra-native)
//              OMRA_TEST_TUN_AUTH   tests only: "deny", the authorisation is refused;
//                                   "unprivileged", it is granted but the core gets no
//                                   rights (it then runs with TUN off, as a real core would)
// The core gets OMRA_TUN_PRIVILEGED=1, the stand-in's sign of TUN rights,
// exactly when the authorisation was granted.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "launcher/core_supervision.h"

namespace fs = std::filesystem;
using namespace omra::launcher;

int main(int argc, char** argv) {
  const LaunchArguments args = parseLaunchArguments(argc, argv);
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);

  CoreRun run;
  run.previousMask = blockSupervisedSignals();
  run.tun = tunEnabled(args.file);
  bool coreGetsRights = false;
  if (run.tun) {
    const char* auth = std::getenv("OMRA_TEST_TUN_AUTH");
    const bool granted = !(auth && std::string(auth) == "deny");
    recordTunAuthorization(args.home, granted);
    if (!granted) {
      say("administrator authorisation refused; TUN core not started");
      return 1;
    }
    coreGetsRights = !(auth && std::string(auth) == "unprivileged");
    const char* dir = std::getenv("OMRA_PRIVILEGED_DIR");
    run.privilegedDir = dir && *dir ? fs::path(dir) : fs::path("/var/lib/omra-native");
    fs::create_directories(run.privilegedDir, ec);
  }
  run.executable = (ec || self.empty() ? fs::path(argv[0]).parent_path() : self.parent_path()) / "clash.mihomo";
  run.processName = run.executable.string();
  run.arguments = args.passed;
  run.home = args.home;
  run.stopWord = "the privileged core";
  run.inChild = [coreGetsRights] {
    if (coreGetsRights) {
      ::setenv("OMRA_TUN_PRIVILEGED", "1", 1);
    } else {
      ::unsetenv("OMRA_TUN_PRIVILEGED");
    }
  };
  return runAndSuperviseCore(run);
}
