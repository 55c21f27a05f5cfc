/*
 * Derives every path from the base directories and the resources directory. Data files go under
 * the data home's omra folder and settings under the configuration home. The log and its migration
 * marker go under the state home.
 */
#include "state/locations.h"

namespace omra {

Locations Locations::derive(const std::filesystem::path& home, const std::filesystem::path& resources) {
  // Uses the defaults under home and ignores the XDG variables.
  return derive(BaseDirectories::underHome(home), resources);
}

Locations Locations::derive(const BaseDirectories& directories, const std::filesystem::path& resources) {
  Locations l;
  const auto data = directories.dataHome / "omra";
  const auto config = directories.configHome / "omra";
  const auto state = directories.stateHome / "omra";
  l.appSupportURL = data;
  l.configDirURL = config;
  l.stateDirURL = state;
  // This path lies under home itself, not under any XDG directory.
  l.oldDataFolderURL = directories.home / "Library" / "Application Support" / "omra";
  l.resourcesURL = resources;
  l.legacyTmpYamlURL = data / "tmp.yaml";
  l.legacyConfigYamlURL = data / "config.yaml";
  l.tmpYamlURL = data / ".omra-runtime-tmp.yaml";
  l.configYamlURL = data / ".omra-runtime-config.yaml";
  l.protectedRawConfigURL = data / ".omra-subscribe.dat";
  l.protectedConfigURL = data / ".omra-config.dat";
  l.lastGoodProtectedConfigURL = data / ".omra-config.last-good.dat";
  l.settingsURL = config / "omra-local.json";
  l.systemProxySnapshotURL = data / ".omra-system-proxy.json";
  l.disconnectedMarkerURL = data / ".omra-disconnected";
  l.tunStopMarkerURL = data / ".omra-tun-stop";
  l.logMigrationMarkerURL = state / ".logsSanitizedV536";
  l.webStorageMigrationMarkerURL = data / ".webStorageSanitizedV536";
  l.credentialVaultURL = data / ".omra-credentials.dat";
  l.localVaultKeyURL = data / ".omra-vault-key.dat";
  l.configKeyBackupURL = data / ".omra-config-key.dat";
  l.configValidationStateURL = data / ".omra-config-validation.json";
  l.logURL = state / "native-webview.log";
  l.ruleUpdateStateURL = data / ".omra-rule-update.json";
  l.distURL = resources / "dist";
  l.libsURL = resources / "libs" / "linux";
  // Dot segments are resolved before two components are dropped, so /opt/omra/x/../share/resources
  // gives /opt/omra.
  l.appBundleURL = resources.lexically_normal().parent_path().parent_path();
  // The autostart entry sits directly under the configuration home, outside the omra folder.
  l.autostartEntryURL = directories.configHome / "autostart" / "omra.desktop";
  return l;
}

}  // namespace omra
