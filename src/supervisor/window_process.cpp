#include "supervisor/window_process.h"

#include <glib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>

#include "window_link/window_messages.h"

namespace omra {

namespace {

// Reaps a window process once it has ended.
void watchChild(pid_t pid) {
  g_child_watch_add(pid, +[](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
}

}  // namespace

WindowProcess::WindowProcess(std::filesystem::path executable, Events events)
    : executable_(std::move(executable)), events_(std::move(events)) {}

WindowProcess::~WindowProcess() { stop(0); }

bool WindowProcess::start(const Json& hello) {
  if (running()) return true;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    std::cerr << "omra: no socket for the window process\n";
    return false;
  }
  const std::string path = executable_.string();
  gchar* argv[] = {const_cast<gchar*>(path.c_str()), nullptr};
  const gint sourceFds[] = {ends[1]};
  const gint targetFds[] = {window_link::kLinkDescriptor};
  GPid pid = 0;
  GError* error = nullptr;
  const gboolean started = g_spawn_async_with_pipes_and_fds(
      nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, -1, -1, -1, sourceFds, targetFds, 1, &pid,
      nullptr, nullptr, nullptr, &error);
  ::close(ends[1]);
  if (!started) {
    std::cerr << "omra: the window process did not start: " << (error ? error->message : "unknown") << '\n';
    if (error) g_error_free(error);
    ::close(ends[0]);
    return false;
  }
  pid_ = pid;
  watchChild(pid);
  link_ = std::make_unique<MessageSocket>(ends[0]);
  link_->send(hello);
  link_->start([this](const Json& message) { if (events_.message) events_.message(message); },
               [this] { linkLost(); });
  return true;
}

void WindowProcess::send(const Json& message) {
  if (running()) link_->send(message);
}

void WindowProcess::stop(int graceMs) {
  if (!link_) return;
  link_->close();
  link_.reset();
  const pid_t pid = pid_;
  pid_ = 0;
  if (pid <= 0) return;
  if (graceMs <= 0) {
    ::kill(pid, SIGTERM);
    return;
  }
  // It ends on the closed link; a window process that hangs is ended for it.
  g_timeout_add(static_cast<guint>(graceMs), +[](gpointer data) -> gboolean {
    const auto child = static_cast<pid_t>(GPOINTER_TO_INT(data));
    // Only a child that has not exited yet (an exited one waits for its reaper
    // or is gone, and its id may be another process's by now).
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0) {
      ::kill(child, SIGTERM);
    }
    return G_SOURCE_REMOVE;
  }, GINT_TO_POINTER(pid));
}

void WindowProcess::linkLost() {
  // The process may still be ending; its child watch reaps it.
  link_.reset();
  pid_ = 0;
  if (events_.gone) events_.gone();
}

}  // namespace omra
