// Writes the runtime configurations the program gives the core, as the
// normalization builds them from the golden subscriptions on both roads: TUN
// on and off, each mode, with a controller secret (and so the controller's
// CORS rules). Usage: write_runtime_configs SOURCE_DIR OUTPUT_DIR
#include <filesystem>
#include <iostream>

#include "config/subscription_normalization.h"
#include "support/memory_log.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 3) {
    std::cerr << "usage: write_runtime_configs SOURCE_DIR OUTPUT_DIR\n";
    return 2;
  }
  const fs::path golden = fs::path(argv[1]) / "tests/config/golden";
  const fs::path out = argv[2];
  fs::create_directories(out);
  const std::pair<const char*, const char*> roads[] = {{"server-managed", "server_managed_subscription.yaml"},
                                                       {"fallback", "fallback_subscription.yaml"}};
  const std::string secret = "9f86d081884c7d659a2feaa0c55ad015";
  int written = 0;
  try {
    for (const auto& [road, subscription] : roads) {
      const std::string text = omra::test::readText(golden / subscription);
      for (const bool tun : {true, false}) {
        for (const char* mode : {"rule", "global", "direct"}) {
          omra::test::MemoryLog log;
          const std::string config = omra::normalizedConfigText(text, tun, std::string(mode), {mode, "", secret}, log);
          const std::string name = std::string(road) + "-tun-" + (tun ? "on" : "off") + "-" + mode + ".yaml";
          omra::test::writeText(out / name, config);
          ++written;
        }
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "write_runtime_configs: " << e.what() << "\n";
    return 1;
  }
  std::cout << "wrote " << written << " runtime configurations to " << out.string() << "\n";
  return 0;
}
