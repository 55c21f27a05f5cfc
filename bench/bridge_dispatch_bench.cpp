// The native side of one page call, without the web view: a "getSettings"
// message through NativeBridge::receive (origin check, call log line, command
// table, settings read, answer script) to the page, against the floor of
// rendering the same answer script alone. Home in a temporary directory.
//   bridge_dispatch_bench [calls]    (default 20000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/event_loop.h"
#include "bridge/answer_channel.h"
#include "bridge/native_bridge.h"
#include "state/constants.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

using Clock = std::chrono::steady_clock;

class CountingPage final : public PageHost {
 public:
  void evaluateScript(const std::string& script) override { bytes += script.size(); }
  size_t bytes = 0;
};

int run(int calls) {
  test::TempDir home;
  PlatformProfile profile;
  profile.home = home.path();
  profile.resources = home / "resources";
  EventLoop loop;
  NativeBridge bridge(profile, loop);
  auto page = std::make_shared<CountingPage>();
  bridge.setPageHost(page);

  BridgeMessage message;
  message.handlerName = "nativeBridge";
  message.frame = FrameInfo{true, kShellPageURL, kFrontendScheme, "app"};
  double nativeSeconds = 0;
  double floorSeconds = 0;
  message.body = Json{{"id", "warm-up"}, {"name", "getSettings"}, {"args", Json::array()}};
  loop.post([&] { bridge.receive(message); });
  loop.runPending();
  // A settings file as a running program sees it: written some time ago.
  std::filesystem::last_write_time(bridge.settings().settingsURL(),
                                   std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
  for (int round = 0; round < 10; ++round) {
    loop.post([&] {
      const auto t0 = Clock::now();
      for (int i = 0; i < calls / 10; ++i) {
        message.body["id"] = "call-" + std::to_string(i);
        bridge.receive(message);
      }
      const auto t1 = Clock::now();
      const Json value = bridge.settings().readSettings();
      for (int i = 0; i < calls / 10; ++i) {
        page->evaluateScript(AnswerChannel::resolveScript("call-" + std::to_string(i), value));
      }
      const auto t2 = Clock::now();
      nativeSeconds += std::chrono::duration<double>(t1 - t0).count();
      floorSeconds += std::chrono::duration<double>(t2 - t1).count();
    });
    loop.runPending();
  }
  const double native = nativeSeconds / calls * 1e6, floor = floorSeconds / calls * 1e6;
  std::printf("bridge_dispatch_bench: %d getSettings calls, answered on the main thread: %zu bytes of answers\n", calls,
              page->bytes);
  std::printf("  through NativeBridge::receive  %7.2f us a call\n", native);
  std::printf("  the answer script alone       %7.2f us a call\n", floor);
  std::printf("BENCH|getSettings native work per call (no web view)|%.2f us|%.2f us (the answer script alone)|%.1fx|-|-\n",
              native, floor, floor > 0 ? native / floor : 0.0);
  return 0;
}

}  // namespace
}  // namespace omra

int main(int argc, char** argv) { return omra::run(argc > 1 ? std::max(10, std::atoi(argv[1])) : 20000); }
