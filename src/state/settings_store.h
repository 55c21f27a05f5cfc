#pragma once
// The settings file "omra-local.json": defaults, start-up repair, reads and
// single-key writes. No lock guards the file: every writer replaces it whole
// and atomically, and the last writer wins.
//
// readSettings() keeps its answer while a watch on the settings file and the
// launch-at-login entry sees no change to either (and the last selection is
// the same): a call then touches no file. Without the watch, reads keep the
// parsed file, keyed by its identity (device, inode, size, modification and
// change times): a replacement by any writer, ours or another program's,
// gives a new identity and is read again. A file changed within the last
// second is not kept (file times are as coarse as the kernel's clock tick, so
// a change in the same tick could keep them). Any thread.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/file_change_watch.h"
#include "base/json.h"

namespace omra {

class WebLog;

struct SettingsRepair {
  bool configNeedsRebuild = false;
  bool routingProfileChanged = false;
};

class SettingsStore {
 public:
  // Launch at login counts as on exactly when `autoLaunchEntryURL` exists.
  // `lastSelection` supplies the in-memory last group and name for the defaults.
  struct LastSelection {
    std::string group;
    std::string name;
    bool operator==(const LastSelection&) const = default;
  };
  SettingsStore(std::filesystem::path settingsURL, std::filesystem::path autoLaunchEntryURL, WebLog& log,
                std::function<LastSelection()> lastSelection);

  Json defaultSettings() const;
  SettingsRepair ensureLocalSettings();
  Json readSettings() const;
  std::string readModeSetting() const;
  bool readTunSetting() const;
  bool isAutoLaunchEnabled() const;

  // readSettings(), set one key, write the whole file. Throws Error on failure.
  void writeSetting(const std::string& key, Json value);
  // Stores "proxyEnabled"; a failed write is logged. True when it was stored.
  bool persistProxyEnabled(bool enabled);

  const std::filesystem::path& settingsURL() const { return settingsURL_; }

 private:
  struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    bool operator==(const FileStamp&) const = default;
  };
  LastSelection currentSelection() const;
  static Json defaultSettings(bool autoLaunch, const LastSelection& last);
  std::optional<FileStamp> stampOfSettingsFile() const;
  // The file's parsed content, from the cache when the file is unchanged.
  std::optional<Json> storedSettings() const;
  void forgetStoredSettings();

  struct Cache {
    explicit Cache(std::vector<std::filesystem::path> files) : watch(std::move(files)) {}
    std::mutex mutex;
    std::optional<FileStamp> stamp;
    std::optional<Json> stored;
    // readSettings()'s last answer, for the watch's generation and the selection it was made with.
    FileChangeWatch watch;
    std::optional<Json> settings;
    uint64_t settingsGeneration = 0;
    LastSelection settingsSelection;
  };

  std::filesystem::path settingsURL_;
  std::filesystem::path autoLaunchEntryURL_;
  // Shared by copies of the store (they read the same files).
  std::shared_ptr<Cache> cache_;
  WebLog& log_;
  std::function<LastSelection()> lastSelection_;
};

}  // namespace omra
