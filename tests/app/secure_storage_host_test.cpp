// Credentials and page log records through the headless host: a real process,
// a fresh home, real files.
#include <gtest/gtest.h>

#include <regex>

#include "base/json.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/places.h"

namespace omra {
namespace {

namespace fs = std::filesystem;

fs::path dataDir(const test::TempDir& home) { return test::dataFolder(home.path()); }
fs::path logDir(const test::TempDir& home) { return test::logFolder(home.path()); }

test::ProgramResult runHost(const test::TempDir& home, const std::string& input) {
  return test::runProgram({test::bundlePath("omra-headless")}, input, test::homeEnvironment(home.path()));
}

// Builds the exact resolve script for an id. The literal is JSON text, such as true or
// "\"t0ken\"".
std::string resolveScript(const std::string& id, const std::string& literal) {
  return "window.__nativeBridgeResolve && window.__nativeBridgeResolve(\"" + id + "\", " + literal + ");";
}

TEST(SecureStorageHost, StoresTheTokenInTheVaultAndNeverLogsIt) {
  test::TempDir home;
  // Three calls: store the token, read it back, then try to store a value under the key
  // "subscription-url", which must be rejected.
  const std::string input =
      R"({"handler":"nativeBridge","body":{"id":"s","name":"secureSet","args":[{"key":"token","value":"t0ken"}]}})" "\n"
      R"({"handler":"nativeBridge","body":{"id":"g","name":"secureGet","args":["token"]}})" "\n"
      R"({"handler":"nativeBridge","body":{"id":"x","name":"secureSet","args":[{"key":"subscription-url","value":"t0ken"}]}})" "\n";
  const auto result = runHost(home, input);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find(resolveScript("s", "true")), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(resolveScript("g", "\"t0ken\"")), std::string::npos) << result.out;
  // The search covers only the reject call and its arguments, not the leading guard.
  EXPECT_NE(result.out.find(R"(window.__nativeBridgeReject("x", "invalid secure credential"))"), std::string::npos)
      << result.out;

  const auto vault = dataDir(home) / ".omra-credentials.dat";
  const std::string sealed = test::readText(vault);
  // The vault starts with the "OMRAV1\n" header and holds the token only in sealed form. The vault
  // and its key file are both mode 0600.
  EXPECT_EQ(sealed.rfind("OMRAV1\n", 0), 0u);
  EXPECT_EQ(sealed.find("t0ken"), std::string::npos);
  EXPECT_EQ(test::fileMode(vault), 0600u);
  EXPECT_EQ(test::fileMode(dataDir(home) / ".omra-vault-key.dat"), 0600u);

  const std::string log = test::readText(logDir(home) / "native-webview.log");
  // Credential calls are logged by name, with "[credential]" in place of their arguments.
  EXPECT_NE(log.find("] native.bridge.call: secureSet [credential]\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] native.bridge.call: secureGet [credential]\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("t0ken"), std::string::npos) << log;

  // A later run reads it back from the files alone.
  const auto again = runHost(home, R"({"handler":"nativeBridge","body":{"id":"g2","name":"secureGet","args":["token"]}})" "\n");
  EXPECT_NE(again.out.find(resolveScript("g2", "\"t0ken\"")), std::string::npos) << again.out;
}

TEST(SecureStorageHost, PageLogRecordsLandRedacted) {
  test::TempDir home;
  // One record is an object with a message and a level; the other is a bare string body.
  const std::string input =
      R"({"handler":"nativeLog","body":{"message":"page.subscription: https://api.omra.example/api/v1/client/subscribe?token=SeCrEt42 via 198.51.100.23:8443","level":"info"}})" "\n"
      R"({"handler":"nativeLog","body":"page.plain: token=SeCrEt42&x=1"})" "\n";
  const auto result = runHost(home, input);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");  // log records are not answered

  const std::string log = test::readText(logDir(home) / "native-webview.log");
  EXPECT_EQ(log.find("SeCrEt42"), std::string::npos) << log;
  EXPECT_EQ(log.find("198.51.100.23"), std::string::npos) << log;
  // The subscription URL becomes "[subscription]" and the address with its port becomes
  // "[remote-host]". The record must begin at the start of the file or of a line and end with a
  // newline.
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"((^|\n)\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] page\.subscription: \[subscription\] via \[remote-host\]\n)")))
      << log;
  // In the plain record only the token value becomes ***, and the rest of the query, &x=1, is
  // kept.
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\dZ\] page\.plain: token=\*\*\*&x=1\n)"))) << log;
  EXPECT_EQ(test::fileMode(logDir(home) / "native-webview.log"), 0600u);
}

TEST(SecureStorageHost, OldLogsAreRemovedOnceAtStartUp) {
  test::TempDir home;
  fs::create_directories(dataDir(home));
  // An existing log and a rotated file are planted before the first run.
  test::writeText(logDir(home) / "native-webview.log", "old unredacted token=abc\n");
  test::writeText(logDir(home) / "native-webview.log.2", "older\n");
  const auto result = runHost(home, R"({"handler":"nativeLog","body":"page.fresh"})" "\n");
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string log = test::readText(logDir(home) / "native-webview.log");
  EXPECT_EQ(log.find("old unredacted"), std::string::npos) << log;
  EXPECT_NE(log.find("] page.fresh\n"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(logDir(home) / "native-webview.log.2"));
  // The marker file records that the cleanup has been done for this log folder.
  EXPECT_TRUE(fs::exists(logDir(home) / ".logsSanitizedV536"));

  // The second run finds the marker and keeps the first run's record, which shows the cleanup
  // happens only once.
  runHost(home, R"({"handler":"nativeLog","body":"page.second"})" "\n");
  EXPECT_NE(test::readText(logDir(home) / "native-webview.log").find("] page.fresh\n"), std::string::npos);
}

}  // namespace
}  // namespace omra
