// Both launchers, the stand-in's and the package's, beside the stand-in core:
// SIGHUP reaches the core as its reload request and stops nothing; SIGTERM
// still stops the core at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/core_contract.h"
#include "standin_helpers.h"

namespace omra {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A copy of the package's launcher in `folder`, beside the stand-in core.
fs::path packageLauncherIn(const fs::path& folder) {
  fs::copy_file(OMRA_PACKAGE_LAUNCHER, folder / core::kLauncherExecutableName);
  fs::create_symlink(test::coreExecutable(), folder / core::kCoreExecutableName);
  return folder / core::kLauncherExecutableName;
}

TEST(Launchers, PassSighupOnAsAReloadAndStillStopAtSigterm) {
  for (const bool package : {false, true}) {
    SCOPED_TRACE(package ? "package launcher" : "stand-in launcher");
    test::TempDir folder;
    const fs::path launcher = package ? packageLauncherIn(folder.path()) : test::launcherExecutable();
    test::RunningCore core;
    core.write("mode: rule\n");
    core.start(launcher);
    core.write("mode: global\n");
    ASSERT_TRUE(core.process().sendSignal(SIGHUP));
    for (int i = 0; i < 250 && core.getJson(core::kConfigsPath)["mode"] != "global"; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(core.getJson(core::kConfigsPath)["mode"], "global");
    EXPECT_TRUE(core.process().isRunning());

    // Well within the 5 s after which a launcher that is stopping kills the core.
    ASSERT_TRUE(core.process().terminate());
    const auto exit = core.process().waitFor(4s);
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->succeeded()) << exit->describe();
  }
}

}  // namespace
}  // namespace omra
