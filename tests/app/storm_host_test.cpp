// A storm through the headless host: 2,000 mixed calls while the controller it
// talks to is killed, answers garbage and answers slowly. Every call is
// answered exactly once and the host ends normally.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>

#include "base/json.h"
#include "support/headless_session.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/places.h"

namespace omra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* kSubscription = R"(mode: rule
proxies:
  - {name: "香港 01", type: ss, server: hk.example.net, port: 443, cipher: aes-128-gcm, password: secret}
  - {name: "日本 02", type: ss, server: jp.example.net, port: 443, cipher: aes-128-gcm, password: secret}
proxy-groups:
  - {name: 节点选择, type: select, proxies: ["香港 01", "日本 02", DIRECT]}
rules:
  - MATCH,节点选择
)";

// A controller on the core's port that answers garbage, or answers slowly.
class MisbehavingController {
 public:
  enum class Mode { Garbage, Slow };
  explicit MisbehavingController(Mode mode) : mode_(mode) {
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    auto handler = [this](const httplib::Request&, httplib::Response& response) { answer(response); };
    server_.Get(".*", handler);
    server_.Put(".*", handler);
    server_.Post(".*", handler);
    server_.Patch(".*", handler);
    server_.Delete(".*", handler);
  }
  ~MisbehavingController() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  bool bind() { return server_.bind_to_port("127.0.0.1", 34212); }
  void serve() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void setMode(Mode mode) { mode_ = mode; }

 private:
  void answer(httplib::Response& response) {
    const unsigned n = counter_++;
    if (mode_ == Mode::Slow) {
      std::this_thread::sleep_for(1500ms);  // the fault itself: a controller that takes its time
      response.set_content(R"({"proxies":{}})", "application/json");
      return;
    }
    static const std::vector<std::pair<int, std::string>> garbage = {
        {200, "\x89PNG\r\n\x1a\n\xff\xfe"},
        {200, "{"},
        {200, "[]"},
        {200, R"({"proxies":5})"},
        {200, R"({"proxies":{"SELECT":{"all":"x","now":7}}})"},
        {200, std::string(20000, '[')},
        {200, "{\"proxies\":{\"\xC3\x28\":{}}}"},
        {500, "internal"},
        {401, R"({"message":"Unauthorized"})"},
        {200, std::string(2 * 1024 * 1024, 'x')},
    };
    const auto& [status, body] = garbage[n % garbage.size()];
    response.status = status;
    response.set_content(body, "application/json");
  }

  httplib::Server server_;
  std::thread thread_;
  std::atomic<Mode> mode_;
  std::atomic<unsigned> counter_{0};
};

// The calls of the storm, in turn; the last three are refused at intake and
// must still be answered.
std::string callLine(int index) {
  const std::string id = "s" + std::to_string(index);
  auto body = [&](const std::string& name, const std::string& args) {
    return R"({"handler":"nativeBridge","body":{"id":")" + id + R"(","name":")" + name + R"(","args":)" + args + "}}";
  };
  switch (index % 12) {
    case 0: return body("getServers", "[]");
    case 1: return body("getLiveStats", "[]");
    case 2: return body("setProxy", index % 24 == 2 ? R"(["香港 01"])" : R"(["节点选择","日本 02"])");
    case 3: return body("getConfig", "[]");
    case 4: return body("getServers", "[]");
    case 5: return body("getSettings", "[]");
    case 6: return body("noSuchCommand", R"([{"password":"x"}])");
    case 7: return body("getBootstrap", "[]");
    case 8: return body("setProxy", "[]");
    case 9: return body("getConfig", "[" + std::string(200, '[') + std::string(200, ']') + "]");
    case 10: return body("getConfig", R"(["\udc00"])");
    default: return R"({"handler":"nativeBridge","body":{"id":")" + id + R"(","name":"getConfig","args":[1,}})";
  }
}

// The ids answered, with how often, from the host's output.
std::map<std::string, int> answeredIds(const std::string& out) {
  std::map<std::string, int> ids;
  for (const auto& line : test::lines(out)) {
    for (const std::string marker : {"window.__nativeBridgeResolve(\"", "window.__nativeBridgeReject(\""}) {
      const size_t at = line.find(marker);
      if (at == std::string::npos) continue;
      const size_t begin = at + marker.size();
      ++ids[line.substr(begin, line.find('"', begin) - begin)];
    }
  }
  return ids;
}

void killCoresOf(const fs::path& data) {
  test::runProgram({"/usr/bin/pkill", "-9", "-U", std::to_string(::getuid()), "-f", "clash.mihomo.*" + data.string()}, "");
}

TEST(StormHost, EveryCallIsAnsweredOnceWhileTheControllerMisbehaves) {
  test::TempDir home;
  const fs::path data = test::dataFolder(home.path());
  test::writeText(data / "tmp.yaml", kSubscription);
  test::HeadlessSession host(home.path(), Json{{"home", home.path().string()}}, {{"HOME", home.path().string()}},
                            64 * 1024 * 1024);

  constexpr int kCalls = 2000;
  int next = 0;
  auto sendCalls = [&](int count) {
    for (int i = 0; i < count; ++i, ++next) {
      host.send(callLine(next));
      if (next % 50 == 0) host.send(R"({"handler":"nativeLog","body":{"message":"page.storm: a\nb"}})");
    }
  };

  // The real core, killed again and again: each time once it has started
  // (a sanitizer build starts it slowly), or after ten seconds.
  const auto starts = [&] {
    const std::string log = test::readText(test::logFile(home.path()));
    size_t count = 0;
    for (size_t at = log.find("native.mihomo.started: "); at != std::string::npos;
         at = log.find("native.mihomo.started: ", at + 1)) {
      ++count;
    }
    return count;
  };
  for (int round = 0; round < 5; ++round) {
    const size_t before = starts();
    sendCalls(100);
    for (int wait = 0; wait < 100 && starts() == before; ++wait) host.process().waitFor(100ms);
    killCoresOf(data);
  }
  // A controller that answers garbage, then one that answers slowly. The port
  // is taken from any core the host is starting meanwhile.
  MisbehavingController controller(MisbehavingController::Mode::Garbage);
  bool bound = false;
  for (int attempt = 0; attempt < 200 && !bound; ++attempt) {
    killCoresOf(data);
    bound = controller.bind();
    if (!bound) host.process().waitFor(50ms);
  }
  ASSERT_TRUE(bound) << "the core's port stayed taken";
  controller.serve();
  sendCalls(500);
  host.process().waitFor(2s);
  controller.setMode(MisbehavingController::Mode::Slow);
  sendCalls(500);
  host.process().waitFor(2s);
  sendCalls(kCalls - next);
  host.endInput();

  const auto exit = host.process().waitFor(std::chrono::seconds(170));
  ASSERT_TRUE(exit) << "the host did not end";
  EXPECT_TRUE(exit->exited && exit->status == 0) << host.process().standardErrorText();

  const auto ids = answeredIds(host.process().standardOutputText());
  int once = 0;
  for (int i = 0; i < kCalls; ++i) {
    auto it = ids.find("s" + std::to_string(i));
    const int answers = it == ids.end() ? 0 : it->second;
    EXPECT_EQ(answers, 1) << "call s" << i << ": " << callLine(i).substr(0, 120);
    once += answers == 1;
  }
  EXPECT_EQ(once, kCalls);
  EXPECT_EQ(ids.size(), static_cast<size_t>(kCalls));
  // The killed core was started again, more than once.
  EXPECT_GE(starts(), 3u);
  const auto left = test::runProgram({"/usr/bin/pgrep", "-f", "clash.mihomo.*" + data.string()}, "");
  EXPECT_EQ(left.status, 1) << left.out;
}

}  // namespace
}  // namespace omra
