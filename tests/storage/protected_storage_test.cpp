/*
 * Exercises ProtectedStorage, which keeps configuration files as "OMRA2" envelopes, a credential
 * vault as an "OMRAV1" envelope and two key files below the application data folder. A read turns
 * plaintext and older "OMRA1" scrambled envelopes into fresh OMRA2 envelopes with mode 0600, and
 * returns content it does not recognise unchanged. The local vault key file, once made, is never
 * overwritten: while it is unusable, sealing, key backups and vault changes fail and the vault
 * file is left alone. The page commands secureGet, secureSet and secureRemove check their
 * arguments and throw NativeBridge errors with fixed codes, while the direct vault calls take
 * larger values and other account names.
 */
#include "storage/protected_storage.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/crypto.h"
#include "base/error.h"
#include "state/locations.h"
#include "storage/legacy_config.h"
#include "support/memory_log.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

namespace fs = std::filesystem;

// The login goes both to the storage and to the legacy scrambling, so the two must match for an
// OMRA1 file to be read back.
constexpr const char* kLogin = "tester";
// Contains "mixed-port:" and "proxies:", which isPlausibleConfigData accepts, so a plain copy
// counts as configuration text; it is 57 bytes long.
const std::string kYaml = "mixed-port: 7890\nproxies:\n  - name: \"HK 01\"\n    type: ss\n";

class ProtectedStorageTest : public ::testing::Test {
 protected:
  // Only the data folder is made here; the key files and vault appear when a call first needs
  // them.
  ProtectedStorageTest() : locations_(Locations::derive(home_.path(), home_ / "resources")) {
    fs::create_directories(locations_.appSupportURL);
    storage_ = std::make_unique<ProtectedStorage>(locations_, log_, kLogin);
  }

  // Every file the tests name lives directly in the data folder.
  fs::path data(const std::string& name) const { return locations_.appSupportURL / name; }

  // The Base64 body of an envelope file, decoded.
  std::string envelopeBox(const fs::path& file, std::string_view header) {
    const std::string text = test::readText(file);
    EXPECT_EQ(text.substr(0, header.size()), header);
    // On bad Base64 the test records a failure and the helper returns an empty string.
    auto box = base64Decode(text.substr(header.size()));
    EXPECT_TRUE(box) << text;
    return box.value_or("");
  }

  test::TempDir home_;
  Locations locations_;
  test::MemoryLog log_;
  std::unique_ptr<ProtectedStorage> storage_;
};

// --- Configuration files ---------------------------------------------------

TEST_F(ProtectedStorageTest, PlainYamlIsReturnedUnchangedAndLeftAsAnEnvelope) {
  const auto file = data(".omra-config.dat");
  test::writeText(file, kYaml);
  fs::permissions(file, fs::perms(0644));
  // The read returns the plaintext and, as a side effect, replaces it on disk with an envelope.
  EXPECT_EQ(storage_->readProtectedData(file), kYaml);

  const std::string onDisk = test::readText(file);
  EXPECT_EQ(onDisk.rfind("OMRA2\n", 0), 0u);
  EXPECT_EQ(onDisk.find(kYaml), std::string::npos);
  EXPECT_EQ(onDisk.back() == '\n', false);
  // The decoded box is 28 bytes longer than the plaintext: the 57 bytes of kYaml give 85.
  EXPECT_EQ(envelopeBox(file, "OMRA2\n").size(), kYaml.size() + 28);
  EXPECT_EQ(test::fileMode(file), 0600u);
  EXPECT_EQ(storage_->readProtectedData(file), kYaml);  // and it reads back
  EXPECT_TRUE(log_.messages().empty());                 // a plaintext upgrade is silent
}

TEST_F(ProtectedStorageTest, WritingCreatesBothKeysOnFirstNeed) {
  const auto file = data(".omra-subscribe.dat");
  storage_->writeProtectedString("proxies: []", file);
  EXPECT_EQ(fs::file_size(locations_.localVaultKeyURL), 32u);
  EXPECT_EQ(test::fileMode(locations_.localVaultKeyURL), 0600u);
  const std::string backup = test::readText(locations_.configKeyBackupURL);
  EXPECT_EQ(backup.size(), 87u);
  EXPECT_EQ(backup.substr(0, 7), "OMRAK1\n");
  EXPECT_EQ(test::fileMode(locations_.configKeyBackupURL), 0600u);
  // Reading back uses the key just made.
  EXPECT_EQ(storage_->readProtectedData(file), "proxies: []");

  // The key is not cached: another storage over the same files opens it.
  test::MemoryLog otherLog;
  // A new instance over the same paths must read the file from the key files alone.
  ProtectedStorage other(locations_, otherLog, kLogin);
  EXPECT_EQ(other.readProtectedData(file), "proxies: []");
}

TEST_F(ProtectedStorageTest, EmptyAndBinaryContentRoundTrip) {
  const auto file = data(".omra-config.dat");
  // The explicit length keeps the NUL byte, which a plain C string would end at.
  const std::string binary("\x00\xff\x01 binary", 10);
  storage_->writeProtectedData(binary, file);
  EXPECT_EQ(storage_->readProtectedData(file), binary);
  storage_->writeProtectedData("", file);
  // An empty plaintext still gets a full envelope and reads back as empty.
  EXPECT_EQ(test::readText(file).size(), 6u + 40u);  // "OMRA2\n" + Base64 of 28 bytes
  EXPECT_EQ(storage_->readProtectedData(file), "");
}

TEST_F(ProtectedStorageTest, UnrecognisedContentIsReturnedAsItIs) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"not_base64_body", "OMRA2\nthis is not base64!"},
      {"not_config_text", "hello: world\n"},
      {"utf16_config", std::string("p\0r\0o\0x\0i\0e\0s\0:\0", 16)},
      {"invalid_utf8", "\xff\xfe proxies:"},
  };
  for (const auto& c : cases) {
    const auto file = data(std::string(".omra-") + c.name + ".dat");
    test::writeText(file, c.content);
    // Content that is neither a valid envelope nor plausible text is returned byte for byte, and
    // no error is thrown.
    EXPECT_EQ(storage_->readProtectedData(file), c.content) << c.name;
    EXPECT_EQ(test::readText(file), c.content) << c.name;  // nothing rewritten
  }
}

// The header is present but the body is plausible text, not Base64: the whole text, header
// included, is treated as plaintext.
TEST_F(ProtectedStorageTest, EnvelopeHeaderWithPlausiblePlainBodyIsResealed) {
  const auto file = data(".omra-config.dat");
  const std::string text = "OMRA2\nProxy-Groups: []\n";  // upper case passes, body is not Base64
  test::writeText(file, text);
  EXPECT_EQ(storage_->readProtectedData(file), text);
  // The second read goes through the new envelope and still returns the same text, while the file
  // itself has changed.
  EXPECT_EQ(storage_->readProtectedData(file), text);
  EXPECT_NE(test::readText(file), text);
}

TEST_F(ProtectedStorageTest, EnvelopeUnderALostKeyThrowsAndIsKept) {
  const auto file = data(".omra-config.dat");
  storage_->writeProtectedString(kYaml, file);
  const std::string sealed = test::readText(file);
  // Removing the backup makes the next key request create a new key, under which the old envelope
  // cannot open.
  fs::remove(locations_.configKeyBackupURL);  // a new configuration key will be made
  EXPECT_THROW(storage_->readProtectedData(file), Error);
  // A failed open leaves the envelope on disk, so the lost key's data is not overwritten.
  EXPECT_EQ(test::readText(file), sealed);
  // The new key's backup has been written during the failed read.
  EXPECT_EQ(fs::file_size(locations_.configKeyBackupURL), 87u);
}

TEST_F(ProtectedStorageTest, TooShortOrMissingFilesThrow) {
  const auto file = data(".omra-config.dat");
  // 27 bytes is one short of the 28 the envelope adds even to empty content.
  test::writeText(file, "OMRA2\n" + base64Encode(std::string(27, 'x')));
  EXPECT_THROW(storage_->readProtectedData(file), Error);
  EXPECT_THROW(storage_->readProtectedData(data("absent.dat")), Error);
}

TEST_F(ProtectedStorageTest, LegacyEnvelopesAreUnscrambledAndUpgraded) {
  // Each seed is tried on the same file name, so each pass rewrites it as an OMRA1 envelope with a
  // trailing newline.
  for (std::string_view seed : {kLegacySeedFirst, kLegacySeedSecond}) {
    const auto file = data(".omra-subscribe.dat");
    test::writeText(file, "OMRA1\n" + base64Encode(legacyTransformConfigData(kYaml, seed, kLogin)) + "\n");
    EXPECT_EQ(storage_->readProtectedData(file), kYaml) << seed;
    EXPECT_EQ(test::readText(file).rfind("OMRA2\n", 0), 0u);
    EXPECT_EQ(test::fileMode(file), 0600u);
    EXPECT_EQ(storage_->readProtectedData(file), kYaml);
  }
  // One migration line per seed, both naming the same file.
  EXPECT_EQ(log_.messages(), (std::vector<std::string>{"native.config.encryption.migrated: .omra-subscribe.dat",
                                                       "native.config.encryption.migrated: .omra-subscribe.dat"}));
}

TEST_F(ProtectedStorageTest, LegacyEnvelopeOfAnotherUserGivesTheFirstSeedsTransform) {
  const auto file = data(".omra-subscribe.dat");
  const std::string payload = legacyTransformConfigData(kYaml, kLegacySeedFirst, "someone-else");
  const std::string content = "OMRA1\n" + base64Encode(payload);
  test::writeText(file, content);
  // Scrambled under another login, the text is not recovered: the read gives what the first seed's
  // transform with kLogin makes of the payload, and neither rewrites the file nor logs.
  EXPECT_EQ(storage_->readProtectedData(file), legacyTransformConfigData(payload, kLegacySeedFirst, kLogin));
  EXPECT_EQ(test::readText(file), content);
  EXPECT_TRUE(log_.messages().empty());
}

TEST(LegacyConfig, ScramblingIsByteWiseAndItsOwnInverse) {
  // K = "p:u" = 70 3a 75; byte i is XORed with (31 i + K[i mod 3]) mod 256.
  EXPECT_EQ(legacyTransformConfigData(std::string(4, '\0'), "p", "u"), "\x70\x59\xb3\xcd");
  // Mixes ASCII with multi-byte characters to show that bytes, not characters, are transformed.
  const std::string text = "proxies:\n  - 节点\n";
  const std::string scrambled = legacyTransformConfigData(text, kLegacySeedSecond, "me");
  EXPECT_EQ(scrambled.size(), text.size());
  EXPECT_NE(scrambled, text);
  // XOR with the same key stream twice restores the input.
  EXPECT_EQ(legacyTransformConfigData(scrambled, kLegacySeedSecond, "me"), text);
}

TEST(LegacyConfig, PlausibleConfigurationText) {
  // Key names match regardless of case, anywhere in the text, but only with the colon.
  EXPECT_TRUE(isPlausibleConfigData("PROXIES:\n"));
  EXPECT_TRUE(isPlausibleConfigData("a: 1\nexternal-controller: 127.0.0.1:9090"));
  EXPECT_TRUE(isPlausibleConfigData("x mixed-port:"));
  EXPECT_FALSE(isPlausibleConfigData("proxies -"));
  EXPECT_FALSE(isPlausibleConfigData(""));
  // A trailing invalid UTF-8 byte rejects otherwise matching text.
  EXPECT_FALSE(isPlausibleConfigData("proxies:\xff"));
}

// --- Keys ----------------------------------------------------------------

TEST_F(ProtectedStorageTest, DeletedKeyBackupIsReplacedByANewKey) {
  const SymmetricKey first = storage_->configEncryptionKey();
  // A second request returns the same key as long as the backup exists.
  EXPECT_EQ(storage_->configEncryptionKey().bytes(), first.bytes());
  fs::remove(locations_.configKeyBackupURL);
  const SymmetricKey second = storage_->configEncryptionKey();
  EXPECT_NE(second.bytes(), first.bytes());
  // 87 bytes is the seven-byte "OMRAK1\n" header followed by 80 more.
  EXPECT_EQ(fs::file_size(locations_.configKeyBackupURL), 87u);
  auto backup = storage_->readConfigKeyBackup();
  ASSERT_TRUE(backup);
  EXPECT_EQ(backup->bytes(), second.bytes());
}

TEST_F(ProtectedStorageTest, InvalidVaultKeyFileIsNeverOverwritten) {
  // 31 bytes is one short of the 32-byte key the storage creates.
  test::writeText(locations_.localVaultKeyURL, std::string(31, 'k'));
  EXPECT_FALSE(storage_->localVaultWrappingKey());
  EXPECT_FALSE(storage_->sealLocalVaultData("x", "OMRAV1"));
  EXPECT_FALSE(storage_->writeConfigKeyBackup(std::string(32, 'c')));
  try {
    storage_->configEncryptionKey();
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    // Code 72 and this text are what callers see when the configuration key cannot be had.
    EXPECT_EQ(error.code(), 72);
    EXPECT_EQ(error.description(), "secure configuration key is unavailable");
  }
  EXPECT_THROW(storage_->writeProtectedData(kYaml, data(".omra-config.dat")), Error);
  // No envelope is written and no plaintext is left behind.
  EXPECT_FALSE(fs::exists(data(".omra-config.dat")));
  // The unusable key file is never replaced by a new one.
  EXPECT_EQ(test::readText(locations_.localVaultKeyURL), std::string(31, 'k'));
}

TEST_F(ProtectedStorageTest, VaultEnvelopesOpenOnlyWithTheirMagic) {
  auto sealed = storage_->sealLocalVaultData("payload", "OMRAV1");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->rfind("OMRAV1\n", 0), 0u);
  // The appended line feed and spaces are trimmed before the body is decoded.
  auto opened = storage_->openLocalVaultData(*sealed + "\n  ", "OMRAV1");  // trailing white space trimmed
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->view(), "payload");
  EXPECT_FALSE(storage_->openLocalVaultData(*sealed, "OMRAK1"));
  // A header alone, or a body that is not Base64, fails to open.
  EXPECT_FALSE(storage_->openLocalVaultData("OMRAV1", "OMRAV1"));
  EXPECT_FALSE(storage_->openLocalVaultData("OMRAV1\n!!!!", "OMRAV1"));
  // The vault key exists by now, so a 31-byte key is refused for its length alone.
  EXPECT_FALSE(storage_->writeConfigKeyBackup(std::string(31, 'c')));
}

// --- Credential vault and page commands --------------------------------------

Error rejection(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& error) {
    return error;
  }
  ADD_FAILURE() << "no error thrown";
  return Error();
}

TEST_F(ProtectedStorageTest, SecureSetThenGetThroughTheVaultFile) {
  EXPECT_EQ(storage_->secureSet(Json::array({{{"key", "token"}, {"value", "t0ken"}}})), Json(true));
  EXPECT_EQ(storage_->secureSet(Json::array({{{"key", "auth_data"}, {"value", "Bearer x"}}})), Json(true));
  EXPECT_EQ(storage_->secureGet(Json::array({"token"})), Json("t0ken"));
  EXPECT_EQ(storage_->secureGet(Json::array({"auth_data"})), Json("Bearer x"));

  const auto& vault = locations_.credentialVaultURL;
  const std::string text = test::readText(vault);
  EXPECT_EQ(text.rfind("OMRAV1\n", 0), 0u);
  EXPECT_EQ(text.find("t0ken"), std::string::npos);
  EXPECT_EQ(test::fileMode(vault), 0600u);
  auto plain = storage_->openLocalVaultData(text, "OMRAV1");
  ASSERT_TRUE(plain);
  // The vault's plaintext is a JSON object with keys in sorted order.
  EXPECT_EQ(plain->view(), R"({"auth_data":"Bearer x","token":"t0ken"})");
}

TEST_F(ProtectedStorageTest, SecureCommandsRefuseWhatThePageMayNotTouch) {
  struct Case {
    const char* command;
    Json args;
    int code;
  };
  // Each command has one code for all its refusals: 60 for get, 61 for set, 63 for remove. Empty
  // or non-string arguments, names the page may not use and a value over 65536 bytes are refused.
  const Case cases[] = {
      {"secureGet", Json::array(), 60},
      {"secureGet", Json::array({5}), 60},
      {"secureGet", Json::array({"subscription-url"}), 60},
      {"secureSet", Json::array(), 61},
      {"secureSet", Json::array({"token"}), 61},
      {"secureSet", Json::array({{{"key", "token"}}}), 61},
      {"secureSet", Json::array({{{"key", "token"}, {"value", 5}}}), 61},
      {"secureSet", Json::array({{{"key", "subscription-url"}, {"value", "x"}}}), 61},
      {"secureSet", Json::array({{{"key", "token"}, {"value", std::string(65537, 'v')}}}), 61},
      {"secureRemove", Json::array(), 63},
      {"secureRemove", Json::array({"authorization"}), 63},
  };
  for (const auto& c : cases) {
    const Error error = rejection([&] {
      const std::string name = c.command;
      if (name == "secureGet") storage_->secureGet(c.args);
      if (name == "secureSet") storage_->secureSet(c.args);
      if (name == "secureRemove") storage_->secureRemove(c.args);
    });
    EXPECT_EQ(error.code(), c.code) << c.command << " " << c.args.dump().substr(0, 80);
    EXPECT_EQ(error.domain(), "NativeBridge");
  }
  EXPECT_EQ(rejection([&] { storage_->secureGet(Json::array()); }).description(), "secure credential key is not allowed");
  EXPECT_EQ(rejection([&] { storage_->secureSet(Json::array()); }).description(), "invalid secure credential");
  // None of the refused calls creates the vault.
  EXPECT_FALSE(fs::exists(locations_.credentialVaultURL));
}

TEST_F(ProtectedStorageTest, SecureSetTakesUpTo65536BytesOfUtf8) {
  std::string value;
  while (value.size() < 65535) value += "\xE8\x8A\x82";  // 3-byte characters
  value.resize(65535 / 3 * 3);
  // The loop stops at 21845 three-byte characters, exactly 65535 bytes, so resize changes nothing
  // and one letter makes 65536.
  value += std::string(65536 - value.size(), 'a');
  ASSERT_EQ(value.size(), 65536u);
  EXPECT_EQ(storage_->secureSet(Json::array({{{"key", "token"}, {"value", value}}})), Json(true));
  EXPECT_EQ(storage_->secureGet(Json::array({"token"})), Json(value));
}

TEST_F(ProtectedStorageTest, AbsentAccountReadsAsEmptyString) {
  // An account that was never set reads as an empty string, not an error.
  EXPECT_EQ(storage_->secureGet(Json::array({"token"})), Json(""));
}

TEST_F(ProtectedStorageTest, RemovingTheLastAccountDeletesTheVault) {
  storage_->secureSet(Json::array({{{"key", "token"}, {"value", "a"}}}));
  storage_->secureSet(Json::array({{{"key", "auth_data"}, {"value", "b"}}}));
  EXPECT_EQ(storage_->secureRemove(Json::array({"token"})), Json(true));
  // The vault remains while one account is left in it.
  EXPECT_TRUE(fs::exists(locations_.credentialVaultURL));
  EXPECT_EQ(storage_->secureGet(Json::array({"token"})), Json(""));
  EXPECT_EQ(storage_->secureRemove(Json::array({"auth_data"})), Json(true));
  EXPECT_FALSE(fs::exists(locations_.credentialVaultURL));
  // Removing an absent account succeeds without creating a vault.
  EXPECT_EQ(storage_->secureRemove(Json::array({"auth_data"})), Json(true));  // absent still succeeds
}

TEST_F(ProtectedStorageTest, InvalidVaultKeyFailsEveryVaultOperation) {
  test::writeText(locations_.localVaultKeyURL, std::string(31, 'k'));
  // A store fails with 62 while a read gives the empty string, and neither touches the key file.
  EXPECT_EQ(rejection([&] { storage_->secureSet(Json::array({{{"key", "token"}, {"value", "v"}}})); }).code(), 62);
  EXPECT_EQ(storage_->secureGet(Json::array({"token"})), Json(""));
  EXPECT_EQ(fs::file_size(locations_.localVaultKeyURL), 31u);
}

TEST_F(ProtectedStorageTest, RemovalNeverDiscardsAVaultItCannotOpenForWantOfItsKey) {
  storage_->secureSet(Json::array({{{"key", "token"}, {"value", "keep me"}}}));
  const std::string vault = test::readText(locations_.credentialVaultURL);
  const std::string key = test::readText(locations_.localVaultKeyURL);
  // A cut-down key makes the vault unopenable without deleting either file.
  test::writeText(locations_.localVaultKeyURL, key.substr(0, 31));  // key unusable for now

  EXPECT_FALSE(storage_->removeCredentialVaultData("authorization"));
  // Removal refuses with 64 rather than writing a new vault without the old accounts.
  EXPECT_EQ(rejection([&] { storage_->secureRemove(Json::array({"auth_data"})); }).code(), 64);
  EXPECT_EQ(test::readText(locations_.credentialVaultURL), vault);

  test::writeText(locations_.localVaultKeyURL, key);  // back again: nothing was lost
  EXPECT_EQ(storage_->secureGet(Json::array({"token"})), Json("keep me"));
}

TEST_F(ProtectedStorageTest, VaultDropsNonStringMembersAndIgnoresGarbage) {
  auto sealed = storage_->sealLocalVaultData(R"({"token":"t","n":1,"o":{"a":"b"},"auth_data":"d"})", "OMRAV1");
  ASSERT_TRUE(sealed);
  test::writeText(locations_.credentialVaultURL, *sealed);
  const CredentialMap map = storage_->readCredentialVaultUnlocked();
  // Members whose values are not strings are dropped, and the rest are kept.
  EXPECT_EQ(map, (CredentialMap{{"auth_data", "d"}, {"token", "t"}}));

  // A body too short to open, text without a header, and a sealed JSON array all read as an empty
  // map.
  for (const std::string& garbage : {std::string("OMRAV1\nAAAA"), std::string("garbage"), *storage_->sealLocalVaultData("[1]", "OMRAV1")}) {
    test::writeText(locations_.credentialVaultURL, garbage);
    EXPECT_TRUE(storage_->readCredentialVaultUnlocked().empty());
  }
  // A store over an unreadable vault starts a fresh one.
  EXPECT_TRUE(storage_->storeCredentialVaultData("token", "fresh"));
  EXPECT_EQ(storage_->secureGet(Json::array({"token"})), Json("fresh"));
}

TEST_F(ProtectedStorageTest, StoreRefusesOversizedOrNonUtf8Data) {
  // The direct store takes up to 262144 bytes, more than the page commands allow, and refuses one
  // byte more.
  EXPECT_FALSE(storage_->storeCredentialVaultData("subscription-url", std::string(262145, 'u')));
  // A lead byte followed by a byte that cannot continue it is not valid UTF-8 and is refused.
  EXPECT_FALSE(storage_->storeCredentialVaultData("subscription-url", "\xc3\x28"));
  EXPECT_TRUE(storage_->storeCredentialVaultData("subscription-url", std::string(262144, 'u')));
  auto stored = storage_->credentialVaultData("subscription-url");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 262144u);
}

TEST_F(ProtectedStorageTest, ConcurrentStoresLoseNoAccount) {
  constexpr int kThreads = 6;
  std::vector<std::thread> threads;
  // Six threads each write their own account ten times, so a lost update would drop an account or
  // leave an older round.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        EXPECT_TRUE(storage_->storeCredentialVaultData("account-" + std::to_string(t), std::to_string(round)));
      }
    });
  }
  // Configuration writes run at the same time and take the other locks.
  threads.emplace_back([&] {
    for (int i = 0; i < 10; ++i) storage_->writeProtectedString("proxies: []", data(".omra-config.dat"));
  });
  for (auto& thread : threads) thread.join();
  const CredentialMap map = storage_->readCredentialVaultUnlocked();
  ASSERT_EQ(map.size(), size_t{kThreads});
  // Each account must hold its final round, 9.
  for (const auto& [account, value] : map) EXPECT_EQ(value, "9") << account;
}

TEST_F(ProtectedStorageTest, ControllerSecretIsMadeOnceAndKeptInTheVaultOnly) {
  const std::string secret = storage_->controllerSecret();
  EXPECT_EQ(secret.size(), 64u);
  // 64 lowercase hexadecimal characters.
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(storage_->controllerSecret(), secret);
  ProtectedStorage later(locations_, log_, kLogin);  // the next start of the program
  EXPECT_EQ(later.controllerSecret(), secret);
  // The page cannot read the secret through secureGet.
  EXPECT_THROW(later.secureGet(Json::array({"controller-secret"})), Error);
  for (const auto& entry : fs::recursive_directory_iterator(locations_.appSupportURL)) {
    // No file under the data folder holds the secret in plain form.
    EXPECT_EQ(test::readText(entry.path()).find(secret), std::string::npos) << entry.path();
  }
  test::TempDir otherHome;
  const Locations elsewhere = Locations::derive(otherHome.path(), otherHome / "resources");
  fs::create_directories(elsewhere.appSupportURL);
  // A different home with its own key files yields a different secret.
  EXPECT_NE(ProtectedStorage(elsewhere, log_, kLogin).controllerSecret(), secret);
}

}  // namespace
}  // namespace omra
