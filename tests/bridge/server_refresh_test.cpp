// The refresh of the subscription one second after a start that changed the
// routing profile, through NativeBridge, against an HTTPS server on loopback.
#include <gtest/gtest.h>

#include "base/event_loop.h"
#include "base/virtual_scheduler.h"
#include "bridge/native_bridge.h"
#include "config/subscription_address.h"
#include "state/constants.h"
#include "state/json_file.h"
#include "support/loopback_https_server.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

using namespace std::chrono_literals;

class ServerRefreshTest : public ::testing::Test {
 protected:
  ServerRefreshTest() {
    server_.server().Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.status = 404;
    });
    server_.start();
    profile_.home = home_.path();
    profile_.resources = home_ / "resources";
    profile_.hostOverrides = {{"api.omra.example", server_.overrideTarget()}};
    profile_.extraCertificateAuthority = test::testCertificateAuthority();
  }

  // A bridge started over a home whose settings carry `profileVersion`.
  std::unique_ptr<NativeBridge> start(int64_t profileVersion, bool addressOnRecord) {
    {
      NativeBridge setup(profile_, loop_, std::make_shared<VirtualScheduler>());
      if (addressOnRecord) {
        EXPECT_TRUE(setup.subscriptionSource().cacheSubscriptionURL(
            boost::urls::url("https://api.omra.example/api/v1/client/subscribe?token=abc")));
      }
      Json settings = setup.settings().readSettings();
      settings["routingProfileVersion"] = profileVersion;
      writeJSON(settings, setup.locations().settingsURL);
    }
    return std::make_unique<NativeBridge>(profile_, loop_, scheduler_);
  }
  std::string logText(const NativeBridge& bridge) const { return test::readText(bridge.locations().logURL); }

  test::LoopbackHttpsServer server_;
  std::atomic<int> requests_{0};
  test::TempDir home_;
  PlatformProfile profile_;
  EventLoop loop_;
  std::shared_ptr<VirtualScheduler> scheduler_ = std::make_shared<VirtualScheduler>();
};

TEST_F(ServerRefreshTest, ANewRoutingProfileRefreshesTheSubscriptionOnRecordAfterOneSecond) {
  auto bridge = start(routingProfileVersion - 1, true);
  ASSERT_EQ(scheduler_->delaysRequested(), std::vector<Scheduler::Duration>{std::chrono::seconds(1)});
  EXPECT_EQ(requests_, 0);
  const std::string line = "native.config.serverRefresh.error: NativeBridge:404\n";
  // Time runs virtually; the main loop and the download run for real.
  bool logged = false;
  for (int i = 0; i < 3000 && !logged; ++i) {
    scheduler_->runUntilIdle();
    loop_.runUntil([] { return false; }, std::chrono::milliseconds(10));
    logged = logText(*bridge).find(line) != std::string::npos;
  }
  EXPECT_TRUE(logged) << logText(*bridge);
  EXPECT_EQ(requests_, 1);
}

TEST_F(ServerRefreshTest, NoRefreshWithoutANewProfileOrAnAddressOnRecord) {
  // In this order: the address recorded by the second stays in the home.
  for (const auto& [version, onRecord] : {std::pair{int64_t{1}, false}, std::pair{routingProfileVersion, true}}) {
    auto bridge = start(version, onRecord);
    EXPECT_TRUE(scheduler_->delaysRequested().empty()) << version;
  }
}

TEST_F(ServerRefreshTest, ABridgeGoneBeforeTheSecondIsOverRefreshesNothing) {
  auto bridge = start(routingProfileVersion - 1, true);
  bridge.reset();
  scheduler_->runUntilIdle();
  loop_.runPending();
  EXPECT_EQ(requests_, 0);
}

}  // namespace
}  // namespace omra
