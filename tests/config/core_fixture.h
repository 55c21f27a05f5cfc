#pragma once
// A private copy of the bundle's core folder for configuration-check tests:
// the shipped rule data, and a `clash.mihomo` wrapper that counts its runs and
// then runs the stand-in core.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace omra::test {

class CoreFolder {
 public:
  explicit CoreFolder(const std::filesystem::path& root) : libs_(root / "libs"), counter_(root / "core-runs") {
    const std::filesystem::path shipped = std::filesystem::path(OMRA_BUNDLE_DIR) / "resources" / "libs" / "linux";
    std::filesystem::copy(shipped, libs_, std::filesystem::copy_options::recursive);
    std::filesystem::remove(libs_ / "clash.mihomo");
    writeWrapper("exec '" + (shipped / "clash.mihomo").string() + "' \"$@\"");
  }
  const std::filesystem::path& libs() const { return libs_; }
  int coreRuns() const { return static_cast<int>(readText(counter_).size()); }
  void makeCoreRefuse(const std::string& output) {
    writeText(libs_ / "refusal.txt", output);
    writeWrapper("cat '" + (libs_ / "refusal.txt").string() + "'; exit 1");
  }
  // A core that never finishes a check (until it is killed).
  void makeCoreHang() { writeWrapper("exec sleep 600"); }

 private:
  void writeWrapper(const std::string& tail) {
    const auto core = libs_ / "clash.mihomo";
    std::filesystem::remove(core);
    writeText(core, "#!/bin/sh\nprintf x >> '" + counter_.string() + "'\n" + tail + "\n");
    ::chmod(core.c_str(), 0755);
  }
  std::filesystem::path libs_;
  std::filesystem::path counter_;
};

// A small configuration the stand-in core accepts.
inline std::string acceptedConfig(const std::string& comment = "") {
  return "# " + comment +
         "\nport: 34210\nsocks-port: 34211\nexternal-controller: 127.0.0.1:34212\nmode: rule\n"
         "proxies:\n  - {name: a, type: socks5, server: 127.0.0.1, port: 1080}\n"
         "proxy-groups:\n  - {name: SELECT, type: select, proxies: [a, DIRECT]}\n"
         "rules:\n  - MATCH,SELECT\n";
}

}  // namespace omra::test
