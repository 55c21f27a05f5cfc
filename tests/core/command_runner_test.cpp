/*
 * Checks runProcessOutput and runProcess by running real programs and comparing what they report.
 * runProcessOutput gives a ProcessOutput whose ok says whether the program ran and succeeded and
 * whose output is standard output followed directly by standard error; a stream that is not valid
 * UTF-8 adds nothing. Arguments reach the program as given, with no shell between, and a program
 * that cannot be started yields ok false with a description. runProcess gives only the yes or no,
 * and each table case checks it agrees with ok.
 */
#include "core/command_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"

namespace omra {
namespace {

// One table row: the script is run by /bin/sh -c, ok is the expected success and output the
// expected combined text; name labels the row.
struct OutputCase {
  const char* name;
  std::string script;
  bool ok;
  std::string output;
};

// Lets gtest print a failing row by its name rather than as raw bytes.
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class RunProcessOutputTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(RunProcessOutputTest, ReportsStatusAndOutput) {
  const OutputCase& c = GetParam();
  // The same script runs through both entry points, so runProcess must match result.ok case by
  // case.
  const ProcessOutput result = runProcessOutput("/bin/sh", {"-c", c.script});
  EXPECT_EQ(result.ok, c.ok);
  EXPECT_EQ(result.output, c.output);
  EXPECT_EQ(runProcess("/bin/sh", {"-c", c.script}), c.ok);
}

// Each row's name becomes its test's name, so names must be unique and usable as identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunProcessOutputTest,
    ::testing::Values(OutputCase{"errorOnly", "printf 'only error' >&2", true, "only error"},
                      // Standard error is written first, yet standard output comes first, with no separator.
                      OutputCase{"bothStreams", "printf 'err' >&2; printf 'out'", true, "outerr"},
                      OutputCase{"exitOneKeepsOutput", "printf 'level=error msg=bad'; exit 1", false,
                                 "level=error msg=bad"},
                      OutputCase{"invalidUtf8StreamIsEmpty", "printf '\\377\\376ok'; printf 'fine' >&2", true, "fine"},
                      OutputCase{"invalidUtf8ErrorStream", "printf 'out'; printf '\\300' >&2; exit 3", false, "out"},
                      OutputCase{"endedBySignal", "printf 'before'; kill -9 $$", false, "before"},
                      OutputCase{"utf8Kept", "printf '歐姆加速 🚀'", true, "歐姆加速 🚀"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunProcessOutput, ArgumentsArePassedAsTheyAreWithoutAShell) {
  const ProcessOutput result = runProcessOutput("/bin/echo", {"a b", "$HOME", "*", "'q'", ""});
  EXPECT_TRUE(result.ok);
  // echo joins its arguments with single spaces, so the empty last argument leaves a space before
  // the newline; $HOME and * come back unexpanded.
  EXPECT_EQ(result.output, "a b $HOME * 'q' \n");
}

TEST(RunProcessOutput, EmptyArgumentListRunsWithNoArguments) {
  const ProcessOutput result = runProcessOutput("/bin/echo", {});
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.output, "\n");
  EXPECT_TRUE(runProcess("/bin/true", {}));
  EXPECT_FALSE(runProcess("/bin/false", {}));
}

TEST(RunProcessOutput, MissingExecutableIsFalseWithADescription) {
  const ProcessOutput result = runProcessOutput("/nonexistent/tool", {"-x"});
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.output.empty());
  // The description must name the path that failed to start.
  EXPECT_NE(result.output.find("/nonexistent/tool"), std::string::npos) << result.output;
  EXPECT_FALSE(runProcess("/nonexistent/tool", {}));
}

TEST(RunProcessOutput, FileWithoutExecutePermissionIsALaunchFailure) {
  test::TempDir dir;
  const auto script = dir / "tool";
  test::writeText(script, "#!/bin/sh\necho hi\n");
  ::chmod(script.c_str(), 0644);
  const ProcessOutput result = runProcessOutput(script.string(), {});
  EXPECT_FALSE(result.ok);
  // The file has no execute bit after chmod 0644; "ermission" matches either capitalisation of the
  // error text.
  EXPECT_NE(result.output.find("ermission"), std::string::npos) << result.output;
}

TEST(RunProcessOutput, MegabytesOnBothStreamsDoNotStall) {
  // Far more than a pipe holds, on both streams, written in the order that
  // deadlocks a runner that reads one stream to its end before the other.
  const ProcessOutput result = runProcessOutput(
      "/bin/sh", {"-c", "head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 3000000 /dev/zero | tr '\\0' o"});
  ASSERT_TRUE(result.ok);
  ASSERT_EQ(result.output.size(), 6000000u);
  // 6,000,000 bytes: the 3,000,000 'o' of standard output first, so the first other byte sits at
  // index 3,000,000, and from there only 'e' follows.
  EXPECT_EQ(result.output.find_first_not_of('o'), 3000000u);
  EXPECT_EQ(result.output.find_first_not_of('e', 3000000), std::string::npos);
  // runProcess must drain both streams too, or this writer would block.
  EXPECT_TRUE(runProcess("/bin/sh", {"-c", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2"}));
}

TEST(RunProcessOutput, InheritsEnvironmentAndWorkingDirectory) {
  ::setenv("OMRA_RUNNER_PROBE", "inherited value", 1);
  // pwd -P resolves links, hence the canonical path in the expected text.
  const ProcessOutput result = runProcessOutput("/bin/sh", {"-c", "printf '%s|%s' \"$OMRA_RUNNER_PROBE\" \"$(pwd -P)\""});
  ::unsetenv("OMRA_RUNNER_PROBE");
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.output, "inherited value|" + std::filesystem::canonical(std::filesystem::current_path()).string());
}

}  // namespace
}  // namespace omra
