// "getServers" on a subscription of 5,000 nodes in 30 groups, served by the
// stand-in core: the native work of one call (the controller's answer text to
// the script literal) against its floor (reading that text and nothing else)
// and against the whole call including the controller request, the tree road
// it replaced, and the anonymous memory across 1,000 calls; all in one run.
//
//   node_list_bench [rounds] [native]    (default 30 rounds; "native" skips the
//                                          whole-call rounds, for profiling)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include <simdjson.h>

#include "base/http_transport.h"
#include "bridge/script_literals.h"
#include "controller/controller_client.h"
#include "controller/node_list.h"
#include "controller/node_list_literal.h"
#include "controller/node_selection.h"
#include "core/standin_helpers.h"
#include "state/selection_memory.h"
#include "state/settings_store.h"

namespace omra {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kNodes = 5000;
constexpr int kRegions = 27;  // + the main selector, automatic selection and fallback = 30 groups

class NullLog final : public WebLog {
 public:
  void appendWebLog(const Json&) override {}
};

const char* kRegionNames[] = {"香港", "台湾", "日本", "新加坡", "美国", "韩国", "英国", "德国", "法国",
                              "加拿大", "澳大利亚", "荷兰", "俄罗斯", "印度", "土耳其", "阿根廷", "巴西", "泰国",
                              "越南", "菲律宾", "马来西亚", "印尼", "意大利", "西班牙", "瑞士", "瑞典", "波兰"};

std::string nodeName(int i) {
  return std::string(kRegionNames[i % kRegions]) + " " + std::to_string(i / kRegions + 1) + " | IEPL x1." +
         std::to_string(i % 5);
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string configBody() {
  std::string body = "mode: rule\nproxies:\n";
  body += "  - {name: \"剩余流量：812.5 GB\", type: trojan, server: 192.0.2.1, port: 443, password: x}\n";
  body += "  - {name: \"套餐到期：2027-01-31\", type: trojan, server: 192.0.2.1, port: 443, password: x}\n";
  for (int i = 0; i < kNodes; ++i) {
    body += "  - {name: " + quoted(nodeName(i)) + ", type: trojan, server: 192.0.2." + std::to_string(i % 250 + 1) +
            ", port: " + std::to_string(20000 + i) + ", password: secret, udp: true}\n";
  }
  std::string allNodes;
  for (int i = 0; i < kNodes; ++i) allNodes += (i ? ", " : "") + quoted(nodeName(i));
  body += "proxy-groups:\n";
  std::string regions;
  for (int r = 0; r < kRegions; ++r) regions += ", " + quoted(kRegionNames[r]);
  body += "  - {name: 欧姆加速, type: select, proxies: [自动选择, 故障转移" + regions + ", \"剩余流量：812.5 GB\", \"套餐到期：2027-01-31\", " +
          allNodes + "]}\n";
  body += "  - {name: 自动选择, type: url-test, url: \"http://192.0.2.1/generate_204\", interval: 300, proxies: [" +
          allNodes + "]}\n";
  body += "  - {name: 故障转移, type: fallback, url: \"http://192.0.2.1/generate_204\", interval: 300, proxies: [" +
          allNodes + "]}\n";
  for (int r = 0; r < kRegions; ++r) {
    std::string members;
    for (int i = r; i < kNodes; i += kRegions) members += (members.empty() ? "" : ", ") + quoted(nodeName(i));
    body += "  - {name: " + quoted(kRegionNames[r]) + ", type: select, proxies: [" + members + "]}\n";
  }
  body += "rules:\n  - MATCH,欧姆加速\n";
  return body;
}

// The process's resident anonymous memory, in KB.
long anonymousKilobytes() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "RssAnon: %ld kB", &kb) == 1) break;
  }
  std::fclose(status);
  return kb;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
  std::vector<double> samples;
  double median() {
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() / 2];
  }
  double min() { return samples.empty() ? 0 : *std::min_element(samples.begin(), samples.end()); }
};

int run(int rounds, bool nativeOnly) {
  test::RunningCore core;
  core.write(configBody());
  core.start();
  if (!core.waitReady()) {
    std::fprintf(stderr, "the stand-in core did not start\n");
    return 1;
  }

  auto raw = core.client().Get("/proxies");
  if (!raw || raw->status != 200) {
    std::fprintf(stderr, "GET /proxies failed\n");
    return 1;
  }
  const std::string body = raw->body;

  NullLog log;
  // The tree road: parse into a JSON tree, normalize it, render it.
  Stats parse, normalize, literal, tree;
  size_t literalBytes = 0, entries = 0;
  std::string treeLiteral;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    Json answer = Json::parse(body);
    const auto t1 = Clock::now();
    Json normalized = normalizeProxiesForClient(std::move(answer["proxies"]), "", log);
    const auto t2 = Clock::now();
    treeLiteral = jsonLiteral(normalized);
    const auto t3 = Clock::now();
    parse.samples.push_back(ms(t1 - t0));
    normalize.samples.push_back(ms(t2 - t1));
    literal.samples.push_back(ms(t3 - t2));
    tree.samples.push_back(ms(t3 - t0));
    literalBytes = treeLiteral.size();
    entries = normalized.size();
  }

  // The road "getServers" takes: the answer's text straight to the literal.
  // Its floor: reading the same text with the same reader and nothing else.
  Stats native, floor;
  for (int i = 0; i < rounds * 3; ++i) {
    const auto t0 = Clock::now();
    auto rendered = renderNormalizedProxies(body, "", log);
    const auto t1 = Clock::now();
    simdjson::dom::parser parser;
    simdjson::dom::element document;
    const bool parsed = parser.parse(body.data(), body.size()).get(document) == simdjson::SUCCESS;
    const auto t2 = Clock::now();
    if (!rendered || rendered->literal != treeLiteral || !parsed) {
      std::fprintf(stderr, "the literal differs from the tree road's\n");
      return 1;
    }
    native.samples.push_back(ms(t1 - t0));
    floor.samples.push_back(ms(t2 - t1));
  }

  // Anonymous memory of the process across 1,000 calls of the native work,
  // after a few calls have warmed the allocator up.
  const long anonBefore = anonymousKilobytes();
  for (int i = 0; i < 1000; ++i) {
    if (!renderNormalizedProxies(body, "", log)) return 1;
  }
  const long anonAfter = anonymousKilobytes();

  if (nativeOnly) {
    std::printf("native work per call: median %.2f ms; tree road %.2f ms (parse %.2f, normalize %.2f, literal %.2f)\n",
                native.median(), tree.median(), parse.median(), normalize.median(), literal.median());
    return 0;
  }

  // The whole call: "getServers" through the real controller client and
  // transport, as the page's command runs it.
  test::TempDir home;
  SelectionMemory selection;
  SettingsStore settings(home / "omra-local.json", home / "omra.desktop", log, {});
  HttpTransport transport;
  ControllerClient controller(transport.sharedSession(), log,
                              "http://127.0.0.1:" + std::to_string(core.ports().controller));
  NodeSelection nodes(controller, settings, selection, log, [](Completion<bool> done) { std::move(done)(true); });
  Stats whole;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    std::promise<NodeSelection::PageServers> promise;
    auto future = promise.get_future();
    nodes.getServersForPage([&promise](NodeSelection::PageServers servers) { promise.set_value(std::move(servers)); });
    const NodeSelection::PageServers servers = future.get();
    whole.samples.push_back(ms(Clock::now() - t0));
    const auto* text = std::get_if<std::string>(&servers);
    if (!text || text->find("\"SELECT\":") == std::string::npos) {
      std::fprintf(stderr, "unexpected answer\n");
      return 1;
    }
  }

  std::printf("node_list_bench: %d nodes, %d groups, %d rounds\n", kNodes, kRegions + 3, rounds);
  std::printf("  controller answer        %8.1f KB, normalized %zu entries, literal %.1f KB\n", body.size() / 1024.0,
              entries, literalBytes / 1024.0);
  std::printf("  tree road (before): parse %.2f + normalize %.2f + literal %.2f = median %.2f ms\n", parse.median(),
              normalize.median(), literal.median(), tree.median());
  const double nativeMedian = native.median();
  const double floorMedian = floor.median();
  const double wholeMedian = whole.median();
  std::printf("  native work per call     median %7.2f ms  (min %.2f)  aim < 5 ms\n", nativeMedian, native.min());
  std::printf("  floor: reading the answer median %7.2f ms  (min %.2f); ratio %.2fx\n", floorMedian, floor.min(),
              floorMedian > 0 ? nativeMedian / floorMedian : 0.0);
  std::printf("  whole call               median %7.2f ms  (min %.2f)\n", wholeMedian, whole.min());
  std::printf("  native share of the call %7.1f %%\n", wholeMedian > 0 ? 100.0 * nativeMedian / wholeMedian : 0.0);
  std::printf("  anonymous memory over 1000 calls: %ld KB -> %ld KB, growth %.2f MB  aim < 5 MB\n", anonBefore,
              anonAfter, (anonAfter - anonBefore) / 1024.0);
  // One table row each for scripts/bench: measure|figure|floor|ratio|aim|verdict.
  std::printf("BENCH|getServers native work per call (5,000 nodes)|median %.2f ms, best %.2f ms|%.2f ms (reading the "
              "answer)|%.2fx|< 5 ms|%s\n",
              nativeMedian, native.min(), floorMedian, floorMedian > 0 ? nativeMedian / floorMedian : 0.0,
              nativeMedian < 5 ? "met" : "MISSED");
  std::printf("BENCH|getServers native work, the tree road it replaced|median %.2f ms|%.2f ms (reading the answer)|%.2fx|"
              "-|-\n",
              tree.median(), floorMedian, floorMedian > 0 ? tree.median() / floorMedian : 0.0);
  const double growth = (anonAfter - anonBefore) / 1024.0;
  std::printf("BENCH|anonymous memory growth over 1,000 getServers|%.2f MB|%ld KB at start|-|< 5 MB|%s\n", growth,
              anonBefore, growth < 5 ? "met" : "MISSED");
  return 0;
}

}  // namespace
}  // namespace omra

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  return omra::run(rounds, argc > 2 && std::string(argv[2]) == "native");
}
