#pragma once
// The files through which the program and the privileged side of the core
// talk in TUN mode: the authorisation markers the launcher leaves, the pid
// files of running privileged cores, and the stop request.
#include <filesystem>

namespace omra {

class Scheduler;
class WebLog;

class PrivilegedSignals {
 public:
  PrivilegedSignals(std::filesystem::path dataDirectory, std::filesystem::path privilegedDirectory,
                    Scheduler& clock, WebLog& log);

  // True when the last administrator authorisation was refused.
  bool tunAdminAuthorizationFailed() const;

  // Asks running privileged cores of this user to stop and waits (about 2 s at
  // most) until their pid files are gone. Blocks the caller.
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
