/*
 * Keeps the plaintext runtime file that the core starts with in step with the encrypted protected
 * configuration and its last-good copy. prepareRuntimeConfigFile tries four sources in turn. The
 * first one the validator accepts becomes the runtime file, and each branch brings the other
 * copies along as it needs. Every write goes through writeFileAtomically with mode 0600, then
 * protectFile. fileSnapshot and restoreFileSnapshot let a caller capture a file before a change
 * and put it back afterwards.
 */
#include "config/runtime_config.h"

#include "base/error.h"
#include "base/files.h"
#include "base/utf8.h"
#include "config/config_check.h"
#include "logging/web_log.h"
#include "state/file_guards.h"
#include "storage/protected_storage.h"

namespace omra {

namespace {

bool fileExists(const std::filesystem::path& url) {
  std::error_code ec;
  return std::filesystem::exists(url, ec);
}

}  // namespace

// A missing file gives existed false and no data. A file that exists but cannot be read gives
// existed true and no data, which restoreFileSnapshot then declines to overwrite.
FileSnapshot fileSnapshot(const std::filesystem::path& url) {
  FileSnapshot snapshot;
  snapshot.existed = fileExists(url);
  if (snapshot.existed) snapshot.data = readFileBytes(url);
  return snapshot;
}

// There are three cases. Captured bytes are written back. An existing but unreadable file is left
// alone and only logged, since there is nothing to restore. A file that did not exist is removed
// if it has appeared since. The exception thrown for a failed removal is caught just below, like
// any other.
void restoreFileSnapshot(const FileSnapshot& snapshot, const std::filesystem::path& url, WebLog& log) {
  const std::string name = url.filename().string();
  try {
    if (snapshot.existed && snapshot.data) {
      writeFileAtomically(url, *snapshot.data, 0600);
      protectFile(url);
    } else if (snapshot.existed) {
      log.log("native.file.rollback.unreadable: " + name);
    } else if (fileExists(url)) {
      std::error_code ec;
      std::filesystem::remove(url, ec);
      if (ec) throw Error("POSIX", ec.value(), ec.message());
    }
  } catch (const std::exception& e) {
    log.log("native.file.rollback.error: " + name + " " + e.what());
  }
}

RuntimeConfigFiles::RuntimeConfigFiles(const Locations& locations, ProtectedStorage& storage,
                                       ConfigValidator& validator, WebLog& log)
    : locations_(locations), storage_(storage), validator_(validator), log_(log) {}

void RuntimeConfigFiles::writeRuntimeConfigData(std::string_view data) {
  writeFileAtomically(locations_.configYamlURL, data, 0600);
  protectFile(locations_.configYamlURL);
}

// Copies the still-encrypted bytes without decrypting them. An unreadable protected file leaves
// the last-good copy as it was. A write failure is only logged, so the caller's step still
// succeeds.
void RuntimeConfigFiles::saveLastGoodConfig() {
  auto bytes = readFileBytes(locations_.protectedConfigURL);
  if (!bytes) return;
  try {
    writeFileAtomically(locations_.lastGoodProtectedConfigURL, *bytes, 0600);
    protectFile(locations_.lastGoodProtectedConfigURL);
  } catch (const std::exception& e) {
    log_.log(std::string("native.config.lastGood.save.error: ") + e.what());
  }
}

// Validation comes before any write, so a refused protected configuration leaves the runtime file
// untouched and control falls through to the last-good copy.
bool RuntimeConfigFiles::prepareRuntimeConfigFile() {
  if (fileExists(locations_.protectedConfigURL)) {
    try {
      const std::string data = storage_.readProtectedData(locations_.protectedConfigURL);
      validator_.validateMihomoConfigData(data, true);
      writeRuntimeConfigData(data);
      saveLastGoodConfig();
      return true;
    } catch (const std::exception& e) {
      log_.log(std::string("native.config.preflight.error: ") + e.what());
    }
  }
  // The last-good copy is also written back over the protected configuration, so the record
  // matches what the core will run. saveLastGoodConfig is skipped because this copy is the source.
  if (fileExists(locations_.lastGoodProtectedConfigURL)) {
    try {
      const std::string data = storage_.readProtectedData(locations_.lastGoodProtectedConfigURL);
      validator_.validateMihomoConfigData(data, true);
      storage_.writeProtectedData(data, locations_.protectedConfigURL);
      writeRuntimeConfigData(data);
      log_.log("native.config.preflight.rollback: last-good restored");
      return true;
    } catch (const std::exception& e) {
      log_.log(std::string("native.config.lastGood.error: ") + e.what());
    }
  }
  // Both plaintext fallbacks share one try block. If the runtime file exists but fails, the method
  // logs once and returns false without trying the legacy file.
  try {
    if (fileExists(locations_.configYamlURL)) {
      auto data = readFileBytes(locations_.configYamlURL);
      if (!data) throw bridgeError(0, "cannot read " + locations_.configYamlURL.filename().string());
      validator_.validateMihomoConfigData(*data, false);
      storage_.writeProtectedData(*data, locations_.protectedConfigURL);
      writeRuntimeConfigData(*data);
      saveLastGoodConfig();
      return true;
    }
    // The legacy file must be valid UTF-8. It is deleted only after it has been stored in
    // protected form and written as the runtime file, and a failed deletion is ignored.
    if (fileExists(locations_.legacyConfigYamlURL)) {
      auto data = readFileBytes(locations_.legacyConfigYamlURL);
      if (!data) throw bridgeError(0, "cannot read " + locations_.legacyConfigYamlURL.filename().string());
      if (!isValidUtf8(*data)) throw bridgeError(40, "subscription is not valid UTF-8 YAML");
      validator_.validateMihomoConfig(*data);
      storage_.writeProtectedString(*data, locations_.protectedConfigURL);
      writeRuntimeConfig(*data);
      saveLastGoodConfig();
      std::error_code ec;
      std::filesystem::remove(locations_.legacyConfigYamlURL, ec);
      return true;
    }
  } catch (const std::exception& e) {
    log_.log(std::string("native.config.runtime.error: ") + e.what());
  }
  return false;
}

// Checks presence only, not whether any source would pass validation.
bool RuntimeConfigFiles::hasRunnableConfig() const {
  return fileExists(locations_.protectedConfigURL) || fileExists(locations_.lastGoodProtectedConfigURL) ||
         fileExists(locations_.configYamlURL) || fileExists(locations_.legacyConfigYamlURL);
}

// Removal errors land in ec, and protectFile errors are swallowed, so this never throws.
void RuntimeConfigFiles::removeRuntimeScratchConfig() {
  std::error_code ec;
  if (fileExists(locations_.tmpYamlURL)) std::filesystem::remove(locations_.tmpYamlURL, ec);
  if (fileExists(locations_.configYamlURL)) {
    try {
      protectFile(locations_.configYamlURL);
    } catch (const std::exception&) {
    }
  }
}

}  // namespace omra
