// The link between the program and its window process, on a real socket pair:
// what the window process sends arrives whole and in order however it is cut,
// a long answer waits for a slow reader without blocking, and a peer that
// sends something other than JSON objects, or too long a line, is cut off.
#include "window_link/message_socket.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace omra {
namespace {

struct Pair {
  int peer = -1;  // the raw other end
  std::unique_ptr<MessageSocket> socket;
  std::vector<Json> received;
  int closed = 0;

  Pair() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    peer = ends[1];
    socket = std::make_unique<MessageSocket>(ends[0]);
    socket->start([this](const Json& message) { received.push_back(message); }, [this] { ++closed; });
  }
  ~Pair() {
    if (peer >= 0) ::close(peer);
  }
  // Writes what the other end takes; stops where it cut the link.
  void write(const std::string& bytes) const {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t sent = ::send(peer, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && errno != EAGAIN) return;
      if (sent > 0) at += static_cast<size_t>(sent);
      if (at < bytes.size()) g_main_context_iteration(nullptr, FALSE);  // the other end reads what fits
    }
  }
  // Runs the main loop until `done` or nothing is left to do for a while.
  static void spin(const std::function<bool()>& done = [] { return false; }) {
    for (int idle = 0; idle < 50 && !done();) {
      if (!g_main_context_iteration(nullptr, FALSE)) {
        ++idle;
        g_usleep(1000);
      }
    }
  }
};

TEST(MessageSocket, MessagesArriveWholeAndInOrderHoweverTheyAreCut) {
  Pair pair;
  pair.write(R"({"type":"message","n":1})" "\n" R"({"type":"mess)");
  Pair::spin([&] { return pair.received.size() == 1; });
  EXPECT_EQ(pair.received.size(), 1u);
  pair.write(R"(age","n":2})" "\n" R"({"n":3})" "\n");
  Pair::spin([&] { return pair.received.size() == 3; });
  ASSERT_EQ(pair.received.size(), 3u);
  EXPECT_EQ(pair.received[1], (Json{{"type", "message"}, {"n", 2}}));
  EXPECT_EQ(pair.received[2]["n"], 3);
  EXPECT_EQ(pair.closed, 0);

  // Lines sent just before the end still arrive; the end is reported once.
  pair.write(R"({"n":4})" "\n");
  ::close(pair.peer);
  pair.peer = -1;
  Pair::spin([&] { return pair.closed > 0; });
  EXPECT_EQ(pair.received.back()["n"], 4);
  EXPECT_EQ(pair.closed, 1);
  EXPECT_FALSE(pair.socket->isOpen());
}

TEST(MessageSocket, ALongAnswerWaitsForASlowReaderWithoutBlocking) {
  Pair pair;
  const std::string script(4 * 1024 * 1024, 'x');
  pair.socket->send(Json{{"type", "script"}, {"script", script}});  // returns at once: queued
  pair.socket->send(Json{{"type", "reveal"}});
  std::string read;
  char buffer[65536];
  for (int rounds = 0; std::count(read.begin(), read.end(), '\n') < 2 && rounds < 100000; ++rounds) {
    g_main_context_iteration(nullptr, FALSE);
    const ssize_t got = ::recv(pair.peer, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) read.append(buffer, static_cast<size_t>(got));
  }
  const size_t first = read.find('\n');
  EXPECT_EQ(Json::parse(read.substr(0, first))["script"].get<std::string>().size(), script.size());
  EXPECT_EQ(Json::parse(read.substr(first + 1, read.size() - first - 2)), (Json{{"type", "reveal"}}));
}

TEST(MessageSocket, APeerThatSendsNoJsonObjectsOrTooLongALineIsCutOff) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"not JSON", "{\"n\":1}\nnot json\n{\"n\":2}\n"},
      {"a JSON array", "{\"n\":1}\n[1,2]\n{\"n\":2}\n"},
      {"a line without its end beyond the limit", "{\"n\":1}\n" + std::string(MessageSocket::kLineLimit + 1, ' ')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pair pair;
    pair.write(c.bytes.substr(0, c.bytes.size()));
    Pair::spin([&] { return pair.closed > 0; });
    EXPECT_EQ(pair.closed, 1);
    ASSERT_EQ(pair.received.size(), 1u);  // what came before the fault, nothing after it
    EXPECT_EQ(pair.received[0]["n"], 1);
    pair.socket->send(Json{{"type", "script"}});  // dropped, not an error
  }
}

}  // namespace
}  // namespace omra
