#pragma once
// A temporary directory removed at the end of the test.
#include <filesystem>
#include <string>
#include <vector>

namespace omra::test {

class TempDir {
 public:
  TempDir();
  // Made inside `base` instead of the system's temporary folder.
  explicit TempDir(const std::filesystem::path& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// File helpers for assertions.
std::string readText(const std::filesystem::path& file);
void writeText(const std::filesystem::path& file, const std::string& text);
unsigned fileMode(const std::filesystem::path& file);  // permission bits, e.g. 0600
// The lines of a text, without their line feeds (a final line feed opens no line).
std::vector<std::string> lines(const std::string& text);

}  // namespace omra::test
