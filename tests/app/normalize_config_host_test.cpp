// "normalizeConfig" through the headless host: a real process, a fresh home,
// the stand-in core checking the result.
#include <gtest/gtest.h>

#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/places.h"

namespace omra {
namespace {

namespace fs = std::filesystem;

// The subscription brings its own ports 7890 and 7891 and allow-lan. Normalization is expected to
// replace both ports with the program's ports.
const char* kSubscription = R"(port: 7890
socks-port: 7891
allow-lan: true
mode: rule
proxies:
  - {name: "香港 01", type: ss, server: hk.example.net, port: 443, cipher: aes-128-gcm, password: secret}
  - {name: "日本 02", type: trojan, server: jp.example.net, port: 443, password: secret}
proxy-groups:
  - {name: 节点选择, type: select, proxies: ["香港 01", "日本 02", DIRECT]}
rules:
  - MATCH,节点选择
)";

// A single normalizeConfig call with id "n"; it is the whole input.
const char* kNormalize = R"({"handler":"nativeBridge","body":{"id":"n","name":"normalizeConfig"}})"
                         "\n";

fs::path dataDir(const test::TempDir& home) { return test::dataFolder(home.path()); }

test::ProgramResult runHost(const test::TempDir& home, const std::string& input) {
  return test::runProgram({test::bundlePath("omra-headless")}, input, test::homeEnvironment(home.path()));
}

TEST(NormalizeConfigHost, ALegacySubscriptionBecomesTheRuntimeAndProtectedConfiguration) {
  test::TempDir home;
  test::writeText(dataDir(home) / "tmp.yaml", kSubscription);
  const auto result = runHost(home, kNormalize);
  ASSERT_EQ(result.status, 0) << result.err;
  // Success is a single resolve with true and nothing else on standard output.
  EXPECT_EQ(result.out, "window.__nativeBridgeResolve && window.__nativeBridgeResolve(\"n\", true);\n") << result.out;

  const std::string runtime = test::readText(dataDir(home) / ".omra-runtime-config.yaml");
  for (const char* line : {"\nport: 34210\n", "\nsocks-port: 34211\n", "\nexternal-controller: 127.0.0.1:34212\n"}) {
    // Adding "\n" in front lets a key on the file's first line match too. The surrounding newlines
    // make each pattern match a whole line, so "port: 34210" cannot match inside a longer key.
    EXPECT_NE(("\n" + runtime).find(line), std::string::npos) << line << "\n" << runtime;
  }
  EXPECT_EQ(test::fileMode(dataDir(home) / ".omra-runtime-config.yaml"), 0600u);
  // The protected copy starts with the "OMRA2\n" header and must not contain the server name as
  // plain text.
  EXPECT_EQ(test::readText(dataDir(home) / ".omra-config.dat").rfind("OMRA2\n", 0), 0u);
  EXPECT_EQ(test::readText(dataDir(home) / ".omra-config.dat").find("hk.example.net"), std::string::npos);
}

TEST(NormalizeConfigHost, ARefusedSubscriptionRejectsWithTheCoreMessagesAndChangesNothing) {
  test::TempDir home;
  // A node whose port is not a number: the core refuses it.
  std::string broken = kSubscription;
  // The first "port: 443, password" belongs to the trojan node. The 9 characters "port: 443"
  // become "port: abc", so that node's port is no longer a number.
  broken.replace(broken.find("port: 443, password"), 9, "port: abc");
  test::writeText(dataDir(home) / "tmp.yaml", broken);
  // A previous runtime file is planted so the test can check that a refused subscription leaves it
  // as it was.
  test::writeText(dataDir(home) / ".omra-runtime-config.yaml", "previous runtime\n");
  const auto result = runHost(home, kNormalize);
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string prefix = "window.__nativeBridgeReject && window.__nativeBridgeReject(\"n\", \"mihomo configuration check failed: ";
  EXPECT_EQ(result.out.rfind(prefix, 0), 0u) << result.out;
  // The rejection text carries the core's own output, which includes "level=error".
  EXPECT_NE(result.out.find("level=error"), std::string::npos) << result.out;
  EXPECT_EQ(test::readText(dataDir(home) / ".omra-runtime-config.yaml"), "previous runtime\n");
  EXPECT_FALSE(fs::exists(dataDir(home) / ".omra-config.dat"));
  // The subscription stays on record: moved into protected storage at start.
  EXPECT_FALSE(fs::exists(dataDir(home) / "tmp.yaml"));
  EXPECT_EQ(test::readText(dataDir(home) / ".omra-subscribe.dat").rfind("OMRA2\n", 0), 0u);
}

// A subscription whose top level the normalization cannot read for certain
// is refused before the core runs, with the reason, and nothing is stored.
TEST(NormalizeConfigHost, ASubscriptionWithADirectiveIsRefusedWithTheReasonAndChangesNothing) {
  test::TempDir home;
  const std::string directive = std::string("%TAG !x! tag:example.com,2000:\n---\n") + kSubscription;
  test::writeText(dataDir(home) / "tmp.yaml", directive);
  test::writeText(dataDir(home) / ".omra-runtime-config.yaml", "previous runtime\n");
  const auto result = runHost(home, kNormalize);
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string prefix =
      "window.__nativeBridgeReject && window.__nativeBridgeReject(\"n\", \"subscription refused: line 1 is the YAML "
      "directive %TAG";
  EXPECT_EQ(result.out.rfind(prefix, 0), 0u) << result.out;
  EXPECT_EQ(test::readText(dataDir(home) / ".omra-runtime-config.yaml"), "previous runtime\n");
  EXPECT_FALSE(fs::exists(dataDir(home) / ".omra-config.dat"));
}

}  // namespace
}  // namespace omra
