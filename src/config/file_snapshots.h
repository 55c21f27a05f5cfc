#pragma once
// Several files snapshotted together before a risky change and put back
// together when it fails. Runs on the caller's thread.
#include <filesystem>
#include <initializer_list>
#include <utility>
#include <vector>

#include "config/runtime_config.h"

namespace omra {

class FileSnapshots {
 public:
  static FileSnapshots take(std::initializer_list<std::filesystem::path> files) {
    FileSnapshots snapshots;
    for (const auto& file : files) snapshots.files_.emplace_back(file, fileSnapshot(file));
    return snapshots;
  }
  // Every file back as it was; failures are logged, never thrown.
  void restore(WebLog& log) const {
    for (const auto& [file, snapshot] : files_) restoreFileSnapshot(snapshot, file, log);
  }

 private:
  std::vector<std::pair<std::filesystem::path, FileSnapshot>> files_;
};

}  // namespace omra
