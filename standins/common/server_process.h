#pragma once
// What every loopback server stand-in does as a process: stop signals taken by
// the main thread alone, servers bound before they serve, each served on a
// thread of its own.
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

namespace standin {

// Blocks SIGTERM, SIGINT and SIGHUP in this thread and every thread started
// after it, and ignores SIGPIPE. Call first in main; wait with waitForStop.
inline sigset_t blockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  return signals;
}

inline int waitForStop(const sigset_t& signals) {
  int received = 0;
  sigwait(&signals, &received);
  return received;
}

// Binds ADDRESS:PORT (port 0: any free port). The bound port, or -1.
inline int bindServer(httplib::Server& server, const std::string& address, int port) {
  if (port == 0) return server.bind_to_any_port(address);
  return server.bind_to_port(address, port) ? port : -1;
}

// Serves a bound server on a thread of its own; returns once it runs. An empty
// thread when it did not start within five seconds.
inline std::thread serveInBackground(httplib::Server& server) {
  std::thread thread([&server] { server.listen_after_bind(); });
  for (int i = 0; i < 1000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (server.is_running()) return thread;
  server.stop();
  thread.join();
  return {};
}

}  // namespace standin
