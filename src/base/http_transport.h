#pragma once
// The HTTP client of the system: libcurl's multi interface driven by one worker
// thread of its own. The worker sleeps in curl_multi_poll and is woken by
// curl_multi_wakeup when work arrives or a request is cancelled.
//
// Threads: send(), cancel() and the session factories may be called from any
// thread. Every completion runs on the transport's worker thread and is called
// exactly once, also for cancelled requests and at shutdown. A completion must
// not block for long: it holds up every other transfer. A completion may send
// further requests and cancel any request.
//
// The environment's proxy variables are never used: a session talks to a proxy
// only when its options name one.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/http_types.h"

namespace omra {

class HttpTransportCore;
struct HttpTransfer;

struct HttpSessionOptions {
  bool followRedirects = true;
  // Keeps cookies between the session's requests (in memory only).
  bool cookies = false;
  // Every request opens connections of its own instead of reusing earlier ones.
  bool freshConnections = false;
  // A request without its own timeout gets this one.
  std::chrono::milliseconds requestTimeout{60000};
  // The longest a request may take in all; zero: no limit.
  std::chrono::milliseconds resourceTimeout{0};
  // "http://host:port" or "socks5://host:port"; empty: no proxy at all.
  std::string proxy;
  // When set, every connection a request opens or reuses is checked against
  // the numeric address it goes to ("192.0.2.7", "::1"): an address for which
  // this returns true is never connected to and the request fails with
  // addressRefusedError(). Connections for a host of the transport's host
  // overrides are exempt (their address is the override's, chosen on
  // purpose); each hop of a redirect is judged by its own host, at connect
  // time. With a proxy, the proxy's address is the one checked. Called on
  // the transport's thread; must be quick and pure.
  std::function<bool(std::string_view numericAddress)> refuseAddress = nullptr;
};

// Cancels one request. Copyable; any thread.
class HttpRequestHandle {
 public:
  HttpRequestHandle() = default;
  // The request's completion gets cancelledError() unless it has already
  // been called or is running.
  void cancel() const;

 private:
  friend class HttpSession;
  HttpRequestHandle(std::shared_ptr<std::atomic<bool>> flag, std::shared_ptr<HttpTransportCore> core)
      : flag_(std::move(flag)), core_(std::move(core)) {}
  std::shared_ptr<std::atomic<bool>> flag_;
  std::weak_ptr<HttpTransportCore> core_;
};

// A set of requests sharing options (and cookies, when asked for). Made by
// HttpTransport. Requests in flight keep what they need alive, so the session
// may be released at any time without ending them.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Starts the request. After the transport has shut down the completion is
  // called at once, on the calling thread, with an error.
  HttpRequestHandle send(HttpRequest request, HttpCompletion completion);
  // Cancels every request of this session sent before this call and not yet
  // completed; their completions get cancelledError(). Later requests run as
  // usual.
  void cancelAll();

  const HttpSessionOptions& options() const { return options_; }

 private:
  friend class HttpTransport;
  friend class HttpTransportCore;
  friend struct HttpTransfer;
  struct Private {};

 public:
  HttpSession(Private, std::shared_ptr<HttpTransportCore> core, HttpSessionOptions options);

 private:
  std::shared_ptr<HttpTransportCore> core_;
  HttpSessionOptions options_;
  std::atomic<uint64_t> cancelEpoch_{0};
  void* share_ = nullptr;  // CURLSH* holding the cookies, when kept
};

struct HttpTransportOptions {
  // Host name to IP address ("127.0.0.1", "::1"), optionally with a port
  // ("127.0.0.1:4443", "[::1]:4443"): connections to that host go to the
  // address (and port, whatever the URL's port), while the URL, the Host
  // header and the certificate check keep the name. Direct connections
  // only: a session with a proxy leaves the names to the proxy. For tests
  // and the demo only.
  std::map<std::string, std::string> hostOverrides;
  // A PEM file of certificate authorities trusted beside the system's ones.
  // For tests and the demo only.
  std::filesystem::path extraCertificateAuthority;
  // For tests only, never filled from a profile: entries "HOST:PORT:ADDRESS"
  // that stand in for the system resolver's answer (curl's CURLOPT_RESOLVE).
  // Unlike host overrides they are an ordinary name resolution, so a
  // session's address check applies to them.
  std::vector<std::string> resolveEntries = {};
};

class HttpTransport {
 public:
  using Options = HttpTransportOptions;

  // Starts the worker thread. Throws Error when the extra certificate
  // authority cannot be read.
  explicit HttpTransport(Options options = {});
  // shutdown(2 s) unless done before.
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // The session for the controller: follows redirects, keeps cookies.
  std::shared_ptr<HttpSession> sharedSession();
  // A new session that follows no redirect and keeps no cookies.
  std::shared_ptr<HttpSession> makeRestrictedSession();
  // A new session with its own timeouts and an optional proxy; fresh
  // connections, no cookies.
  std::shared_ptr<HttpSession> makeEphemeralSession(std::chrono::milliseconds requestTimeout,
                                                    std::chrono::milliseconds resourceTimeout,
                                                    std::string proxy = {});
  // Any combination of options.
  std::shared_ptr<HttpSession> makeSession(HttpSessionOptions options);

  // Refuses new requests, lets running ones finish until `deadline` has
  // passed, cancels the rest (their completions run) and stops the worker.
  // Idempotent. Called from a completion it does not wait for the worker.
  void shutdown(std::chrono::milliseconds deadline);

  // Requests sent and not yet completed (for tests and diagnostics).
  size_t requestsInFlight() const;

 private:
  std::shared_ptr<HttpTransportCore> core_;
  std::shared_ptr<HttpSession> shared_;
};

}  // namespace omra
