#pragma once
// The clean-up of files that older releases left in the data directory, run at
// every start before the settings are read: plain credential files into the
// vault, plaintext configurations into protected storage, envelopes upgraded,
// leftovers removed, sensitive files tightened to 0600. Every step is
// idempotent and never fails the start.
//
// Runs on the calling (main) thread, during start-up only.
#include <filesystem>
#include <set>
#include <string>

#include "state/locations.h"

namespace omra {

class ProtectedStorage;
class WebLog;

class LegacyMigrations {
 public:
  LegacyMigrations(const Locations& locations, ProtectedStorage& storage, WebLog& log);

  // "token" and "auth_data" go into the vault (trimmed); the plain files are
  // removed, as are "authorization" and "xboard-local.json".
  void migrateLegacyCredentialFiles();
  // "tmp.yaml" and "config.yaml" become their protected files. A legacy file
  // whose protected copy could not be written is kept (mode 0600) for the
  // next start to try again.
  void migratePlaintextConfigsIfNeeded();
  // The protected configuration files are read once (upgrading older
  // envelopes) and tightened.
  void migrateProtectedConfigEnvelopesIfNeeded();
  // Backup folders, legacy plaintext copies and left-over check files. The
  // legacy configurations kept above are spared.
  void cleanupLegacyPlaintextArtifacts();
  // Mode 0600 on every sensitive file present.
  void protectLegacySensitiveFiles();

 private:
  const Locations& locations_;
  ProtectedStorage& storage_;
  WebLog& log_;
  std::set<std::string> keptLegacyConfigs_;  // file names not migrated in this run
};

}  // namespace omra
