#pragma once
// The headless host as a real process that a test talks to one call at a
// time: each call is written to its input (a FIFO kept open), and the answer
// with the call's id is awaited on its output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/json.h"
#include "base/process.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace omra::test {

// One answer: resolved with a value, or rejected with a description.
struct HeadlessAnswer {
  bool resolved = false;
  Json value;               // when resolved
  std::string description;  // when rejected
};

class HeadlessSession {
 public:
  // `dir` holds the FIFO; `profile` is written beside it.
  // `captureLimit`: how much of the host's output and error text is kept.
  HeadlessSession(const std::filesystem::path& dir, const Json& profile,
                  const std::map<std::string, std::string>& environment, size_t captureLimit = 64 * 1024) {
    const auto profileFile = dir / "headless-profile.json";
    writeText(profileFile, profile.dump());
    fifo_ = dir / "headless-input";
    std::filesystem::remove(fifo_);
    if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    writer_ = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
    ProcessOptions options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", "exec \"$0\" --profile \"$1\" < \"$2\"", bundlePath("omra-headless"),
                         profileFile.string(), fifo_.string()};
    options.environment = environment;
    process_ = ChildProcess::start(options, {}, captureLimit);
  }
  ~HeadlessSession() {
    if (process_ && process_->isRunning()) {
      process_->terminate();
      if (!process_->waitFor(std::chrono::seconds(30))) process_->kill();
    }
    if (writer_ >= 0) ::close(writer_);
  }

  // Sends one page command and waits for its answer.
  HeadlessAnswer call(const std::string& name, const Json& args = Json::array(),
                      std::chrono::seconds limit = std::chrono::seconds(90)) {
    const std::string id = "c" + std::to_string(++calls_);
    const std::string line =
        Json{{"handler", "nativeBridge"}, {"body", {{"id", id}, {"name", name}, {"args", args}}}}.dump() + "\n";
    if (::write(writer_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("cannot write to the host");
    }
    const std::string resolve = "window.__nativeBridgeResolve(\"" + id + "\", ";
    const std::string reject = "window.__nativeBridgeReject(\"" + id + "\", ";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& out : lines(process_->standardOutputText())) {
        for (const auto& [marker, resolved] : {std::pair{resolve, true}, std::pair{reject, false}}) {
          const size_t at = out.find(marker);
          if (at == std::string::npos) continue;
          const std::string rest = out.substr(at + marker.size(), out.size() - at - marker.size() - 2);
          HeadlessAnswer answer;
          answer.resolved = resolved;
          Json value = Json::parse(rest, nullptr, false);
          if (resolved) {
            answer.value = value;
          } else {
            answer.description = value.is_string() ? value.get<std::string>() : rest;
          }
          return answer;
        }
      }
      if (!process_->isRunning()) break;
      process_->waitFor(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("no answer to " + name + "; stderr: " + process_->standardErrorText());
  }

  // Writes one raw input line (a newline is added) without waiting for anything.
  void send(const std::string& line) {
    const std::string text = line + "\n";
    size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = ::write(writer_, text.data() + written, text.size() - written);
      if (n <= 0) throw std::runtime_error("cannot write to the host");
      written += static_cast<size_t>(n);
    }
  }
  // Ends the host's input; it then answers what is left, shuts down and exits.
  void endInput() {
    if (writer_ >= 0) ::close(writer_);
    writer_ = -1;
  }

  ChildProcess& process() { return *process_; }
  // Ends the host by a signal and waits for it.
  std::optional<ProcessExit> endBy(int signal) {
    process_->sendSignal(signal);
    return process_->waitFor(std::chrono::seconds(60));
  }

 private:
  std::filesystem::path fifo_;
  int writer_ = -1;
  std::shared_ptr<ChildProcess> process_;
  int calls_ = 0;
};

}  // namespace omra::test
