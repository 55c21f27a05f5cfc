/*
 * Tests DiagnosticLog and sanitizeLegacyLogsIfNeeded by giving each test a fresh temporary
 * directory and a log aimed at native-webview.log in it, calling log or appendWebLog, then reading
 * the file back. Each line must match a bracketed UTC timestamp pattern, and loggedTexts strips
 * that prefix so expectations compare only the text. The cases cover redaction, escaping that
 * keeps each record on one line, truncation before redaction, rotation into numbered generations,
 * mode 0600, threads writing at once, and files removed or replaced between lines. The last test
 * checks the one-time cleanup of old logs, which a marker file guards.
 */
#include "logging/diagnostic_log.h"

#include <gtest/gtest.h>

#include <fstream>

#include <algorithm>

#include <regex>
#include <thread>

#include "support/temp_dir.h"

namespace omra {
namespace {

namespace fs = std::filesystem;

// Matches "[YYYY-MM-DDTHH:MM:SSZ] text" with whole seconds only. Group 1 captures the text.
const std::regex kLinePattern(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] (.*))");

// The text after the timestamp of every line of the file.
std::vector<std::string> loggedTexts(const fs::path& file) {
  std::vector<std::string> out;
  for (const auto& line : test::lines(test::readText(file))) {
    std::smatch match;
    // A malformed line is reported as a non-fatal failure and skipped, so the returned vector is
    // shorter and the caller's comparison also fails.
    if (!std::regex_match(line, match, kLinePattern)) {
      ADD_FAILURE() << "malformed line: " << line;
      continue;
    }
    out.push_back(match[1]);
  }
  return out;
}

class DiagnosticLogTest : public ::testing::Test {
 protected:
  fs::path logURL() const { return dir_ / "native-webview.log"; }
  fs::path generation(int i) const { return dir_ / ("native-webview.log." + std::to_string(i)); }
  test::TempDir dir_;
  // Members initialize in declaration order, so dir_ exists before log_ is built on a path inside
  // it, and log_ is destroyed first.
  DiagnosticLog log_{dir_ / "native-webview.log"};
};

TEST_F(DiagnosticLogTest, WritesOneRedactedLineInUtcWithWholeSeconds) {
  // The host and port become [remote-host] and the token's value becomes ***.
  log_.appendWebLog(Json{{"message", "native.test: from 10.0.0.1:7890 token=abc"}});
  const std::string text = test::readText(logURL());
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(\[20\d\d-[01]\d-[0-3]\dT[0-2]\d:[0-5]\d:[0-5]\dZ\] native\.test: from \[remote-host\] token=\*\*\*\n)")))
      << text;
  EXPECT_EQ(test::fileMode(logURL()), 0600u);
}

TEST_F(DiagnosticLogTest, OneRecordIsOneLineWhateverItHolds) {
  log_.appendWebLog(Json{{"message", "page.event: a\n[2026-01-01T00:00:00Z] native.forged\r\x1b[2Jb\tc\u2028d"}});
  const std::string text = test::readText(logURL());
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("page.event: a\\n[2026-01-01T00:00:00Z] native.forged\\r\\u001b[2Jb\\tc\\u2028d\n"),
            std::string::npos)
      << text;
}

TEST_F(DiagnosticLogTest, CutsALongRecordBeforeRedactingIt) {
  log_.appendWebLog(Json{{"message", std::string(100000, '/') + " token=abc"}});
  const std::string text = test::readText(logURL());
  // The 100000 slashes are cut to kRecordLimit, which drops " token=abc" entirely. That is why no
  // "token" remains, not even a redacted one.
  EXPECT_EQ(std::count(text.begin(), text.end(), '/'), static_cast<long>(DiagnosticLog::kRecordLimit));
  EXPECT_EQ(text.find("token"), std::string::npos);
}

TEST_F(DiagnosticLogTest, LogsTheMessageOfADictionaryElseTheRenderedRecord) {
  log_.appendWebLog(Json{{"message", "only this"}, {"other", "not this"}});
  log_.appendWebLog(Json{{"event", "page.click"}, {"count", 2}});
  log_.appendWebLog(Json("a bare string"));
  log_.appendWebLog(Json{{"message", 5}});
  log_.appendWebLog(Json::array({1, "two"}));
  // Only a string "message" of an object is logged alone. Other values render as compact JSON with
  // sorted keys (count before event), while a bare string stays unquoted and {"message":5} is kept
  // whole.
  EXPECT_EQ(loggedTexts(logURL()), (std::vector<std::string>{R"(only this)", R"({"count":2,"event":"page.click"})",
                                                             "a bare string", R"({"message":5})", R"([1,"two"])"}));
}

TEST_F(DiagnosticLogTest, AppendsToAnExistingLogAndTightensItsMode) {
  test::writeText(logURL(), "earlier\n");
  // The mode is loosened first; appending must keep the old line and restore 0600.
  fs::permissions(logURL(), fs::perms(0644));
  log_.log("native.next");
  const auto lines = test::lines(test::readText(logURL()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier");
  EXPECT_EQ(test::fileMode(logURL()), 0600u);
}

// A line is "[" + 20-character timestamp + "] " + text + "\n": 24 bytes plus the text.
std::string textForLineOf(size_t bytes) { return std::string(bytes - 24, 'x'); }

TEST_F(DiagnosticLogTest, RotatesOnlyWhenTheLineWouldPassTheThreshold) {
  const std::string old(DiagnosticLog::kRotationThreshold - 100, 'o');
  test::writeText(logURL(), old);
  // The file is threshold − 100 bytes, and 100 more bring it to exactly the threshold, which is
  // still allowed.
  log_.log(textForLineOf(100));  // exactly at the threshold: appended
  EXPECT_FALSE(fs::exists(generation(1)));
  EXPECT_EQ(fs::file_size(logURL()), DiagnosticLog::kRotationThreshold);

  test::writeText(logURL(), old);
  // Threshold + 1 would pass it, so the old content moves to generation 1 and the new file holds
  // only the 101-byte line.
  log_.log(textForLineOf(101));  // one byte over: rotated first
  EXPECT_EQ(test::readText(generation(1)), old);
  EXPECT_EQ(test::fileMode(generation(1)), 0600u);
  EXPECT_EQ(fs::file_size(logURL()), 101u);
}

// Between lines the log's size is known without looking at the file, unless
// another program wrote to it meanwhile.
TEST_F(DiagnosticLogTest, RotatesAtTheThresholdWhateverGrewTheLog) {
  // fit·1000 ≤ threshold < (fit+1)·1000, so the first fit lines fill one file and line fit+1
  // rotates it.
  const size_t fit = DiagnosticLog::kRotationThreshold / 1000;
  for (size_t i = 0; i <= fit; ++i) log_.log(textForLineOf(1000));
  EXPECT_EQ(fs::file_size(generation(1)), fit * 1000);
  EXPECT_EQ(fs::file_size(logURL()), 1000u);
  // The live file now holds 2000 bytes by the log's own count.
  log_.log(textForLineOf(1000));

  {
    std::ofstream other(logURL(), std::ios::app);  // another writer, closed before our next line
    // This adds threshold − 2100 bytes, bringing the real size to threshold − 100. A 101-byte line
    // rotates only if the log notices growth it did not write.
    other << std::string(DiagnosticLog::kRotationThreshold - 2000 - 100, 'o');
  }
  log_.log(textForLineOf(101));
  EXPECT_EQ(fs::file_size(generation(1)), DiagnosticLog::kRotationThreshold - 100);
  EXPECT_EQ(fs::file_size(logURL()), 101u);
}

TEST_F(DiagnosticLogTest, RotationShiftsGenerationsAndDropsTheOldest) {
  test::writeText(logURL(), std::string(DiagnosticLog::kRotationThreshold, 'L'));
  for (int i = 1; i <= 3; ++i) test::writeText(generation(i), "generation " + std::to_string(i));
  // The old generation 3 is discarded and each generation shifts up by one. No generation 4 is
  // made.
  log_.log("starts a new file");
  EXPECT_EQ(test::readText(generation(3)), "generation 2");
  EXPECT_EQ(test::readText(generation(2)), "generation 1");
  EXPECT_EQ(test::readText(generation(1)), std::string(DiagnosticLog::kRotationThreshold, 'L'));
  EXPECT_EQ(loggedTexts(logURL()), std::vector<std::string>{"starts a new file"});
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(test::fileMode(generation(i)), 0600u);
  EXPECT_FALSE(fs::exists(generation(4)));
}

TEST_F(DiagnosticLogTest, LinesFromManyThreadsNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        // Each line carries its thread, a per-thread counter and 40 copies of a letter unique to
        // the thread, so a torn or mixed line fails the shape check below.
        log_.log("native.thread." + std::to_string(t) + ": " + std::to_string(i) + " " + std::string(40, 'a' + t));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const auto texts = loggedTexts(logURL());
  ASSERT_EQ(texts.size(), size_t{kThreads * kLines});
  std::vector<int> next(kThreads, 0);
  const std::regex shape(R"(native\.thread\.(\d): (\d+) ([a-h]{40}))");
  for (const auto& text : texts) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, shape)) << text;
    const int t = std::stoi(m[1]);
    // next[t] counts the lines seen so far from thread t.
    EXPECT_EQ(std::stoi(m[2]), next[t]++);  // each thread's lines in its own order
    EXPECT_EQ(m[3].str(), std::string(40, 'a' + t));
  }
}

// The log stays open between lines: a log removed, or replaced by another
// file, between two lines must not swallow the second one.
TEST_F(DiagnosticLogTest, FollowsTheLogWhenItIsRemovedOrReplacedBetweenLines) {
  log_.log("first");
  fs::remove(logURL());
  // The log must recreate the path and not keep writing to the unlinked file it had open.
  log_.log("after removal");
  EXPECT_EQ(loggedTexts(logURL()), std::vector<std::string>{"after removal"});
  EXPECT_EQ(test::fileMode(logURL()), 0600u);

  const fs::path other = dir_ / "replacement";
  test::writeText(other, "");
  fs::permissions(other, fs::perms(0644));
  // The rename puts a fresh 0644 file in place of the one the log holds open.
  fs::rename(other, logURL());
  log_.log("after replacement");
  EXPECT_EQ(loggedTexts(logURL()), std::vector<std::string>{"after replacement"});
  EXPECT_EQ(test::fileMode(logURL()), 0600u);

  // The log must fix the mode on the same file it already has open, and append there, giving two
  // lines.
  fs::permissions(logURL(), fs::perms(0644));  // loosened while open
  log_.log("tightened again");
  EXPECT_EQ(test::fileMode(logURL()), 0600u);
  EXPECT_EQ(loggedTexts(logURL()).size(), 2u);
}

TEST_F(DiagnosticLogTest, NeverReplacesALogItCannotAppendTo) {
  // The line is dropped and the directory must stay in place.
  fs::create_directory(logURL());  // something that cannot be opened for appending
  log_.log("dropped");
  EXPECT_TRUE(fs::is_directory(logURL()));
  log_.appendWebLog(Json("\xff\xfe not UTF-8"));  // never throws
}

TEST(SanitizeLegacyLogs, RemovesEveryOldLogOnceAndLeavesAMarker) {
  test::TempDir dir;
  const auto marker = dir / ".logsSanitizedV536";
  for (const char* name : {"native-webview.log", "native-webview.log.1", "native-webview.log.3", "native-webview.log.bak",
                           "other.txt", "omra-local.json"}) {
    test::writeText(dir / name, "old");
  }
  fs::create_directories(dir / "native-webview.log.d" / "inner");
  // Every entry whose name starts with native-webview.log is removed, including .bak and the
  // nested directory. Unrelated files stay, and an empty 0600 marker is created.
  sanitizeLegacyLogsIfNeeded(dir.path(), marker);

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".logsSanitizedV536", "omra-local.json", "other.txt"}));
  EXPECT_EQ(test::fileMode(marker), 0600u);
  EXPECT_EQ(fs::file_size(marker), 0u);

  // Once per installation: a later log is kept.
  test::writeText(dir / "native-webview.log", "new");
  // The marker now exists, so this call leaves the new log alone.
  sanitizeLegacyLogsIfNeeded(dir.path(), marker);
  EXPECT_EQ(test::readText(dir / "native-webview.log"), "new");
}

}  // namespace
}  // namespace omra
