// The desktop commands' own rules: which links may be opened, the launch at
// login files, and the web storage purge's marker, over a real temporary home.
// The window tests drive the same commands on the real desktop services.
#include <gtest/gtest.h>

#include "base/event_loop.h"
#include "base/virtual_scheduler.h"
#include "bridge/desktop_services.h"
#include "bridge/external_links.h"
#include "bridge/launch_at_login.h"
#include "bridge/native_bridge.h"
#include "state/builtin_endpoints.h"
#include "support/recording_page.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

namespace fs = std::filesystem;

// Each refused case names the error code it expects: 20 when the argument is not a string, and 21
// when the string is not an openable web link. Links with a token query, an /s/ path, the config
// URL from nativeOSSConfigURL, or a mail scheme in any case are refused.
TEST(ExternalLinks, OnlyWebLinksThatCarryNoSecretAreOpened) {
  struct Case {
    Json argument;
    std::string opened;  // empty: refused
    int code = 0;
  };
  // Outer whitespace is trimmed but an inner space is refused, a scheme-relative link gains
  // https:, and an upper-case scheme and host are kept as written.
  const std::vector<Case> cases = {
      {Json(), "", 20},
      {Json(42), "", 20},
      {Json::array({"https://example.com"}), "", 20},
      {"javascript:alert(1)", "", 21},
      {"file:///etc/passwd", "", 21},
      {"ftp://example.com/file", "", 21},
      {"not a url", "", 21},
      {"", "", 21},
      {"https://panel.example.com/api/v1/client/subscribe?token=abc", "", 21},
      {"https://example.com/page?token=abc", "", 21},
      {"https://example.com/s/abcdef", "", 21},
      {nativeOSSConfigURL(), "", 21},
      {"//example.com/help", "https://example.com/help"},
      {"  https://example.com/a b\n", "", 21},
      {" \t https://example.com/help?x=1 \r\n", "https://example.com/help?x=1"},
      {"HTTP://Example.com/", "HTTP://Example.com/"},
      // A mail link may name a file for the mail program to attach.
      {"mailto:help@example.com", "", 21},
      {"mailto:a@b.c?attach=/home/u/.ssh/id_rsa", "", 21},
      {"MAILTO:a@b.c", "", 21},
      {"https://example.com//s/abcdef", "", 21},
      {"https://example.com/page?%20token=abc", "", 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument.dump());
    // An empty expected link means the call must throw, so reaching ADD_FAILURE means it returned
    // instead.
    if (c.opened.empty()) {
      try {
        externalURLToOpen(c.argument);
        ADD_FAILURE() << "accepted";
      } catch (const Error& error) {
        EXPECT_EQ(error.code(), c.code);
        // Each code has a fixed description: 20 for a missing link and 21 for any refused one.
        EXPECT_EQ(error.description(), c.code == 20 ? "missing external URL" : "invalid external URL");
      }
    } else {
      EXPECT_EQ(externalURLToOpen(c.argument), c.opened);
    }
  }
}

TEST(LaunchAtLogin, TheLaunchAgentEscapesTheBundlePath) {
  // Every ampersand is escaped again, even one already written as an entity, while the single
  // quote is left alone.
  EXPECT_EQ(escapePlistString(R"(a&b<c>d"e'f &amp;)"), R"(a&amp;b&lt;c&gt;d&quot;e'f &amp;amp;)");
  // The launch agent runs /usr/bin/open with the escaped bundle path as its one argument, and
  // starts at load.
  EXPECT_EQ(launchAgentText("/Applications/A&B.app"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "  <key>Label</key>\n"
            "  <string>com.omra.native</string>\n"
            "  <key>ProgramArguments</key>\n"
            "  <array>\n"
            "    <string>/usr/bin/open</string>\n"
            "    <string>/Applications/A&amp;B.app</string>\n"
            "  </array>\n"
            "  <key>RunAtLoad</key>\n"
            "  <true/>\n"
            "</dict>\n"
            "</plist>");
}

TEST(LaunchAtLogin, TheAutostartEntryQuotesTheProgramAsOneArgument) {
  const std::string plain = autostartEntryText("/opt/omra/omra");
  EXPECT_NE(plain.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("\nExec=\"/opt/omra/omra\"\n"), std::string::npos) << plain;
  // Inside the quotes ", `, $ and \ get a backslash, % is doubled; then every
  // backslash is doubled once more as the string value of the key.
  const std::string odd = autostartEntryText(R"(/home/a b/"x"$`y`\z%u/omra)");
  // For example, the single backslash before z becomes four and %u becomes %%u.
  EXPECT_NE(odd.find(R"(Exec="/home/a b/\\"x\\"\\$\\`y\\`\\\\z%%u/omra")"), std::string::npos) << odd;
  // A newline in the path cannot be written into the entry, so the text builder throws.
  EXPECT_THROW(autostartEntryText("/home/a\nb/omra"), Error);
}

// Web storage the test controls: whether the removal works, how often it ran.
class FakeWebStorage final : public DesktopServices {
 public:
  // The callback is answered at once with the stored text, so a read finishes within the same
  // call.
  void readClipboardText(UniqueFunction<void(std::string)> done) override { done(clipboard); }
  bool writeClipboardText(const std::string& text) override {
    clipboard = text;
    return true;
  }
  // Every attempt is counted, whether or not it is told to succeed.
  void removeLocalAndSessionStorage(UniqueFunction<void(bool)> done) override {
    ++removals;
    done(removalWorks);
  }
  std::string clipboard;
  bool removalWorks = true;
  int removals = 0;
};

using test::RecordingPage;

// Each test gets a fresh temporary home with resources under bundle/resources, a bridge on a
// virtual scheduler, and the recording page attached.
class DesktopCommandsTest : public ::testing::Test {
 protected:
  DesktopCommandsTest() {
    profile_.home = home_.path();
    profile_.resources = home_ / "bundle" / "resources";
    bridge_ = std::make_unique<NativeBridge>(profile_, loop_, std::make_shared<VirtualScheduler>());
    bridge_->setPageHost(page_);
  }

  // The answer script of one call from the shell page.
  std::string call(const std::string& name, const Json& args = Json::array()) {
    // Clearing first makes the returned script belong to this call alone.
    page_->scripts.clear();
    // Calls come from the shell frame with the fixed id c, which resolved and rejected build into
    // the expected scripts.
    bridge_->receive({"nativeBridge", {{"id", "c"}, {"name", name}, {"args", args}},
                      {true, "vezevure://app/native-shell.html", "vezevure", "app"}});
    // Running the loop until no call is in flight waits out answers that arrive through queued
    // tasks, with ten seconds as the limit.
    loop_.runUntil([&] { return bridge_->callsInFlight() == 0; }, std::chrono::seconds(10));
    // An empty string means no answer reached the page.
    return page_->scripts.empty() ? std::string() : page_->scripts.back();
  }
  static std::string resolved(const std::string& value) {
    return "window.__nativeBridgeResolve && window.__nativeBridgeResolve(\"c\", " + value + ");";
  }
  static std::string rejected(const std::string& description) {
    return "window.__nativeBridgeReject && window.__nativeBridgeReject(\"c\", \"" + description + "\");";
  }
  std::string logText() const { return test::readText(bridge_->locations().logURL); }
  // This is the autostart entry the commands write under the temporary home's .config folder.
  fs::path entry() const { return home_ / ".config" / "autostart" / "omra.desktop"; }

  test::TempDir home_;
  PlatformProfile profile_;
  EventLoop loop_;
  std::shared_ptr<RecordingPage> page_ = std::make_shared<RecordingPage>();
  std::unique_ptr<NativeBridge> bridge_;
};

TEST_F(DesktopCommandsTest, AutoLaunchWritesAndRemovesTheAutostartEntry) {
  // Turning the feature off with no entry on disk still succeeds and reports false.
  EXPECT_NE(call("setAutoLaunch", {false}).find("\"autoLaunch\":false"), std::string::npos);  // nothing to remove
  // Any value boolArg reads as true turns the feature on, including one of the Chinese words.
  EXPECT_NE(call("setAutoLaunch", {"开启"}).find("\"autoLaunch\":true"), std::string::npos);
  ASSERT_TRUE(fs::is_regular_file(entry()));
  // The Exec line quotes the program in the bundle folder, the parent of resources.
  EXPECT_NE(test::readText(entry()).find("Exec=\"" + (home_ / "bundle" / "omra").string() + "\"\n"),
            std::string::npos);
  // getConfig reports the same state that was just set.
  EXPECT_NE(call("getConfig").find("\"autoLaunch\":true"), std::string::npos);

  EXPECT_NE(call("setAutoLaunch", {false}).find("\"autoLaunch\":false"), std::string::npos);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_NE(call("getConfig").find("\"autoLaunch\":false"), std::string::npos);
  // Both changes leave a line in the log.
  EXPECT_NE(logText().find("native.autoLaunch.set: true"), std::string::npos);
  EXPECT_NE(logText().find("native.autoLaunch.set: false"), std::string::npos);
}

TEST_F(DesktopCommandsTest, AutoLaunchThatCannotWriteRejectsAndLogs) {
  // A plain file where the autostart folder belongs makes the write fail.
  test::writeText(home_ / ".config" / "autostart", "a file where the folder belongs");
  const std::string answer = call("setAutoLaunch", {true});
  // rfind at position 0 tests that the answer starts with the reject call.
  EXPECT_EQ(answer.rfind("window.__nativeBridgeReject", 0), 0u) << answer;
  EXPECT_NE(logText().find("native.autoLaunch.error: "), std::string::npos) << logText();
  // A failed write leaves the feature reported as off.
  EXPECT_NE(call("getConfig").find("\"autoLaunch\":false"), std::string::npos);
}

TEST_F(DesktopCommandsTest, ThePurgeRunsOnceAndOnlyAMarkedRemovalCounts) {
  auto storage = std::make_shared<FakeWebStorage>();
  // No web view: nothing is removed and nothing is marked.
  EXPECT_EQ(call("purgeLegacyWebStorage"), resolved("false"));
  // Only from here does the purge reach the fake storage, so the first call above made no removal.
  bridge_->setDesktopServices(storage);

  storage->removalWorks = false;
  // A failed removal rejects and writes no marker, so a later call tries again.
  EXPECT_EQ(call("purgeLegacyWebStorage"), rejected("secure web storage cleanup failed"));
  EXPECT_FALSE(fs::exists(bridge_->locations().webStorageMigrationMarkerURL));

  storage->removalWorks = true;
  // Only a removal that works writes the marker and logs the purge.
  EXPECT_EQ(call("purgeLegacyWebStorage"), resolved("true"));
  EXPECT_TRUE(fs::is_regular_file(bridge_->locations().webStorageMigrationMarkerURL));
  EXPECT_NE(logText().find("native.webStorage.sanitized"), std::string::npos);
  // With the marker present, the purge answers false without touching storage, so only two
  // removals were made.
  EXPECT_EQ(call("purgeLegacyWebStorage"), resolved("false"));
  EXPECT_EQ(storage->removals, 2);
}

TEST_F(DesktopCommandsTest, ClipboardTextIsLimitedTo65536Bytes) {
  auto clipboard = std::make_shared<FakeWebStorage>();
  // Without desktop services, a read gives the empty string and a write answers false.
  EXPECT_EQ(call("clipboardRead"), resolved("\"\""));  // no window, no clipboard
  EXPECT_EQ(call("clipboardWrite", {"x"}), resolved("false"));
  bridge_->setDesktopServices(clipboard);
  EXPECT_EQ(call("clipboardWrite", {std::string(65536, 'a')}), resolved("true"));
  // One byte over 65536 is refused, as is a missing argument, and the stored text keeps the last
  // accepted value.
  EXPECT_EQ(call("clipboardWrite", {std::string(65537, 'a')}), rejected("invalid clipboard text"));
  EXPECT_EQ(call("clipboardWrite", Json::array()), rejected("invalid clipboard text"));
  EXPECT_EQ(clipboard->clipboard.size(), 65536u);
  // Reading cuts to 65536 characters, not bytes.
  std::string chinese;
  // Each of these characters takes three bytes in UTF-8, and 70000 of them pass the 65536 cut.
  for (int i = 0; i < 70000; ++i) chinese += "中";
  clipboard->clipboard = chinese;
  const std::string answer = call("clipboardRead");
  // The answer is an empty-string answer plus 65536 characters of three bytes each.
  EXPECT_EQ(answer.size(), resolved("\"\"").size() + 65536u * 3) << answer.substr(0, 80);
}

}  // namespace
}  // namespace omra
