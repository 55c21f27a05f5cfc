#pragma once
// What every launcher does around the core it runs: reading its command line,
// telling whether the configuration asks for TUN, the privileged-side files,
// and running the core as a child it supervises until it ends. The package's
// launcher and the build tree's stand-in launcher differ only in how TUN
// rights are granted and where the core is found.
#include <signal.h>
#include <sys/types.h>
#include <time.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace omra::launcher {

// `clash -d DIR -f FILE ...`: every argument is handed to the core unchanged.
struct LaunchArguments {
  std::filesystem::path home;
  std::filesystem::path file;
  std::vector<std::string> passed;
};
LaunchArguments parseLaunchArguments(int argc, char** argv);

// Whether the configuration file enables TUN (`tun: {enable: true}`). A file
// that does not parse says no: the core reports it itself.
bool tunEnabled(const std::filesystem::path& file);

// Writes `text` through a temporary file beside `path`; never follows a link
// and never waits on a FIFO or writes into a file someone else put there.
bool writeFileAtomically(const std::filesystem::path& path, const std::string& text);

// A file's identity, to tell a marker written during this run from an older one.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  bool operator==(const FileIdentity& o) const {
    return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};
std::optional<FileIdentity> identityOf(const std::filesystem::path& path);

// Records the privileged side's answer in the data directory: granted
// (".omra-tun-admin.ok") or refused (".omra-tun-cancel").
void recordTunAuthorization(const std::filesystem::path& home, bool granted);

// Blocks the signals the supervision waits for; returns the mask before.
sigset_t blockSupervisedSignals();

struct CoreRun {
  std::filesystem::path executable;
  // When set, the core is executed through this descriptor (execveat) and
  // `executable` only names it in messages: what runs is what was opened.
  int executableFd = -1;
  // When set, the core's whole environment ("NAME=value"); else the launcher's.
  std::optional<std::vector<std::string>> environment;
  std::string processName;  // the core's argv[0]
  std::vector<std::string> arguments;
  bool tun = false;
  std::filesystem::path home;           // where ".omra-tun-stop" appears
  std::filesystem::path privilegedDir;  // with TUN: "run-UID-PID.pid" lives here while the core runs
  sigset_t previousMask{};              // from blockSupervisedSignals, restored in the core
  std::function<void()> inChild;        // runs in the core's process just before exec
  std::function<void()> afterStart;     // runs in the launcher once the core is forked
  std::string stopWord = "the TUN core";
};

// Runs the core and supervises it: SIGTERM and SIGINT are forwarded (SIGKILL
// 5 s later), SIGHUP (the core's reload request) is passed on and stops
// nothing; with TUN, ".omra-tun-stop" appearing after the start stops it.
// The core waits until its pid file is in place, so a core that answers
// always has one. Returns the launcher's exit status: the core's, 128 +
// signal, or 1 when the core could not be run or watched.
int runAndSuperviseCore(const CoreRun& run);

// One line on standard error, "clash: TEXT".
void say(const std::string& text);

}  // namespace omra::launcher
