// The credential vault and the page's commands on it.

#include "base/error.h"
#include "base/files.h"
#include "base/utf8.h"
#include "state/file_guards.h"
#include "storage/protected_storage.h"
#include "storage/storage_files.h"

namespace omra {

// Each value is overwritten before the map frees its strings, and every copy of a map runs this
// destructor too, so no copy leaves credential text behind in freed memory.
CredentialMap::~CredentialMap() {
  for (auto& [account, value] : *this) wipeString(value);
}

bool ProtectedStorage::isSecureCredentialKey(std::string_view account) {
  return account == "token" || account == "auth_data";
}

// A missing or unreadable file, a vault that cannot be opened, or text that is not a JSON object
// all give an empty map; members whose value is not a string are dropped.
CredentialMap ProtectedStorage::readCredentialVaultUnlocked() {
  CredentialMap map;
  std::string sealed;
  if (readWholeFile(locations_.credentialVaultURL, sealed) != 0) return map;
  auto plaintext = openLocalVaultData(sealed, kCredentialVaultMagic);
  if (!plaintext) return map;
  // Parsed with exceptions turned off (the last argument is false), so malformed text gives a
  // non-object value instead of throwing.
  Json document = Json::parse(plaintext->view().begin(), plaintext->view().end(), nullptr, false);
  if (document.is_object()) {
    for (auto& [account, value] : document.items()) {
      if (value.is_string()) map.emplace(account, value.get<std::string>());
    }
  }
  // Wipe the parsed copies of the values before the document is released.
  for (auto& [account, value] : document.items()) {
    if (value.is_string()) wipeString(value.get_ref<std::string&>());
  }
  return map;
}

// The map is written as one JSON object, sealed under the local vault key with the OMRAV1 prefix
// and written atomically with mode 0600; every failure on the way returns false.
bool ProtectedStorage::writeCredentialVaultUnlocked(const CredentialMap& map) {
  SecretBytes text;
  {
    Json document = Json::object();
    for (const auto& [account, value] : map) document[account] = value;
    try {
      // If dump throws, text is set empty and the function returns false below. An empty map still
      // gives the text "{}", so it is written normally.
      text = SecretBytes(document.dump());  // keys sorted, compact
    } catch (const Json::exception&) {
      text = SecretBytes();
    }
    // The document's copies of the values are wiped whether or not dump succeeded, before the
    // block ends and frees them.
    for (auto& [account, value] : document.items()) wipeString(value.get_ref<std::string&>());
    if (text.empty()) return false;
  }
  auto sealed = sealLocalVaultData(text.view(), kCredentialVaultMagic);
  if (!sealed) return false;
  try {
    writeFileAtomically(locations_.credentialVaultURL, *sealed, 0600);
    protectFile(locations_.credentialVaultURL);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Reads the whole vault under the lock and copies out one value; the temporary map wipes its
// strings when it goes out of scope.
std::optional<SecretBytes> ProtectedStorage::credentialVaultData(const std::string& account) {
  std::lock_guard lock(credentialVaultLock_);
  CredentialMap map = readCredentialVaultUnlocked();
  auto it = map.find(account);
  if (it == map.end()) return std::nullopt;
  return SecretBytes(it->second.data(), it->second.size());
}

bool ProtectedStorage::storeCredentialVaultData(const std::string& account, std::string_view data) {
  // Checked before the lock is taken, so an oversized value (over 262144 bytes) or non-UTF-8 data
  // is refused without reading the vault.
  if (data.size() > kMaxCredentialBytes || !isValidUtf8(data)) return false;
  std::lock_guard lock(credentialVaultLock_);
  CredentialMap map = readCredentialVaultUnlocked();
  // operator[] creates an empty slot for a new account; an existing value is wiped before it is
  // replaced.
  auto& slot = map[account];
  wipeString(slot);
  slot.assign(data);
  return writeCredentialVaultUnlocked(map);
}

bool ProtectedStorage::removeCredentialVaultData(const std::string& account) {
  std::lock_guard lock(credentialVaultLock_);
  std::error_code ec;
  // symlink_status does not follow a link, so a link at the vault path counts as present; on
  // error, ec is set and the entry counts as absent.
  const bool vaultExists = std::filesystem::exists(std::filesystem::symlink_status(locations_.credentialVaultURL, ec));
  // While the vault key is unusable the stored credentials cannot be read;
  // deleting or rewriting the vault then would lose them for good.
  if (vaultExists && !localVaultWrappingKey()) return false;
  CredentialMap map = readCredentialVaultUnlocked();
  map.erase(account);
  // With no accounts left, the file is deleted rather than written; the result is true even if the
  // removal fails, because ec is not checked.
  if (map.empty()) {
    std::filesystem::remove(locations_.credentialVaultURL, ec);
    return true;
  }
  return writeCredentialVaultUnlocked(map);
}

// Cached in memory after the first successful call. controllerSecretLock_ stays held across the
// vault calls below, which take credentialVaultLock_ inside it.
std::string ProtectedStorage::controllerSecret() {
  static constexpr const char* kAccount = "controller-secret";
  static constexpr size_t kSecretBytes = 32;
  std::lock_guard lock(controllerSecretLock_);
  if (!controllerSecret_.empty()) return controllerSecret_;
  // A stored value is reused only if it has exactly 64 characters (two hex digits for each of 32
  // bytes); any other length gets a new secret.
  if (auto stored = credentialVaultData(kAccount); stored && stored->size() == 2 * kSecretBytes) {
    controllerSecret_ = std::string(stored->view());
    return controllerSecret_;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  const SecretBytes random = secureRandomBytes(kSecretBytes);
  std::string secret;
  // Each byte becomes two lowercase hex digits, high nibble first: 0xA7 gives "a7", so 32 random
  // bytes give 64 characters.
  for (unsigned char byte : random.view()) {
    secret += kDigits[byte >> 4];
    secret += kDigits[byte & 15];
  }
  // A storage failure is only logged; the new secret is still cached and used for the rest of this
  // process.
  if (!storeCredentialVaultData(kAccount, secret)) log_.log("native.controller.secret.store.error");
  controllerSecret_ = secret;
  return controllerSecret_;
}

// ---------------------------------------------------------------------------
// Page commands

namespace {

// Returns the first element of an array argument, or a shared null value for anything else; the
// null then fails the callers' is_string or is_object checks.
const Json& firstArgument(const Json& args) {
  static const Json kNone;
  return args.is_array() && !args.empty() ? args.front() : kNone;
}

}  // namespace

Json ProtectedStorage::secureGet(const Json& args) {
  const Json& account = firstArgument(args);
  // Only "token" and "auth_data" pass this check, so the page cannot reach the "controller-secret"
  // account.
  if (!account.is_string() || !isSecureCredentialKey(account.get_ref<const std::string&>())) {
    throw bridgeError(60, "secure credential key is not allowed");
  }
  auto value = credentialVaultData(account.get<std::string>());
  // An absent account and a stored value that is not UTF-8 both resolve to an empty string rather
  // than an error.
  if (!value || !isValidUtf8(value->view())) return "";
  return std::string(value->view());
}

Json ProtectedStorage::secureSet(const Json& args) {
  const Json& options = firstArgument(args);
  const Error invalid = bridgeError(61, "invalid secure credential");
  if (!options.is_object()) throw invalid;
  auto key = options.find("key");
  auto value = options.find("value");
  if (key == options.end() || !key->is_string() || value == options.end() || !value->is_string()) throw invalid;
  const auto& account = key->get_ref<const std::string&>();
  const auto& text = value->get_ref<const std::string&>();
  // The page's limit is 65536 bytes, a quarter of the 262144 bytes the vault itself accepts.
  if (!isSecureCredentialKey(account) || text.size() > kMaxSecureValueBytes) throw invalid;
  if (!storeCredentialVaultData(account, text)) throw bridgeError(62, "secure credential storage failed");
  return true;
}

Json ProtectedStorage::secureRemove(const Json& args) {
  const Json& account = firstArgument(args);
  if (!account.is_string() || !isSecureCredentialKey(account.get_ref<const std::string&>())) {
    throw bridgeError(63, "secure credential key is not allowed");
  }
  if (!removeCredentialVaultData(account.get<std::string>())) {
    throw bridgeError(64, "secure credential removal failed");
  }
  return true;
}

}  // namespace omra
