#include "core/privileged_signals.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include "core/core_contract.h"
#include "base/scheduler.h"
#include "logging/web_log.h"
#include "state/file_guards.h"

namespace omra {

namespace {

constexpr auto kStopPollInterval = std::chrono::milliseconds(100);
constexpr auto kStopWaitLimit = std::chrono::seconds(2);

}  // namespace

PrivilegedSignals::PrivilegedSignals(std::filesystem::path dataDirectory, std::filesystem::path privilegedDirectory,
                                     Scheduler& clock, WebLog& log)
    : dataDirectory_(std::move(dataDirectory)),
      privilegedDirectory_(std::move(privilegedDirectory)),
      stopMarker_(dataDirectory_ / ".omra-tun-stop"),
      clock_(clock),
      log_(log) {}

bool PrivilegedSignals::tunAdminAuthorizationFailed() const {
  std::error_code ec;
  return std::filesystem::exists(dataDirectory_ / ".omra-tun-cancel", ec) &&
         !std::filesystem::exists(dataDirectory_ / ".omra-tun-admin.ok", ec);
}

bool PrivilegedSignals::privilegedCoreRunning() const {
  const std::string prefix = "run-" + std::to_string(::getuid()) + "-";
  std::error_code ec;
  std::filesystem::directory_iterator entries(privilegedDirectory_, ec);
  if (ec) return false;  // missing or unreadable: nothing runs
  for (; entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
    const std::string name = entries->path().filename().string();
    if (name.rfind(prefix, 0) == 0 && entries->path().extension() == ".pid" &&
        isLiveOwnCorePidFile(entries->path(), ::getuid())) {
      return true;
    }
    if (ec) break;
  }
  return false;
}

namespace {

// The decimal process id between the last "-" and ".pid"; none otherwise.
std::optional<pid_t> pidInName(const std::string& name) {
  const size_t dash = name.rfind('-');
  const size_t dot = name.rfind(".pid");
  if (dash == std::string::npos || dot == std::string::npos || dot <= dash + 1 || dot - dash - 1 > 9) return std::nullopt;
  pid_t pid = 0;
  for (size_t i = dash + 1; i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

}  // namespace

bool isLiveOwnCorePidFile(const std::filesystem::path& file, uid_t uid) {
  // The folder is shared by every user: a file of someone else's, or a link,
  // says nothing about this user's cores.
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != uid) return false;
  const auto pid = pidInName(file.filename().string());
  if (!pid) return false;
  // The process must be running, be this user's and be a core.
  const std::filesystem::path process = "/proc/" + std::to_string(*pid);
  struct stat processInfo {};
  if (::stat(process.c_str(), &processInfo) != 0 || processInfo.st_uid != uid) return false;
  // The launcher starts the core under this name (argv[0]) whichever
  // executable it found; the kernel's name is the executable's.
  std::string name;
  std::ifstream(process / "comm") >> name;
  if (name == core::kCoreExecutableName) return true;
  std::string argv0;
  std::getline(std::ifstream(process / "cmdline"), argv0, '\0');
  return std::filesystem::path(argv0).filename() == core::kCoreExecutableName;
}

void PrivilegedSignals::signalPrivilegedMihomoStop() {
  if (!privilegedCoreRunning()) {
    removeSecureMarkerIfOwned(stopMarker_);
    return;
  }
  if (!createSecureMarker(stopMarker_)) {
    log_.log("native.tun.stopMarker.rejected");
    return;
  }
  const auto deadline = clock_.now() + kStopWaitLimit;
  while (privilegedCoreRunning() && clock_.now() < deadline) clock_.sleepFor(kStopPollInterval);
}

}  // namespace omra
