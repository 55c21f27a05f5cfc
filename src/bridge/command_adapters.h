#pragma once
// Small adapters from the operations of the areas to page commands.
#include <utility>

#include "base/error.h"
#include "base/json.h"
#include "base/result.h"
#include "bridge/command_reply.h"

namespace omra {

// Answers with the value of a synchronous operation, or rejects with the error
// it throws.
template <class Operation>
auto synchronousCommand(Operation operation) {
  return [operation](const Json& args, CommandReply reply) {
    Json value;
    try {
      value = operation(args);
    } catch (const Error& error) {
      std::move(reply).reject(error);
      return;
    }
    std::move(reply).resolve(std::move(value));
  };
}

// A completion that answers the page with a result: its value, or its error.
inline auto replyWithResult(CommandReply reply) {
  return [reply = std::move(reply)](Result<Json> result) mutable {
    if (result.ok()) {
      std::move(reply).resolve(std::move(result).value());
    } else {
      std::move(reply).reject(result.error());
    }
  };
}

}  // namespace omra
