#pragma once
// Where every file of the system lives. Derived once from the user's base
// directories and the resources directory, and never changed. The data
// folder is the core's home too; the settings a user may edit or back up
// live in the configuration folder, the log in the state folder.
#include <filesystem>

#include "state/base_directories.h"

namespace omra {

struct Locations {
  std::filesystem::path appSupportURL;  // the data folder: data home + "omra"
  std::filesystem::path configDirURL;   // config home + "omra": the settings file
  std::filesystem::path stateDirURL;    // state home + "omra": the log and its marker
  // Where earlier releases kept everything: home + "Library/Application Support/omra".
  std::filesystem::path oldDataFolderURL;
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
  std::filesystem::path logURL;             // state folder + "native-webview.log"
  std::filesystem::path ruleUpdateStateURL; // ".omra-rule-update.json"
  std::filesystem::path distURL;            // resources + "dist"
  std::filesystem::path libsURL;            // resources + "libs/linux"
  std::filesystem::path appBundleURL;       // resources without its last two components
  std::filesystem::path autostartEntryURL;  // config home + "autostart/omra.desktop"

  static Locations derive(const BaseDirectories& directories, const std::filesystem::path& resources);
  // The base directories' defaults under `home`.
  static Locations derive(const std::filesystem::path& home, const std::filesystem::path& resources);
};

}  // namespace omra
