// configValidationFingerprint over a 6 MB configuration with the 21 data files
// in place, against one SHA-256 of the same bytes, measured in the same run.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include "base/crypto.h"
#include "config/config_check.h"
#include "ruledata/rule_data_resources.h"
#include "support/memory_log.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

struct Fixture {
  Fixture() {
    for (const auto& resource : ruleDataResources(dir.path())) test::writeText(resource.destination, "data");
    test::writeText(dir / "Country.mmdb", "data");
    test::writeText(dir / "geoip.metadb", "data");
    test::writeText(dir / "libs" / "clash.mihomo", "core");
    ::chmod((dir / "libs" / "clash.mihomo").c_str(), 0755);  // found as the bundle's core
    std::string line = "  - {name: node-000000, type: ss, server: s.example.net, port: 443, cipher: aes-128-gcm, password: p}\n";
    while (config.size() < 6 * 1024 * 1024) config += line;
  }
  test::TempDir dir;
  test::MemoryLog log;
  std::string config;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Sha256Only(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sha256Hex(fixture().config));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture().config.size()));
}
BENCHMARK(BM_Sha256Only)->Unit(benchmark::kMillisecond);

void BM_ConfigValidationFingerprint(benchmark::State& state) {
  ConfigValidator validator(fixture().dir.path(), fixture().dir / "libs", fixture().log);
  for (auto _ : state) benchmark::DoNotOptimize(validator.configValidationFingerprint(fixture().config));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture().config.size()));
}
BENCHMARK(BM_ConfigValidationFingerprint)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace omra

BENCHMARK_MAIN();
