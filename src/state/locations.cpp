#include "state/locations.h"

namespace omra {

Locations Locations::derive(const std::filesystem::path& home, const std::filesystem::path& resources) {
  Locations l;
  const auto data = home / "Library" / "Application Support" / "omra";
  l.appSupportURL = data;
  l.resourcesURL = resources;
  l.legacyTmpYamlURL = data / "tmp.yaml";
  l.legacyConfigYamlURL = data / "config.yaml";
  l.tmpYamlURL = data / ".omra-runtime-tmp.yaml";
  l.configYamlURL = data / ".omra-runtime-config.yaml";
  l.protectedRawConfigURL = data / ".omra-subscribe.dat";
  l.protectedConfigURL = data / ".omra-config.dat";
  l.lastGoodProtectedConfigURL = data / ".omra-config.last-good.dat";
  l.settingsURL = data / "omra-local.json";
  l.systemProxySnapshotURL = data / ".omra-system-proxy.json";
  l.disconnectedMarkerURL = data / ".omra-disconnected";
  l.tunStopMarkerURL = data / ".omra-tun-stop";
  l.logMigrationMarkerURL = data / ".logsSanitizedV536";
  l.webStorageMigrationMarkerURL = data / ".webStorageSanitizedV536";
  l.credentialVaultURL = data / ".omra-credentials.dat";
  l.localVaultKeyURL = data / ".omra-vault-key.dat";
  l.configKeyBackupURL = data / ".omra-config-key.dat";
  l.configValidationStateURL = data / ".omra-config-validation.json";
  l.logURL = data / "native-webview.log";
  l.ruleUpdateStateURL = data / ".omra-rule-update.json";
  l.distURL = resources / "dist";
  l.libsURL = resources / "libs" / "linux";
  l.appBundleURL = resources.lexically_normal().parent_path().parent_path();
  l.launchAgentURL = home / "Library" / "LaunchAgents" / "com.omra.native.plist";
  l.autostartEntryURL = home / ".config" / "autostart" / "omra.desktop";
  return l;
}

}  // namespace omra
