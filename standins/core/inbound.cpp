/*
 * Accepts client connections on HTTP, SOCKS5 and mixed listeners, and serves each one on its own
 * detached thread. serveClient sets handshake timeouts and picks the protocol; for the mixed kind
 * it peeks at the first byte. The handler parses the destination, gets an outbound from
 * Engine::route and a remote socket from Engine::dial, registers both descriptors with
 * Engine::open and hands them to Engine::relay. Inbounds keeps at most one listener per kind under
 * a mutex, and replaces it when its port changes.
 */
#include "inbound.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "log.h"

namespace standin {

namespace {

// Handshake reads and writes are bounded by this; the client socket is reset with Millis(0) just
// before relaying starts.
constexpr Millis kHandshakeTimeout{30000};
constexpr Millis kDialTimeout{10000};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

void serveHttp(Engine& engine, Socket client, std::string rest) {
  // After this, `rest` holds the bytes received past the head, and they are forwarded after it.
  auto head = readHead(client.fd(), rest);
  if (!head) return;
  const size_t lineEnd = head->find("\r\n");
  const std::string line = head->substr(0, lineEnd);
  const size_t s1 = line.find(' ');
  const size_t s2 = line.rfind(' ');
  if (s1 == std::string::npos || s2 == s1) {
    sendAll(client.fd(), "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  const std::string method = line.substr(0, s1);
  const std::string target = line.substr(s1 + 1, s2 - s1 - 1);
  const std::string version = line.substr(s2 + 1);
  std::string host;
  int port = 0;
  std::string forward;  // the request as the origin server gets it (plain HTTP only)
  if (method == "CONNECT") {
    if (!splitHostPort(target, host, port)) {
      sendAll(client.fd(), "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
  } else {
    const auto url = parseURL(target);
    if (!url || url->scheme != "http") {
      sendAll(client.fd(), "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    host = url->host;
    port = url->port;
    // One request per connection upstream: hop-by-hop headers are replaced.
    forward = method + " " + url->pathAndQuery + " " + version + "\r\n";
    size_t pos = lineEnd + 2;
    while (pos < head->size()) {
      const size_t end = head->find("\r\n", pos);
      const std::string header = head->substr(pos, end - pos);
      pos = end + 2;
      // A blank line ends the head. Header names are compared in lowercase up to the colon.
      if (header.empty()) break;
      const std::string name = lower(header.substr(0, header.find(':')));
      if (name == "proxy-connection" || name == "proxy-authorization" || name == "connection" ||
          name == "keep-alive")
        continue;
      forward += header + "\r\n";
    }
    forward += "Connection: close\r\n\r\n";
    // Body bytes that came with the head follow the rewritten head.
    forward += rest;
  }
  // Only the host chooses the outbound; the port plays no part.
  const Outbound outbound = engine.route(host);
  std::string early, error;
  Socket remote = engine.dial(outbound, host, port, kDialTimeout, early, error);
  // Any dial failure, a rejecting route included, is logged and answered with 502.
  if (!remote) {
    logWarning("[TCP] dial " + joinHostPort(host, port) + " failed: " + error);
    sendAll(client.fd(), "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  setTimeouts(client.fd(), Millis(0));
  // Listed before the client hears of it, so a controller query that follows
  // the answer sees the connection.
  const int clientFd = client.release();
  auto connection = engine.open(host, port, method == "CONNECT" ? "HTTPS" : "HTTP", outbound, clientFd,
                                remote.release());
  // For plain HTTP, the rewritten request goes to the remote first. For CONNECT, the bytes past
  // the head go instead, and only after the 200 reply. If that reply cannot be sent, the client is
  // shut down but relay still runs, so both descriptors are closed and the connection is
  // forgotten.
  std::string pending = forward;
  if (method == "CONNECT") {
    pending = rest;
    if (!sendAll(clientFd, "HTTP/1.1 200 Connection established\r\n\r\n")) ::shutdown(clientFd, SHUT_RDWR);
  }
  engine.relay(connection, early, pending);
}

void socksReply(int fd, char code) {
  // Version 5 with the given status, followed by a zero IPv4 bind address and port.
  const char reply[10] = {5, code, 0, 1, 0, 0, 0, 0, 0, 0};
  sendAll(fd, reply, sizeof reply);
}

void serveSocks(Engine& engine, Socket client) {
  unsigned char greeting[2];
  // Only version 5 greetings are served. The offered methods must include 0 (no authentication);
  // otherwise the 0xFF reply refuses them all.
  if (!recvExact(client.fd(), reinterpret_cast<char*>(greeting), 2) || greeting[0] != 5) return;
  std::string methods(greeting[1], '\0');
  if (!recvExact(client.fd(), methods.data(), methods.size())) return;
  if (methods.find('\0') == std::string::npos) {
    sendAll(client.fd(), "\x05\xff", 2);
    return;
  }
  if (!sendAll(client.fd(), std::string("\x05\x00", 2))) return;
  unsigned char request[4];
  // The request is version, command, reserved byte and address type. The command is checked only
  // after the whole address and port are read.
  if (!recvExact(client.fd(), reinterpret_cast<char*>(request), 4) || request[0] != 5) return;
  std::string host;
  // Types 1 (IPv4) and 4 (IPv6) are turned into text. Type 3 is a length-prefixed name, taken as
  // sent.
  if (request[3] == 1) {
    unsigned char a[4];
    if (!recvExact(client.fd(), reinterpret_cast<char*>(a), 4)) return;
    char text[INET_ADDRSTRLEN];
    host = ::inet_ntop(AF_INET, a, text, sizeof text);
  } else if (request[3] == 4) {
    unsigned char a[16];
    if (!recvExact(client.fd(), reinterpret_cast<char*>(a), 16)) return;
    char text[INET6_ADDRSTRLEN];
    host = ::inet_ntop(AF_INET6, a, text, sizeof text);
  } else if (request[3] == 3) {
    unsigned char len = 0;
    if (!recvExact(client.fd(), reinterpret_cast<char*>(&len), 1)) return;
    host.resize(len);
    if (!recvExact(client.fd(), host.data(), len)) return;
  } else {
    socksReply(client.fd(), 8);  // address type not supported
    return;
  }
  unsigned char portBytes[2];
  if (!recvExact(client.fd(), reinterpret_cast<char*>(portBytes), 2)) return;
  // The port is big-endian: bytes 0x01 0xBB give 443.
  const int port = (portBytes[0] << 8) | portBytes[1];
  if (request[1] != 1) {
    socksReply(client.fd(), 7);  // only CONNECT
    return;
  }
  const Outbound outbound = engine.route(host);
  std::string early, error;
  Socket remote = engine.dial(outbound, host, port, kDialTimeout, early, error);
  if (!remote) {
    logWarning("[TCP] dial " + joinHostPort(host, port) + " failed: " + error);
    // Status 2 (not allowed by ruleset) when the route rejects, 5 (connection refused) for any
    // other dial failure.
    socksReply(client.fd(), outbound.kind == Outbound::Kind::Reject ? 2 : 5);
    return;
  }
  setTimeouts(client.fd(), Millis(0));
  const int clientFd = client.release();
  auto connection = engine.open(host, port, "Socks5", outbound, clientFd, remote.release());
  // Success is sent only after registration, so a controller query made after the reply sees the
  // connection.
  socksReply(clientFd, 0);
  engine.relay(connection, early, "");
}

void serveClient(Engine& engine, InboundKind kind, Socket client) {
  // TCP_NODELAY keeps small handshake replies from being held back.
  setTimeouts(client.fd(), kHandshakeTimeout);
  const int one = 1;
  ::setsockopt(client.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (kind == InboundKind::Http) return serveHttp(engine, std::move(client), "");
  if (kind == InboundKind::Socks) return serveSocks(engine, std::move(client));
  char first = 0;
  // The peek leaves the byte in place for the handler. 5 starts a SOCKS5 greeting, and anything
  // else is read as HTTP; a closed or failing socket ends the client.
  const ssize_t n = ::recv(client.fd(), &first, 1, MSG_PEEK);
  if (n != 1) return;
  if (first == 5) return serveSocks(engine, std::move(client));
  serveHttp(engine, std::move(client), "");
}

}  // namespace

Listener::Listener(Engine& engine, InboundKind kind, Socket socket)
    : engine_(engine), kind_(kind), socket_(std::move(socket)), port_(localPort(socket_.fd())) {
  // Accepting starts right away on its own thread; the destructor stops and joins it.
  thread_ = std::thread([this] { acceptLoop(); });
}

Listener::~Listener() {
  ::shutdown(socket_.fd(), SHUT_RDWR);  // wakes accept()
  thread_.join();
}

void Listener::acceptLoop() {
  for (;;) {
    const int fd = ::accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // These errors, including running out of descriptors, retry at once. Any other error, such
      // as the one after the destructor's shutdown, ends the loop.
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
      return;  // shut down
    }
    // Client threads hold the engine by pointer and are not joined, so the engine must outlive
    // them even after the listener is gone.
    std::thread([engine = &engine_, kind = kind_, fd] { serveClient(*engine, kind, Socket(fd)); }).detach();
  }
}

// Setting the port a running listener already has does nothing. Any other call closes the old
// listener first, and port 0 leaves the kind with none. If listening fails, the old listener is
// already gone and the port reads 0. names is indexed the same way, in the order HTTP, SOCKS,
// mixed.
std::string Inbounds::set(InboundKind kind, const std::string& host, int port) {
  std::lock_guard lock(mutex_);
  const int index = static_cast<int>(kind);
  if (listeners_[index] && ports_[index] == port) return "";
  listeners_[index].reset();
  ports_[index] = 0;
  if (port == 0) return "";
  std::string error;
  Socket socket = listenTcp(host, port, error);
  if (!socket) return error;
  listeners_[index] = std::make_unique<Listener>(engine_, kind, std::move(socket));
  ports_[index] = port;
  static const char* names[] = {"HTTP proxy", "SOCKS proxy", "Mixed(http+socks) proxy"};
  // An empty host means all interfaces and is logged as 0.0.0.0.
  logInfo(std::string(names[index]) + " listening at: " + joinHostPort(host.empty() ? "0.0.0.0" : host, port));
  return "";
}

// Returns 0 when no listener of that kind runs.
int Inbounds::port(InboundKind kind) const {
  std::lock_guard lock(mutex_);
  return ports_[static_cast<int>(kind)];
}

}  // namespace standin
