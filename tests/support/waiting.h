#pragma once
// Waiting on real processes (a window, a bus, a core) in the tests that run
// them, and counting what they printed.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace omra::test {

// Waits for a real process to get somewhere; false when it did not in time.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

inline size_t occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

}  // namespace omra::test
