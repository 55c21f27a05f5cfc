// The configuration commands reach the page through the command table.
#include <gtest/gtest.h>

#include "base/event_loop.h"
#include "base/virtual_scheduler.h"
#include "bridge/native_bridge.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

class ScriptPage final : public PageHost {
 public:
  void evaluateScript(const std::string& script) override { scripts.push_back(script); }
  std::vector<std::string> scripts;
};

TEST(ConfigCommandTable, UpdateWriteAndPutConfigAnswerThePage) {
  test::TempDir home;
  PlatformProfile profile;
  profile.home = home.path();
  profile.resources = home / "resources";
  EventLoop loop;
  auto scheduler = std::make_shared<VirtualScheduler>();
  NativeBridge bridge(profile, loop, scheduler);
  auto page = std::make_shared<ScriptPage>();
  bridge.setPageHost(page);
  const FrameInfo shell{true, "vezevure://app/native-shell.html", "vezevure", "app"};
  auto send = [&](const std::string& id, const std::string& name, Json args) {
    bridge.receive({"nativeBridge", Json{{"id", id}, {"name", name}, {"args", std::move(args)}}, shell});
    loop.runUntil(
        [&] {
          scheduler->runUntilIdle();
          return bridge.callsInFlight() == 0;
        },
        std::chrono::seconds(10));
  };
  // Nothing on record: no download.
  send("u", "updateConfig", Json::array());
  // A map that names no node and no mode falls through to "putConfig".
  send("w", "writeConfig", Json::array({Json::object()}));
  // No stored subscription and no configuration: nothing to build or reload.
  send("p", "putConfig", Json::array());
  ASSERT_EQ(page->scripts.size(), 3u);
  EXPECT_EQ(page->scripts[0],
            "window.__nativeBridgeReject && window.__nativeBridgeReject(\"u\", \"subscription source is unavailable\");");
  EXPECT_EQ(page->scripts[1], "window.__nativeBridgeResolve && window.__nativeBridgeResolve(\"w\", true);");
  EXPECT_EQ(page->scripts[2], "window.__nativeBridgeResolve && window.__nativeBridgeResolve(\"p\", true);");
}

}  // namespace
}  // namespace omra
