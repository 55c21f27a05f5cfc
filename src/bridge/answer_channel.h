#pragma once
// Carries answers back into the page. Shared by every pending reply, so an
// answer that arrives after the bridge is gone is still delivered or dropped
// safely. An answer goes to the page that was current when its call came in:
// once that page is gone (its window closed), the answer is dropped, and never
// reaches a later page whose calls may use the same ids. Answers touch the page on the main thread only: an answer given there
// goes to the page at once unless an earlier answer still waits in the main
// thread's queue (answers keep their order); any other answer hops there.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "base/json.h"
#include "base/main_thread.h"
#include "bridge/command_reply.h"
#include "bridge/page_host.h"

namespace omra {

class AnswerChannel : public std::enable_shared_from_this<AnswerChannel> {
 public:
  explicit AnswerChannel(MainThread& mainThread) : mainThread_(mainThread) {}

  void setPage(std::weak_ptr<PageHost> page);
  // A reply bound to the call `id`; counts as in flight until its answer has
  // been evaluated (or dropped) on the main thread.
  CommandReply replyFor(const std::string& id);
  size_t callsInFlight() const { return inFlight_.load(); }

  static std::string resolveScript(const std::string& id, const Json& result);
  static std::string resolveScript(const std::string& id, const ScriptLiteral& result);
  static std::string rejectScript(const std::string& id, const std::string& message);

 private:
  static void evaluate(const std::weak_ptr<PageHost>& page, const std::string& script);  // main thread

  MainThread& mainThread_;
  std::mutex mutex_;
  std::weak_ptr<PageHost> page_;
  std::atomic<size_t> inFlight_{0};
  std::atomic<size_t> queued_{0};  // answers posted to the main thread, not yet evaluated
};

}  // namespace omra
