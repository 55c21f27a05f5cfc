/*
 * Turns a command's outcome into a script that calls the page's resolve or reject hook, then
 * evaluates it on a weakly held page. replyFor captures the page set at the time of asking, so a
 * later setPage does not redirect the answer. inFlight_ counts each reply until its script has
 * been handed to that page or the page was found gone.
 */
#include "bridge/answer_channel.h"

#include "bridge/script_literals.h"

namespace omra {

void AnswerChannel::setPage(std::weak_ptr<PageHost> page) {
  std::lock_guard lock(mutex_);
  page_ = std::move(page);
}

std::string AnswerChannel::resolveScript(const std::string& id, const Json& result) {
  // The `&&` guard means nothing runs when the page has no resolve hook installed. The id is
  // passed through jsStringLiteral before being placed in the call.
  return "window.__nativeBridgeResolve && window.__nativeBridgeResolve(" + jsStringLiteral(id) + ", " +
         jsonLiteral(result) + ");";
}

std::string AnswerChannel::resolveScript(const std::string& id, const ScriptLiteral& result) {
  return "window.__nativeBridgeResolve && window.__nativeBridgeResolve(" + jsStringLiteral(id) + ", " + result.text +
         ");";
}

std::string AnswerChannel::rejectScript(const std::string& id, const std::string& message) {
  return "window.__nativeBridgeReject && window.__nativeBridgeReject(" + jsStringLiteral(id) + ", " +
         jsStringLiteral(message) + ");";
}

CommandReply AnswerChannel::replyFor(const std::string& id) {
  inFlight_.fetch_add(1);
  std::weak_ptr<PageHost> asking;
  {
    std::lock_guard lock(mutex_);
    asking = page_;
  }
  return CommandReply([self = shared_from_this(), id, asking](CommandReply::Outcome outcome) {
    // Build the script on the answering thread, evaluate it on the main thread.
    std::string script;
    if (const Json* value = std::get_if<Json>(&outcome)) {
      script = resolveScript(id, *value);
    } else if (const ScriptLiteral* literal = std::get_if<ScriptLiteral>(&outcome)) {
      script = resolveScript(id, *literal);
    } else {
      script = rejectScript(id, std::get<Error>(outcome).description());
    }
    // Runs inline only when already on the main thread with nothing queued there. Otherwise an
    // inline evaluation could overtake scripts posted earlier, and answers would reach the page
    // out of order.
    if (self->queued_.load() == 0 && self->mainThread_.isCurrent()) {
      evaluate(asking, script);
      self->inFlight_.fetch_sub(1);
      return;
    }
    self->queued_.fetch_add(1);
    self->mainThread_.post([self, asking, script = std::move(script)] {
      evaluate(asking, script);
      self->queued_.fetch_sub(1);
      self->inFlight_.fetch_sub(1);
    });
  });
}

void AnswerChannel::evaluate(const std::weak_ptr<PageHost>& page, const std::string& script) {
  if (auto current = page.lock()) current->evaluateScript(script);
}

}  // namespace omra
