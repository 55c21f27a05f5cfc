// The proxy core's own example configuration passes the stand-in core's
// check, as it passes the core's: every proxy type, group, provider, rule,
// DNS and listener form the core documents is one the stand-in accepts.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.h"
#include "core/command_runner.h"
#include "core/core_contract.h"
#include "standin_helpers.h"
#include "support/core_example_config.h"
#include "support/shipped_geodata.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

namespace fs = std::filesystem;

ProcessOutput checkExample(const fs::path& home) {
  test::writeText(home / "config.yaml", test::coreExampleConfigText());
  return runProcessOutput(test::coreExecutable().string(), core::coreCheckArguments(home, home / "config.yaml"));
}

TEST(StandinExampleConfig, TheCoresOwnExamplePassesTheCheck) {
  test::TempDir home;
  test::prepareCoreExampleHome(home.path());
  const ProcessOutput result = checkExample(home.path());
  EXPECT_TRUE(result.ok) << result.output;
  EXPECT_NE(result.output.find("test is successful"), std::string::npos) << result.output;
}

// The check does load what the example names: without the GeoSite code its
// fake-ip filter names, the example is refused for it.
TEST(StandinExampleConfig, TheGeoSiteCodeTheFakeIpFilterNamesIsLoaded) {
  test::TempDir home;
  test::copyShippedGeodata(home.path());
  const ProcessOutput result = checkExample(home.path());
  EXPECT_FALSE(result.ok) << result.output;
  EXPECT_NE(result.output.find("fakeip-filter"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace omra
