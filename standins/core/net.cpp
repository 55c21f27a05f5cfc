/*
 * Wraps POSIX sockets for the proxy code. listenTcp and dialTcp resolve addresses with getaddrinfo
 * and return an owning Socket. sendAll, recvExact and readHead loop over partial transfers and
 * EINTR. The HTTP CONNECT and SOCKS5 handshakes use those three to open a tunnel through an
 * upstream proxy. Errors come back as text in an out-parameter, prefixed with "listen" or "dial"
 * and the joined host and port. splitHostPort, joinHostPort, parseURL and base64 work on text
 * alone.
 */
#include "net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace standin {

void Socket::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

// With EAI_SYSTEM the cause is in errno rather than in gai_strerror's table.
std::string gaiError(int code) { return code == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(code); }

}  // namespace

Socket listenTcp(const std::string& host, int port, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  const std::string service = std::to_string(port);
  // A null node with AI_PASSIVE asks for the wildcard addresses, so "" and "*" listen on every
  // interface.
  const char* node = (host.empty() || host == "*") ? nullptr : host.c_str();
  addrinfo* list = nullptr;
  if (int rc = ::getaddrinfo(node, service.c_str(), &hints, &list)) {
    error = "listen " + joinHostPort(host, port) + ": " + gaiError(rc);
    return Socket();
  }
  // Prefer IPv4 when several addresses come back for "every address".
  Socket result;
  // The first pass tries only IPv4 results and the second only the others, so IPv6 is bound only
  // when no IPv4 address worked.
  for (int pass = 0; pass < 2 && !result; ++pass) {
    for (addrinfo* ai = list; ai && !result; ai = ai->ai_next) {
      if ((pass == 0) != (ai->ai_family == AF_INET)) continue;
      Socket s(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
      if (!s) continue;
      const int one = 1;
      ::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      // A failed bind or listen records its error and moves to the next address; the Socket going
      // out of scope closes the failed descriptor.
      if (::bind(s.fd(), ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(s.fd(), 512) != 0) {
        error = "listen " + joinHostPort(host, port) + ": " + std::strerror(errno);
        continue;
      }
      result = std::move(s);
    }
  }
  ::freeaddrinfo(list);
  return result;
}

int localPort(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  // Returns 0 on failure or for a family other than IPv4 and IPv6; after listenTcp with port 0
  // this reads the port the kernel picked.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return 0;
}

Socket dialTcp(const std::string& host, int port, Millis timeout, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list)) {
    error = "dial " + joinHostPort(host, port) + ": " + gaiError(rc);
    return Socket();
  }
  Socket result;
  // This preset error stays when getaddrinfo returned addresses but none of them produced a
  // socket.
  error = "dial " + joinHostPort(host, port) + ": no address";
  for (addrinfo* ai = list; ai && !result; ai = ai->ai_next) {
    // Non-blocking, so connect returns at once and poll can bound the wait by timeout.
    Socket s(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
    if (!s) continue;
    int rc = ::connect(s.fd(), ai->ai_addr, ai->ai_addrlen);
    // EINPROGRESS means the connect goes on in the background; poll waits for writability, and
    // SO_ERROR then tells success from failure.
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{s.fd(), POLLOUT, 0};
      rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
      // A timeout moves on to the next address, and each address gets the full timeout: two
      // addresses with 5000 ms can take 10 s.
      if (rc == 0) {
        error = "dial " + joinHostPort(host, port) + ": i/o timeout";
        continue;
      }
      int soError = 0;
      socklen_t len = sizeof soError;
      ::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &soError, &len);
      rc = soError == 0 ? 0 : -1;
      // errno takes the socket's error so that the message below reads the same as for a connect
      // that failed at once.
      errno = soError;
    }
    if (rc != 0) {
      error = "dial " + joinHostPort(host, port) + ": " + std::strerror(errno);
      continue;
    }
    ::fcntl(s.fd(), F_SETFL, ::fcntl(s.fd(), F_GETFL) & ~O_NONBLOCK);
    const int one = 1;
    ::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    result = std::move(s);
  }
  ::freeaddrinfo(list);
  // error is cleared only on success, so a failed dial reports the error of the last address
  // tried.
  if (result) error.clear();
  return result;
}

void setTimeouts(int fd, Millis timeout) {
  timeval tv{};
  // Milliseconds are split into seconds and microseconds: 2500 ms gives 2 s and 500000 us. A zero
  // timeval means no limit.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool sendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A zero return or any error other than EINTR ends with false; bytes already sent stay sent.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool recvExact(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // n == 0 means the peer closed before size bytes arrived, and that counts as failure.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> readHead(int fd, std::string& rest, size_t limit) {
  // Starts from bytes left over by an earlier call, since a previous head may have been followed
  // by more data.
  std::string buffer = std::move(rest);
  rest.clear();
  char chunk[4096];
  size_t searchFrom = 0;
  for (;;) {
    const size_t end = buffer.find("\r\n\r\n", searchFrom);
    if (end != std::string::npos) {
      // Bytes after the blank line belong to the body or the tunnel and go back to the caller in
      // rest.
      rest = buffer.substr(end + 4);
      buffer.resize(end + 4);
      return buffer;
    }
    // The size is compared with limit before each read, so a head found within the last chunk read
    // can run up to 4096 bytes past limit.
    if (buffer.size() > limit) return std::nullopt;
    // The next search starts three bytes back, so a terminator split across reads, "\r\n\r" then
    // "\n", is still found.
    searchFrom = buffer.size() >= 3 ? buffer.size() - 3 : 0;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

bool httpConnectHandshake(int fd, const std::string& host, int port, const std::string& username,
                          const std::string& password, std::string& rest, std::string& error) {
  const std::string target = joinHostPort(host, port);
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  // Basic credentials are sent when either the user name or the password is set, as base64 of
  // "user:password".
  if (!username.empty() || !password.empty())
    request += "Proxy-Authorization: Basic " + base64(username + ":" + password) + "\r\n";
  request += "\r\n";
  if (!sendAll(fd, request)) {
    error = "upstream http proxy: write failed";
    return false;
  }
  auto head = readHead(fd, rest);
  if (!head) {
    error = "upstream http proxy: no answer";
    return false;
  }
  // "HTTP/1.1 200 ..."
  const size_t space = head->find(' ');
  // Only status 200 counts as success; any other answer reports its first line, such as "HTTP/1.1
  // 407 Proxy Authentication Required".
  if (head->compare(0, 5, "HTTP/") != 0 || space == std::string::npos || head->compare(space + 1, 3, "200") != 0) {
    error = "upstream http proxy: " + head->substr(0, head->find("\r\n"));
    return false;
  }
  return true;
}

bool socks5Handshake(int fd, const std::string& host, int port, const std::string& username,
                     const std::string& password, std::string& error) {
  const bool withAuth = !username.empty() || !password.empty();
  // Offers method 0 (no authentication) and, when credentials are set, also method 2 (user name
  // and password).
  const std::string greeting = withAuth ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
  char reply[2];
  if (!sendAll(fd, greeting) || !recvExact(fd, reply, 2) || reply[0] != 5) {
    error = "upstream socks5: bad greeting";
    return false;
  }
  // The server chose user name and password: each is sent after a one-byte length, and a nonzero
  // status byte is failure.
  if (reply[1] == 2) {
    std::string auth = "\x01";
    auth += static_cast<char>(username.size());
    auth += username;
    auth += static_cast<char>(password.size());
    auth += password;
    char status[2];
    if (!sendAll(fd, auth) || !recvExact(fd, status, 2) || status[1] != 0) {
      error = "upstream socks5: authentication failed";
      return false;
    }
  } else if (reply[1] != 0) {
    error = "upstream socks5: no acceptable method";
    return false;
  }
  // The CONNECT request holds version 5, command 1 (CONNECT) and a reserved zero, then the address
  // type and the address.
  std::string request("\x05\x01\x00", 3);
  in_addr v4{};
  in6_addr v6{};
  // Address type 1 is IPv4 and 4 is IPv6; anything else is sent as a length-prefixed name (type
  // 3), so the upstream resolves it.
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    request += '\x01';
    request.append(reinterpret_cast<const char*>(&v4), 4);
  } else if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    request += '\x04';
    request.append(reinterpret_cast<const char*>(&v6), 16);
  } else {
    if (host.size() > 255) {
      error = "upstream socks5: host name too long";
      return false;
    }
    request += '\x03';
    request += static_cast<char>(host.size());
    request += host;
  }
  // The port goes in network byte order: 443 becomes the bytes 0x01 0xBB.
  request += static_cast<char>((port >> 8) & 0xff);
  request += static_cast<char>(port & 0xff);
  char head[4];
  if (!sendAll(fd, request) || !recvExact(fd, head, 4) || head[0] != 5) {
    error = "upstream socks5: bad reply";
    return false;
  }
  // A nonzero reply code, such as 5 for connection refused, is put in the error text.
  if (head[1] != 0) {
    error = "upstream socks5: connect refused (" + std::to_string(static_cast<int>(head[1])) + ")";
    return false;
  }
  // The bound address at the end of the reply, plus its two port bytes, must be read and dropped
  // so that the tunnel data starts at the next byte. Its length depends on the address type in
  // head[3].
  size_t addressLength = 0;
  if (head[3] == 1) {
    addressLength = 4;
  } else if (head[3] == 4) {
    addressLength = 16;
  } else if (head[3] == 3) {
    char len = 0;
    if (!recvExact(fd, &len, 1)) return false;
    addressLength = static_cast<unsigned char>(len);
  }
  std::string bound(addressLength + 2, '\0');
  if (!recvExact(fd, bound.data(), bound.size())) {
    error = "upstream socks5: bad reply";
    return false;
  }
  return true;
}

bool splitHostPort(const std::string& text, std::string& host, int& port) {
  size_t colon;
  // A bracketed host must be followed directly by ":port", so "[::1]" on its own is refused.
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    host = text.substr(1, close - 1);
    colon = close + 1;
  } else {
    // Without brackets the last colon splits, so "a:b:80" gives host "a:b" and port 80.
    colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    host = text.substr(0, colon);
  }
  const std::string digits = text.substr(colon + 1);
  // At most five digits keeps stoi within int; the return below then refuses 65536 to 99999.
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  port = std::stoi(digits);
  return port <= 65535;
}

std::string joinHostPort(const std::string& host, int port) {
  // Any colon marks an IPv6 literal and brings brackets: "::1" with port 80 gives "[::1]:80".
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

std::optional<ParsedURL> parseURL(const std::string& url) {
  ParsedURL parsed;
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return std::nullopt;
  for (char c : url.substr(0, scheme)) parsed.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (parsed.scheme != "http" && parsed.scheme != "https") return std::nullopt;
  const size_t authorityStart = scheme + 3;
  const size_t pathStart = url.find_first_of("/?#", authorityStart);
  std::string authority = url.substr(authorityStart, pathStart == std::string::npos ? std::string::npos
                                                                                   : pathStart - authorityStart);
  // User info up to the last '@' is dropped from the authority.
  if (const size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  if (pathStart != std::string::npos) {
    parsed.pathAndQuery = url.substr(pathStart);
    // The fragment is cut off, and a query with no path such as "?a=1" becomes "/?a=1".
    if (const size_t hash = parsed.pathAndQuery.find('#'); hash != std::string::npos) parsed.pathAndQuery.resize(hash);
    if (parsed.pathAndQuery.empty() || parsed.pathAndQuery[0] != '/') parsed.pathAndQuery = "/" + parsed.pathAndQuery;
  }
  // These are the default ports, used unless the authority names a port.
  parsed.port = parsed.scheme == "https" ? 443 : 80;
  const bool bracketed = !authority.empty() && authority[0] == '[';
  const size_t colon = authority.rfind(':');
  if (bracketed) {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    parsed.host = authority.substr(1, close - 1);
    // When something follows the bracket, splitHostPort parses the whole authority again; "[::1]"
    // alone keeps the default port.
    if (close + 1 < authority.size() && !splitHostPort(authority, parsed.host, parsed.port)) return std::nullopt;
  } else if (colon != std::string::npos) {
    if (!splitHostPort(authority, parsed.host, parsed.port)) return std::nullopt;
  } else {
    parsed.host = authority;
  }
  if (parsed.host.empty()) return std::nullopt;
  return parsed;
}

std::string base64(const std::string& bytes) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Each full group of three bytes becomes four characters, and one or two bytes left over are
  // padded with "==" or "=": "ab" encodes to "YWI=".
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace standin
