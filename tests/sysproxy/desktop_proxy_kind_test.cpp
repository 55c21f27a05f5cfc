/*
 * Checks detectProxyDesktop against a table of desktop names, KDE session versions, installed
 * programs and config hints. Program lookup is a stub, so no real PATH is searched. Each row
 * states the expected desktop kind and KDE tool path. The test then checks the names
 * proxyDesktopName gives two of the kinds.
 */
#include "sysproxy/desktop_proxy_kind.h"

#include <gtest/gtest.h>

#include <set>

namespace omra {
namespace {

// One row: the facts handed to detection, the programs the stub reports as found, and the expected
// kind and tool.
struct DetectionCase {
  const char* name;
  std::string currentDesktop;
  std::string kdeSessionVersion;
  std::set<std::string> installed;  // programs on PATH
  bool schemas;
  bool kioslaverc;
  ProxyDesktopKind kind;
  std::string tool;
};

TEST(DesktopProxyKindTest, TheDesktopNameDecidesThenWhatIsInstalled) {
  const std::set<std::string> both{"kwriteconfig5", "kwriteconfig6"};
  // Among the rows: Plasma 6 with only kwriteconfig5 expects that tool; with no desktop name, a
  // kioslaverc without a tool expects Gnome; and "KDEish" expects None.
  const std::vector<DetectionCase> cases = {
      {"plasma 5", "KDE", "5", both, true, false, ProxyDesktopKind::Kde, "/bin/kwriteconfig5"},
      {"plasma 6", "KDE", "6", both, true, false, ProxyDesktopKind::Kde, "/bin/kwriteconfig6"},
      {"plasma 6 with only the 5 tool", "KDE", "6", {"kwriteconfig5"}, true, false, ProxyDesktopKind::Kde,
       "/bin/kwriteconfig5"},
      {"plasma without a version", "KDE", "", both, false, false, ProxyDesktopKind::Kde, "/bin/kwriteconfig5"},
      {"plasma in a list, any case", "ubuntu:kde", "5", both, true, false, ProxyDesktopKind::Kde, "/bin/kwriteconfig5"},
      {"plasma without its tool", "KDE", "5", {}, true, false, ProxyDesktopKind::Kde, ""},
      {"gnome", "GNOME", "", both, true, true, ProxyDesktopKind::Gnome, ""},
      {"ubuntu's gnome", "ubuntu:GNOME", "", {}, true, false, ProxyDesktopKind::Gnome, ""},
      {"cinnamon", "X-Cinnamon", "", {}, true, false, ProxyDesktopKind::Gnome, ""},
      {"gnome without schemas", "GNOME", "", {}, false, false, ProxyDesktopKind::None, ""},
      {"xfce", "XFCE", "", both, true, true, ProxyDesktopKind::None, ""},
      {"a window manager", "i3", "", {}, true, false, ProxyDesktopKind::None, ""},
      {"a name that only contains kde", "KDEish", "5", both, true, false, ProxyDesktopKind::None, ""},
      {"no name, a kioslaverc and its tool", "", "", {"kwriteconfig5"}, true, true, ProxyDesktopKind::Kde,
       "/bin/kwriteconfig5"},
      {"no name, a kioslaverc without the tool", "", "", {}, true, true, ProxyDesktopKind::Gnome, ""},
      {"no name, only the schemas", "", "", both, true, false, ProxyDesktopKind::Gnome, ""},
      {"no name, nothing", "", "", {}, false, false, ProxyDesktopKind::None, ""},
  };
  for (const auto& c : cases) {
    // The stub returns "/bin/" plus the program for names in installed and "" otherwise, which is
    // why expected tools read "/bin/kwriteconfig5".
    DesktopFacts facts{c.currentDesktop, c.kdeSessionVersion, c.schemas, c.kioslaverc,
                       [&](const std::string& program) { return c.installed.count(program) ? "/bin/" + program : ""; }};
    const ProxyDesktop desktop = detectProxyDesktop(facts);
    // The row name labels each failure, since all rows run inside one TEST.
    EXPECT_EQ(desktop.kind, c.kind) << c.name;
    EXPECT_EQ(desktop.kdeTool, c.tool) << c.name;
  }
  EXPECT_STREQ(proxyDesktopName(ProxyDesktopKind::Kde), "kde");
  EXPECT_STREQ(proxyDesktopName(ProxyDesktopKind::None), "none");
}

}  // namespace
}  // namespace omra
