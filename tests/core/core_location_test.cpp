// Where the launcher and the program find the core: the bundle's beside the
// launcher, else the first mihomo on the PATH. Which of them may be handed the
// TUN rights: checked_core_test.cpp.
#include "launcher/core_location.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace omra {
namespace {

namespace fs = std::filesystem;

// Folders a, b, c under a temporary root; `libs` for the bundle's core.
class Folders {
 public:
  Folders() {
    for (const char* name : {"libs", "a", "b", "c"}) fs::create_directories(root_ / name);
  }
  const fs::path& root() const { return root_.path(); }
  fs::path operator/(const std::string& name) const { return root_ / name; }
  fs::path program(const std::string& relative, mode_t mode = 0755) const {
    const fs::path file = root_ / relative;
    test::writeText(file, "#!/bin/sh\n");
    ::chmod(file.c_str(), mode);
    return file;
  }

 private:
  test::TempDir root_;
};

TEST(FindCore, TheBundlesCoreComesFirstThenThePathInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> programs;  // relative to the root; "-" prefix: not executable
    std::string searchPath;             // "ROOT" stands for the root folder
    std::optional<std::string> found;   // relative to the root
    bool beside;
  };
  const Case cases[] = {
      {"bundled core wins over the PATH", {"libs/clash.mihomo", "a/mihomo"}, "ROOT/a", "libs/clash.mihomo", true},
      {"no bundled core: the PATH's", {"b/mihomo"}, "ROOT/a:ROOT/b", "b/mihomo", false},
      {"first folder of the PATH wins", {"a/mihomo", "b/mihomo"}, "ROOT/b:ROOT/a", "b/mihomo", false},
      {"a bundled core that cannot run is passed over", {"-libs/clash.mihomo", "a/mihomo"}, "ROOT/a", "a/mihomo",
       false},
      {"a mihomo that cannot run is passed over", {"-a/mihomo", "b/mihomo"}, "ROOT/a:ROOT/b", "b/mihomo", false},
      {"a folder named mihomo is no core", {"c/mihomo/x"}, "ROOT/c", std::nullopt, false},
      {"empty and relative entries are skipped", {"a/mihomo"}, "::a:.:ROOT/a", "a/mihomo", false},
      {"nothing anywhere", {}, "ROOT/a:ROOT/b", std::nullopt, false},
      {"no PATH at all", {"a/mihomo"}, "", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folders folders;
    for (std::string program : c.programs) {
      const bool executable = program.front() != '-';
      if (!executable) program.erase(0, 1);
      fs::create_directories((folders / program).parent_path());
      folders.program(program, executable ? 0755 : 0644);
    }
    std::string searchPath = c.searchPath;
    for (size_t at; (at = searchPath.find("ROOT")) != std::string::npos;) {
      searchPath.replace(at, 4, folders.root().string());
    }
    const auto found = launcher::findCore(folders / "libs", searchPath);
    ASSERT_EQ(found.has_value(), c.found.has_value());
    if (!found) continue;
    EXPECT_EQ(found->path, folders / *c.found);
    EXPECT_EQ(found->besideLauncher, c.beside);
  }
}

TEST(FindCore, TheMessageSaysWhatIsMissingAndHowToGetIt) {
  const std::string message = launcher::missingCoreMessage("/usr/lib/omra/resources/libs/linux");
  EXPECT_NE(message.find("/usr/lib/omra/resources/libs/linux/clash.mihomo"), std::string::npos) << message;
  EXPECT_NE(message.find("mihomo on the PATH"), std::string::npos) << message;
  EXPECT_NE(message.find("install mihomo"), std::string::npos) << message;
}

}  // namespace
}  // namespace omra
