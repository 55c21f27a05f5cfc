#pragma once
// The files through which the program and the privileged side of the core
// talk in TUN mode: the authorisation markers the launcher leaves, the pid
// files of running privileged cores, and the stop request.
#include <sys/types.h>

#include <filesystem>

namespace omra {

// A pid file "run-UID-PID.pid" that stands for a running core of `uid`: a
// regular file owned by `uid`, naming a live process of `uid` whose name is
// the core's. Anyone may write into the privileged folder, so nothing less
// counts.
bool isLiveOwnCorePidFile(const std::filesystem::path& file, uid_t uid);

class Scheduler;
class WebLog;

class PrivilegedSignals {
 public:
  PrivilegedSignals(std::filesystem::path dataDirectory, std::filesystem::path privilegedDirectory,
                    Scheduler& clock, WebLog& log);

  // True when the last administrator authorisation was refused.
  bool tunAdminAuthorizationFailed() const;

  // Asks running privileged cores of this user to stop and waits (about 2 s at
  // most) until no pid file stands for one (isLiveOwnCorePidFile). Blocks the
  // caller.
  void signalPrivilegedMihomoStop();

  const std::filesystem::path& stopMarker() const { return stopMarker_; }

 private:
  bool privilegedCoreRunning() const;

  std::filesystem::path dataDirectory_;
  std::filesystem::path privilegedDirectory_;
  std::filesystem::path stopMarker_;
  Scheduler& clock_;
  WebLog& log_;
};

}  // namespace omra
