#pragma once
// Small socket helpers: listening, dialling with a time limit, exact reads and
// writes, and the two outbound proxy handshakes (HTTP CONNECT, SOCKS5).
#include <chrono>
#include <optional>
#include <string>

namespace standin {

using Millis = std::chrono::milliseconds;

// A socket descriptor closed on destruction.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { reset(); }
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

// Listens on host:port ("" or "*" = every address); port 0 picks a free one.
// On failure returns an empty socket and sets `error`.
Socket listenTcp(const std::string& host, int port, std::string& error);
int localPort(int fd);

// Connects to host:port (a name is resolved) within `timeout`.
Socket dialTcp(const std::string& host, int port, Millis timeout, std::string& error);

// Sets a receive and send time limit on a socket (0 = none).
void setTimeouts(int fd, Millis timeout);

bool sendAll(int fd, const char* data, size_t size);
inline bool sendAll(int fd, const std::string& data) { return sendAll(fd, data.data(), data.size()); }
bool recvExact(int fd, char* data, size_t size);
// Reads until "\r\n\r\n" (at most `limit` bytes). Returns the head including
// the blank line; bytes read past it are left in `rest`.
std::optional<std::string> readHead(int fd, std::string& rest, size_t limit = 65536);

// An outbound hop through an upstream proxy, on a socket already connected to
// it. Bytes the upstream sent past its answer are appended to `rest`.
bool httpConnectHandshake(int fd, const std::string& host, int port, const std::string& username,
                          const std::string& password, std::string& rest, std::string& error);
bool socks5Handshake(int fd, const std::string& host, int port, const std::string& username,
                     const std::string& password, std::string& error);

// host and port of "host:port" or "[v6]:port".
bool splitHostPort(const std::string& text, std::string& host, int& port);
// Formats host:port, bracketing IPv6 literals.
std::string joinHostPort(const std::string& host, int port);

struct ParsedURL {
  std::string scheme;
  std::string host;
  int port = 0;
  std::string pathAndQuery = "/";
};
std::optional<ParsedURL> parseURL(const std::string& url);

std::string base64(const std::string& bytes);

}  // namespace standin
