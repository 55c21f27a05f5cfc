#pragma once
// A private D-Bus session bus (dbus-daemon) for the length of a test, so the
// program's one-instance rule and its status item meet no desktop session of
// the machine.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/process.h"

namespace omra::test {

// A private session bus, so the one-instance rule is tested apart from any
// desktop session of the machine.
class SessionBus {
 public:
  SessionBus() {
    ProcessOptions options;
    options.executable = "/usr/bin/dbus-daemon";
    options.arguments = {"--session", "--nofork", "--print-address=1"};
    daemon_ = ChildProcess::start(options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (daemon_->standardOutputText().find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    address_ = daemon_->standardOutputText();
    address_ = address_.substr(0, address_.find('\n'));
  }
  ~SessionBus() {
    daemon_->terminate();
    daemon_->waitFor(std::chrono::seconds(10));
  }
  const std::string& address() const { return address_; }

 private:
  std::shared_ptr<ChildProcess> daemon_;
  std::string address_;
};

}  // namespace omra::test
