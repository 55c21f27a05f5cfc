// Cost of the log redaction chain per line, against a baseline that only
// copies the same lines, both measured in this run.
//
//   build-logging/bench/redaction_bench [seconds-per-measure]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "logging/redaction.h"

namespace {

// Realistic log lines of about 200 bytes: bridge calls with URLs, tokens,
// JSON bodies, controller addresses and plain events.
std::vector<std::string> corpus() {
  const std::vector<std::string> templates = {
      R"(native.bridge.call: httpRequest POST [api]/api/v1/passport/auth/login {"email":"user@mail.example","password":"hunter2-%d","recaptcha_data":"","invite_code":"","lang":"zh-CN"})",
      R"(native.subscription.download: https://api.omra.example/api/v1/client/subscribe?token=a1b2c3d4e5f6%d&flag=clash.meta status=200 bytes=48213 elapsed=912ms etag="W/abc" from cache=false)",
      R"(native.remoteConfig.fetch: https://omra-config.oss-cn-hongkong.aliyuncs.example/client/omra-config.json?ts=%d result=ok elapsed=182ms api=https://api.omra.example adopted)",
      R"(native.controller.request: GET http://127.0.0.1:34212/proxies/SELECT -> 200 in 3ms; node=HK-%d via 203.0.113.27:443 delay=87ms; fallback 198.51.100.4:8443 delay=140ms ok)",
      R"(native.relay.response: {"data":{"token":"eyJhbGciOiJIUzI1NiJ9.payload%d.sig","auth_data":"Bearer abcdef","subscribe_url":"https://api.omra.example/s/AbCd"},"message":"ok"})",
      R"(native.systemProxy.applied: services=Wi-Fi,Ethernet,Thunderbolt Bridge http=127.0.0.1:34210 socks=127.0.0.1:34211 revision=%d verified=true changed=2 previous=none)",
      R"(native.mihomo.started: pid %d config=.omra-runtime-config.yaml mode=rule tun=false controller ready after 412ms, core version v1.18.10.2, launcher libs/linux/clash, 24 groups)",
      R"(page.log: Authorization: Bearer eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9.%d.c2lnbmF0dXJl for request /api/v1/user/info retry=0 status=200 elapsed=64ms cache=no-store)",
  };
  std::vector<std::string> lines;
  char buffer[512];
  for (int i = 0; i < 512; ++i) {
    std::snprintf(buffer, sizeof buffer, templates[i % templates.size()].c_str(), 1000 + i);
    lines.emplace_back(buffer);
  }
  return lines;
}

template <class Work>
double secondsPerLine(const std::vector<std::string>& lines, double budgetSeconds, Work work, size_t& sink) {
  using Clock = std::chrono::steady_clock;
  size_t done = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    for (const auto& line : lines) sink += work(line).size();
    done += lines.size();
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < budgetSeconds);
  return elapsed / static_cast<double>(done);
}

}  // namespace

int main(int argc, char** argv) {
  const double budget = argc > 1 ? std::atof(argv[1]) : 2.0;
  const auto lines = corpus();
  size_t bytes = 0;
  for (const auto& line : lines) bytes += line.size();
  std::printf("corpus: %zu lines, %.0f bytes per line on average\n", lines.size(),
              static_cast<double>(bytes) / static_cast<double>(lines.size()));

  size_t sink = 0;
  omra::redactURLString("warm-up 10.0.0.1 token=x");  // compiles the chain once
  const double copy = secondsPerLine(lines, budget, [](const std::string& line) { return std::string(line); }, sink);
  const double redact = secondsPerLine(lines, budget, [](const std::string& line) { return omra::redactURLString(line); }, sink);

  std::printf("baseline copy:   %12.0f lines/s  %8.3f us/line\n", 1.0 / copy, copy * 1e6);
  std::printf("redactURLString: %12.0f lines/s  %8.3f us/line\n", 1.0 / redact, redact * 1e6);
  std::printf("ratio redact/copy: %.0fx; budget 50 us/line: %s\n", redact / copy, redact * 1e6 < 50 ? "met" : "MISSED");

  // Event lines with nothing to redact: the prefilters pass them without a pattern run.
  std::vector<std::string> eventLines;
  for (int i = 0; i < 512; ++i) {
    eventLines.push_back("native.mihomo.wait.ready: controller answered after " + std::to_string(300 + i) +
                         "ms; mode rule, tun off, groups loaded, selection restored, page notified");
  }
  const double copyE = secondsPerLine(eventLines, budget, [](const std::string& line) { return std::string(line); }, sink);
  const double redactE =
      secondsPerLine(eventLines, budget, [](const std::string& line) { return omra::redactURLString(line); }, sink);
  std::printf("event lines:     %12.0f lines/s  %8.3f us/line; ratio to copy %.0fx\n", 1.0 / redactE, redactE * 1e6,
              redactE / copyE);

  // Lines with non-ASCII text (node names) take the route without shortcuts.
  std::vector<std::string> unicodeLines;
  for (const auto& line : lines) unicodeLines.push_back(line + " 节点");
  const double copyU = secondsPerLine(unicodeLines, budget, [](const std::string& line) { return std::string(line); }, sink);
  const double redactU =
      secondsPerLine(unicodeLines, budget, [](const std::string& line) { return omra::redactURLString(line); }, sink);
  std::printf("non-ASCII lines: %12.0f lines/s  %8.3f us/line; ratio to copy %.0fx; budget 50 us/line: %s\n",
              1.0 / redactU, redactU * 1e6, redactU / copyU, redactU * 1e6 < 50 ? "met" : "MISSED");
  return sink == 0 ? 1 : 0;
}
