/*
 * Keeps configuration files encrypted with AES-GCM under a configuration key, which is stored
 * sealed under a raw local vault key file, and converts older forms of a configuration when they
 * are read. readProtectedData tells the form by its header: OMRA2 is opened with
 * configEncryptionKey, OMRA1 is unscrambled with the legacy transform and rewritten, and plausible
 * plain text is rewritten as OMRA2. configEncryptionKey reaches the local vault key through
 * readConfigKeyBackup and openLocalVaultData, so localVaultKeyLock_ is taken while
 * keyMaterialLock_ is held. sealLocalVaultData and openLocalVaultData define the prefix, newline
 * and Base64 format shared by the key backup and the credential vault.
 */
#include "storage/protected_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "base/utf8.h"
#include "state/file_guards.h"
#include "storage/legacy_config.h"
#include "storage/storage_files.h"

namespace omra {

namespace {

Error keyUnavailable() { return bridgeError(72, "secure configuration key is unavailable"); }

// The Base64 body of an envelope after its header line, decoded; none when
// it is not strict Base64.
std::optional<std::string> decodeEnvelopeBody(std::string_view afterHeader) {
  // Whitespace and newlines around the Base64 text are ignored before it is decoded.
  return base64Decode(trimWhitespaceAndNewlines(afterHeader));
}

}  // namespace

ProtectedStorage::ProtectedStorage(const Locations& locations, WebLog& log, std::string loginName)
    : locations_(locations), log_(log), loginName_(std::move(loginName)) {}

// ---------------------------------------------------------------------------
// Configuration files

std::string ProtectedStorage::readProtectedData(const std::filesystem::path& url) {
  std::string bytes;
  if (const int err = readWholeFile(url, bytes); err != 0) {
    throw errnoError(err, "cannot read " + url.filename().string());
  }
  // Bytes that are not UTF-8 cannot match either text header, so they are returned unchanged and
  // never rewritten.
  if (!isValidUtf8(bytes)) return bytes;
  const std::string_view text = bytes;

  if (text.starts_with(kConfigEnvelopeHeader)) {
    // If the body after an OMRA2 header is not Base64, reading falls through to the plain-file
    // path below.
    if (auto box = decodeEnvelopeBody(text.substr(kConfigEnvelopeHeader.size()))) {
      // A box shorter than the sealing overhead is reported as malformed (code 1) without trying
      // the key; a box that fails to open is code 2.
      if (box->size() < kSealedBoxOverhead) {
        throw Error("ProtectedStorage", 1, "the protected configuration " + url.filename().string() + " is malformed");
      }
      const SymmetricKey key = configEncryptionKey();
      auto plaintext = openAESGCM(key, *box);
      if (!plaintext) {
        throw Error("ProtectedStorage", 2,
                    "the protected configuration " + url.filename().string() + " cannot be opened");
      }
      return std::string(plaintext->view());
    }
  } else if (text.starts_with(kLegacyEnvelopeHeader)) {
    if (auto payload = decodeEnvelopeBody(text.substr(kLegacyEnvelopeHeader.size()))) {
      // The first seed is tried first. Text that passes isPlausibleConfigData is taken as the
      // right decoding, rewritten as OMRA2 and returned; if neither seed gives plausible text, the
      // first decoding is returned and the file is left as it is.
      std::string first = legacyTransformConfigData(*payload, kLegacySeedFirst, loginName_);
      auto adopt = [&](std::string plaintext) {
        try {
          writeProtectedData(plaintext, url);
        } catch (const std::exception&) {
          // The next read tries again.
        }
        log_.log("native.config.encryption.migrated: " + url.filename().string());
        return plaintext;
      };
      if (isPlausibleConfigData(first)) return adopt(std::move(first));
      std::string second = legacyTransformConfigData(*payload, kLegacySeedSecond, loginName_);
      if (isPlausibleConfigData(second)) return adopt(std::move(second));
      return first;
    }
  }

  // A plain file.
  if (isPlausibleConfigData(bytes)) {
    try {
      writeProtectedData(bytes, url);
    } catch (const std::exception&) {
      // Returned all the same; the next read tries again.
    }
  }
  return bytes;
}

void ProtectedStorage::writeProtectedData(std::string_view data, const std::filesystem::path& url) {
  // Fetching the key may create it, so the first write also creates the key backup file.
  const SymmetricKey key = configEncryptionKey();
  std::string box;
  try {
    box = sealAESGCM(key, data);
  } catch (const Error&) {
    throw bridgeError(71, "secure configuration encryption failed");
  }
  std::string envelope(kConfigEnvelopeHeader);
  envelope += base64Encode(box);
  // Written as the header followed by the Base64 of the box; readProtectedData later trims and
  // decodes everything after the header.
  writeFileAtomically(url, envelope, 0600);
  protectFile(url);
}

// ---------------------------------------------------------------------------
// Keys

SymmetricKey ProtectedStorage::configEncryptionKey() {
  std::lock_guard lock(keyMaterialLock_);
  // An existing backup that opens is always used. When none can be read or opened, a fresh key is
  // generated and sealed into the backup path, and if it cannot be stored, code 72 is thrown
  // before anything is encrypted with it.
  if (auto existing = readConfigKeyBackup()) return *existing;
  SymmetricKey fresh = [] {
    try {
      return SymmetricKey::generate();
    } catch (const Error&) {
      throw keyUnavailable();
    }
  }();
  if (!writeConfigKeyBackup(fresh.bytes())) throw keyUnavailable();
  return fresh;
}

std::optional<SymmetricKey> ProtectedStorage::readConfigKeyBackup() {
  std::string sealed;
  if (readWholeFile(locations_.configKeyBackupURL, sealed) != 0) return std::nullopt;
  auto opened = openLocalVaultData(sealed, kConfigKeyMagic);
  if (!opened) return std::nullopt;
  return SymmetricKey::fromBytes(opened->view());
}

bool ProtectedStorage::writeConfigKeyBackup(std::string_view keyBytes) {
  // Only keys of exactly kSymmetricKeySize bytes are sealed; any other length returns false before
  // the file is touched.
  if (keyBytes.size() != kSymmetricKeySize) return false;
  auto sealed = sealLocalVaultData(keyBytes, kConfigKeyMagic);
  if (!sealed) return false;
  try {
    writeFileAtomically(locations_.configKeyBackupURL, *sealed, 0600);
    protectFile(locations_.configKeyBackupURL);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

std::optional<SymmetricKey> ProtectedStorage::localVaultWrappingKey() {
  std::lock_guard lock(localVaultKeyLock_);
  const auto& url = locations_.localVaultKeyURL;
  SecretBytes stored;
  // Read one byte more than a key so that a longer file is told apart.
  if (readWholeFile(url, stored.buffer(), kSymmetricKeySize + 1) == 0 && stored.size() == kSymmetricKeySize) {
    return SymmetricKey::fromBytes(stored.view());
  }
  struct stat info {};
  // lstat does not follow a link, and only a clean ENOENT allows a new key; a present file of the
  // wrong size, a link or a stat failure yields none.
  if (::lstat(url.c_str(), &info) == 0 || errno != ENOENT) {
    return std::nullopt;  // an existing (or unknowable) key file is never overwritten
  }
  try {
    SymmetricKey fresh = SymmetricKey::generate();
    writeFileAtomically(url, fresh.bytes(), 0600);
    protectFile(url);
    return fresh;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> ProtectedStorage::sealLocalVaultData(std::string_view data, std::string_view prefix) {
  auto key = localVaultWrappingKey();
  if (!key) return std::nullopt;
  try {
    std::string out(prefix);
    out += '\n';
    out += base64Encode(sealAESGCM(*key, data));
    return out;
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::optional<SecretBytes> ProtectedStorage::openLocalVaultData(std::string_view data, std::string_view prefix) {
  if (!isValidUtf8(data)) return std::nullopt;
  // Example: with prefix OMRAK1, the data must begin "OMRAK1\n"; a bare prefix, or a prefix
  // followed by any other byte, is rejected.
  if (!data.starts_with(prefix) || data.size() <= prefix.size() || data[prefix.size()] != '\n') return std::nullopt;
  auto box = decodeEnvelopeBody(data.substr(prefix.size() + 1));
  if (!box || box->size() < kSealedBoxOverhead) return std::nullopt;
  auto key = localVaultWrappingKey();
  if (!key) return std::nullopt;
  return openAESGCM(*key, *box);
}

}  // namespace omra
