// Sign-ins of the panel stand-in end as a real panel's do: a year after the
// sign-in (reached by stopping the stand-in's clock, not by waiting), and when
// the password is changed from another sign-in. Either way the user calls
// answer 403 with the panel's own envelope.
#include <gtest/gtest.h>

#include <ctime>

#include "panel_standin.h"

namespace omra {
namespace {

using test::PanelStandin;

constexpr const char* kRefusedBody =
    R"({"status":"fail","message":"\u672a\u767b\u5f55\u6216\u767b\u9646\u5df2\u8fc7\u671f","data":null,"error":null})";

// Stops the stand-in's clock at `now` (null: runs the system's clock again).
void setClock(const PanelStandin& panel, const Json& now) {
  auto res = panel.control()->Post("/clock", Json{{"now", now}}.dump(), "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
}

// The sign-ins of one user, as the control port lists them.
Json sessionsOf(const PanelStandin& panel, const std::string& email) {
  Json out = Json::array();
  for (const auto& s : panel.controlJson("/sessions"))
    if (s["email"] == email) out.push_back(s);
  return out;
}

int statusOf(const PanelStandin& panel, const char* path, const std::string& auth) {
  auto res = panel.https()->Get(path, test::bearer(auth));
  return res ? res->status : -1;
}

void expectRefused(const PanelStandin& panel, const std::string& auth) {
  for (const char* path : {"/api/v1/user/info", "/api/v1/user/getSubscribe", "/api/v1/user/plan/fetch",
                           "/api/v1/user/notice/fetch", "/api/v1/user/order/fetch"}) {
    SCOPED_TRACE(path);
    auto res = panel.https()->Get(path, test::bearer(auth));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_EQ(res->body, kRefusedBody);
  }
}

struct ExpiryCase {
  const char* name;
  int64_t signedInAt;
  int64_t expiresAt;  // the same local time (UTC+8) a year later
};

TEST(PanelSessions, ASignInLastsOneCalendarYearToTheSecond) {
  PanelStandin panel;
  const std::vector<ExpiryCase> cases = {
      // 2023-11-15 06:13:20 local: the year to come holds 29 February.
      {"over a leap day", 1700000000, 1731622400},
      // 2024-11-14 22:13:20 UTC (2024-11-15 06:13:20 local): a common year.
      {"over a common year", 1731622400, 1763158400},
      // 2024-02-29 12:00:00 local runs over into 2025-03-01 12:00:00.
      {"on 29 February", 1709179200, 1740801600},
      // 2024-02-29 22:00:00 UTC is already 1 March on the panel: a year on is
      // 2025-03-01 06:00:00 local, 2025-02-28 22:00:00 UTC.
      {"on the panel's 1 March", 1709244000, 1740780000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setClock(panel, c.signedInAt);
    const std::string email = test::kActiveEmail;
    const size_t before = sessionsOf(panel, email).size();
    const std::string auth = panel.signIn();
    ASSERT_FALSE(auth.empty());
    const Json sessions = sessionsOf(panel, email);
    ASSERT_EQ(sessions.size(), before + 1);
    bool found = false;
    for (const auto& s : sessions) found = found || s["expires_at"] == c.expiresAt;
    EXPECT_TRUE(found) << sessions.dump();

    // Still good in its last second, refused in the next; nothing else ends it.
    setClock(panel, c.expiresAt);
    EXPECT_EQ(statusOf(panel, "/api/v1/user/info", auth), 200);
    setClock(panel, c.expiresAt + 1);
    expectRefused(panel, auth);
    setClock(panel, c.expiresAt);
    EXPECT_EQ(statusOf(panel, "/api/v1/user/checkLogin", auth), 200);
  }
  // A new sign-in after the expiry works.
  setClock(panel, cases.back().expiresAt + 1);
  EXPECT_EQ(statusOf(panel, "/api/v1/user/info", panel.signIn()), 200);
}

TEST(PanelSessions, TheClockIsTheSystemsUnlessStopped) {
  PanelStandin panel;
  const int64_t real = static_cast<int64_t>(std::time(nullptr));
  Json clock = panel.controlJson("/clock");
  EXPECT_EQ(clock["stopped"], false);
  EXPECT_NEAR(clock["now"].get<int64_t>(), real, 60);

  setClock(panel, 1700000000);
  EXPECT_EQ(panel.controlJson("/clock"), (Json{{"now", 1700000000}, {"stopped", true}}));
  setClock(panel, nullptr);
  EXPECT_EQ(panel.controlJson("/clock")["stopped"], false);

  for (const char* body : {R"({"now": -1})", R"({"now": "soon"})", R"({"now": 1.5})", R"({})", "[]", "not json",
                           R"({"now": 253402300800})"}) {
    SCOPED_TRACE(body);
    auto res = panel.control()->Post("/clock", body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
  }
  EXPECT_EQ(panel.controlJson("/clock")["stopped"], false);
}

TEST(PanelSessions, AnExpiredUsersSubscriptionFollowsTheStoppedClock) {
  // The clock is the panel's one clock: the plan's end counts by it too.
  PanelStandin panel;
  const std::string download = std::string("/s/") + test::kActiveToken;
  setClock(panel, 4102444800 - 1);  // the fixture's active user ends at 4102444800
  EXPECT_EQ(panel.https()->Get(download.c_str())->status, 200);
  setClock(panel, 4102444800);
  EXPECT_EQ(panel.https()->Get(download.c_str())->status, 403);
}

struct ChangeCase {
  const char* name;
  Json body;
  int status;
  const char* message;
};

TEST(PanelSessions, AWrongPasswordChangeChangesNothing) {
  PanelStandin panel;
  const std::string auth = panel.signIn();
  const std::string other = panel.signIn();
  const std::vector<ChangeCase> cases = {
      {"nothing given", Json::object(), 422, "旧密码不能为空 (and 1 more error)"},
      {"no new password", {{"old_password", test::kActivePassword}}, 422, "新密码不能为空"},
      {"a blank new password", {{"old_password", test::kActivePassword}, {"new_password", "   "}}, 422, "新密码不能为空"},
      {"a short new password", {{"old_password", test::kActivePassword}, {"new_password", "1234567"}}, 422,
       "密码必须大于 8 个字符"},
      {"a wrong old password", {{"old_password", "not-the-password"}, {"new_password", "a-new-password"}}, 400,
       "旧密码有误"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = panel.https()->Post("/api/v1/user/changePassword", test::bearer(auth), c.body.dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    EXPECT_EQ(test::jsonOf(res)["message"], c.message);
  }
  EXPECT_EQ(statusOf(panel, "/api/v1/user/info", other), 200);
  EXPECT_FALSE(panel.signIn(test::kActiveEmail, test::kActivePassword).empty());

  // In English when asked, and never without a sign-in.
  auto english = panel.https()->Post(
      "/api/v1/user/changePassword", {{"Authorization", auth}, {"Content-Language", "en-US"}},
      Json{{"old_password", "not-the-password"}, {"new_password", "a-new-password"}}.dump(), "application/json");
  EXPECT_EQ(test::jsonOf(english)["message"], "The old password is wrong");
  auto anonymous = panel.https()->Post("/api/v1/user/changePassword",
                                       Json{{"old_password", test::kActivePassword}, {"new_password", "a-new-password"}}.dump(),
                                       "application/json");
  EXPECT_EQ(anonymous->status, 403);
  EXPECT_EQ(anonymous->body, kRefusedBody);
}

TEST(PanelSessions, ANewPasswordEndsEveryOtherSignInOfTheUser) {
  PanelStandin panel;
  const std::string desktop = panel.signIn();  // this program's sign-in
  const std::string browser = panel.signIn();  // the one that changes the password
  const std::string neighbour = panel.signIn("expired@omra.example", "expired-password");
  ASSERT_EQ(sessionsOf(panel, test::kActiveEmail).size(), 2u);

  // A form body, as the panel's own web page sends it; "old_password" trimmed.
  auto res = panel.https()->Post("/api/v1/user/changePassword", test::bearer(browser),
                                 std::string("old_password=%20") + test::kActivePassword + "&new_password=a-new-password",
                                 "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->body, R"({"status":"success","message":"\u64cd\u4f5c\u6210\u529f","data":true,"error":null})");

  expectRefused(panel, desktop);
  EXPECT_EQ(statusOf(panel, "/api/v1/user/info", browser), 200);
  EXPECT_EQ(statusOf(panel, "/api/v1/user/info", neighbour), 200);  // another user's sign-in stays
  EXPECT_EQ(sessionsOf(panel, test::kActiveEmail).size(), 1u);

  // Only the new password signs in now.
  EXPECT_EQ(panel.signIn(test::kActiveEmail, test::kActivePassword), "");
  const std::string again = panel.signIn(test::kActiveEmail, "a-new-password");
  EXPECT_EQ(statusOf(panel, "/api/v1/user/getSubscribe", again), 200);
}

}  // namespace
}  // namespace omra
