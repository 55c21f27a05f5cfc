#pragma once
// The settings file "omra-local.json": defaults, start-up repair, reads and
// single-key writes. No lock guards the file: every writer replaces it whole
// and atomically, and the last writer wins.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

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
  std::filesystem::path settingsURL_;
  std::filesystem::path autoLaunchEntryURL_;
  WebLog& log_;
  std::function<LastSelection()> lastSelection_;
};

}  // namespace omra
