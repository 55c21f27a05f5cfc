#pragma once
// A log that keeps its records in memory, for unit tests of components.
#include <mutex>
#include <string>
#include <vector>

#include "logging/web_log.h"

namespace omra::test {

class MemoryLog final : public WebLog {
 public:
  void appendWebLog(const Json& record) override {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_) {
      if (r.is_object() && r.contains("message") && r["message"].is_string()) out.push_back(r["message"]);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Json> records_;
};

}  // namespace omra::test
