/*
 * Runs every HTTP request on one worker thread that drives a libcurl multi handle.
 * HttpSession::send packs a request into an HttpTransfer, and submit queues it under the mutex and
 * wakes the worker. Each pass of run starts queued transfers through begin and configure, lets
 * sweep end cancelled and idle transfers, calls curl_multi_perform, turns finished easy handles
 * into results and then polls. Results reach callers through finish, which frees the easy handle,
 * runs the completion on the worker thread and only then lowers the in-flight count. Shutdown
 * stops intake, lets active transfers run until a deadline and then cancels the rest.
 */
#include "base/http_transport.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cassert>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "base/url.h"

namespace omra {

// ---------------------------------------------------------------------------
// Plain values

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  // Both names are lower-cased, so the match ignores case. The loop keeps going after a match, so
  // a repeated header yields its last value.
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const std::string wanted = lower(name);
  std::optional<std::string> found;
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) found = value;
  }
  return found;
}

Error curlError(int code, std::string_view detail) {
  std::string text(detail);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) text = curl_easy_strerror(static_cast<CURLcode>(code));
  return Error(kCurlErrorDomain, code, std::move(text));
}

// Cancellation uses CURLE_ABORTED_BY_CALLBACK. The shutdown error raised in send carries the same
// code, so isCancelledError also recognises it.
Error cancelledError() { return Error(kCurlErrorDomain, CURLE_ABORTED_BY_CALLBACK, "cancelled"); }

bool isCancelledError(const Error& error) {
  return error.domain() == kCurlErrorDomain && error.code() == CURLE_ABORTED_BY_CALLBACK;
}

bool isTimeoutError(const Error& error) {
  return error.domain() == kCurlErrorDomain && error.code() == CURLE_OPERATION_TIMEDOUT;
}

namespace {
// A refused address shares CURLE_COULDNT_CONNECT with ordinary connection failures. Only this
// exact description tells the two apart.
constexpr const char* kAddressRefusedText = "connection refused: the host's address is local or private";
}

Error addressRefusedError() { return Error(kCurlErrorDomain, CURLE_COULDNT_CONNECT, kAddressRefusedText); }

bool isAddressRefusedError(const Error& error) {
  return error.domain() == kCurlErrorDomain && error.code() == CURLE_COULDNT_CONNECT &&
         error.description() == kAddressRefusedText;
}

// For other curl errors, the detail text that curlError or a callback attached is dropped. The
// caller gets curl's generic text for the code instead.
std::string hostFreeDescription(const Error& error) {
  if (error.domain() != kCurlErrorDomain || isAddressRefusedError(error) || isCancelledError(error)) {
    return error.description();
  }
  return curl_easy_strerror(static_cast<CURLcode>(error.code()));
}

namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// curl_slist_append returns the same head when the list is not empty. Releasing before reset keeps
// unique_ptr from freeing the very list it is handed. If the append fails, the old list stays
// owned and intact.
void appendToList(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) throw std::bad_alloc();
  (void)list.release();
  list.reset(grown);
}

void initCurlOnce() {
  static std::once_flag once;
  // curl_global_init must run once, before any easy or multi handle is created.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

long clampMs(std::chrono::milliseconds ms) {
  // curl's millisecond options and the poll timeout take an int-sized value. Negative durations
  // become 0.
  return static_cast<long>(std::clamp<int64_t>(ms.count(), 0, 0x7fffffff));
}

// The URL's host is one of the host overrides.
bool isOverriddenHostIn(const std::map<std::string, std::string>& overrides, std::string_view url) {
  auto parsed = parseAbsoluteURL(url);
  if (!parsed || !hasHost(*parsed)) return false;
  const std::string host = lowerHost(*parsed);
  for (const auto& [name, address] : overrides) {
    // Override names are compared case-insensitively with the URL's lower-cased host.
    if (toLowerCase(name) == host) return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// One request in flight. Owned by the worker once submitted.

struct HttpTransfer {
  // Declared first so it is released last: the easy handle may use the
  // session's cookie share.
  std::shared_ptr<HttpSession> session;
  // This is the session's cancelEpoch_ at send time. cancelAll raises the session epoch, so every
  // transfer sent before that call counts as cancelled, while later sends take the new epoch.
  uint64_t epoch = 0;
  std::shared_ptr<std::atomic<bool>> cancelled;
  HttpRequest request;
  HttpCompletion completion;

  HttpResponse response;
  // Takes precedence over curl's own result code in run, so the caller sees the reason rather than
  // a bare write error.
  std::optional<Error> failure;  // set by a callback that stopped the transfer
  char errorBuffer[CURL_ERROR_SIZE] = {};
  // This is an idle limit, measured from lastActivity; zero means no limit.
  std::chrono::milliseconds timeout{0};
  // Refreshed by the body and header callbacks and by progress that moves the byte counts. sweep
  // compares against it.
  Clock::time_point lastActivity;
  curl_off_t lastDownloaded = 0;
  curl_off_t lastUploaded = 0;
  // The session's address check, when it applies to this request.
  const std::function<bool(std::string_view)>* refuseAddress = nullptr;
  // The host overrides exempt from it, on direct connections; each hop of a
  // redirect is judged by its own host.
  const std::map<std::string, std::string>* exemptHosts = nullptr;
  // Set by the socket callbacks so that run reports addressRefusedError instead of curl's
  // connection error.
  bool addressRefused = false;

  Slist headerList;
  EasyHandle easy;  // declared last: cleaned up before everything it points at

  // Either this request's own flag or a cancelAll issued after the request was sent.
  bool isCancelled() const {
    return cancelled->load(std::memory_order_acquire) ||
           session->cancelEpoch_.load(std::memory_order_acquire) > epoch;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<HttpTransfer*>(user);
    const size_t bytes = size * count;
    self->lastActivity = Clock::now();
    // Example: with a limit of 1000 bytes, 900 already stored and a 200-byte chunk, the chunk is
    // refused. Returning 0 makes curl stop with CURLE_WRITE_ERROR, and failure carries the size
    // message.
    if (self->response.body.size() + bytes > self->request.maxResponseBytes) {
      self->failure = curlError(CURLE_WRITE_ERROR, "response body is larger than " +
                                                       std::to_string(self->request.maxResponseBytes) + " bytes");
      return 0;
    }
    self->response.body.append(data, bytes);
    return bytes;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<HttpTransfer*>(user);
    const size_t bytes = size * count;
    self->lastActivity = Clock::now();
    std::string_view line(data, bytes);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new answer begins (an interim 1xx, or the next hop of a redirect).
      self->response.headers.clear();
      return bytes;
    }
    const size_t colon = line.find(':');
    // Lines without a colon, including the blank line that ends the headers, are skipped, and so
    // is a line that starts with a colon.
    if (colon == std::string_view::npos || colon == 0) return bytes;
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    self->response.headers.emplace_back(std::string(name), std::string(value));
    return bytes;
  }

  // Before a socket is opened: the address it would connect to.
  static curl_socket_t onOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto* self = static_cast<HttpTransfer*>(user);
    // Only the connection socket is checked. Returning CURL_SOCKET_BAD makes curl fail the
    // attempt. SOCK_CLOEXEC keeps the socket out of child processes.
    if (purpose == CURLSOCKTYPE_IPCXN && self->refuses(numericAddress(address))) {
      self->addressRefused = true;
      return CURL_SOCKET_BAD;
    }
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  // Once a connection is made or taken from the pool, before the request
  // goes out: a reused connection was opened for another request, so look
  // at where it really goes.
  static int onPrerequest(void* user, char* connectedIP, char*, int, int) {
    auto* self = static_cast<HttpTransfer*>(user);
    // A missing connected address becomes an empty string, which refuses treats as refused.
    if (self->refuses(connectedIP ? connectedIP : "")) {
      self->addressRefused = true;
      return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
  }

  // The exemption is judged on the effective URL, which is the current hop of a redirect. An
  // exempt host therefore skips the check even when its override points at a private address.
  bool refuses(const std::string& address) const {
    if (!refuseAddress) return false;
    if (exemptHosts) {
      char* current = nullptr;
      if (curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &current) == CURLE_OK && current &&
          isOverriddenHostIn(*exemptHosts, current)) {
        return false;
      }
    }
    // An address that cannot be read is refused too.
    return address.empty() || (*refuseAddress)(address);
  }

  // Returns an empty string for other families or a short address length, so such sockets are
  // refused.
  static std::string numericAddress(const curl_sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->family == AF_INET && address->addrlen >= sizeof(sockaddr_in)) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
      if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return text;
    } else if (address->family == AF_INET6 && address->addrlen >= sizeof(sockaddr_in6)) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
      if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) return text;
    }
    return {};
  }

  static int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* self = static_cast<HttpTransfer*>(user);
    // curl calls this repeatedly even when nothing moves. Activity counts only when a byte count
    // changes. Cancellation is left to sweep, so this always returns 0.
    if (downloaded != self->lastDownloaded || uploaded != self->lastUploaded) {
      self->lastDownloaded = downloaded;
      self->lastUploaded = uploaded;
      self->lastActivity = Clock::now();
    }
    return 0;
  }
};

// ---------------------------------------------------------------------------
// The worker and its multi handle.

class HttpTransportCore : public std::enable_shared_from_this<HttpTransportCore> {
 public:
  explicit HttpTransportCore(HttpTransport::Options options);
  ~HttpTransportCore();

  void start();
  // False when the transport no longer takes requests.
  bool submit(std::unique_ptr<HttpTransfer>& transfer);
  void wake();
  void shutdown(std::chrono::milliseconds deadline);
  size_t inFlight() const { return inFlight_.load(); }

  void* newCookieShare();

 private:
  void run();
  void begin(std::unique_ptr<HttpTransfer> transfer);
  void configure(HttpTransfer& transfer);
  void finish(std::unique_ptr<HttpTransfer> transfer, std::optional<Error> error);
  // Completes cancelled and idle transfers; returns the wait until the next
  // idle deadline.
  std::chrono::milliseconds sweep(Clock::time_point now);

  // The request's host is one of the host overrides.

  HttpTransport::Options options_;
  std::string certificateBundle_;  // system authorities plus the extra file
  // Built once in the constructor and shared by every easy handle. curl reads these lists without
  // copying them, so they live as long as the core.
  Slist connectTo_;
  Slist resolve_;

  // Guards incoming_, accepting_, stopDeadline_, workerId_ and the multi_ pointer that submit,
  // wake and shutdown use for wakeups.
  mutable std::mutex mutex_;
  CURLM* multi_ = nullptr;  // guarded for wakeups; used by the worker
  std::vector<std::unique_ptr<HttpTransfer>> incoming_;
  // Cleared by the first shutdown call. After that, submit refuses new transfers.
  bool accepting_ = true;
  Clock::time_point stopDeadline_{};
  std::thread thread_;
  // Lets shutdown recognise a call made from a completion, where joining would mean the worker
  // joining itself.
  std::thread::id workerId_;

  std::map<CURL*, std::unique_ptr<HttpTransfer>> active_;  // worker only
  // Raised in submit and lowered in finish after the completion has returned.
  std::atomic<size_t> inFlight_{0};
};

HttpTransportCore::HttpTransportCore(HttpTransport::Options options) : options_(std::move(options)) {
  initCurlOnce();
  for (const auto& [host, address] : options_.hostOverrides) {
    // "ADDRESS": any port of `host` connects to ADDRESS at the same port;
    // "IPV4:PORT" or "[IPV6]:PORT": any port of `host` connects to that port.
    const size_t colons = std::count(address.begin(), address.end(), ':');
    std::string target;
    if (address.starts_with("[") || colons == 1) {
      target = address;
    } else {
      target = (colons > 1 ? "[" + address + "]" : address) + ":";
    }
    appendToList(connectTo_, host + "::" + target);
  }
  for (const auto& entry : options_.resolveEntries) appendToList(resolve_, entry);
  if (!options_.extraCertificateAuthority.empty()) {
    auto extra = readFileBytes(options_.extraCertificateAuthority);
    // The file must be readable and contain at least one PEM certificate marker; otherwise
    // construction throws.
    if (!extra || extra->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
      throw Error(kCurlErrorDomain, CURLE_SSL_CACERT_BADFILE,
                  "cannot read certificate authority file " + options_.extraCertificateAuthority.string());
    }
    // curl trusts one bundle per transfer: the system's authorities followed
    // by the extra ones.
    EasyHandle probe(curl_easy_init());
    char* systemBundle = nullptr;
    if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &systemBundle) == CURLE_OK && systemBundle) {
      if (auto system = readFileBytes(systemBundle)) certificateBundle_ = std::move(*system) + "\n";
    }
    certificateBundle_ += *extra;
  }
  multi_ = curl_multi_init();
  if (!multi_) throw Error(kCurlErrorDomain, CURLE_FAILED_INIT, "cannot create the HTTP transport");
}

HttpTransportCore::~HttpTransportCore() {
  if (thread_.joinable()) {
    // The worker's lambda holds a reference, so the last owner can be the worker itself. A thread
    // cannot join itself, so it is detached instead.
    if (std::this_thread::get_id() == thread_.get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  if (multi_) curl_multi_cleanup(multi_);
}

void HttpTransportCore::start() {
  // The worker keeps the core alive until it has completed every request.
  thread_ = std::thread([self = shared_from_this()] { self->run(); });
  std::lock_guard lock(mutex_);
  workerId_ = thread_.get_id();
}

void* HttpTransportCore::newCookieShare() {
  CURLSH* share = curl_share_init();
  // Only cookie data is shared. Every easy handle using the share runs on the worker thread.
  if (share) curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  return share;
}

// Takes the transfer by reference: when refused it stays with the caller, which send relies on to
// run the completion itself.
bool HttpTransportCore::submit(std::unique_ptr<HttpTransfer>& transfer) {
  std::lock_guard lock(mutex_);
  if (!accepting_ || !multi_) return false;
  inFlight_.fetch_add(1);
  incoming_.push_back(std::move(transfer));
  curl_multi_wakeup(multi_);
  return true;
}

void HttpTransportCore::wake() {
  std::lock_guard lock(mutex_);
  if (multi_) curl_multi_wakeup(multi_);
}

// Only the first call sets the deadline; later calls just wake the worker and wait for it.
void HttpTransportCore::shutdown(std::chrono::milliseconds deadline) {
  {
    std::lock_guard lock(mutex_);
    if (accepting_) {
      accepting_ = false;
      stopDeadline_ = Clock::now() + deadline;
    }
    if (multi_) curl_multi_wakeup(multi_);
    if (std::this_thread::get_id() == workerId_) return;  // called from a completion
  }
  if (thread_.joinable()) thread_.join();
}

void HttpTransportCore::run() {
  for (;;) {
    std::vector<std::unique_ptr<HttpTransfer>> fresh;
    bool stopping = false;
    Clock::time_point stopDeadline;
    {
      std::lock_guard lock(mutex_);
      fresh.swap(incoming_);
      stopping = !accepting_;
      stopDeadline = stopDeadline_;
    }
    for (auto& transfer : fresh) begin(std::move(transfer));

    auto now = Clock::now();
    // sweep runs before the stop check, so cancellations and idle timeouts are delivered even
    // while shutting down.
    auto wait = sweep(now);
    // The loop ends once nothing is active, or when the deadline has passed with transfers still
    // running.
    if (stopping && (active_.empty() || now >= stopDeadline)) break;

    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    // Results are chosen in this order: cancelled, refused address, callback failure, curl error,
    // then success with the response status.
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto found = active_.find(message->easy_handle);
      if (found == active_.end()) continue;
      const CURLcode code = message->data.result;
      auto transfer = std::move(found->second);
      active_.erase(found);
      // Removed from the multi handle before finish destroys the easy handle.
      curl_multi_remove_handle(multi_, transfer->easy.get());
      if (transfer->isCancelled()) {
        finish(std::move(transfer), cancelledError());
      } else if (code != CURLE_OK && transfer->addressRefused) {
        finish(std::move(transfer), addressRefusedError());
      } else if (transfer->failure) {
        auto error = std::move(transfer->failure);
        finish(std::move(transfer), std::move(error));
      } else if (code != CURLE_OK) {
        auto error = curlError(code, transfer->errorBuffer);
        finish(std::move(transfer), std::move(error));
      } else {
        long status = 0;
        curl_easy_getinfo(transfer->easy.get(), CURLINFO_RESPONSE_CODE, &status);
        transfer->response.status = status;
        finish(std::move(transfer), std::nullopt);
      }
    }

    // Skips the poll, so the next pass reaches the stop check without waiting.
    if (stopping && active_.empty()) continue;  // nothing left to wait for
    if (stopping) {
      const auto untilStop = std::chrono::duration_cast<std::chrono::milliseconds>(stopDeadline - Clock::now());
      wait = std::min(wait, std::max(untilStop, std::chrono::milliseconds(0)));
    }
    // curl shortens the wait to its own timers; a wakeup ends it at once.
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(clampMs(wait)), nullptr);
  }

  // Shutting down: whatever is left is cancelled, each completion still runs once.
  std::vector<std::unique_ptr<HttpTransfer>> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(incoming_);
  }
  for (auto& [easy, transfer] : active_) {
    curl_multi_remove_handle(multi_, easy);
    left.push_back(std::move(transfer));
  }
  active_.clear();
  for (auto& transfer : left) finish(std::move(transfer), cancelledError());
  // Cleared under the lock, so submit and wake stop touching the handle, and the destructor skips
  // its cleanup.
  std::lock_guard lock(mutex_);
  curl_multi_cleanup(multi_);
  multi_ = nullptr;
}

std::chrono::milliseconds HttpTransportCore::sweep(Clock::time_point now) {
  // One hour is the wait when no transfer has an idle limit. Example: with a 30 s limit and 12 s
  // idle, the wait shrinks to 18 s.
  std::chrono::milliseconds wait = std::chrono::hours(1);
  std::vector<std::pair<std::unique_ptr<HttpTransfer>, Error>> ended;
  for (auto it = active_.begin(); it != active_.end();) {
    HttpTransfer& transfer = *it->second;
    std::optional<Error> error;
    if (transfer.isCancelled()) {
      error = cancelledError();
    } else if (transfer.timeout.count() > 0) {
      const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - transfer.lastActivity);
      if (idle >= transfer.timeout) {
        error = curlError(CURLE_OPERATION_TIMEDOUT, "Operation timed out after " + std::to_string(idle.count()) +
                                                        " milliseconds with nothing received");
      } else {
        wait = std::min(wait, transfer.timeout - idle);
      }
    }
    if (error) {
      curl_multi_remove_handle(multi_, it->first);
      ended.emplace_back(std::move(it->second), std::move(*error));
      it = active_.erase(it);
    } else {
      ++it;
    }
  }
  // Completions run after the walk over active_ has finished, not during it.
  for (auto& [transfer, error] : ended) finish(std::move(transfer), std::move(error));
  return wait;
}

void HttpTransportCore::begin(std::unique_ptr<HttpTransfer> transfer) {
  // A transfer cancelled before it starts finishes without ever getting an easy handle.
  if (transfer->isCancelled()) {
    finish(std::move(transfer), cancelledError());
    return;
  }
  try {
    configure(*transfer);
  } catch (const Error& error) {
    finish(std::move(transfer), error);
    return;
  } catch (const std::exception& error) {
    // Other exceptions, such as bad_alloc from appendToList, are reported as out of memory.
    finish(std::move(transfer), curlError(CURLE_OUT_OF_MEMORY, error.what()));
    return;
  }
  // Idle time is counted from the start of the transfer.
  transfer->lastActivity = Clock::now();
  CURL* easy = transfer->easy.get();
  if (CURLMcode added = curl_multi_add_handle(multi_, easy); added != CURLM_OK) {
    finish(std::move(transfer), curlError(CURLE_FAILED_INIT, curl_multi_strerror(added)));
    return;
  }
  // Keyed by the easy handle so that run can find the transfer from curl's done message.
  active_.emplace(easy, std::move(transfer));
}

void HttpTransportCore::configure(HttpTransfer& t) {
  t.easy.reset(curl_easy_init());
  if (!t.easy) throw curlError(CURLE_FAILED_INIT);
  CURL* e = t.easy.get();
  const HttpSessionOptions& session = t.session->options();
  const HttpRequest& request = t.request;
  // Any option curl rejects throws, and begin turns that into the request's result.
  auto set = [&](CURLoption option, auto value) {
    if (CURLcode code = curl_easy_setopt(e, option, value); code != CURLE_OK) throw curlError(code);
  };

  set(CURLOPT_ERRORBUFFER, t.errorBuffer);
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_USERAGENT, "omra/" OMRA_VERSION);
  set(CURLOPT_ACCEPT_ENCODING, "");  // every encoding curl can decode
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  // Never the environment's proxy: an empty string means no proxy at all.
  set(CURLOPT_PROXY, session.proxy.c_str());
  // An empty no-proxy list overrides the environment's list, so every host goes through the proxy.
  if (!session.proxy.empty()) set(CURLOPT_NOPROXY, "");

  set(CURLOPT_FOLLOWLOCATION, session.followRedirects ? 1L : 0L);
  if (session.followRedirects) set(CURLOPT_MAXREDIRS, 16L);
  // An empty cookie file turns on curl's cookie engine without reading any file.
  if (session.cookies && t.session->share_) {
    set(CURLOPT_SHARE, static_cast<CURLSH*>(t.session->share_));
    set(CURLOPT_COOKIEFILE, "");
  }
  if (session.freshConnections) {
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
  }

  // A request's own timeout overrides the session's. It serves both as curl's connect timeout and
  // as the idle limit that sweep enforces. resourceTimeout is curl's limit on the whole transfer.
  t.timeout = request.timeout.value_or(session.requestTimeout);
  if (t.timeout.count() > 0) set(CURLOPT_CONNECTTIMEOUT_MS, clampMs(t.timeout));
  if (session.resourceTimeout.count() > 0) set(CURLOPT_TIMEOUT_MS, clampMs(session.resourceTimeout));

  // Through a proxy the proxy resolves the names: host overrides (and the
  // test resolver entries) stand in for name resolution on direct connections only.
  if (connectTo_ && session.proxy.empty()) set(CURLOPT_CONNECT_TO, connectTo_.get());
  if (resolve_ && session.proxy.empty()) set(CURLOPT_RESOLVE, resolve_.get());
  // The socket callbacks are installed only for sessions that have an address check.
  if (session.refuseAddress) {
    t.refuseAddress = &session.refuseAddress;  // the session outlives the transfer
    // Exemptions apply only without a proxy, the one case where host overrides are used.
    if (session.proxy.empty()) t.exemptHosts = &options_.hostOverrides;
    set(CURLOPT_OPENSOCKETFUNCTION, &HttpTransfer::onOpenSocket);
    set(CURLOPT_OPENSOCKETDATA, &t);
    set(CURLOPT_PREREQFUNCTION, &HttpTransfer::onPrerequest);
    set(CURLOPT_PREREQDATA, &t);
  }
  if (!certificateBundle_.empty()) {
    // With NOCOPY, curl reads the bundle in place. The bundle is a member of the core, which the
    // worker keeps alive while transfers run.
    curl_blob blob{certificateBundle_.data(), certificateBundle_.size(), CURL_BLOB_NOCOPY};
    set(CURLOPT_CAINFO_BLOB, &blob);
  }

  // Method and body.
  if (request.body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set(CURLOPT_POSTFIELDS, request.body->data());
    // The body stays in t.request, which outlives the easy handle, because curl does not copy
    // POSTFIELDS. Any method other than POST is sent as a custom request that carries the body.
    if (request.method != "POST") set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // Methods that carry content say that there is none.
    if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
      // Without this header, such a request would go out with no statement of its length.
      appendToList(t.headerList, "Content-Length: 0");
    }
  }

  for (const auto& [name, value] : request.headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    appendToList(t.headerList, value.empty() ? name + ";" : name + ": " + value);
  }
  appendToList(t.headerList, "Expect:");  // no 100-continue round trip
  set(CURLOPT_HTTPHEADER, t.headerList.get());

  set(CURLOPT_WRITEFUNCTION, &HttpTransfer::onBody);
  set(CURLOPT_WRITEDATA, &t);
  set(CURLOPT_HEADERFUNCTION, &HttpTransfer::onHeader);
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_XFERINFOFUNCTION, &HttpTransfer::onProgress);
  set(CURLOPT_XFERINFODATA, &t);
  set(CURLOPT_NOPROGRESS, 0L);
}

// The completion and response are moved out first. Resetting the transfer then frees the easy
// handle and drops its session reference before user code runs.
void HttpTransportCore::finish(std::unique_ptr<HttpTransfer> transfer, std::optional<Error> error) {
  auto completion = std::move(transfer->completion);
  HttpResponse response = std::move(transfer->response);
  transfer.reset();  // the easy handle goes before the completion runs
  try {
    if (error) {
      std::move(completion)(HttpResult(std::move(*error)));
    } else {
      std::move(completion)(HttpResult(std::move(response)));
    }
  } catch (...) {
    // A throwing completion must not take the transport down with it.
  }
  // A request counts as in flight until its completion has run.
  inFlight_.fetch_sub(1);
}

// ---------------------------------------------------------------------------
// Handles and sessions

void HttpRequestHandle::cancel() const {
  // A handle made without a flag does nothing. core_ is a weak reference, so a handle never keeps
  // the transport alive. After the flag is set, the wakeup lets the worker's next sweep deliver
  // the cancellation.
  if (!flag_) return;
  flag_->store(true, std::memory_order_release);
  if (auto core = core_.lock()) core->wake();
}

HttpSession::HttpSession(Private, std::shared_ptr<HttpTransportCore> core, HttpSessionOptions options)
    : core_(std::move(core)), options_(std::move(options)) {
  // Sessions without cookies get no share, and configure then leaves cookies off.
  if (options_.cookies) share_ = core_->newCookieShare();
}

HttpSession::~HttpSession() {
  if (share_) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

HttpRequestHandle HttpSession::send(HttpRequest request, HttpCompletion completion) {
  auto transfer = std::make_unique<HttpTransfer>();
  transfer->session = shared_from_this();
  // The epoch is read before submission, so a later cancelAll covers this request.
  transfer->epoch = cancelEpoch_.load(std::memory_order_acquire);
  transfer->cancelled = std::make_shared<std::atomic<bool>>(false);
  transfer->request = std::move(request);
  transfer->completion = std::move(completion);
  HttpRequestHandle handle(transfer->cancelled, core_);
  // When the transport has shut down, the completion runs at once on the caller's thread with an
  // error that isCancelledError recognises.
  if (!core_->submit(transfer)) {
    auto late = std::move(transfer->completion);
    transfer.reset();
    std::move(late)(HttpResult(Error(kCurlErrorDomain, CURLE_ABORTED_BY_CALLBACK, "the HTTP transport has shut down")));
  }
  return handle;
}

void HttpSession::cancelAll() {
  // Nothing is removed here. The worker compares epochs on its next sweep, or when it starts the
  // transfer.
  cancelEpoch_.fetch_add(1, std::memory_order_acq_rel);
  core_->wake();
}

HttpTransport::HttpTransport(Options options) : core_(std::make_shared<HttpTransportCore>(std::move(options))) {
  // The worker starts before any session exists. The shared session keeps cookies and otherwise
  // default options.
  core_->start();
  HttpSessionOptions sharedOptions;
  sharedOptions.cookies = true;
  shared_ = makeSession(std::move(sharedOptions));
}

// The core may outlive this object, because the worker holds a reference until it finishes.
HttpTransport::~HttpTransport() { shutdown(std::chrono::seconds(2)); }

std::shared_ptr<HttpSession> HttpTransport::sharedSession() { return shared_; }

std::shared_ptr<HttpSession> HttpTransport::makeRestrictedSession() {
  HttpSessionOptions options;
  // The session does not follow redirects; its other options are the defaults.
  options.followRedirects = false;
  return makeSession(std::move(options));
}

std::shared_ptr<HttpSession> HttpTransport::makeEphemeralSession(std::chrono::milliseconds requestTimeout,
                                                                 std::chrono::milliseconds resourceTimeout,
                                                                 std::string proxy) {
  // Each request gets a new connection, no cookies and its own timeouts and proxy.
  return makeSession(HttpSessionOptions{.followRedirects = true,
                                        .cookies = false,
                                        .freshConnections = true,
                                        .requestTimeout = requestTimeout,
                                        .resourceTimeout = resourceTimeout,
                                        .proxy = std::move(proxy)});
}

std::shared_ptr<HttpSession> HttpTransport::makeSession(HttpSessionOptions options) {
  return std::make_shared<HttpSession>(HttpSession::Private{}, core_, std::move(options));
}

void HttpTransport::shutdown(std::chrono::milliseconds deadline) { core_->shutdown(deadline); }

size_t HttpTransport::requestsInFlight() const { return core_->inFlight(); }

}  // namespace omra
