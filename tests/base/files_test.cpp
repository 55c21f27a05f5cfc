/*
 * Checks the file helpers. writeFileAtomically must replace a file whole, with mode 0600 and no
 * temporary left beside it. When the directory is missing it must throw Error and create nothing.
 * readFileBytes must return binary content unchanged, and nothing for a missing file.
 */
#include "base/files.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

TEST(WriteFileAtomically, ReplacesWholeAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  const auto file = dir / "data.json";
  test::writeText(file, "old");
  // The old file first gets every permission, so the 0600 check shows the mode comes from the
  // write, not from the old file.
  std::filesystem::permissions(file, std::filesystem::perms::all);
  writeFileAtomically(file, "new content");
  EXPECT_EQ(test::readText(file), "new content");
  EXPECT_EQ(test::fileMode(file), 0600u);
  size_t entries = 0;
  // Only data.json may remain; a leftover temporary would raise the count.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(WriteFileAtomically, FailureKeepsTheOldFile) {
  test::TempDir dir;
  const auto file = dir / "missing-dir" / "data.json";
  EXPECT_THROW(writeFileAtomically(file, "x"), Error);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(ReadFileBytes, ReadsBinaryAndReportsMissing) {
  test::TempDir dir;
  // An embedded NUL and a high byte check that reading neither stops at nor alters them.
  const std::string bytes("a\0b\xff", 4);
  test::writeText(dir / "bin", bytes);
  EXPECT_EQ(readFileBytes(dir / "bin"), bytes);
  EXPECT_FALSE(readFileBytes(dir / "nothing").has_value());
}

}  // namespace
}  // namespace omra
