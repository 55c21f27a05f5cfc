/*
 * Moves data left by older releases into protected storage and tidies the data directory, with
 * each step swallowing its own errors so that start-up goes on. Plain credential files go into the
 * vault, plaintext YAML configurations become encrypted files, and existing protected files are
 * read once so that ProtectedStorage rewrites older envelopes. Stray copies and backup folders are
 * then deleted. keptLegacyConfigs_ links two steps: migratePlaintextConfigsIfNeeded records the
 * files it could not move, and cleanupLegacyPlaintextArtifacts spares those names, so the clean-up
 * must run after the migration.
 */
#include "storage/legacy_migrations.h"

#include <cerrno>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "base/text.h"
#include "base/utf8.h"
#include "logging/web_log.h"
#include "state/file_guards.h"
#include "storage/protected_storage.h"
#include "storage/storage_files.h"

namespace omra {

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxLegacyCredentialBytes = 65536;

// symlink_status does not follow links, so a dangling link still counts as existing; a status
// error counts as absent.
bool entryExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

void removeQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Only a regular file of its own name: a link is never followed (it could
// point anywhere), a FIFO would block the start.
bool isRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

// Best effort: a missing or non-regular entry is skipped, and errors from protectFile are dropped.
void protectQuietly(const fs::path& path) {
  if (!isRegularFile(path)) return;
  try {
    protectFile(path);
  } catch (const std::exception&) {
  }
}

bool isLegacyPlaintextName(std::string_view name) {
  return name == "tmp.yaml" || name == "config.yaml" || name == "omra-full.yaml" ||
         name == "tmp.yaml.before-fix-test.yaml" || name.ends_with(".before-fix-test.yaml") ||
         (name.starts_with(".omra-config-check-") && name.ends_with(".yaml"));
}

bool isBackupDirectoryName(std::string_view name) {
  return name.find("backup-") != std::string_view::npos || name.ends_with("-backup");
}

}  // namespace

LegacyMigrations::LegacyMigrations(const Locations& locations, ProtectedStorage& storage, WebLog& log)
    : locations_(locations), storage_(storage), log_(log) {}

void LegacyMigrations::migrateLegacyCredentialFiles() {
  for (const char* account : {"token", "auth_data"}) {
    const fs::path file = locations_.appSupportURL / account;
    std::string bytes;
    // One byte over the limit tells a file that is too large.
    if (isRegularFile(file) && readWholeFile(file, bytes, kMaxLegacyCredentialBytes + 1) == 0 && bytes.size() <= kMaxLegacyCredentialBytes &&
        isValidUtf8(bytes)) {
      std::string value = trimWhitespaceAndNewlines(bytes);
      if (!value.empty()) storage_.storeCredentialVaultData(account, value);
      // The trimmed copy is wiped here and the raw read just below, whether or not anything was
      // stored.
      wipeString(value);
    }
    wipeString(bytes);
    // Deleted whatever happened: a credential is never left in plain text.
    // Signing in again gets it back.
    removeQuietly(file);
  }
  removeQuietly(locations_.appSupportURL / "authorization");
  removeQuietly(locations_.appSupportURL / "xboard-local.json");
}

void LegacyMigrations::migratePlaintextConfigsIfNeeded() {
  // Each legacy plaintext path is paired with its protected target: the legacy tmp.yaml with the
  // protected raw configuration, and the legacy config.yaml with the protected configuration.
  const std::pair<fs::path, fs::path> pairs[] = {
      {locations_.legacyTmpYamlURL, locations_.protectedRawConfigURL},
      {locations_.legacyConfigYamlURL, locations_.protectedConfigURL},
  };
  for (const auto& [legacy, target] : pairs) {
    if (!isRegularFile(legacy)) continue;  // a link or a folder is left to the clean-up
    std::string bytes;
    // An unreadable legacy file is kept and recorded, as a failed write is below, so the clean-up
    // step does not delete it.
    if (readWholeFile(legacy, bytes) != 0) {
      keptLegacyConfigs_.insert(legacy.filename().string());
      protectQuietly(legacy);
      continue;
    }
    try {
      storage_.writeProtectedData(bytes, target);
    } catch (const std::exception&) {
      // It may be the only copy of the user's configuration: keep it, closed
      // to others, for the next start to try again.
      keptLegacyConfigs_.insert(legacy.filename().string());
      protectQuietly(legacy);
      log_.log("native.config.migration.kept: " + legacy.filename().string());
      continue;
    }
    // The plaintext is removed only after the encrypted copy has been written.
    removeQuietly(legacy);
  }
}

void LegacyMigrations::migrateProtectedConfigEnvelopesIfNeeded() {
  for (const fs::path& file :
       {locations_.protectedRawConfigURL, locations_.protectedConfigURL, locations_.lastGoodProtectedConfigURL}) {
    if (!entryExists(file)) continue;
    try {
      (void)storage_.readProtectedData(file);
      protectFile(file);
    } catch (const std::exception&) {
      log_.log("native.config.encryption.migration.error: " + file.filename().string());
    }
  }
}

void LegacyMigrations::cleanupLegacyPlaintextArtifacts() {
  std::error_code ec;
  fs::directory_iterator entries(locations_.appSupportURL, ec);
  if (ec) return;
  std::vector<fs::directory_entry> all;
  // All entries are collected before anything is removed, so deleting does not disturb the open
  // directory iteration; an iteration error ends the listing with what was gathered so far.
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    if (ec) break;
    all.push_back(*entries);
  }
  for (const auto& entry : all) {
    const std::string name = entry.path().filename().string();
    std::error_code typeError;
    // is_directory follows links, so the symlink test keeps a link to a folder away from
    // remove_all; such a link is then handled like a file, by its name.
    const bool directory = entry.is_directory(typeError) && !entry.is_symlink(typeError);
    if (directory) {
      if (isBackupDirectoryName(name)) fs::remove_all(entry.path(), ec);
    } else if (isLegacyPlaintextName(name) && !keptLegacyConfigs_.contains(name)) {
      removeQuietly(entry.path());
    }
  }
}

void LegacyMigrations::protectLegacySensitiveFiles() {
  const fs::path files[] = {locations_.settingsURL,
                            locations_.logURL,
                            locations_.configYamlURL,
                            locations_.tmpYamlURL,
                            locations_.protectedRawConfigURL,
                            locations_.protectedConfigURL,
                            locations_.lastGoodProtectedConfigURL,
                            locations_.systemProxySnapshotURL,
                            locations_.credentialVaultURL,
                            locations_.localVaultKeyURL,
                            locations_.configKeyBackupURL,
                            locations_.configValidationStateURL};
  for (const auto& file : files) {
    protectQuietly(file);
  }
}

}  // namespace omra
