// Faults of the panel stand-in, switched on through its control port: what
// each answers, which requests it hits, how a counted fault runs out, and
// what the panel saw.
#include <gtest/gtest.h>

#include "panel_standin.h"

namespace omra {
namespace {

using test::PanelStandin;

const std::string kDownload = std::string("/s/") + test::kActiveToken + "?flag=clash.meta";

TEST(PanelFaults, EachKindAnswersAsDescribed) {
  // A case is the fault as sent, the path requested, the status expected, headers that must match
  // exactly and an expected body; headers not listed are not checked.
  struct Case {
    const char* name;
    Json fault;
    std::string path;
    int status;
    std::map<std::string, std::string> headers;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"503 with Retry-After", {{"kind", "status"}, {"status", 503}, {"retry_after", "30"}}, kDownload, 503,
       {{"Retry-After", "30"}}, ""},
      {"403", {{"kind", "status"}, {"status", 403}}, kDownload, 403, {}, ""},
      {"404", {{"kind", "status"}, {"status", 404}, {"body", "gone"}}, kDownload, 404, {}, "gone"},
      {"redirect to a private address", {{"kind", "redirect"}, {"location", "http://10.0.0.1/s/x"}}, kDownload, 302,
       {{"Location", "http://10.0.0.1/s/x"}}, ""},
      {"a body of the test's own", {{"kind", "body"}, {"target", "remote-config"}, {"body", R"({"api": 5})"},
                                    {"content_type", "application/json"}},
       "/client/omra-config.json", 200, {}, R"({"api": 5})"},
      {"one exact path", {{"kind", "status"}, {"target", "/api/v1/user/info"}, {"status", 500}}, "/api/v1/user/info",
       500, {}, ""},
      {"the sign-in", {{"kind", "status"}, {"target", "login"}, {"status", 502}}, "/api/v1/passport/auth/login", 502,
       {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh panel for each case, because a fault without a count stays until cleared and would
    // otherwise hit the next case's request.
    PanelStandin panel;
    panel.addFault(c.fault);
    // The remote-config target is served by the storage host, so only that path is asked of it;
    // every other case goes to the panel host.
    auto client = panel.https(c.path == "/client/omra-config.json" ? test::kStorageHost : test::kPanelHost);
    // The sign-in is a POST, so the login case posts an empty JSON object while the rest are plain
    // GETs.
    auto res = c.path.find("login") != std::string::npos ? client->Post(c.path.c_str(), "{}", "application/json")
                                                          : client->Get(c.path.c_str());
    // A transport failure leaves no response, so the httplib error is printed instead of reading a
    // status from nothing.
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    for (const auto& [name, value] : c.headers) EXPECT_EQ(res->get_header_value(name.c_str()), value) << name;
    // An empty expected body means the body is not checked, not that it must be empty; the 503,
    // 403 and redirect cases never look at theirs.
    if (!c.body.empty()) {
      EXPECT_EQ(res->body, c.body);
    }
  }
}

TEST(PanelFaults, FaultHitsOnlyItsTarget) {
  PanelStandin panel;
  panel.addFault(Json{{"kind", "status"}, {"status", 503}});  // the subscription by default
  const std::string auth = panel.signIn();
  ASSERT_FALSE(auth.empty());  // the sign-in is not hit
  // getSubscribe is an API read and not one of the download paths, so a fault with the default
  // target leaves it at 200.
  EXPECT_EQ(panel.https()->Get("/api/v1/user/getSubscribe", test::bearer(auth))->status, 200);
  // The three download paths that count as the subscription; each gets the fault's 503.
  for (const std::string& path : {kDownload, std::string("/api/v1/client/subscribe?token=") + test::kActiveToken,
                                 std::string("/client/subscribe?token=") + test::kActiveToken})
    EXPECT_EQ(panel.https()->Get(path.c_str())->status, 503) << path;
}

TEST(PanelFaults, CountedFaultRunsOutAndThePanelSawEveryAttempt) {
  PanelStandin panel;
  // With a count of 2 the fault answers two requests and is then used up.
  panel.addFault(Json{{"kind", "status"}, {"status", 503}, {"retry_after", "1"}, {"count", 2}});
  std::vector<int> statuses;
  for (int i = 0; i < 3; ++i) {
    // Each attempt carries a distinct refresh value, so the log entry for attempt i can be matched
    // below with 1700000000 + i.
    const std::string path = kDownload + "&_omra_refresh=" + std::to_string(1700000000 + i);
    statuses.push_back(panel.https()->Get(path.c_str(), {{"User-Agent", "clash.meta"}})->status);
  }
  EXPECT_EQ(statuses, (std::vector<int>{503, 503, 200}));
  // A fault that runs out is removed from the list, not kept with zero uses left.
  EXPECT_EQ(panel.controlJson("/faults"), Json::array());

  // The request log holds faulted and served requests alike, in order, each with its class, the
  // status it got, its parsed query and its headers under lower-case names.
  const Json seen = panel.controlJson("/requests");
  ASSERT_EQ(seen.size(), 3u);
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i]["class"], "subscription");
    EXPECT_EQ(seen[i]["status"], statuses[i]);
    EXPECT_EQ(seen[i]["query"]["flag"], "clash.meta");
    EXPECT_EQ(seen[i]["query"]["_omra_refresh"], std::to_string(1700000000 + i));
    EXPECT_EQ(seen[i]["headers"]["user-agent"], "clash.meta");
  }
  // Clearing the log answers 204 and leaves it empty.
  ASSERT_EQ(panel.control()->Delete("/requests")->status, 204);
  EXPECT_EQ(panel.controlJson("/requests"), Json::array());
}

TEST(PanelFaults, DroppedConnectionIsATransportFailure) {
  PanelStandin panel;
  panel.addFault(Json{{"kind", "drop"}, {"count", 1}});
  auto res = panel.https()->Get(kDownload.c_str());
  // A drop closes the connection without an answer, so httplib gives no response at all.
  EXPECT_FALSE(res);
  EXPECT_EQ(panel.https()->Get(kDownload.c_str())->status, 200);
}

TEST(PanelFaults, FaultsStayUntilCleared) {
  PanelStandin panel;
  panel.addFault(Json{{"kind", "status"}, {"status", 404}});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(panel.https()->Get(kDownload.c_str())->status, 404);
  // Each time a fault is applied, its hits count goes up by one; a fault with no count stays in
  // the list after three hits.
  EXPECT_EQ(panel.controlJson("/faults")[0]["hits"], 3);
  // Deleting the fault list clears every fault, so the next download is served for real.
  ASSERT_EQ(panel.control()->Delete("/faults")->status, 204);
  EXPECT_EQ(panel.https()->Get(kDownload.c_str())->status, 200);
}

TEST(PanelFaults, SlowAnswerOutlastsAShortClientTimeout) {
  PanelStandin panel;
  panel.addFault(Json{{"kind", "slow"}, {"delay_ms", 4000}, {"count", 1}});
  auto impatient = panel.https();
  // The timeout is 0 s plus 300000 µs, that is 300 ms, far below the fault's 4000 ms delay.
  impatient->set_read_timeout(0, 300000);
  auto res = impatient->Get(kDownload.c_str());
  EXPECT_FALSE(res);
  // A Read error, not a connection error: the connection is accepted and only the answer comes too
  // late.
  EXPECT_EQ(res.error(), httplib::Error::Read);
  // The fault is used up; the next answer is the real one.
  EXPECT_EQ(panel.https()->Get(kDownload.c_str())->status, 200);
}

TEST(PanelFaults, ControlPortRefusesFaultsItCannotServe) {
  PanelStandin panel;
  // Refused in turn: an unknown kind, an entry naming only an unknown target, a status that is no
  // HTTP status, a count of zero, and an array in which one entry has an unknown kind.
  const std::vector<Json> refused = {
      Json{{"kind", "explode"}},
      Json{{"target", "nowhere"}},
      Json{{"kind", "status"}, {"status", 42}},
      Json{{"kind", "status"}, {"count", 0}},
      Json::array({Json{{"kind", "status"}}, Json{{"kind", "nope"}}}),
  };
  for (const auto& fault : refused) {
    SCOPED_TRACE(fault.dump());
    auto res = panel.control()->Post("/faults", fault.dump(), "application/json");
    EXPECT_EQ(res->status, 400);
    // A refusal explains itself in a JSON body with an error key.
    EXPECT_TRUE(test::jsonOf(res).contains("error"));
  }
  // A body that is not JSON is refused with 400 as well.
  EXPECT_EQ(panel.control()->Post("/faults", "not json", "application/json")->status, 400);
}

TEST(PanelFaults, FaultsFileIsReadAtStart) {
  test::TempDir home;
  // The file holds the same array of faults that the control port takes.
  test::writeText(home / "faults.json", R"([{"kind": "status", "status": 503, "count": 1}])");
  // The faults file is read before the first request, so the first download already meets the 503;
  // its count of 1 lets the second one through.
  PanelStandin panel(test::panelFixture(), {"--faults", (home / "faults.json").string()});
  EXPECT_EQ(panel.https()->Get(kDownload.c_str())->status, 503);
  EXPECT_EQ(panel.https()->Get(kDownload.c_str())->status, 200);
}

TEST(PanelFaults, ControlPortChangesAUser) {
  PanelStandin panel;
  const Json change{{"email", test::kActiveEmail}, {"expired_at", 1600000000}};
  // A POST to /users changes the fields it names for the user matched by email and answers 200.
  ASSERT_EQ(panel.control()->Post("/users", change.dump(), "application/json")->status, 200);
  EXPECT_EQ(panel.https()->Get(kDownload.c_str())->status, 403);  // the plan has ended
  const Json bad{{"email", test::kActiveEmail}, {"u", "lots"}};
  // A value of the wrong type for a field is refused with 400.
  EXPECT_EQ(panel.control()->Post("/users", bad.dump(), "application/json")->status, 400);
  const Json nobody{{"email", "nobody@omra.example"}};
  // An email that matches no user answers 404.
  EXPECT_EQ(panel.control()->Post("/users", nobody.dump(), "application/json")->status, 404);
}

}  // namespace
}  // namespace omra
