// "httpRequest" overhead: a 1 MB answer fetched through the relay (allow-list,
// header filter, answer checks, the reply record) against the same request
// sent directly with libcurl (the same transport and session) to the same
// loopback HTTPS server, alternating, in one run. Aim: at most 1.3x.
//
//   relay_overhead_bench [rounds]    (default 40)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "service/relay_answers.h"
#include "service/relay_fixture.h"

namespace omra {
namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0 : samples[samples.size() / 2];
}

// About 1 MB of a panel-like JSON answer (no credentials in it).
std::string bigAnswer() {
  std::string body = "{\"status\":\"success\",\"data\":[";
  for (int i = 0; body.size() < (1 << 20) - 200; ++i) {
    if (i) body += ",";
    body += "{\"id\":" + std::to_string(i) + ",\"title\":\"公告 " + std::to_string(i) +
            "\",\"content\":\"Lorem ipsum dolor sit amet, consectetur adipiscing elit\"}";
  }
  return body + "]}";
}

int run(int rounds) {
  test::RelayFixture relay;
  const std::string body = bigAnswer();
  // A content type the test server does not compress: its brotli encoder would
  // dominate both timings.
  relay.answerPanel(
      [&body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/octet-stream"); });
  const std::string url = "https://api.omra.example/api/v1/user/notice/fetch";

  HttpTransport direct({.hostOverrides = {{"api.omra.example", "127.0.0.1:" + std::to_string(relay.panelPort())}},
                        .extraCertificateAuthority = test::testCertificateAuthority()});
  auto session = direct.makeRestrictedSession();
  auto fetchDirect = [&] {
    std::promise<HttpResult> promise;
    auto future = promise.get_future();
    HttpRequest request;
    request.url = url;
    session->send(std::move(request), [&](HttpResult result) { promise.set_value(std::move(result)); });
    HttpResult result = future.get();
    return result.ok() && result.value().body.size() == body.size();
  };
  auto fetchRelayed = [&] {
    auto result = relay.call(Json{{"url", url}});
    return result.ok() && result.value()["body"].get_ref<const std::string&>().size() == body.size();
  };

  // Warm both connections up.
  if (!fetchDirect() || !fetchRelayed()) {
    std::fprintf(stderr, "relay_overhead_bench: a warm-up request failed\n");
    return 1;
  }
  std::vector<double> directMs, relayedMs;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    if (!fetchDirect()) return 1;
    auto t1 = Clock::now();
    if (!fetchRelayed()) return 1;
    auto t2 = Clock::now();
    directMs.push_back(ms(t1 - t0));
    relayedMs.push_back(ms(t2 - t1));
  }
  // The relay's own work on the answer, piece by piece.
  std::vector<double> utf8Ms, countMs, blankMs;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    const bool valid = isValidUtf8(body);
    auto t1 = Clock::now();
    const size_t characters = graphemeCount(body);
    auto t2 = Clock::now();
    const std::string page = withCredentialsBlanked(body);
    auto t3 = Clock::now();
    if (!valid || characters == 0 || page.size() != body.size()) return 1;
    utf8Ms.push_back(ms(t1 - t0));
    countMs.push_back(ms(t2 - t1));
    blankMs.push_back(ms(t3 - t2));
  }
  const double d = median(directMs);
  const double r = median(relayedMs);
  std::printf("relay_overhead_bench: %.1f KB answer, %d rounds\n", body.size() / 1024.0, rounds);
  std::printf("  direct (libcurl)   median %7.2f ms\n", d);
  std::printf("  through the relay  median %7.2f ms\n", r);
  std::printf("  ratio              %7.2fx  (aim <= 1.3x)\n", d > 0 ? r / d : 0.0);
  std::printf("  of which: UTF-8 check %.2f ms, character count %.2f ms, credential check %.2f ms\n",
              median(utf8Ms), median(countMs), median(blankMs));
  return 0;
}

}  // namespace
}  // namespace omra

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  return omra::run(rounds);
}
