#include "node_proxy.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "../core/net.h"

namespace panel {

using standin::Millis;
using standin::Socket;

// Settings read by every connection thread; only the constructor writes them. name becomes the
// Basic realm, and any type other than "http" means SOCKS5.
struct NodeProxy::Shared {
  std::string name;
  std::string type;
  std::shared_ptr<const HostMap> hosts;
  NodeHooks hooks;
  bool requireAuth = true;
};

namespace {

// Dialling a target may take 10 seconds; the handshake timeout is applied to each client as it is
// accepted.
constexpr Millis kDialTimeout{10000};
constexpr Millis kHandshakeTimeout{30000};

// Accepts both the standard and URL-safe alphabets, skips unknown characters and stops at the
// first '='. Example: "dTpw" gives 24 bits that split into the bytes "u:p". Only the low bits of
// value are ever read, so bits shifted past the top do no harm.
std::string decodeBase64(const std::string& text) {
  std::string out;
  int bits = 0;
  unsigned value = 0;
  for (char c : text) {
    int digit;
    if (c >= 'A' && c <= 'Z') digit = c - 'A';
    else if (c >= 'a' && c <= 'z') digit = c - 'a' + 26;
    else if (c >= '0' && c <= '9') digit = c - '0' + 52;
    else if (c == '+' || c == '-') digit = 62;
    else if (c == '/' || c == '_') digit = 63;
    else if (c == '=') break;
    else continue;
    value = (value << 6) | static_cast<unsigned>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xff);
    }
  }
  return out;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Moves bytes both ways until both sides have finished; returns the bytes
// sent from `client` to `remote` and back.
std::pair<int64_t, int64_t> relay(int client, int remote) {
  int64_t up = 0, down = 0;
  bool clientOpen = true, remoteOpen = true;
  char buffer[65536];
  // When one side reaches end of stream, writing toward the other is shut down and the first side
  // is no longer polled, so a half-closed connection keeps carrying data the other way until it
  // closes too.
  while (clientOpen || remoteOpen) {
    pollfd fds[2];
    int count = 0;
    int clientIndex = -1, remoteIndex = -1;
    if (clientOpen) {
      clientIndex = count;
      fds[count++] = pollfd{client, POLLIN, 0};
    }
    if (remoteOpen) {
      remoteIndex = count;
      fds[count++] = pollfd{remote, POLLIN, 0};
    }
    const int ready = ::poll(fds, static_cast<nfds_t>(count), 300000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;  // idle for five minutes, or a poll failure
    for (int i = 0; i < count; ++i) {
      // POLLHUP and POLLERR also lead to recv, which then reports end or error and closes that
      // direction.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const bool fromClient = i == clientIndex;
      const int from = fromClient ? client : remote;
      const int to = fromClient ? remote : client;
      const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::shutdown(to, SHUT_WR);
        (fromClient ? clientOpen : remoteOpen) = false;
        continue;
      }
      // A failed send ends the relay at once with the counts so far.
      if (!standin::sendAll(to, buffer, static_cast<size_t>(n))) return {up, down};
      (fromClient ? up : down) += n;
    }
    (void)remoteIndex;
  }
  return {up, down};
}

struct Head {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;

  // The name must be passed in lower case, since only the stored key is lowered; the first
  // matching header wins.
  std::string header(const std::string& name) const {
    for (const auto& [key, value] : headers)
      if (lower(key) == name) return value;
    return {};
  }
};

// Splits the request line on its first two spaces and reads header lines up to the blank line;
// lines without a colon are skipped and only leading blanks are trimmed from values. Returns none
// only when the request line lacks two spaces.
std::optional<Head> parseHead(const std::string& text) {
  Head head;
  size_t lineEnd = text.find("\r\n");
  const std::string requestLine = text.substr(0, lineEnd);
  const size_t first = requestLine.find(' ');
  const size_t second = requestLine.find(' ', first + 1);
  if (first == std::string::npos || second == std::string::npos) return std::nullopt;
  head.method = requestLine.substr(0, first);
  head.target = requestLine.substr(first + 1, second - first - 1);
  head.version = requestLine.substr(second + 1);
  for (size_t start = lineEnd + 2; start < text.size();) {
    lineEnd = text.find("\r\n", start);
    if (lineEnd == std::string::npos || lineEnd == start) break;
    const std::string line = text.substr(start, lineEnd - start);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      head.headers.emplace_back(line.substr(0, colon), value);
    }
    start = lineEnd + 2;
  }
  return head;
}

// Every short answer has an empty body and closes the connection.
void answer(int fd, const std::string& statusLine, const std::string& extra = {}) {
  standin::sendAll(fd, "HTTP/1.1 " + statusLine + "\r\n" + extra + "Content-Length: 0\r\nConnection: close\r\n\r\n");
}

Socket dialTarget(const NodeProxy::Shared& shared, const std::string& host, int port, std::string& error) {
  const auto [address, targetPort] = shared.hosts->resolve(host, port);
  return standin::dialTcp(address, targetPort, kDialTimeout, error);
}

// up counts client-to-target bytes and down the reverse; they reach the account hook only for
// authorized users (id 0 or more) and only when the hook is set. Timeouts are reset first; relay's
// five-minute poll limit ends idle connections.
void finish(const NodeProxy::Shared& shared, int64_t userId, int client, int remote) {
  standin::setTimeouts(client, Millis(0));
  const auto [up, down] = relay(client, remote);
  if (userId >= 0 && shared.hooks.account) shared.hooks.account(userId, up, down);
}

void serveHttp(const NodeProxy::Shared& shared, Socket client) {
  std::string rest;
  // rest holds bytes read past the head; both branches forward them to the target so nothing sent
  // early is lost.
  const auto text = standin::readHead(client.fd(), rest);
  if (!text) return;
  const auto head = parseHead(*text);
  if (!head) {
    answer(client.fd(), "400 Bad Request");
    return;
  }
  int64_t userId = -1;
  const std::string credentials = head->header("proxy-authorization");
  // The scheme matches case-insensitively and the decoded pair splits at its first colon, so a
  // password may contain colons; "Basic dTpw" authorizes user "u" with password "p".
  if (lower(credentials.substr(0, 6)) == "basic ") {
    const std::string pair = decodeBase64(credentials.substr(6));
    const size_t colon = pair.find(':');
    if (colon != std::string::npos) userId = shared.hooks.authorize(pair.substr(0, colon), pair.substr(colon + 1));
  }
  // Without requireAuth an unauthenticated client goes on with id -1 and its traffic is not
  // accounted.
  if (userId < 0 && shared.requireAuth) {
    answer(client.fd(), "407 Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"" + shared.name + "\"\r\n");
    return;
  }
  std::string error;
  if (head->method == "CONNECT") {
    std::string host;
    int port = 0;
    // CONNECT needs host:port with a nonzero port.
    if (!standin::splitHostPort(head->target, host, port) || port == 0) {
      answer(client.fd(), "400 Bad Request");
      return;
    }
    Socket remote = dialTarget(shared, host, port, error);
    if (!remote) {
      answer(client.fd(), "502 Bad Gateway");
      return;
    }
    // From here on the tunnel is opaque: whatever the client sends goes straight to the target.
    if (!standin::sendAll(client.fd(), "HTTP/1.1 200 Connection established\r\n\r\n")) return;
    if (!rest.empty() && !standin::sendAll(remote.fd(), rest)) return;
    finish(shared, userId, client.fd(), remote.fd());
    return;
  }
  const auto url = standin::parseURL(head->target);
  if (!url || url->scheme != "http") {
    answer(client.fd(), "400 Bad Request");
    return;
  }
  Socket remote = dialTarget(shared, url->host, url->port, error);
  if (!remote) {
    answer(client.fd(), "502 Bad Gateway");
    return;
  }
  // One request per upstream connection, in origin form.
  std::string forward = head->method + " " + url->pathAndQuery + " " + head->version + "\r\n";
  for (const auto& [key, value] : head->headers) {
    const std::string name = lower(key);
    // Proxy and hop-by-hop headers are dropped and Connection: close is added, so the target
    // closes after its answer and relay can end; anything more the client sends is relayed
    // unparsed to this same target.
    if (name == "proxy-authorization" || name == "proxy-connection" || name == "connection" || name == "keep-alive")
      continue;
    forward += key + ": " + value + "\r\n";
  }
  forward += "Connection: close\r\n\r\n" + rest;
  if (!standin::sendAll(remote.fd(), forward)) return;
  finish(shared, userId, client.fd(), remote.fd());
}

void serveSocks(const NodeProxy::Shared& shared, Socket client) {
  const int fd = client.fd();
  unsigned char greeting[2];
  // The greeting is version 5 and a method count; that many method bytes follow.
  if (!standin::recvExact(fd, reinterpret_cast<char*>(greeting), 2) || greeting[0] != 5) return;
  std::string methods(greeting[1], '\0');
  if (!standin::recvExact(fd, methods.data(), methods.size())) return;
  const bool offersPassword = methods.find('\x02') != std::string::npos;
  const bool offersNone = methods.find('\x00') != std::string::npos;
  int64_t userId = -1;
  // Username/password is chosen whenever offered, even with requireAuth off, in which case a
  // failed login still goes on anonymously.
  if (offersPassword) {
    if (!standin::sendAll(fd, std::string("\x05\x02", 2))) return;
    unsigned char version = 0, length = 0;
    if (!standin::recvExact(fd, reinterpret_cast<char*>(&version), 1) ||
        !standin::recvExact(fd, reinterpret_cast<char*>(&length), 1))
      return;
    // Each credential is a length byte (0 to 255) followed by that many bytes.
    std::string username(length, '\0');
    if (!standin::recvExact(fd, username.data(), username.size()) ||
        !standin::recvExact(fd, reinterpret_cast<char*>(&length), 1))
      return;
    std::string password(length, '\0');
    if (!standin::recvExact(fd, password.data(), password.size())) return;
    userId = shared.hooks.authorize(username, password);
    if (userId < 0 && shared.requireAuth) {
      standin::sendAll(fd, std::string("\x01\x01", 2));
      return;
    }
    if (!standin::sendAll(fd, std::string("\x01\x00", 2))) return;
  } else if (offersNone && !shared.requireAuth) {
    if (!standin::sendAll(fd, std::string("\x05\x00", 2))) return;
  } else {
    standin::sendAll(fd, std::string("\x05\xff", 2));
    return;
  }
  unsigned char request[4];
  if (!standin::recvExact(fd, reinterpret_cast<char*>(request), 4) || request[0] != 5) return;
  std::string host;
  // Address type 1 is IPv4, 4 is IPv6 and 3 a length-prefixed name; addresses become text so
  // HostMap treats them like names.
  if (request[3] == 1 || request[3] == 4) {
    const bool v6 = request[3] == 4;
    unsigned char raw[16];
    if (!standin::recvExact(fd, reinterpret_cast<char*>(raw), v6 ? 16 : 4)) return;
    char text[INET6_ADDRSTRLEN];
    ::inet_ntop(v6 ? AF_INET6 : AF_INET, raw, text, sizeof text);
    host = text;
  } else if (request[3] == 3) {
    unsigned char length = 0;
    if (!standin::recvExact(fd, reinterpret_cast<char*>(&length), 1)) return;
    host.resize(length);
    if (!standin::recvExact(fd, host.data(), host.size())) return;
  } else {
    standin::sendAll(fd, std::string("\x05\x08\x00\x01\0\0\0\0\0\0", 10));
    return;
  }
  // The whole address and port are read before the command is checked. Port bytes are big-endian:
  // 0x01 0xBB gives 443.
  unsigned char portBytes[2];
  if (!standin::recvExact(fd, reinterpret_cast<char*>(portBytes), 2)) return;
  const int port = (portBytes[0] << 8) | portBytes[1];
  if (request[1] != 1) {  // CONNECT only
    standin::sendAll(fd, std::string("\x05\x07\x00\x01\0\0\0\0\0\0", 10));
    return;
  }
  std::string error;
  Socket remote = dialTarget(shared, host, port, error);
  if (!remote) {
    standin::sendAll(fd, std::string("\x05\x05\x00\x01\0\0\0\0\0\0", 10));
    return;
  }
  if (!standin::sendAll(fd, std::string("\x05\x00\x00\x01\0\0\0\0\0\0", 10))) return;
  finish(shared, userId, fd, remote.fd());
}

}  // namespace

// name_ keeps a copy for error messages; the moved-in values fill the Shared block handed to every
// thread.
NodeProxy::NodeProxy(std::string name, std::string type, std::shared_ptr<const HostMap> hosts, NodeHooks hooks,
                     bool requireAuth)
    : name_(name), shared_(std::make_shared<Shared>()) {
  shared_->name = std::move(name);
  shared_->type = std::move(type);
  shared_->hosts = std::move(hosts);
  shared_->hooks = std::move(hooks);
  shared_->requireAuth = requireAuth;
}

NodeProxy::~NodeProxy() { stop(); }

// Binds on loopback only and returns the port read back from the listening socket. The accept
// thread captures the descriptor and Shared by value, never this.
int NodeProxy::start(int port) {
  std::string error;
  Socket listener = standin::listenTcp("127.0.0.1", port, error);
  if (!listener) throw std::runtime_error("node " + name_ + ": " + error);
  const int bound = standin::localPort(listener.fd());
  listenFd_ = listener.release();
  acceptThread_ = std::thread([fd = listenFd_, shared = shared_] {
    for (;;) {
      const int accepted = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted < 0) {
        // Interrupted or aborted accepts are retried; any other error ends the loop.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // the listener was shut down
      }
      std::thread([accepted, shared] {
        Socket client(accepted);
        standin::setTimeouts(client.fd(), kHandshakeTimeout);
        if (shared->type == "http") serveHttp(*shared, std::move(client));
        else serveSocks(*shared, std::move(client));
      }).detach();
    }
  });
  return bound;
}

// Shutting the listener down makes the blocked accept4 fail so the accept thread returns; it is
// joined before the descriptor is closed. Connections already handed to their threads keep
// running. A second call does nothing, since listenFd_ is then -1.
void NodeProxy::stop() {
  if (listenFd_ >= 0) {
    ::shutdown(listenFd_, SHUT_RDWR);
    if (acceptThread_.joinable()) acceptThread_.join();
    ::close(listenFd_);
    listenFd_ = -1;
  }
}

}  // namespace panel
