#pragma once
// Where every file of the system lives. Derived once from the home and
// resources directories and never changed.
#include <filesystem>

namespace omra {

struct Locations {
  std::filesystem::path appSupportURL;  // home + "Library/Application Support/omra"
  std::filesystem::path resourcesURL;
  std::filesystem::path legacyTmpYamlURL;
  std::filesystem::path legacyConfigYamlURL;
  std::filesystem::path tmpYamlURL;
  std::filesystem::path configYamlURL;
  std::filesystem::path protectedRawConfigURL;
  std::filesystem::path protectedConfigURL;
  std::filesystem::path lastGoodProtectedConfigURL;
  std::filesystem::path settingsURL;
  std::filesystem::path systemProxySnapshotURL;
  std::filesystem::path disconnectedMarkerURL;
  std::filesystem::path tunStopMarkerURL;
  std::filesystem::path logMigrationMarkerURL;
  std::filesystem::path webStorageMigrationMarkerURL;
  std::filesystem::path credentialVaultURL;
  std::filesystem::path localVaultKeyURL;
  std::filesystem::path configKeyBackupURL;
  std::filesystem::path configValidationStateURL;
  std::filesystem::path logURL;             // "native-webview.log"
  std::filesystem::path ruleUpdateStateURL; // ".omra-rule-update.json"
  std::filesystem::path distURL;            // resources + "dist"
  std::filesystem::path libsURL;            // resources + "libs/linux"
  std::filesystem::path appBundleURL;       // resources without its last two components
  std::filesystem::path launchAgentURL;     // home + "Library/LaunchAgents/com.omra.native.plist"
  std::filesystem::path autostartEntryURL;  // home + ".config/autostart/omra.desktop"

  static Locations derive(const std::filesystem::path& home, const std::filesystem::path& resources);
};

}  // namespace omra
