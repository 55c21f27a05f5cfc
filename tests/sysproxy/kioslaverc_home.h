#pragma once
// KDE Plasma's kioslaverc in a DesktopSettingsHome, written with the real
// kwriteconfig5 as Plasma's own settings would write it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "sysproxy/desktop_settings_home.h"

namespace omra::test {

class KioslavercHome {
 public:
  explicit KioslavercHome(DesktopSettingsHome& desktop) : path_(desktop.configHome() / "kioslaverc") {
    DesktopSettingsHome::nameDesktop("KDE", "5");
  }
  // Debian installs the tools in /usr/bin (libkf5config-bin).
  static bool toolInstalled() { return std::filesystem::exists("/usr/bin/kwriteconfig5"); }

  std::filesystem::path path() const { return path_; }
  bool exists() const { return std::filesystem::exists(path_); }
  // The file's bytes; empty when it does not exist.
  std::string bytes() const { return exists() ? readText(path_) : std::string(); }

  void write(const std::string& group, const std::string& key, const std::string& value) {
    const auto result =
        runProgram({"/usr/bin/kwriteconfig5", "--file", "kioslaverc", "--group", group, "--key", key, "--", value}, "");
    if (result.status != 0) throw std::runtime_error("kwriteconfig5 failed: " + result.err);
  }
  // A value as KIO reads it, "(absent)" when the key is not there.
  std::string read(const std::string& key) const {
    const auto result = runProgram(
        {"/usr/bin/kreadconfig5", "--file", "kioslaverc", "--group", "Proxy Settings", "--key", key, "--default", "(absent)"}, "");
    std::string out = result.out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // The user's own Plasma settings: a manual proxy of their own with
  // exceptions, and a group the tools never touch.
  void setUsersOwnSettings() {
    write("Proxy Settings", "ProxyType", "1");
    write("Proxy Settings", "httpProxy", "http://proxy.corp.example 3128");
    write("Proxy Settings", "httpsProxy", "http://proxy.corp.example 3128");
    write("Proxy Settings", "NoProxyFor", "localhost,.corp.example");
    write("Proxy Settings", "ReversedException", "true");
    // KConfig escapes a leading space and a backslash: read back unescaped.
    write("Proxy Settings", "socksProxy", " socks://odd\\host 1080");
    write("Cache", "MaxCacheSize", "5120");
  }

  // KIO uses the program's ports for all three kinds.
  void expectProgramsSettings() const {
    EXPECT_EQ(read("ProxyType"), "1");
    EXPECT_EQ(read("ReversedException"), "false");
    EXPECT_EQ(read("httpProxy"), "http://127.0.0.1 34210");
    EXPECT_EQ(read("httpsProxy"), "http://127.0.0.1 34210");
    EXPECT_EQ(read("socksProxy"), "socks://127.0.0.1 34211");
  }

 private:
  std::filesystem::path path_;
};

}  // namespace omra::test
