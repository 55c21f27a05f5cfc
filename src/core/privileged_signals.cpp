#include "core/privileged_signals.h"

#include <unistd.h>

#include <chrono>
#include <string>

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
    if (!name.empty() && name[0] != '.' && name.rfind(prefix, 0) == 0 && entries->path().extension() == ".pid")
      return true;
    if (ec) break;
  }
  return false;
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
