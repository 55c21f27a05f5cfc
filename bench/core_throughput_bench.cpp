// Throughput of a 100 MB download from a loopback server, directly and
// through the stand-in core's HTTP proxy (CONNECT tunnel and plain request),
// measured in the same run. Prints each throughput and its ratio to direct.
//   build/bench/core_throughput_bench [megabytes] [rounds]
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/standin_helpers.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads the whole answer and returns its size.
size_t drain(int fd) {
  static char buffer[256 * 1024];
  size_t total = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return total;
    total += static_cast<size_t>(n);
  }
}

// Seconds to fetch /blob: "direct", "connect" (tunnel through the proxy) or "plain" (proxy request).
double fetch(const std::string& how, int originPort, int proxyPort, size_t expected) {
  const auto start = Clock::now();
  const int fd = omra::test::connectLoopback(how == "direct" ? originPort : proxyPort);
  if (fd < 0) return -1;
  const std::string target = "127.0.0.1:" + std::to_string(originPort);
  if (how == "connect") {
    omra::test::sendText(fd, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    if (omra::test::readHead(fd).rfind("HTTP/1.1 200", 0) != 0) return -1;
  }
  const std::string path = how == "plain" ? "http://" + target + "/blob" : "/blob";
  omra::test::sendText(fd, "GET " + path + " HTTP/1.1\r\nHost: " + target + "\r\nConnection: close\r\n\r\n");
  const size_t got = drain(fd);
  ::close(fd);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (got < expected) {
    std::fprintf(stderr, "%s: short read (%zu of %zu bytes)\n", how.c_str(), got, expected);
    return -1;
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const size_t size = megabytes * 1024 * 1024;

  static const std::string chunk(1024 * 1024, 'x');
  httplib::Server origin;
  origin.Get("/blob", [size](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(size, "application/octet-stream",
                             [](size_t offset, size_t length, httplib::DataSink& sink) {
                               const size_t n = std::min(length, chunk.size() - offset % chunk.size());
                               return sink.write(chunk.data(), n);
                             });
  });
  const int originPort = origin.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { origin.listen_after_bind(); });

  double best[3] = {1e9, 1e9, 1e9};
  const char* ways[3] = {"direct", "connect", "plain"};
  {
    omra::test::RunningCore core;
    core.write("mode: rule\nproxies:\n  - {name: plain, type: direct}\nproxy-groups:\n"
               "  - {name: SELECT, type: select, proxies: [plain]}\nrules:\n  - MATCH,SELECT\n");
    core.start();
    for (int round = 0; round < rounds; ++round) {
      for (int w = 0; w < 3; ++w) {
        const double seconds = fetch(ways[w], originPort, core.ports().http, size);
        if (seconds <= 0) return 1;
        best[w] = std::min(best[w], seconds);
      }
    }
  }
  origin.stop();
  serving.join();

  std::printf("%zu MB from a loopback server, best of %d rounds\n", megabytes, rounds);
  const double direct = static_cast<double>(megabytes) / best[0];
  for (int w = 0; w < 3; ++w) {
    const double rate = static_cast<double>(megabytes) / best[w];
    std::printf("  %-8s %9.1f MB/s  %6.3f s  ratio to direct %.2f\n", ways[w], rate, best[w], rate / direct);
  }
  return 0;
}
