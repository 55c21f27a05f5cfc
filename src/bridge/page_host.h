#pragma once
// The page, as the bridge sees it: somewhere to evaluate an answer script.
#include <string>

namespace omra {

class PageHost {
 public:
  virtual ~PageHost() = default;
  // Evaluates the script in the page, fire-and-forget. Called on the main thread.
  virtual void evaluateScript(const std::string& script) = 0;
};

}  // namespace omra
