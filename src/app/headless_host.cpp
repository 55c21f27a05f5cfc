/*
 * Runs the native bridge without a web view, driven by lines of JSON on an input stream. A reader
 * thread posts each non-blank line to the event loop, where parseHeadlessLine turns it into a
 * BridgeMessage for NativeBridge::receive; each script the bridge would run in the page is printed
 * as one output line by PrintingPage. An optional watcher thread turns SIGTERM, SIGINT or SIGHUP
 * into an early end. Both threads only post to the loop, so the bridge and the end flags are
 * touched on the loop's thread alone. After input ends, calls in flight get a bounded wait before
 * shutdown.
 */
#include "app/headless_host.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include "base/event_loop.h"
#include "base/files.h"
#include "bridge/message_intake.h"
#include "bridge/native_bridge.h"
#include "state/constants.h"

namespace omra {

namespace {

class PrintingPage final : public PageHost {
 public:
  explicit PrintingPage(std::ostream& out) : out_(out) {}
  // The flush after each script lets a process reading the output see each answer as soon as it is
  // made.
  void evaluateScript(const std::string& script) override { out_ << script << '\n' << std::flush; }

 private:
  std::ostream& out_;
};

// Yields the fallback when the key is missing or its value is not a string.
std::string stringMember(const Json& object, const char* key, const std::string& fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

// Returns nothing and sets `error` only when the line is not an object or its handler or frame is
// malformed; a bad body still yields a message, carrying the rejection from decodeMessageBody.
std::optional<BridgeMessage> parseHeadlessLine(const std::string& line, std::string& error) {
  // The line is taken apart without parsing the body, which intake judges on
  // its own (nesting, unreadable strings) so that its call is still answered.
  auto members = topLevelMembers(line);
  if (!members) {
    error = "not a JSON object";
    return std::nullopt;
  }
  std::optional<std::string_view> handlerText, bodyText, frameText;
  // A repeated key is overwritten on each pass, so its last occurrence wins.
  for (const auto& [key, value] : *members) {
    if (key == "handler") handlerText = value;
    if (key == "body") bodyText = value;
    if (key == "frame") frameText = value;
  }
  // A handler nested deeper than kMaxMessageDepth is not parsed at all and stays null, so it is
  // refused as not a string.
  const Json handler = handlerText && jsonNestingDepth(*handlerText, kMaxMessageDepth) <= kMaxMessageDepth
                           ? Json::parse(*handlerText, nullptr, false)
                           : Json();
  if (!handler.is_string()) {
    error = "\"handler\" must be a string";
    return std::nullopt;
  }
  BridgeMessage message;
  message.handlerName = handler.get<std::string>();
  if (bodyText) {
    DecodedBody decoded = decodeMessageBody(*bodyText);
    message.body = std::move(decoded.body);
    message.rejection = std::move(decoded.rejection);
  }
  // Without "frame" the message comes from the shell page's main frame; with one, every field is
  // replaced, so an empty object gives a non-main frame with no URL and empty origin parts.
  message.frame = {true, std::string(kShellPageURL), kFrontendScheme, kFrontendHost};
  if (frameText) {
    const Json frame = jsonNestingDepth(*frameText, kMaxMessageDepth) <= kMaxMessageDepth ? Json::parse(*frameText, nullptr, false)
                                                                         : Json(nullptr);
    if (!frame.is_object()) {
      error = "\"frame\" must be an object";
      return std::nullopt;
    }
    auto main = frame.find("mainFrame");
    message.frame.mainFrame = main != frame.end() && main->is_boolean() && main->get<bool>();
    auto url = frame.find("url");
    message.frame.requestURL =
        url != frame.end() && url->is_string() ? std::optional<std::string>(url->get<std::string>()) : std::nullopt;
    message.frame.originProtocol = stringMember(frame, "originProtocol", "");
    message.frame.originHost = stringMember(frame, "originHost", "");
  }
  return message;
}

// sigwait takes these signals only when they are blocked in every thread.
sigset_t headlessTerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, signal);
  return set;
}

int runHeadlessHost(int argc, char** argv, std::istream& in, std::ostream& out, std::ostream& err,
                    int answerTimeoutSeconds, bool terminationSignals) {
  PlatformProfile profile;
  try {
    profile = PlatformProfile::linuxDefaults();
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      // "--profile" as the last argument has no file after it and is reported as an unknown
      // option; any option error exits with 2.
      if (arg == "--profile" && i + 1 < argc) {
        profile = PlatformProfile::fromFile(argv[++i]);
      } else {
        throw std::runtime_error("unknown option " + arg + " (usage: omra-headless [--profile FILE])");
      }
    }
  } catch (const std::exception& e) {
    err << "omra-headless: " << e.what() << '\n';
    return 2;
  }

  EventLoop loop;
  auto page = std::make_shared<PrintingPage>(out);
  NativeBridge bridge(profile, loop);
  bridge.setPageHost(page);

  // A reader thread hands lines to the main loop, in order.
  bool endOfInput = false;
  // Blank lines are skipped but still counted, so the numbers in skip messages match the input's
  // lines.
  std::thread reader([&] {
    std::string line;
    size_t number = 0;
    while (std::getline(in, line)) {
      ++number;
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      // The line and its number are copied into the task, since the reader reuses `line` for the
      // next read.
      loop.post([&bridge, &err, line, number] {
        std::string error;
        if (auto message = parseHeadlessLine(line, error)) {
          bridge.receive(*message);
        } else {
          err << "omra-headless: line " << number << " skipped: " << error << '\n';
        }
      });
    }
    // Posted after every line's task, so the main loop ends only once all lines have reached the
    // bridge.
    loop.post([&endOfInput] { endOfInput = true; });
  });

  // The signal watcher hands a termination signal to the main loop.
  std::atomic<bool> finished{false};
  bool signalled = false;
  std::thread watcher;
  if (terminationSignals) {
    watcher = std::thread([&] {
      const sigset_t set = headlessTerminationSignals();
      int signal = 0;
      // `finished` is true when the wake-up came from the pthread_kill at the normal end, and then
      // nothing is posted.
      if (sigwait(&set, &signal) != 0 || finished.load()) return;
      loop.post([&] {
        signalled = true;
        endOfInput = true;
      });
    });
  }

  // Runs before the loop starts, so it comes before any message from input.
  bridge.restoreProxyIfNeeded();
  // The year-long limit means the loop runs until end of input or a signal.
  loop.runUntil([&] { return endOfInput; }, std::chrono::hours(24 * 365));
  if (signalled) {
    // The reader may be blocked on input for ever: end without it.
    bridge.shutdown();
    loop.runPending();
    out.flush();
    watcher.join();
    // _Exit skips destructors, including that of the reader thread still joinable, whose
    // destruction would call std::terminate.
    std::_Exit(0);
  }
  // The reader has already posted its final task, so this join returns promptly.
  reader.join();
  if (watcher.joinable()) {
    finished = true;
    // `finished` is set first, so the signal only wakes the watcher from sigwait and it returns
    // without posting.
    pthread_kill(watcher.native_handle(), SIGTERM);
    watcher.join();
  }
  // Unanswered calls after the timeout are only reported; the exit status stays 0.
  if (!loop.runUntil([&] { return bridge.callsInFlight() == 0; }, std::chrono::seconds(answerTimeoutSeconds))) {
    err << "omra-headless: " << bridge.callsInFlight() << " call(s) unanswered after " << answerTimeoutSeconds
        << " s\n";
  }
  bridge.shutdown();
  // Runs the tasks that shutdown itself posted before returning.
  loop.runPending();
  return 0;
}

}  // namespace omra
