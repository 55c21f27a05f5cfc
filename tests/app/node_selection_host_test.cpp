// Nodes through the headless host: the stored subscription starts the stand-in
// core on the system's ports, the page's selection is made and remembered, and
// nothing of the core is left once the host has ended.
#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/json.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/places.h"

namespace omra {
namespace {

namespace fs = std::filesystem;

// One direct entry, two ss entries and a single select group that lists all three and takes every
// rule through MATCH. The test expects the third entry to be left out of the reported group
// members.
const char* kSubscription = R"(mode: rule
proxies:
  - {name: "本机直连", type: direct}
  - {name: "香港 01", type: ss, server: hk.example.net, port: 443, cipher: aes-128-gcm, password: secret}
  - {name: "剩余流量：100 GB", type: ss, server: info.example.net, port: 443, cipher: aes-128-gcm, password: secret}
proxy-groups:
  - {name: 节点选择, type: select, proxies: ["本机直连", "香港 01", "剩余流量：100 GB"]}
rules:
  - MATCH,节点选择
)";

// Returns the value resolved for the id, or a discarded Json when no answer for that id exists.
// Parsing with exceptions off also turns an unreadable value into discarded, so a failed
// comparison reports the problem instead of throwing.
Json resolvedValue(const std::string& out, const std::string& id) {
  const std::string prefix = "window.__nativeBridgeResolve && window.__nativeBridgeResolve(\"" + id + "\", ";
  const size_t start = out.find(prefix);
  if (start == std::string::npos) return Json(Json::value_t::discarded);
  // The value ends where ");\n" follows the prefix. The length is measured from the end of the
  // prefix.
  const size_t end = out.find(");\n", start);
  return Json::parse(out.substr(start + prefix.size(), end - start - prefix.size()), nullptr, false);
}

TEST(NodeSelectionHost, GetServersStartsTheCoreAndSetProxyIsRemembered) {
  test::TempDir home;
  const fs::path data = test::dataFolder(home.path());
  // The subscription is placed as tmp.yaml in the data folder before the host starts.
  test::writeText(data / "tmp.yaml", kSubscription);
  // Both calls go to one host run, in order, so setProxy acts on the core that getServers started.
  const std::string input =
      R"({"handler":"nativeBridge","body":{"id":"servers","name":"getServers"}})" "\n"
      R"({"handler":"nativeBridge","body":{"id":"select","name":"setProxy","args":["香港 01"]}})" "\n";
  const auto result = test::runProgram({test::bundlePath("omra-headless")}, input, test::homeEnvironment(home.path()));
  ASSERT_EQ(result.status, 0) << result.err;

  const Json servers = resolvedValue(result.out, "servers");
  ASSERT_TRUE(servers.is_object()) << result.out;
  ASSERT_TRUE(servers.contains("SELECT")) << servers.dump();
  const Json& members = servers["SELECT"]["all"];
  // The ss node "香港 01" must be listed. The third entry of the group must not be.
  EXPECT_NE(std::find(members.begin(), members.end(), "香港 01"), members.end()) << members.dump();
  EXPECT_EQ(std::find(members.begin(), members.end(), "剩余流量：100 GB"), members.end()) << members.dump();
  EXPECT_EQ(resolvedValue(result.out, "select"), true) << result.out;

  const Json settings = Json::parse(test::readText(test::settingsFile(home.path())));
  // The selection must be stored in the settings file, together with a non-empty group name.
  EXPECT_EQ(settings["lastSelectedProxyName"], "香港 01");
  EXPECT_FALSE(settings["lastSelectedProxyGroup"].get<std::string>().empty());

  // No core of this data directory outlives the host.
  const auto left = test::runProgram({"/usr/bin/pgrep", "-f", data.string()}, "");
  EXPECT_EQ(left.status, 1) << left.out;
  EXPECT_NE(test::readText(test::logFile(home.path())).find("native.mihomo.stop: shutdown"), std::string::npos);
}

TEST(NodeSelectionHost, AConfigurationInTheEnvironmentNeverReachesTheCore) {
  // The core takes CLASH_CONFIG_STRING (Base64) in place of its file; one
  // left in the user's environment must not replace what the program built.
  test::TempDir home;
  const fs::path data = test::dataFolder(home.path());
  test::writeText(data / "tmp.yaml", kSubscription);
  // The foreign configuration would expose a group named "Other" on the same controller address.
  // Seeing that group would show the variable had replaced the program's configuration.
  const std::string foreign = base64Encode(
      "mode: direct\nexternal-controller: 127.0.0.1:34212\nproxies:\n  - {name: Foreign, type: direct}\n"
      "proxy-groups:\n  - {name: Other, type: select, proxies: [Foreign]}\nrules:\n  - MATCH,Other\n");
  const std::string input = R"({"handler":"nativeBridge","body":{"id":"servers","name":"getServers"}})" "\n";
  // The XDG variables are emptied, and the host must still read tmp.yaml from test::dataFolder of
  // the home. CLASH_OVERRIDE_SECRET is set alongside the configuration string.
  const auto result = test::runProgram({test::bundlePath("omra-headless")}, input,
                                       {{"HOME", home.path().string()},
                                        {"XDG_DATA_HOME", ""},
                                        {"XDG_CONFIG_HOME", ""},
                                        {"XDG_STATE_HOME", ""},
                                        {"CLASH_CONFIG_STRING", foreign},
                                        {"CLASH_OVERRIDE_SECRET", "not-ours"}});
  ASSERT_EQ(result.status, 0) << result.err;
  const Json servers = resolvedValue(result.out, "servers");
  ASSERT_TRUE(servers.is_object()) << result.out << test::readText(test::logFile(home.path()));
  // The group comes from the subscription on disk. The group from the environment must be absent.
  EXPECT_TRUE(servers.contains("节点选择")) << servers.dump();
  EXPECT_FALSE(servers.contains("Other")) << servers.dump();
}

}  // namespace
}  // namespace omra
