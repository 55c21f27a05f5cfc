// The stand-in core's provider views and the home-directory rule for files a
// request names, as the core's controller answers them.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/core_contract.h"
#include "standin_helpers.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

using test::RunningCore;

// Without proxy providers the core still lists its own "default" provider,
// which holds DIRECT, REJECT, every proxy and every group.
TEST(StandinProviders, ProxyProvidersHoldTheDefaultOneAndRuleProvidersTheFilesOwn) {
  // The configuration is written before start(), so the core comes up with these proxies, groups
  // and providers already loaded.
  RunningCore core;
  core.write("proxies:\n  - {name: one, type: direct}\n"
             "proxy-groups:\n  - {name: Pick, type: select, proxies: [one]}\n"
             "rule-providers:\n"
             "  local: {type: file, behavior: ipcidr, format: text, path: ./ruleset/local.txt}\n"
             "  remote: {type: http, behavior: classical, url: 'https://rules.example/r.yaml'}\n"
             "  here: {type: inline, behavior: domain, payload: [a.example, b.example]}\n"
             "rules:\n  - MATCH,Pick\n");
  core.start();
  auto client = core.client();

  // The file declares no proxy providers, so the listing holds exactly one entry, keyed by its
  // name.
  const Json proxyProviders = core.getJson("/providers/proxies");
  ASSERT_TRUE(proxyProviders.contains("providers")) << proxyProviders.dump();
  ASSERT_EQ(proxyProviders["providers"].size(), 1u) << proxyProviders.dump();
  const Json fallback = proxyProviders["providers"]["default"];
  EXPECT_EQ(fallback.value("name", ""), "default");
  EXPECT_EQ(fallback.value("type", ""), "Proxy");
  EXPECT_EQ(fallback.value("vehicleType", ""), "Compatible");
  std::vector<std::string> names;
  // Order matters: the built-in DIRECT and REJECT come first, then the file's proxies, then its
  // groups, as the expected vector spells out.
  for (const auto& proxy : fallback["proxies"]) names.push_back(proxy.value("name", ""));
  EXPECT_EQ(names, (std::vector<std::string>{"DIRECT", "REJECT", "one", "Pick"}));
  // The single-provider path answers the same object as the entry in the full listing, and an
  // unknown name gets 404.
  EXPECT_EQ(core.getJson("/providers/proxies/default"), fallback);
  auto missing = client.Get("/providers/proxies/ghost");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  // All three rule providers appear, one for each vehicle kind in the file: file, http and inline.
  const Json ruleProviders = core.getJson("/providers/rules")["providers"];
  ASSERT_EQ(ruleProviders.size(), 3u) << ruleProviders.dump();
  struct Expected {
    const char* name;
    const char* behavior;
    const char* format;
    const char* vehicle;
  };
  // Each row maps the file's lowercase words to the core's spelling, e.g. behavior ipcidr reads
  // IPCIDR and format text reads TextRule. The http provider names no format in the file and reads
  // YamlRule. The inline one must report an empty format, which the '?' default tells apart from a
  // missing field.
  for (const Expected& e : {Expected{"local", "IPCIDR", "TextRule", "File"},
                            Expected{"remote", "Classical", "YamlRule", "HTTP"},
                            Expected{"here", "Domain", "", "Inline"}}) {
    SCOPED_TRACE(e.name);
    const Json item = ruleProviders[e.name];
    EXPECT_EQ(item.value("name", ""), e.name);
    EXPECT_EQ(item.value("type", ""), "Rule");
    EXPECT_EQ(item.value("behavior", ""), e.behavior);
    EXPECT_EQ(item.value("format", "?"), e.format);
    EXPECT_EQ(item.value("vehicleType", ""), e.vehicle);
  }
  // The inline payload's two domains give a rule count of 2.
  EXPECT_EQ(ruleProviders["here"].value("ruleCount", 0), 2);
}

// PUT /configs with a path reads it only from the home directory or a
// directory in SAFE_PATHS; SKIP_SAFE_PATH_CHECK lifts the rule.
TEST(StandinProviders, AReloadReadsFilesOnlyFromSafePaths) {
  test::TempDir elsewhere;
  test::TempDir listed;
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::filesystem::path file;
    int status;
  };
  // Two cases leave file empty and build it below from the core's home. The listed case pads
  // SAFE_PATHS with a space and a leading ':', so it passes only if the core splits on ':', trims
  // each piece and tolerates the empty one.
  for (const Case& c : {Case{"outside", {}, elsewhere / "other.yaml", 400},
                        Case{"climbingOut", {}, std::filesystem::path(), 400},
                        Case{"listed", {{"SAFE_PATHS", " :" + listed.path().string() + " "}}, listed / "other.yaml", 204},
                        Case{"skipped", {{"SKIP_SAFE_PATH_CHECK", "true"}}, elsewhere / "other.yaml", 204},
                        Case{"home", {}, std::filesystem::path(), 204}}) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh core, because the environment is fixed at start and a successful
    // reload changes mode.
    RunningCore core;
    core.write("mode: rule\n");
    std::filesystem::path file = c.file;
    // climbingOut builds home/../<elsewhere's directory name>/other.yaml. The text begins with the
    // home path but leaves it through '..', so the expected 400 shows the path is resolved before
    // it is checked.
    if (file.empty()) {
      file = std::string(c.name) == "home" ? core.home() / "other.yaml"
                                           : core.home() / ".." / elsewhere.path().filename() / "other.yaml";
    }
    // The same file goes into all three directories, each beginning with core.head() and switching
    // to global, so mode reading global afterwards proves which reloads loaded a file.
    test::writeText(core.home() / "other.yaml", core.head() + "mode: global\n");
    test::writeText(elsewhere / "other.yaml", core.head() + "mode: global\n");
    test::writeText(listed / "other.yaml", core.head() + "mode: global\n");
    // The environment is handed to start(), and that is the only way SAFE_PATHS and
    // SKIP_SAFE_PATH_CHECK reach the core.
    core.start(test::coreExecutable(), c.environment);
    auto res = core.client().Put("/configs", Json{{"path", file.string()}}.dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    // A refused reload leaves the mode written at the start, rule.
    EXPECT_EQ(core.getJson("/configs").value("mode", ""), c.status == 204 ? "global" : "rule");
    if (c.status == 400) {
      // rfind(..., 0) == 0 tests for a prefix: the message must begin with the refused path and
      // the allowed list, whose first entry is the home directory, and nothing after that is
      // checked.
      EXPECT_EQ(Json::parse(res->body, nullptr, false).value("message", "").rfind(
                    "path is not subpath of home directory or SAFE_PATHS: " + file.string() + " \n allowed paths: [" +
                        core.home().string(),
                    0),
                0u)
          << res->body;
    }
  }
}

}  // namespace
}  // namespace omra
