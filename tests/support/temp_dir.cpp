/*
 * Creates and removes TempDir's directory and implements the text and mode helpers that tests use
 * in assertions.
 */
#include "support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace omra::test {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& base) {
  // mkdtemp replaces the six X in place, so pattern becomes the created path, e.g.
  // /tmp/omra-test-a1B2c3.
  std::string pattern = (base / "omra-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

std::string readText(const std::filesystem::path& file) {
  // A missing or unreadable file gives an empty string rather than an error.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeText(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

unsigned fileMode(const std::filesystem::path& file) {
  struct stat info {};
  // lstat reports a symlink's own mode, not its target's; a missing file gives 0.
  if (::lstat(file.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    // Example: "a\n\nb\n" gives "a", "", "b".
    start = end + 1;
  }
  return out;
}

}  // namespace omra::test
