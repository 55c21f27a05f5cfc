#pragma once
// A display of its own for the window tests and the window benchmark, ended
// with the object: an Xvfb server on a display it picks itself (-displayfd),
// or, when the test run sets OMRA_TEST_DISPLAY=wayland, weston's headless
// back end on a socket in a runtime folder of its own. The same tests run on
// both (ctest registers the window tests a second time for Wayland).
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

namespace omra::test {

class VirtualDisplay {
 public:
  VirtualDisplay() {
    const char* kind = std::getenv("OMRA_TEST_DISPLAY");
    wayland_ = kind && std::string(kind) == "wayland";
    if (wayland_) {
      startWeston();
    } else {
      startXvfb();
    }
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!runtimeDir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(runtimeDir_, ec);
    }
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":N" for X, the socket's name for Wayland; empty when the server did not start.
  const std::string& display() const { return display_; }
  bool wayland() const { return wayland_; }
  // "x11" or "wayland": names screenshots apart.
  std::string kind() const { return wayland_ ? "wayland" : "x11"; }

  // What a program needs to open its window here and nowhere else.
  std::map<std::string, std::string> environment() const {
    if (wayland_) {
      return {{"WAYLAND_DISPLAY", display_}, {"XDG_RUNTIME_DIR", runtimeDir_.string()}, {"GDK_BACKEND", "wayland"}};
    }
    return {{"DISPLAY", display_}, {"GDK_BACKEND", "x11"}};
  }

 private:
  void startXvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char c;
      if (::read(fds[0], &c, 1) != 1) break;
      if (c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }

  void startWeston() {
    std::string pattern = (std::filesystem::temp_directory_path() / "omra-wayland-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;  // mode 0700, as a runtime folder must be
    runtimeDir_ = pattern;
    const std::string socket = "omra-wayland-" + std::to_string(::getpid());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
      ::unsetenv("WAYLAND_DISPLAY");
      ::unsetenv("DISPLAY");
      const std::string socketArgument = "--socket=" + socket;
      const std::string log = "--log=" + (runtimeDir_ / "weston.log").string();
      ::execl("/usr/bin/weston", "weston", "--backend=headless-backend.so", socketArgument.c_str(), "--width=1280",
              "--height=800", "--idle-time=0", log.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code ec;
      if (std::filesystem::exists(runtimeDir_ / socket, ec)) {
        display_ = socket;
        return;
      }
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  bool wayland_ = false;
  pid_t pid_ = -1;
  std::string display_;
  std::filesystem::path runtimeDir_;
};

}  // namespace omra::test
