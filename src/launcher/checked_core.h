#pragma once
// The core that may be handed network rights, opened once and checked through
// the descriptor that is later executed: nothing between the check and the
// start can put another program in its place. Linux only; the launcher's
// own thread.
#include <filesystem>
#include <string>

#include "launcher/owned_fd.h"

namespace omra::launcher {

// An O_PATH descriptor of a checked core, or why there is none.
class CheckedCore {
 public:
  CheckedCore() = default;

  // Walks `path` from the root one name at a time (following links by
  // reading them, never by name) and keeps the file it ends at when every
  // folder passed through, the file itself and every folder that holds a
  // link on the way belong to root and nobody else may write them, and the
  // file is a regular executable file. Otherwise `refusal()` says why.
  static CheckedCore open(const std::filesystem::path& path);

  bool ok() const { return fd_.get() >= 0; }
  int fd() const { return fd_.get(); }
  const std::string& refusal() const { return refusal_; }

 private:
  OwnedFd fd_;
  std::string refusal_;
};

}  // namespace omra::launcher
