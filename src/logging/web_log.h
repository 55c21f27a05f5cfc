#pragma once
// Where log records go. Any thread may log; appendWebLog is synchronous and
// never fails visibly.
#include <string_view>

#include "base/json.h"

namespace omra {

class WebLog {
 public:
  virtual ~WebLog() = default;
  // A record is any value; by convention {"message": "native.area.event: detail"}.
  virtual void appendWebLog(const Json& record) = 0;

  // Shorthand for appendWebLog({"message": message}).
  void log(std::string_view message) { appendWebLog(Json{{"message", std::string(message)}}); }
};

}  // namespace omra
