#pragma once
// The answer of one page command: exactly one of resolve or reject, once, from
// any thread. Move-only; answering consumes it. A reply destroyed without an
// answer rejects, so the page is never left waiting.
#include <variant>

#include "base/error.h"
#include "base/json.h"
#include "base/unique_function.h"
#include "bridge/script_literals.h"

namespace omra {

class CommandReply {
 public:
  using Outcome = std::variant<Json, Error, ScriptLiteral>;
  using Sink = UniqueFunction<void(Outcome)>;

  CommandReply() = default;
  explicit CommandReply(Sink sink) : sink_(std::move(sink)) {}
  CommandReply(CommandReply&& other) noexcept : sink_(std::move(other.sink_)) { other.sink_ = nullptr; }
  CommandReply& operator=(CommandReply&& other) noexcept;
  ~CommandReply();

  void resolve(Json value) &&;
  // Resolves with a value already rendered as a script literal.
  void resolve(ScriptLiteral literal) &&;
  void reject(Error error) &&;
  explicit operator bool() const { return static_cast<bool>(sink_); }

  static constexpr const char* kUnansweredDescription = "the command ended without an answer";

 private:
  void deliver(Outcome outcome);
  Sink sink_;
};

}  // namespace omra
