#pragma once
// Sets this test process's PATH (where the program looks for a `mihomo` core)
// to the given folders, and puts the previous value back at the end.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace omra::test {

class SearchPath {
 public:
  explicit SearchPath(const std::vector<std::filesystem::path>& folders) {
    if (const char* now = std::getenv("PATH")) previous_ = now;
    std::string value;
    for (const auto& folder : folders) value += (value.empty() ? "" : ":") + folder.string();
    ::setenv("PATH", value.c_str(), 1);
  }
  ~SearchPath() {
    if (previous_) {
      ::setenv("PATH", previous_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  SearchPath(const SearchPath&) = delete;
  SearchPath& operator=(const SearchPath&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace omra::test
