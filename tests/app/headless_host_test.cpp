// The headless host as a black box: a real process, a fresh home.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "base/json.h"
#include "base/process.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/places.h"

namespace omra {
namespace {

// Runs the bundled omra-headless with the given text as standard input and an environment built by
// test::homeEnvironment around the temporary home. Callers read the exit status, standard output
// and standard error from the result.
test::ProgramResult runHost(const test::TempDir& home, const std::string& input) {
  return test::runProgram({test::bundlePath("omra-headless")}, input, test::homeEnvironment(home.path()));
}

// The page learns which proxy store the desktop has, from the desktop's name
// (without one, from what is installed: a kioslaverc and kwriteconfig5 mean Plasma).
TEST(HeadlessHost, GetBootstrapNamesTheDesktopsProxyStore) {
  // The case with no desktop name but a kioslaverc depends on the machine running the test: it
  // expects "kde" only when kwriteconfig5 is installed there, and "gnome" otherwise.
  const bool plasmaTool = std::filesystem::exists("/usr/bin/kwriteconfig5");
  struct Case {
    const char* currentDesktop;
    bool kioslaverc;
    const char* expected;
  };
  // A named desktop decides on its own: "XFCE" with a kioslaverc still gives "none". A
  // colon-separated name such as "ubuntu:GNOME" gives "gnome". Only an empty name falls back to
  // the installed files, and an empty name with no kioslaverc gives "gnome".
  for (const Case& c : {Case{"KDE", false, "kde"}, Case{"ubuntu:GNOME", false, "gnome"}, Case{"XFCE", true, "none"},
                        Case{"i3", false, "none"}, Case{"", true, plasmaTool ? "kde" : "gnome"},
                        Case{"", false, "gnome"}}) {
    // Each case gets a fresh home, so a kioslaverc written for one case cannot be seen by the
    // next.
    test::TempDir home;
    if (c.kioslaverc) test::writeText(home / ".config" / "kioslaverc", "[Proxy Settings]\nProxyType=0\n");
    // The environment is written out in full rather than taken from homeEnvironment, so that
    // XDG_CURRENT_DESKTOP can vary per case and XDG_CONFIG_HOME points at the folder holding the
    // kioslaverc.
    const auto result =
        test::runProgram({test::bundlePath("omra-headless")},
                         R"({"handler":"nativeBridge","body":{"id":"a","name":"getBootstrap"}})" "\n",
                         {{"HOME", home.path().string()},
                          {"XDG_CONFIG_HOME", (home / ".config").string()},
                          {"XDG_CURRENT_DESKTOP", c.currentDesktop},
                          {"KDE_SESSION_VERSION", "5"}});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto out = test::lines(result.out);
    ASSERT_EQ(out.size(), 1u) << result.out;
    // The answer line has the form Resolve("a", VALUE);. The value starts after the first ", ",
    // which follows the id because "a" has no comma in it. It ends two characters before the end
    // of the line, which drops the closing ");".
    const size_t start = out[0].find(", ") + 2;
    const Json value = Json::parse(out[0].substr(start, out[0].size() - start - 2));
    EXPECT_EQ(value["proxyDesktop"], c.expected) << c.currentDesktop << " kioslaverc=" << c.kioslaverc;
  }
}

TEST(HeadlessHost, AnswersGetBootstrapOnAFreshHome) {
  test::TempDir home;
  const auto result = runHost(home, R"({"handler":"nativeBridge","body":{"id":"a","name":"getBootstrap"}})"
                                    "\n");
  EXPECT_EQ(result.status, 0) << result.err;
  const auto out = test::lines(result.out);
  ASSERT_EQ(out.size(), 1u) << result.out;
  const std::string prefix = "window.__nativeBridgeResolve && window.__nativeBridgeResolve(\"a\", ";
  // rfind with position 0 can only match at the start, so this checks that the line starts with
  // the prefix.
  ASSERT_EQ(out[0].rfind(prefix, 0), 0u);
  const Json value = Json::parse(out[0].substr(prefix.size(), out[0].size() - prefix.size() - 2));
  EXPECT_EQ(value["version"], "5.3.2");
  EXPECT_EQ(value["localApiPort"], 34212);

  // On a fresh home the data, settings and log folders are each expected to be created with mode
  // 0700.
  for (const auto& folder :
       {test::dataFolder(home.path()), test::settingsFile(home.path()).parent_path(), test::logFolder(home.path())}) {
    EXPECT_EQ(test::fileMode(folder), 0700u) << folder;
  }
  EXPECT_EQ(test::fileMode(test::settingsFile(home.path())), 0600u);
  // The first-run settings file is expected to hold exactly nine top-level entries, so adding or
  // removing a default setting changes this count.
  EXPECT_EQ(Json::parse(test::readText(test::settingsFile(home.path()))).size(), 9u);
  EXPECT_EQ(test::fileMode(test::logFile(home.path())), 0600u);
  EXPECT_FALSE(std::filesystem::exists(home / "Library"));
}

TEST(HeadlessHost, PrintsOnlyAnswersOfTrustedWellFormedCalls) {
  test::TempDir home;
  const std::string input =
      R"({"handler":"nativeBridge","body":{"id":1,"name":"getBootstrap"}})" "\n"
      R"({"handler":"nativeBridge","body":{"id":"s","name":"getBootstrap"},"frame":{"mainFrame":false,"url":"vezevure://app/native-shell.html","originProtocol":"vezevure","originHost":"app"}})" "\n"
      R"({"handler":"nativeBridge","body":{"id":"o","name":"getBootstrap"},"frame":{"mainFrame":true,"url":"vezevure://app/other.html","originProtocol":"vezevure","originHost":"app"}})" "\n"
      "this is not json\n"
      R"({"handler":"nativeBridge","body":{"id":"u","name":"GetConfig"}})" "\n"
      R"({"handler":"nativeBridge","body":{"id":"g","name":"getAPIBase"}})" "\n";
  const auto result = runHost(home, input);
  EXPECT_EQ(result.status, 0);
  // Only "u" and "g" are answered, in input order. The unknown name "GetConfig" resolves to false
  // rather than being rejected.
  EXPECT_EQ(test::lines(result.out),
            (std::vector<std::string>{
                R"(window.__nativeBridgeResolve && window.__nativeBridgeResolve("u", false);)",
                R"(window.__nativeBridgeResolve && window.__nativeBridgeResolve("g", "native-api://current");)"}));
  // The unreadable input is reported on standard error by its line number, counted from 1.
  EXPECT_NE(result.err.find("line 4 skipped"), std::string::npos) << result.err;
}

// Messages built to crash, stall or forge: each call is answered once, the
// host ends normally, and each log record is one line.
TEST(HeadlessHost, HostileMessagesAreAnsweredAndLoggedOnOneLineEach) {
  test::TempDir home;
  // 50000 nested arrays: the host must reject this message rather than recurse until it fails.
  const std::string deep = std::string(50000, '[') + std::string(50000, ']');
  // Five messages in order. Deep nesting is rejected. An unknown command with a 30 KiB argument
  // resolves to false. A lone surrogate escape still gets the API base. A line that is not valid
  // JSON is still rejected under its id "broken". A nativeLog body embeds a newline followed by a
  // fake timestamped record.
  const std::string input =
      R"({"handler":"nativeBridge","body":{"id":"deep","name":"getConfig","args":)" + deep + "}}\n" +
      R"({"handler":"nativeBridge","body":{"id":"slashes","name":"noSuchCommand","args":[")" +
      std::string(30 * 1024, '/') + "\"]}}\n" +
      R"({"handler":"nativeBridge","body":{"id":"surrogate","name":"getAPIBase","args":["\ud800"]}})" "\n"
      R"({"handler":"nativeBridge","body":{"id":"broken","name":"getConfig","args":[1,}})" "\n"
      R"({"handler":"nativeLog","body":{"message":"page.note: a\n[2026-01-01T00:00:00Z] native.forged"}})" "\n";
  const auto result = runHost(home, input);
  EXPECT_EQ(result.status, 0) << result.err;
  // There are four answers for five lines, because the nativeLog message gets no answer.
  EXPECT_EQ(test::lines(result.out),
            (std::vector<std::string>{
                R"(window.__nativeBridgeReject && window.__nativeBridgeReject("deep", "message nested too deeply");)",
                R"(window.__nativeBridgeResolve && window.__nativeBridgeResolve("slashes", false);)",
                R"(window.__nativeBridgeResolve && window.__nativeBridgeResolve("surrogate", "native-api://current");)",
                R"(window.__nativeBridgeReject && window.__nativeBridgeReject("broken", "message unreadable");)"}));

  const auto log = test::readText(test::logFile(home.path()));
  // Every line of the log must start with a timestamp. This would fail if the embedded newline had
  // let the forged "[2026-..." text start a line of its own.
  for (const auto& line : test::lines(log)) EXPECT_EQ(line.rfind("[20", 0), 0u) << line;
  // The newline in the page message is stored as the two characters backslash and n, which keeps
  // the forged text inside the page.note record.
  EXPECT_NE(log.find("page.note: a\\n[2026-01-01T00:00:00Z] native.forged\n"), std::string::npos) << log;
  EXPECT_NE(log.find("native.bridge.call: noSuchCommand [\"/////"), std::string::npos);
}

TEST(HeadlessHost, TakesAProfileAndRefusesUnknownOptions) {
  test::TempDir dir;
  // The profile gives a relative home. The check below expects it to be resolved against the
  // profile's own folder.
  test::writeText(dir / "profile.json", R"({"home": "home-from-profile"})");
  // HOME points at a folder that must never be created, which proves the profile's home takes its
  // place.
  const auto result = test::runProgram({test::bundlePath("omra-headless"), "--profile", (dir / "profile.json").string()},
                                       R"({"handler":"nativeBridge","body":{"id":"a","name":"getSettings"}})" "\n",
                                       {{"HOME", (dir / "ignored").string()}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(std::filesystem::exists(test::settingsFile(dir / "home-from-profile")));
  EXPECT_FALSE(std::filesystem::exists(dir / "ignored"));

  // An unknown option ends the host with status 2 before any input is read.
  const auto bad = test::runProgram({test::bundlePath("omra-headless"), "--verbose"}, "");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("unknown option"), std::string::npos);
}

}  // namespace
}  // namespace omra

namespace omra {
namespace {

// A termination signal ends the host while its input is still open, through
// the shutdown steps (a logout or a kill of the desktop session).
TEST(HeadlessHost, TerminationSignalsRunTheShutdownSteps) {
  // Each signal gets its own home and its own host process.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    test::TempDir home;
    const auto fifo = home / "input";
    // A FIFO as standard input never reaches end of input while a writer holds it open, so the
    // host can only end through the signal.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // On Linux, opening a FIFO read-write returns without waiting for a reader. The descriptor
    // then serves as the writer that keeps the host's input open.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // keeps the input open
    ASSERT_GE(writer, 0);
    ProcessOptions options;
    options.executable = "/bin/sh";
    // The shell's $0 is the host path and $1 is the FIFO. exec replaces the shell with the host,
    // so the signal sent to the child reaches the host itself with the FIFO as its input.
    options.arguments = {"-c", "exec \"$0\" < \"$1\"", test::bundlePath("omra-headless"), fifo.string()};
    options.environment = test::homeEnvironment(home.path());
    auto host = ChildProcess::start(options);
    ASSERT_TRUE(host);
    const std::string line = R"({"handler":"nativeBridge","body":{"id":"a","name":"getBootstrap"}})" "\n";
    // The whole call line must go through in a single write.
    ASSERT_EQ(::write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    const auto log = test::logFile(home.path());
    // Wait until the host has taken the call, so the signal finds it running.
    for (int i = 0; i < 1000 && test::readText(log).find("getBootstrap") == std::string::npos; ++i) {
      host->waitFor(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(host->sendSignal(signal));
    // The 20-second wait is bounded. The writer is closed before the assertion so that a failing
    // case does not leak the descriptor.
    auto exit = host->waitFor(std::chrono::seconds(20));
    ::close(writer);
    ASSERT_TRUE(exit) << "the host did not end";
    // A host that runs its shutdown steps on the signal is expected to end with a successful exit.
    EXPECT_TRUE(exit->succeeded()) << exit->describe();
    // The call taken before the signal must still have been answered.
    EXPECT_NE(host->standardOutputText().find("__nativeBridgeResolve(\"a\""), std::string::npos);
    EXPECT_NE(test::readText(log).find("native.shutdown.complete"), std::string::npos);
  }
}

}  // namespace
}  // namespace omra
