/*
 * Drives HttpTransport against local servers and checks both what reaches the server and what
 * comes back. It covers methods, headers and bodies, the completion thread, curl errors and
 * timeouts. It also covers cancellation by session, by handle and by shutdown, plus redirects,
 * cookies, proxies, host overrides with an extra certificate authority, response size limits and
 * address refusal. Each request reports through an Outcome: the test thread blocks on its future
 * for up to 20 s, and its call count shows the completion fired once. Slow handlers park on a
 * Gate, so a test can hold answers in flight, learn when they have arrived and release them.
 */
#include "base/http_transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "support/loopback_server.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;

// Collects one completion; counts calls so a second one is caught.
struct Outcome {
  // Set only by the first completion call, since a second set_value would throw.
  std::promise<HttpResult> promise;
  std::future<HttpResult> future = promise.get_future();
  // Counts every call, including extra ones that never reach the promise, so tests can assert
  // exactly one.
  std::atomic<int> calls{0};
  // The thread that ran the latest completion, read by the completion-thread test.
  std::atomic<std::thread::id> thread;

  // The callback captures this, so the Outcome must outlive its request and must not move while
  // the request is pending.
  HttpCompletion completion() {
    return [this](HttpResult result) {
      thread = std::this_thread::get_id();
      if (calls.fetch_add(1) == 0) promise.set_value(std::move(result));
    };
  }
  HttpResult get() {
    // Throws instead of blocking forever, so a lost completion fails the test rather than hanging
    // it.
    if (future.wait_for(20s) != std::future_status::ready) throw std::runtime_error("no completion within 20 s");
    return future.get();
  }
};

// A handler that holds its answer until the test lets it go.
class Gate {
 public:
  // Counts the arrival and wakes waitForArrivals before blocking; the 30 s bound lets handler
  // threads return even if a test never opens the gate.
  void waitOpen() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait_for(lock, 30s, [&] { return open_; });
  }
  // Once opened, every current and later waitOpen returns at once, and the gate never closes
  // again.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // True once at least count handlers are parked, false after 20 s; tests use it to make sure
  // requests reached the server before they cancel.
  bool waitForArrivals(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return waiting_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

// Leaves every other request field at its default.
HttpRequest request(std::string method, std::string url, std::optional<std::string> body = std::nullopt) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body = std::move(body);
  return r;
}

TEST(HttpTransport, SendsMethodHeadersAndBodyAndReturnsTheAnswer) {
  LoopbackServer loopback;
  // Echoes the method and X-Token as headers and returns the body after body=, so an absent or
  // empty body gives exactly body=.
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    res.set_header("X-Method", req.method);
    res.set_header("X-Token", req.get_header_value("X-Token"));
    res.set_content(req.method == "HEAD" ? "" : "body=" + req.body, "text/plain");
  };
  auto& s = loopback.server();
  s.Get("/echo", echo).Post("/echo", echo).Put("/echo", echo).Patch("/echo", echo).Delete("/echo", echo);
  s.Options("/echo", echo);
  loopback.start();
  HttpTransport transport;

  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::string expectedBody;
  };
  // Bodyless POST and PATCH must still send their own method, and a present body must arrive
  // unchanged.
  const std::vector<Case> cases = {
      {"GET", std::nullopt, "body="},
      {"POST", std::string(R"({"a":1})"), R"(body={"a":1})"},
      {"POST", std::nullopt, "body="},
      {"PUT", std::string("put-data"), "body=put-data"},
      {"PATCH", std::nullopt, "body="},
      {"PATCH", std::string("{}"), "body={}"},
      {"DELETE", std::nullopt, "body="},
      {"OPTIONS", std::nullopt, "body="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    Outcome outcome;
    auto r = request(c.method, loopback.url("/echo"), c.body);
    r.headers.emplace_back("X-Token", "t-1");
    transport.sharedSession()->send(std::move(r), outcome.completion());
    auto result = outcome.get();
    ASSERT_TRUE(result.ok()) << result.error().description();
    EXPECT_EQ(result.value().status, 201);
    // Header lookup ignores case: the server set X-Method and X-Token, and the test reads them
    // back as x-method and X-TOKEN.
    EXPECT_EQ(result.value().header("x-method"), c.method);
    EXPECT_EQ(result.value().header("X-TOKEN"), "t-1");
    EXPECT_EQ(result.value().body, c.expectedBody);
    EXPECT_EQ(outcome.calls.load(), 1);
  }
}

TEST(HttpTransport, CompletionsRunOnTheTransportThread) {
  LoopbackServer loopback;
  loopback.server().Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  loopback.start();
  HttpTransport transport;
  std::set<std::thread::id> threads;
  for (int i = 0; i < 3; ++i) {
    Outcome outcome;
    transport.sharedSession()->send(request("GET", loopback.url("/x")), outcome.completion());
    ASSERT_TRUE(outcome.get().ok());
    threads.insert(outcome.thread.load());
  }
  // All three completions ran on one thread, and it is not the test thread.
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(HttpTransport, TransportErrorsCarryCurlsOwnText) {
  // A port that was just free: nothing listens there.
  int port = 0;
  {
    // Started only to obtain a free port and destroyed at the end of the scope, leaving that port
    // closed.
    LoopbackServer closed;
    closed.start();
    port = closed.port();
  }
  HttpTransport transport;
  Outcome outcome;
  transport.sharedSession()->send(request("GET", "http://127.0.0.1:" + std::to_string(port) + "/"),
                                  outcome.completion());
  auto result = outcome.get();
  ASSERT_FALSE(result.ok());
  // Transfer errors keep the curl domain and numeric code, and the description names the address
  // that could not be reached.
  EXPECT_EQ(result.error().domain(), "curl");
  EXPECT_EQ(result.error().code(), 7);  // CURLE_COULDNT_CONNECT
  EXPECT_NE(result.error().description().find("127.0.0.1"), std::string::npos) << result.error().description();
}

TEST(HttpTransport, RefusesSchemesOtherThanHttp) {
  test::TempDir dir;
  test::writeText(dir / "secret.txt", "secret");
  HttpTransport transport;
  Outcome outcome;
  transport.sharedSession()->send(request("GET", "file://" + (dir / "secret.txt").string()), outcome.completion());
  auto result = outcome.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), 1);  // CURLE_UNSUPPORTED_PROTOCOL
}

TEST(HttpTransport, ARequestWithNothingReceivedTimesOut) {
  Gate gate;  // outlives the server's handler threads
  LoopbackServer loopback;
  loopback.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    gate.waitOpen();
    res.set_content("late", "text/plain");
  });
  loopback.start();
  HttpTransport transport;
  Outcome outcome;
  auto r = request("GET", loopback.url("/slow"));
  // After 300 ms with nothing received the request must end, because the handler stays parked
  // until after the result arrives.
  r.timeout = 300ms;
  const auto started = std::chrono::steady_clock::now();
  transport.sharedSession()->send(std::move(r), outcome.completion());
  auto result = outcome.get();
  const auto took = std::chrono::steady_clock::now() - started;
  gate.open();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(isTimeoutError(result.error())) << result.error().description();
  // At least the full timeout passed but far less than 5 s, so the request's timeout ended it, not
  // the 20 s wait.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 5s);
}

TEST(HttpTransport, CancelAllEndsTheSessionsEarlierRequestsOnly) {
  Gate gate;  // outlives the server's handler threads
  LoopbackServer loopback;
  loopback.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    gate.waitOpen();
    res.set_content("late", "text/plain");
  });
  loopback.server().Get("/fast", [](const httplib::Request&, httplib::Response& res) { res.set_content("fast", "text/plain"); });
  loopback.start();
  HttpTransport transport;
  // Two sessions on one transport, so cancelling one can be shown not to touch the other.
  auto session = transport.makeEphemeralSession(10s, 20s);
  auto other = transport.makeEphemeralSession(10s, 20s);

  Outcome a, b, c;
  session->send(request("GET", loopback.url("/slow")), a.completion());
  session->send(request("GET", loopback.url("/slow")), b.completion());
  other->send(request("GET", loopback.url("/slow")), c.completion());
  // Waiting for all three handlers makes sure every request is in flight on the server, not merely
  // queued, before the cancel.
  ASSERT_TRUE(gate.waitForArrivals(3));
  // Ends a and b, which belong to session; c on other keeps waiting.
  session->cancelAll();
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_FALSE(ra.ok());
  ASSERT_FALSE(rb.ok());
  EXPECT_TRUE(isCancelledError(ra.error()));
  EXPECT_TRUE(isCancelledError(rb.error()));

  // The session still works for new requests; the other session was untouched.
  Outcome d;
  session->send(request("GET", loopback.url("/fast")), d.completion());
  auto rd = d.get();
  ASSERT_TRUE(rd.ok()) << rd.error().description();
  EXPECT_EQ(rd.value().body, "fast");
  gate.open();
  auto rc = c.get();
  ASSERT_TRUE(rc.ok()) << rc.error().description();
  EXPECT_EQ(rc.value().body, "late");
  // Four requests make four calls in all, so no cancelled request completed a second time when the
  // gate opened.
  EXPECT_EQ(a.calls.load() + b.calls.load() + c.calls.load() + d.calls.load(), 4);
}

TEST(HttpTransport, ACompletionCancelsTheRestOfItsRound) {
  // The probe pattern: the first answer decides, the others are cancelled.
  Gate gate;  // outlives the server's handler threads
  LoopbackServer loopback;
  loopback.server().Get("/slow", [&](const httplib::Request&, httplib::Response&) { gate.waitOpen(); });
  loopback.server().Get("/fast", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  loopback.start();
  HttpTransport transport;
  auto session = transport.makeEphemeralSession(10s, 20s);
  Outcome slow1, slow2, fast;
  session->send(request("GET", loopback.url("/slow")), slow1.completion());
  session->send(request("GET", loopback.url("/slow")), slow2.completion());
  ASSERT_TRUE(gate.waitForArrivals(2));
  // The completion holds a copy of the shared_ptr, keeping the session alive while it cancels its
  // siblings from inside a completion.
  session->send(request("GET", loopback.url("/fast")), [&, session](HttpResult result) {
    session->cancelAll();
    fast.completion()(std::move(result));
  });
  // A 204 with an empty body counts as success.
  EXPECT_TRUE(fast.get().ok());
  EXPECT_TRUE(isCancelledError(slow1.get().error()));
  EXPECT_TRUE(isCancelledError(slow2.get().error()));
  // Opened last so the parked handlers can return; their requests were already cancelled.
  gate.open();
}

TEST(HttpTransport, AHandleCancelsOneRequest) {
  Gate gate;  // outlives the server's handler threads
  LoopbackServer loopback;
  loopback.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    gate.waitOpen();
    res.set_content("late", "text/plain");
  });
  loopback.start();
  HttpTransport transport;
  auto session = transport.sharedSession();
  Outcome kept, dropped;
  session->send(request("GET", loopback.url("/slow")), kept.completion());
  auto handle = session->send(request("GET", loopback.url("/slow")), dropped.completion());
  ASSERT_TRUE(gate.waitForArrivals(2));
  // Only the handled request ends; kept stays parked until the gate opens and then gets the real
  // body.
  handle.cancel();
  EXPECT_TRUE(isCancelledError(dropped.get().error()));
  gate.open();
  auto result = kept.get();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().body, "late");
}

TEST(HttpTransport, ShutdownCancelsWhatOutlivesTheDeadlineAndRefusesNewRequests) {
  Gate gate;  // outlives the server's handler threads
  LoopbackServer loopback;
  loopback.server().Get("/slow", [&](const httplib::Request&, httplib::Response&) { gate.waitOpen(); });
  loopback.start();
  // Held by unique_ptr so it can be destroyed at a chosen point after shutdown, while the session
  // taken from it lives on.
  auto transport = std::make_unique<HttpTransport>();
  auto session = transport->sharedSession();
  Outcome pending;
  session->send(request("GET", loopback.url("/slow")), pending.completion());
  ASSERT_TRUE(gate.waitForArrivals(1));
  const auto started = std::chrono::steady_clock::now();
  // The handler stays parked, so the 200 ms deadline passes and shutdown cancels the request; the
  // zero-wait check below shows the completion ran before shutdown returned.
  transport->shutdown(200ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_EQ(pending.future.wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(isCancelledError(pending.get().error()));
  EXPECT_EQ(transport->requestsInFlight(), 0u);

  Outcome late;
  // A send after shutdown completes at once, before send returns, with an error, and only once.
  session->send(request("GET", loopback.url("/slow")), late.completion());
  ASSERT_EQ(late.future.wait_for(0s), std::future_status::ready);
  EXPECT_FALSE(late.get().ok());
  EXPECT_EQ(late.calls.load(), 1);
  // The transport is destroyed before the gate opens, while the session object still exists.
  transport.reset();
  gate.open();
}

TEST(HttpTransport, ShutdownLetsRunningRequestsFinishBeforeTheDeadline) {
  Gate gate;  // outlives the server's handler threads
  LoopbackServer loopback;
  loopback.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    gate.waitOpen();
    res.set_content("done", "text/plain");
  });
  loopback.start();
  HttpTransport transport;
  Outcome pending;
  transport.sharedSession()->send(request("GET", loopback.url("/slow")), pending.completion());
  ASSERT_TRUE(gate.waitForArrivals(1));
  // The gate opens from another thread while shutdown blocks this one; with a 20 s deadline the
  // request finishes normally instead of being cancelled.
  std::thread opener([&] { gate.open(); });
  transport.shutdown(20s);
  opener.join();
  auto result = pending.get();
  ASSERT_TRUE(result.ok()) << result.error().description();
  EXPECT_EQ(result.value().body, "done");
}

TEST(HttpTransport, RedirectsAreFollowedOnlyWhereTheSessionSaysSo) {
  LoopbackServer loopback;
  std::atomic<int> targetHits{0};
  // /from answers 302 with a relative Location, and targetHits shows whether the redirect was
  // followed.
  loopback.server().Get("/from", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/to");
  });
  loopback.server().Get("/to", [&](const httplib::Request&, httplib::Response& res) {
    ++targetHits;
    res.set_content("arrived", "text/plain");
  });
  loopback.start();
  HttpTransport transport;

  Outcome followed;
  transport.sharedSession()->send(request("GET", loopback.url("/from")), followed.completion());
  auto f = followed.get();
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f.value().status, 200);
  EXPECT_EQ(f.value().body, "arrived");
  // With the redirect followed, the result holds the 200 answer and its headers, not those of the
  // 302.
  EXPECT_FALSE(f.value().header("Location"));  // headers of the final answer only
  EXPECT_EQ(targetHits.load(), 1);

  Outcome kept;
  // A restricted session returns the 302 itself, so /to is not hit a second time.
  transport.makeRestrictedSession()->send(request("GET", loopback.url("/from")), kept.completion());
  auto k = kept.get();
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(k.value().status, 302);
  EXPECT_EQ(k.value().header("location"), "/to");
  EXPECT_EQ(targetHits.load(), 1);
}

TEST(HttpTransport, OnlyTheSharedSessionKeepsCookies) {
  LoopbackServer loopback;
  loopback.server().Get("/set", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "k=v; Path=/");
  });
  loopback.server().Get("/show", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Cookie"), "text/plain");
  });
  loopback.start();
  HttpTransport transport;
  // For each session /set runs, then /show: the shared session sends the cookie back, while the
  // restricted one sends no Cookie header, which reads as an empty string.
  for (auto& [session, expected] : std::vector<std::pair<std::shared_ptr<HttpSession>, std::string>>{
           {transport.sharedSession(), "k=v"}, {transport.makeRestrictedSession(), ""}}) {
    Outcome set, show;
    session->send(request("GET", loopback.url("/set")), set.completion());
    ASSERT_TRUE(set.get().ok());
    session->send(request("GET", loopback.url("/show")), show.completion());
    auto result = show.get();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value().body, expected);
  }
}

TEST(HttpTransport, EnvironmentProxiesAreIgnoredAndAnExplicitProxyIsUsed) {
  LoopbackServer origin;
  origin.server().Get("/where", [](const httplib::Request&, httplib::Response& res) { res.set_content("origin", "text/plain"); });
  origin.start();
  LoopbackServer proxy;
  std::atomic<int> proxied{0};
  // Matches every path; a request arriving through the proxy carries the full absolute URL as its
  // target.
  proxy.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    ++proxied;
    res.set_content("proxy saw " + req.target, "text/plain");
  });
  proxy.start();

  // A proxy named by the environment must not be used.
  ::setenv("http_proxy", proxy.url().c_str(), 1);
  ::setenv("HTTP_PROXY", proxy.url().c_str(), 1);
  ::setenv("ALL_PROXY", proxy.url().c_str(), 1);
  // The transport is built and used while the variables are set, so neither construction nor the
  // transfer may pick them up.
  HttpTransport transport;
  Outcome direct;
  transport.makeEphemeralSession(5s, 6s)->send(request("GET", origin.url("/where")), direct.completion());
  // The variables are cleared only after the result arrives, so they cover the whole transfer.
  auto d = direct.get();
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("ALL_PROXY");
  ASSERT_TRUE(d.ok()) << d.error().description();
  EXPECT_EQ(d.value().body, "origin");
  EXPECT_EQ(proxied.load(), 0);

  Outcome viaProxy;
  transport.makeEphemeralSession(5s, 6s, proxy.url())
      ->send(request("GET", "http://probe.omra.test/generate_204"), viaProxy.completion());
  auto p = viaProxy.get();
  ASSERT_TRUE(p.ok()) << p.error().description();
  EXPECT_EQ(p.value().body, "proxy saw http://probe.omra.test/generate_204");
  EXPECT_EQ(proxied.load(), 1);
}

TEST(HttpTransport, HostOverridesConnectToTheGivenAddressAndKeepTheName) {
  LoopbackServer loopback;
  loopback.server().Get("/who", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Host"), "text/plain");
  });
  loopback.start();
  // The override maps the name to an address only, so the URL's port is used and the Host header
  // still carries the name with that port.
  HttpTransport transport({.hostOverrides = {{"panel.omra.test", "127.0.0.1"}}, .extraCertificateAuthority = {}});
  Outcome outcome;
  const std::string hostPort = "panel.omra.test:" + std::to_string(loopback.port());
  transport.sharedSession()->send(request("GET", "http://" + hostPort + "/who"), outcome.completion());
  auto result = outcome.get();
  ASSERT_TRUE(result.ok()) << result.error().description();
  EXPECT_EQ(result.value().body, hostPort);
}

TEST(HttpTransport, HostOverrideWithAPortConnectsThereWhateverTheURLsPort) {
  LoopbackServer loopback;
  loopback.server().Get("/who", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Host"), "text/plain");
  });
  loopback.start();
  // Here the override carries the port, so a URL without one still reaches the server, and Host
  // holds just the name.
  HttpTransport transport({.hostOverrides = {{"panel.omra.test", "127.0.0.1:" + std::to_string(loopback.port())}},
                           .extraCertificateAuthority = {}});
  Outcome outcome;
  transport.sharedSession()->send(request("GET", "http://panel.omra.test/who"), outcome.completion());
  auto result = outcome.get();
  ASSERT_TRUE(result.ok()) << result.error().description();
  EXPECT_EQ(result.value().body, "panel.omra.test");
}

// A certificate authority and a server certificate for panel.omra.test.
void makeTestCertificates(const test::TempDir& dir) {
  // Each step runs the binary at this fixed path and throws with its error output if it exits
  // nonzero.
  const std::string openssl = "/usr/bin/openssl";
  auto run = [](const std::vector<std::string>& argv) {
    auto result = test::runProgram(argv, "");
    if (result.status != 0) throw std::runtime_error("openssl failed: " + result.err);
  };
  // First a self-signed CA valid for two days, then a key and signing request for the server name,
  // then the server certificate, signed by the CA with a subjectAltName for that name.
  run({openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=omra test CA", "-keyout",
       (dir / "ca.key").string(), "-out", (dir / "ca.pem").string()});
  run({openssl, "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=panel.omra.test", "-keyout",
       (dir / "server.key").string(), "-out", (dir / "server.csr").string()});
  test::writeText(dir / "ext.cnf", "subjectAltName=DNS:panel.omra.test\n");
  run({openssl, "x509", "-req", "-days", "2", "-in", (dir / "server.csr").string(), "-CA", (dir / "ca.pem").string(),
       "-CAkey", (dir / "ca.key").string(), "-CAcreateserial", "-extfile", (dir / "ext.cnf").string(), "-out",
       (dir / "server.pem").string()});
}

TEST(HttpTransport, TrustsTheExtraCertificateAuthorityForAnOverriddenHost) {
  test::TempDir dir;
  makeTestCertificates(dir);
  httplib::SSLServer server((dir / "server.pem").c_str(), (dir / "server.key").c_str());
  ASSERT_TRUE(server.is_valid());
  server.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("over tls", "text/plain"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  for (int i = 0; i < 2000 && !server.is_running(); ++i) std::this_thread::sleep_for(5ms);
  const std::string url = "https://panel.omra.test:" + std::to_string(port) + "/hello";

  {
    HttpTransport trusting({.hostOverrides = {{"panel.omra.test", "127.0.0.1"}},
                            .extraCertificateAuthority = dir / "ca.pem"});
    Outcome outcome;
    trusting.makeRestrictedSession()->send(request("GET", url), outcome.completion());
    auto result = outcome.get();
    ASSERT_TRUE(result.ok()) << result.error().description();
    EXPECT_EQ(result.value().body, "over tls");
  }
  {
    // Without the extra CA, the same server's certificate cannot be verified.
    HttpTransport plain({.hostOverrides = {{"panel.omra.test", "127.0.0.1"}}, .extraCertificateAuthority = {}});
    Outcome outcome;
    plain.makeRestrictedSession()->send(request("GET", url), outcome.completion());
    auto result = outcome.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), 60) << result.error().description();  // CURLE_PEER_FAILED_VERIFICATION
  }
  // Stopped before the join, or listen_after_bind would never return.
  server.stop();
  serving.join();
}

TEST(HttpTransport, AnUnreadableCertificateAuthorityIsAClearError) {
  test::TempDir dir;
  test::writeText(dir / "not-a-ca.pem", "hello");
  // A missing file and a file that is not a certificate must both make the constructor throw an
  // Error naming the path.
  for (const auto& file : {dir / "missing.pem", dir / "not-a-ca.pem"}) {
    try {
      HttpTransport transport({.hostOverrides = {}, .extraCertificateAuthority = file});
      ADD_FAILURE() << "accepted " << file;
    } catch (const Error& error) {
      EXPECT_NE(error.description().find(file.string()), std::string::npos) << error.description();
    }
  }
}

TEST(HttpTransport, AnAnswerLargerThanTheLimitIsAnError) {
  LoopbackServer loopback;
  loopback.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(100000, 'x'), "text/plain");
  });
  loopback.start();
  HttpTransport transport;
  // A 100000-byte body fits a limit of exactly 100000 and fails at 99999, so the limit is
  // inclusive.
  for (size_t limit : {size_t{100000}, size_t{99999}}) {
    Outcome outcome;
    auto r = request("GET", loopback.url("/big"));
    r.maxResponseBytes = limit;
    transport.sharedSession()->send(std::move(r), outcome.completion());
    auto result = outcome.get();
    EXPECT_EQ(result.ok(), limit == 100000) << limit;
  }
}

TEST(HttpTransport, ManyConcurrentRequestsEachCompleteOnce) {
  LoopbackServer loopback;
  // Each path echoes its own number, so an answer given to the wrong request shows as a wrong
  // body.
  loopback.server().Get(R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.matches[1].str(), "text/plain");
  });
  loopback.start();
  HttpTransport transport;
  constexpr int kCount = 24;
  // unique_ptr keeps each Outcome at a fixed address, because its completion captures this and the
  // vector reallocates as it grows.
  std::vector<std::unique_ptr<Outcome>> outcomes;
  for (int i = 0; i < kCount; ++i) {
    outcomes.push_back(std::make_unique<Outcome>());
    transport.sharedSession()->send(request("GET", loopback.url("/n/" + std::to_string(i))),
                                    outcomes.back()->completion());
  }
  for (int i = 0; i < kCount; ++i) {
    auto result = outcomes[i]->get();
    ASSERT_TRUE(result.ok()) << result.error().description();
    EXPECT_EQ(result.value().body, std::to_string(i));
  }
  // Shutdown after all results must not fire any completion again, so every count stays at one.
  transport.shutdown(1s);
  for (const auto& o : outcomes) EXPECT_EQ(o->calls.load(), 1);
}

// A session that refuses loopback addresses at connect time.
std::shared_ptr<HttpSession> loopbackRefusingSession(HttpTransport& transport, std::vector<std::string>* seen) {
  HttpSessionOptions options;
  options.followRedirects = false;
  // Records each address it is offered and refuses the two loopback spellings; seen may be null
  // when the caller does not need the record.
  options.refuseAddress = [seen](std::string_view address) {
    if (seen) seen->emplace_back(address);
    return address == "127.0.0.1" || address == "::1";
  };
  return transport.makeSession(std::move(options));
}

TEST(HttpTransport, ASessionRefusesAddressesItsCheckRejectsBeforeConnecting) {
  std::atomic<int> hits{0};
  LoopbackServer loopback;
  loopback.server().Get("/who", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("reached", "text/plain");
  });
  loopback.start();
  const std::string port = std::to_string(loopback.port());
  // "rebinding.omra.test" resolves to 127.0.0.1 like any name the resolver
  // answers with that address; "panel.omra.test" is a host override.
  HttpTransport transport({.hostOverrides = {{"panel.omra.test", "127.0.0.1"}},
                           .extraCertificateAuthority = {},
                           .resolveEntries = {"rebinding.omra.test:" + port + ":127.0.0.1"}});
  std::vector<std::string> seen;  // written on the transport's thread, read after completions
  auto checked = loopbackRefusingSession(transport, &seen);

  // A literal loopback URL and a name resolved to loopback through resolveEntries must both be
  // refused before anything reaches the server.
  for (const std::string& url : {"http://127.0.0.1:" + port + "/who", "http://rebinding.omra.test:" + port + "/who"}) {
    SCOPED_TRACE(url);
    Outcome outcome;
    checked->send(request("GET", url), outcome.completion());
    auto result = outcome.get();
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(isAddressRefusedError(result.error())) << result.error().description();
    // The refusal text names no address, so it already equals its host-free form.
    EXPECT_EQ(result.error().description().find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(hostFreeDescription(result.error()), result.error().description());
  }
  EXPECT_EQ(hits.load(), 0);
  ASSERT_FALSE(seen.empty());
  // The first address the check saw is the literal 127.0.0.1.
  EXPECT_EQ(seen.front(), "127.0.0.1");

  // The same address reached through a host override is allowed; a session
  // without the check connects anywhere.
  Outcome overridden;
  // Reached through the host override, the same address passes the same check.
  checked->send(request("GET", "http://panel.omra.test:" + port + "/who"), overridden.completion());
  auto viaOverride = overridden.get();
  ASSERT_TRUE(viaOverride.ok()) << viaOverride.error().description();
  EXPECT_EQ(viaOverride.value().body, "reached");
  Outcome unchecked;
  transport.makeRestrictedSession()->send(request("GET", "http://rebinding.omra.test:" + port + "/who"),
                                          unchecked.completion());
  EXPECT_TRUE(unchecked.get().ok());
  // Two hits, from the overridden request and the unchecked one; neither refused request arrived.
  EXPECT_EQ(hits.load(), 2);
}

TEST(HttpTransport, AConnectionKeptAliveByAnotherSessionIsCheckedBeforeItIsReused) {
  std::atomic<int> hits{0};
  LoopbackServer loopback;
  loopback.server().Get("/who", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("reached", "text/plain");
  });
  loopback.start();
  const std::string port = std::to_string(loopback.port());
  HttpTransport transport(
      {.hostOverrides = {}, .extraCertificateAuthority = {}, .resolveEntries = {"rebinding.omra.test:" + port + ":127.0.0.1"}});
  const std::string url = "http://rebinding.omra.test:" + port + "/who";
  Outcome first;
  // The shared session leaves a connection to this name open for reuse.
  transport.sharedSession()->send(request("GET", url), first.completion());
  ASSERT_TRUE(first.get().ok());

  Outcome second;
  // The checking session must refuse that connection instead of reusing it, so hits stays at one.
  loopbackRefusingSession(transport, nullptr)->send(request("GET", url), second.completion());
  auto result = second.get();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(isAddressRefusedError(result.error())) << result.error().description();
  EXPECT_EQ(hits.load(), 1);
}

TEST(HttpTransport, HostFreeDescriptionsNameNoHost) {
  HttpTransport transport;
  Outcome outcome;
  // The .invalid name cannot resolve, so the error names the host; hostFreeDescription must drop
  // the name yet still leave some text.
  transport.sharedSession()->send(request("GET", "http://no-such-host.invalid/"), outcome.completion());
  auto result = outcome.get();
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().description().find("no-such-host.invalid"), std::string::npos);
  EXPECT_EQ(hostFreeDescription(result.error()).find("no-such-host"), std::string::npos);
  EXPECT_FALSE(hostFreeDescription(result.error()).empty());
}

}  // namespace
}  // namespace omra
