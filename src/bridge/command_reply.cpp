/*
 * Implements the one-shot reply. Every answer path funnels into deliver, which takes the sink out
 * before calling it, so a second answer finds it empty. Overwriting or destroying a reply that was
 * never answered rejects it with code 0.
 */
#include "bridge/command_reply.h"

#include <cassert>

namespace omra {

CommandReply& CommandReply::operator=(CommandReply&& other) noexcept {
  if (this != &other) {
    if (sink_) deliver(bridgeError(0, kUnansweredDescription));
    sink_ = std::move(other.sink_);
    other.sink_ = nullptr;
  }
  return *this;
}

CommandReply::~CommandReply() {
  if (sink_) deliver(bridgeError(0, kUnansweredDescription));
}

void CommandReply::resolve(Json value) && { deliver(std::move(value)); }

void CommandReply::resolve(ScriptLiteral literal) && { deliver(std::move(literal)); }

void CommandReply::reject(Error error) && { deliver(std::move(error)); }

void CommandReply::deliver(Outcome outcome) {
  assert(sink_ && "a command answered twice");
  if (!sink_) return;
  // Cleared before the call, so a sink that reassigns or destroys this reply cannot trigger a
  // second delivery.
  Sink sink = std::move(sink_);
  sink_ = nullptr;
  sink(std::move(outcome));
}

}  // namespace omra
