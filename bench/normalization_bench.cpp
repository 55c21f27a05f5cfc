// Normalization throughput on both roads, against one split-and-join pass
// over the same text, and its growth at 1x, 2x, 4x and 8x the subscription
// size beside the growth of that pass (the floor): a growth beyond linear
// that the floor shows as well comes from the memory, not the normalization.
// All sizes and the floor take turns in rounds, on memory the allocator
// keeps; each figure is the median over the rounds. Prints its figures; run
// it by hand (it is not a test).
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "config/subscription_normalization.h"
#include "config/yaml_lines.h"
#include "logging/web_log.h"

namespace {

using namespace omra;

class NullLog final : public WebLog {
 public:
  void appendWebLog(const Json&) override {}
};

constexpr int kProxies = 20000;
constexpr int kGroups = 40;
constexpr int kMembersPerGroup = 500;

std::string proxyName(int i) {
  static const char* const kRegions[] = {"🇭🇰 香港", "🇯🇵 日本", "🇸🇬 Singapore", "🇺🇸 US, Los Angeles"};
  return std::string(kRegions[i % 4]) + " " + std::to_string(i);
}

// A subscription of 20,000 x scale flow proxies and 40 groups whose lists
// grow with the scale; half the groups use flow lists, half block lists.
std::string subscription(int scale, bool serverManaged) {
  std::string text = "mixed-port: 7890\nallow-lan: true\nmode: rule\nlog-level: info\n";
  if (serverManaged) {
    text += "geo-auto-update: true\ntun:\n  enable: false\n  stack: system\nsniffer:\n  enable: true\n"
            "dns:\n  enable: true\n";
  }
  text += "proxies:\n";
  const int proxies = kProxies * scale;
  text += "  - {name: \"剩余流量：100 GB\", type: ss, server: info.example.com, port: 443, cipher: aes-128-gcm, password: x}\n";
  for (int i = 0; i < proxies; ++i) {
    const std::string name = "'" + proxyName(i) + "'";
    if (i % 3 == 0) {
      text += "  - {name: " + name + ", type: vless, server: node" + std::to_string(i) +
              ".example.com, port: 443, uuid: 2b1f7c3e-1d2a-4f0e-9c1b-6a7d8e9f0a1b, network: tcp, tls: true, udp: true, "
              "flow: xtls-rprx-vision, servername: www.example.com, reality-opts: {public-key: abcdEFGH1234ijkl, "
              "short-id: 0a1b}}\n";
    } else {
      text += "  - {name: " + name + ", type: trojan, server: node" + std::to_string(i) +
              ".example.com, port: 443, password: 7d1e2c3b-4a5f-4e6d-8c7b-9a0f1e2d3c4b, udp: true, sni: "
              "node.example.com, skip-cert-verify: false, network: tcp}\n";
    }
  }
  text += "proxy-groups:\n";
  const int members = kMembersPerGroup * scale;
  for (int g = 0; g < kGroups; ++g) {
    const std::string name = g == 0 ? "Proxy" : "Group " + std::to_string(g);
    if (g % 2 == 0) {
      text += "  - {name: " + name + ", type: select, proxies: [";
      for (int m = 0; m < members; ++m) text += "'" + proxyName((g * members + m) % proxies) + "', ";
      text += "剩余流量：100 GB, Gone 1, DIRECT]}\n";
    } else {
      text += "  - name: " + name + "\n    type: select\n    proxies:\n";
      for (int m = 0; m < members; ++m) text += "      - '" + proxyName((g * members + m) % proxies) + "'\n";
      text += "      - Gone 2\n      - DIRECT\n";
    }
  }
  if (serverManaged) {
    text += "rule-providers:\n  cn:\n    type: http\n    behavior: domain\n    format: mrs\n"
            "    url: https://example.com/cn.mrs\n    path: ./ruleset/cn.mrs\n    interval: 86400\n";
  }
  text += "rules:\n  - GEOIP,CN,DIRECT\n  - MATCH,Proxy\n";
  return text;
}

// Seconds per run of each job: the jobs take turns, round after round, so a
// machine that gets busier or quieter meanwhile weighs on all of them; in a
// round a job runs `repeats` times in a row (a small text as many times as it
// fits in the largest). The median over the rounds, after one round that is
// not counted (it brings the texts and the allocator's memory in).
struct Job {
  std::function<size_t()> work;
  int repeats;
};
std::vector<double> medianSeconds(int rounds, const std::vector<Job>& jobs) {
  std::vector<std::vector<double>> times(jobs.size());
  size_t sink = 0;
  for (int round = 0; round <= rounds; ++round) {
    for (size_t j = 0; j < jobs.size(); ++j) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < jobs[j].repeats; ++i) sink += jobs[j].work();
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      if (round > 0) times[j].push_back(elapsed.count() / jobs[j].repeats);
    }
  }
  if (sink == 0) std::printf("(empty output)\n");
  std::vector<double> medians;
  for (auto& t : times) {
    std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
    medians.push_back(t[t.size() / 2]);
  }
  return medians;
}

}  // namespace

// An optional argument limits the largest scale (1, 2, 4 or 8) for profiling.
int main(int argc, char** argv) {
  const int maxScale = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
  // Every size runs on memory the allocator keeps from the run before. By
  // default glibc maps each buffer past 32 MB afresh, so only the larger sizes
  // would pay for the kernel's fresh pages while the smaller ones reuse theirs,
  // and the growth would measure the allocator.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  NullLog log;
  const NormalizationSettings settings{"rule", "", ""};
  constexpr int kRounds = 9;
  double roadTime[2][4] = {};
  double floorTime[2][4] = {};  // one split-and-join pass over the same text
  std::vector<std::string> rows;  // one table row per figure, for scripts/bench
  for (int road = 0; road < 2; ++road) {
    const bool server = road == 0;
    const char* roadName = server ? "server-managed" : "local-fallback";
    int scales = 0;
    while (scales < 4 && (1 << scales) <= maxScale) ++scales;
    std::vector<std::string> texts;
    std::vector<Job> jobs;
    for (int s = 0; s < scales; ++s) texts.push_back(subscription(1 << s, server));
    for (int s = 0; s < scales; ++s) {
      const int repeats = (1 << (scales - 1)) >> s;
      jobs.push_back({[&, &text = texts[s]] {
                        return normalizedConfigText(text, false, std::nullopt, settings, log).size();
                      },
                      repeats});
      jobs.push_back({[&text = texts[s]] { return joinYamlLines(splitYamlLines(text)).size(); }, repeats});
    }
    const std::vector<double> medians = medianSeconds(kRounds, jobs);
    for (int s = 0; s < scales; ++s) {
      const int scale = 1 << s;
      const double mb = static_cast<double>(texts[s].size()) / 1e6;
      const double normalize = medians[2 * s];
      roadTime[road][s] = normalize;
      const double splitJoin = medians[2 * s + 1];
      floorTime[road][s] = splitJoin;
      if (s == 0) {
        std::printf("%s road, %.2f MB: normalization %.1f ms (%.1f MB/s); split-and-join %.2f ms (%.0f MB/s); "
                    "ratio %.1fx\n",
                    roadName, mb, normalize * 1e3, mb / normalize, splitJoin * 1e3, mb / splitJoin,
                    normalize / splitJoin);
        char row[400];
        std::snprintf(row, sizeof row, "BENCH|normalization, %s road, %.1f MB|%.0f MB/s|%.0f MB/s (one split-and-join)|%.1fx|>= 200 MB/s, <= 6x|%s",
                      roadName, mb, mb / normalize, mb / splitJoin, normalize / splitJoin,
                      mb / normalize >= 200 && normalize / splitJoin <= 6 ? "met" : "MISSED");
        rows.emplace_back(row);
      }
      std::printf("  %s %dx: %.2f MB in %.1f ms; split-and-join %.2f ms; ratio %.1fx\n", roadName, scale, mb,
                  normalize * 1e3, splitJoin * 1e3, normalize / splitJoin);
    }
    if (maxScale < 8) continue;
    const auto growthAt = [](const double (&times)[4], int s) { return times[s] / times[0]; };
    std::printf("  growth: 2x/1x = %.2f, 4x/1x = %.2f, 8x/1x = %.2f (linear: 2, 4 and 8)\n",
                growthAt(roadTime[road], 1), growthAt(roadTime[road], 2), growthAt(roadTime[road], 3));
    std::printf("  floor growth: 2x/1x = %.2f, 4x/1x = %.2f, 8x/1x = %.2f; normalization growth over floor growth: "
                "%.2f, %.2f, %.2f\n",
                growthAt(floorTime[road], 1), growthAt(floorTime[road], 2), growthAt(floorTime[road], 3),
                growthAt(roadTime[road], 1) / growthAt(floorTime[road], 1),
                growthAt(roadTime[road], 2) / growthAt(floorTime[road], 2),
                growthAt(roadTime[road], 3) / growthAt(floorTime[road], 3));
    const double growth = growthAt(roadTime[road], 3);
    char row[400];
    std::snprintf(row, sizeof row, "BENCH|normalization, %s road, time at 8x the size|%.2fx the 1x time|8x (linear)|%.2f|<= 8.5x|%s",
                  roadName, growth, growth / 8, growth <= 8.5 ? "met" : "MISSED");
    rows.emplace_back(row);
    // The same growth measured against the floor's own growth over the same
    // sizes; the aim keeps the 8.5x row's margin over linear (8.5 / 8).
    const double floorGrowth = growthAt(floorTime[road], 3);
    std::snprintf(row, sizeof row,
                  "BENCH|normalization, %s road, growth at 8x over the floor's growth|%.2f|%.2fx (one split-and-join)|%.2f|<= 1.06|%s",
                  roadName, growth / floorGrowth, floorGrowth, growth / floorGrowth,
                  growth / floorGrowth <= 8.5 / 8 ? "met" : "MISSED");
    rows.emplace_back(row);
  }
  for (const auto& row : rows) std::printf("%s\n", row.c_str());
  return 0;
}
