#pragma once
// A page that keeps every script the bridge gives it, for unit tests of the
// bridge.
#include <string>
#include <vector>

#include "bridge/page_host.h"

namespace omra::test {

class RecordingPage final : public PageHost {
 public:
  void evaluateScript(const std::string& script) override { scripts.push_back(script); }
  std::vector<std::string> scripts;
};

}  // namespace omra::test
