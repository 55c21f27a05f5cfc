#pragma once
// The window process, started on demand: the web view and everything WebKit
// brings live there, so none of it is part of the program while no window is
// shown. It gets its end of a socket pair as descriptor 3 and nothing else:
// no named socket exists that another process could connect to, and the
// link's only peer is the child started here. Main thread only.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "base/json.h"
#include "window_link/message_socket.h"

namespace omra {

class WindowProcess {
 public:
  struct Events {
    std::function<void(const Json&)> message;  // a message of the running window process
    std::function<void()> gone;                // its link closed (it ended, crashed or was cut off)
  };

  WindowProcess(std::filesystem::path executable, Events events);
  ~WindowProcess();
  WindowProcess(const WindowProcess&) = delete;
  WindowProcess& operator=(const WindowProcess&) = delete;

  // Starts a window process whose first message is `hello`; false (and a
  // line on standard error) when it could not be started. Only while none runs.
  bool start(const Json& hello);
  bool running() const { return link_ && link_->isOpen(); }
  // The running window process's id, or 0.
  pid_t pid() const { return running() ? pid_ : 0; }
  // Dropped while none runs.
  void send(const Json& message);
  // Ends the running one: the link closes (it exits on that), and it is sent
  // SIGTERM should it still run after `graceMs`.
  void stop(int graceMs = 2000);

 private:
  void linkLost();

  std::filesystem::path executable_;
  Events events_;
  std::unique_ptr<MessageSocket> link_;
  pid_t pid_ = 0;
};

}  // namespace omra
