#pragma once
// The configuration lives in three places: the protected configuration (the
// record), its last-good copy, and the plaintext runtime file the core starts
// with. This keeps them consistent: the runtime file is rebuilt before every
// core start from the best source, with rollback to the last good copy, and
// files are snapshotted and restored around risky changes.
//
// Runs on the caller's thread, takes no lock; every write replaces its file
// atomically. Core starts are serialized by the core lifecycle.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "state/locations.h"

namespace omra {

class ConfigValidator;
class ProtectedStorage;
class WebLog;

struct FileSnapshot {
  bool existed = false;
  std::optional<std::string> data;  // absent when missing or unreadable
};

FileSnapshot fileSnapshot(const std::filesystem::path& url);
// Puts the file back as it was; failures are logged, never thrown.
void restoreFileSnapshot(const FileSnapshot& snapshot, const std::filesystem::path& url, WebLog& log);

class RuntimeConfigFiles {
 public:
  RuntimeConfigFiles(const Locations& locations, ProtectedStorage& storage, ConfigValidator& validator,
                     WebLog& log);

  // Atomically replaces the runtime file (mode 0600). Throws Error.
  void writeRuntimeConfig(std::string_view text) { writeRuntimeConfigData(text); }
  void writeRuntimeConfigData(std::string_view data);

  // Copies the protected configuration, still encrypted, over the last-good copy.
  void saveLastGoodConfig();
  // Rebuilds the runtime file from the protected configuration, the last-good
  // copy, the runtime file itself or the legacy "config.yaml", in that order.
  bool prepareRuntimeConfigFile();
  bool hasRunnableConfig() const;
  // Removes the plaintext scratch copy and tightens the runtime file; never fails.
  void removeRuntimeScratchConfig();

 private:
  const Locations& locations_;
  ProtectedStorage& storage_;
  ConfigValidator& validator_;
  WebLog& log_;
};

}  // namespace omra
