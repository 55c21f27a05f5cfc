#pragma once
// Protected storage: configuration files encrypted at rest ("OMRA2"
// envelopes, with "OMRA1" and plain YAML read and upgraded), the key
// hierarchy (a raw local vault key, and the configuration key sealed under it
// in "OMRAK1"), and the credential vault ("OMRAV1"), a small encrypted map of
// account names to strings.
//
// Thread safety: any thread. keyMaterialLock is held for the whole
// configuration-key lookup, localVaultKeyLock for the local vault key,
// credentialVaultLock for every read-modify-write of the vault; the first two
// are each taken before the third, and never keyMaterialLock together with
// credentialVaultLock.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "base/json.h"
#include "logging/web_log.h"
#include "state/locations.h"

namespace omra {

// Account name to value; the values are wiped when the map is destroyed.
class CredentialMap : public std::map<std::string, std::string> {
 public:
  using std::map<std::string, std::string>::map;
  CredentialMap() = default;
  CredentialMap(const CredentialMap&) = default;
  CredentialMap(CredentialMap&&) = default;
  CredentialMap& operator=(const CredentialMap&) = default;
  CredentialMap& operator=(CredentialMap&&) = default;
  ~CredentialMap();
};

class ProtectedStorage {
 public:
  static constexpr std::string_view kConfigEnvelopeHeader = "OMRA2\n";
  static constexpr std::string_view kLegacyEnvelopeHeader = "OMRA1\n";
  static constexpr std::string_view kConfigKeyMagic = "OMRAK1";
  static constexpr std::string_view kCredentialVaultMagic = "OMRAV1";
  // The largest value the page may store, and the largest the vault takes.
  static constexpr size_t kMaxSecureValueBytes = 65536;
  static constexpr size_t kMaxCredentialBytes = 262144;

  ProtectedStorage(const Locations& locations, WebLog& log, std::string loginName);
  ProtectedStorage(const ProtectedStorage&) = delete;
  ProtectedStorage& operator=(const ProtectedStorage&) = delete;

  // --- Protected configuration files ---
  // The plaintext of the file, whatever form it is in; legacy and plain
  // configurations are rewritten as "OMRA2" envelopes on the way. Throws
  // Error when the file cannot be read or an "OMRA2" envelope cannot be opened.
  std::string readProtectedData(const std::filesystem::path& url);
  // Writes the bytes as an "OMRA2" envelope (atomically, mode 0600). Throws Error.
  void writeProtectedData(std::string_view data, const std::filesystem::path& url);
  void writeProtectedString(std::string_view text, const std::filesystem::path& url) { writeProtectedData(text, url); }

  // --- Keys ---
  // The configuration key, created on first need. Throws code 72 when a new
  // key cannot be stored.
  SymmetricKey configEncryptionKey();
  std::optional<SymmetricKey> readConfigKeyBackup();
  bool writeConfigKeyBackup(std::string_view keyBytes);
  // The local vault key, created on first need; none when the key file is
  // present but unusable (it is never overwritten) or a new one cannot be stored.
  std::optional<SymmetricKey> localVaultWrappingKey();
  // prefix + "\n" + Base64 of the box sealed under the local vault key.
  std::optional<std::string> sealLocalVaultData(std::string_view data, std::string_view prefix);
  std::optional<SecretBytes> openLocalVaultData(std::string_view data, std::string_view prefix);

  // --- Credential vault ---
  // Whole-file read and write; the caller holds credentialVaultLock.
  CredentialMap readCredentialVaultUnlocked();
  bool writeCredentialVaultUnlocked(const CredentialMap& map);
  std::optional<SecretBytes> credentialVaultData(const std::string& account);
  bool storeCredentialVaultData(const std::string& account, std::string_view data);
  bool removeCredentialVaultData(const std::string& account);

  // The secret that the core's controller demands of every request: random,
  // one per installation, kept in the vault (never shown to the page). Made on
  // first need; when it cannot be stored it still holds for this process.
  std::string controllerSecret();

  // --- Page commands ---
  // Each returns the value to resolve with and throws Error to reject.
  Json secureGet(const Json& args);
  Json secureSet(const Json& args);
  Json secureRemove(const Json& args);
  // The only accounts the page may read, write or remove: "token", "auth_data".
  static bool isSecureCredentialKey(std::string_view account);

 private:
  Locations locations_;
  WebLog& log_;
  std::string loginName_;
  std::mutex keyMaterialLock_;
  std::mutex credentialVaultLock_;
  std::mutex localVaultKeyLock_;
  std::mutex controllerSecretLock_;  // taken before credentialVaultLock_
  std::string controllerSecret_;
};

}  // namespace omra
