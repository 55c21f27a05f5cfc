// The panel stand-in's API over real HTTPS: the envelope and the framework's
// errors, sign-in, the subscription record, resetting the subscription
// address, plans, notices and orders.
#include <gtest/gtest.h>

#include <regex>

#include "panel_standin.h"

namespace omra {
namespace {

using test::PanelStandin;

struct ErrorCase {
  const char* name;
  const char* method;
  const char* path;
  httplib::Headers headers;
  const char* body;  // JSON
  int status;
  const char* bodyText;  // the whole answer body ("" = not compared)
};

TEST(PanelApi, ErrorsComeInThePanelsOwnShapes) {
  PanelStandin panel;
  const std::string json = "application/json";
  const std::vector<ErrorCase> cases = {
      {"login by GET, JSON wanted", "GET", "/api/v1/passport/auth/login", {{"Accept", json}}, "", 405,
       R"({"message":"The GET method is not supported for route api\/v1\/passport\/auth\/login. Supported methods: POST."})"},
      {"a GET route by POST", "POST", "/api/v1/user/getSubscribe", {{"Accept", json}}, "{}", 405,
       R"({"message":"The POST method is not supported for route api\/v1\/user\/getSubscribe. Supported methods: GET, HEAD."})"},
      {"unknown API path", "GET", "/api/v1/user/nothing", {{"Accept", json}}, "", 404,
       R"({"message":"The route api\/v1\/user\/nothing could not be found."})"},
      {"password under 8 characters", "POST", "/api/v1/passport/auth/login", {},
       R"({"email":"active@omra.example","password":"1234567"})", 422,
       R"({"message":"\u5bc6\u7801\u5fc5\u987b\u5927\u4e8e 8 \u4e2a\u5b57\u7b26","errors":{"password":["\u5bc6\u7801\u5fc5\u987b\u5927\u4e8e 8 \u4e2a\u5b57\u7b26"]}})"},
      {"nothing given", "POST", "/api/v1/passport/auth/login", {}, "{}", 422,
       R"x({"message":"\u90ae\u7bb1\u4e0d\u80fd\u4e3a\u7a7a (and 1 more error)","errors":{"email":["\u90ae\u7bb1\u4e0d\u80fd\u4e3a\u7a7a"],"password":["\u5bc6\u7801\u4e0d\u80fd\u4e3a\u7a7a"]}})x"},
      {"not an address", "POST", "/api/v1/passport/auth/login", {},
       R"({"email":"active.omra.example","password":"active-password"})", 422,
       R"({"message":"\u90ae\u7bb1\u683c\u5f0f\u4e0d\u6b63\u786e","errors":{"email":["\u90ae\u7bb1\u683c\u5f0f\u4e0d\u6b63\u786e"]}})"},
      {"wrong password", "POST", "/api/v1/passport/auth/login", {},
       R"({"email":"active@omra.example","password":"wrong-password"})", 400,
       R"({"status":"fail","message":"\u90ae\u7bb1\u6216\u5bc6\u7801\u9519\u8bef","data":null,"error":null})"},
      {"unknown user", "POST", "/api/v1/passport/auth/login", {},
       R"({"email":"nobody@omra.example","password":"whatever-password"})", 400,
       R"({"status":"fail","message":"\u90ae\u7bb1\u6216\u5bc6\u7801\u9519\u8bef","data":null,"error":null})"},
      {"wrong password in English", "POST", "/api/v1/passport/auth/login", {{"Content-Language", "en-US"}},
       R"({"email":"active@omra.example","password":"wrong-password"})", 400,
       R"({"status":"fail","message":"Incorrect email or password","data":null,"error":null})"},
      {"banned user", "POST", "/api/v1/passport/auth/login", {},
       R"({"email":"banned@omra.example","password":"banned-password"})", 400,
       R"({"status":"fail","message":"\u8be5\u8d26\u6237\u5df2\u88ab\u505c\u6b62\u4f7f\u7528","data":null,"error":null})"},
      {"user call without sign-in", "GET", "/api/v1/user/info", {}, "", 403,
       R"({"status":"fail","message":"\u672a\u767b\u5f55\u6216\u767b\u9646\u5df2\u8fc7\u671f","data":null,"error":null})"},
      {"user call with an unknown token", "GET", "/api/v1/user/getSubscribe", {{"Authorization", "Bearer nope"}}, "",
       403,
       R"({"status":"fail","message":"\u672a\u767b\u5f55\u6216\u767b\u9646\u5df2\u8fc7\u671f","data":null,"error":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = panel.https();
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    req.headers = c.headers;
    if (std::string(c.method) == "POST") {
      req.body = c.body;
      req.headers.emplace("Content-Type", "application/json");
    }
    auto res = client->send(req);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    if (*c.bodyText) {
      EXPECT_EQ(res->body, c.bodyText);
    }
  }
}

TEST(PanelApi, WrongMethodWithoutJsonAcceptGetsAnHtmlPage) {
  PanelStandin panel;
  auto res = panel.https()->Get("/api/v1/passport/auth/login");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 405);
  EXPECT_EQ(res->get_header_value("Allow"), "POST");
  EXPECT_NE(res->get_header_value("Content-Type").find("text/html"), std::string::npos);
}

TEST(PanelApi, RepeatedWrongPasswordsAreThrottled) {
  PanelStandin panel;
  const std::string body = R"({"email":"active@omra.example","password":"wrong-password"})";
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(panel.https()->Post("/api/v1/passport/auth/login", body, "application/json")->status, 400);
  auto res = panel.https()->Post("/api/v1/passport/auth/login", body, "application/json");
  EXPECT_EQ(res->status, 429);
  EXPECT_EQ(test::jsonOf(res)["message"], "密码错误次数过多，请 60 分钟后再试");
  // Even the right password waits now.
  EXPECT_EQ(panel.signIn(), "");
}

TEST(PanelApi, SignInThenSubscriptionRecordThenDownload) {
  PanelStandin panel;
  // A form body works as well as JSON.
  auto login = panel.https()->Post("/api/v1/passport/auth/login",
                                   "email=Active%40omra.example&password=active-password",
                                   "application/x-www-form-urlencoded");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 200) << login->body;
  const Json answer = test::jsonOf(login);
  EXPECT_EQ(answer["status"], "success");
  EXPECT_EQ(answer["message"], "操作成功");
  EXPECT_TRUE(answer["error"].is_null());
  EXPECT_EQ(answer["data"]["token"], test::kActiveToken);  // the subscription token, as a real panel sends it
  EXPECT_TRUE(answer["data"]["is_admin"].is_boolean());
  const std::string auth = answer["data"]["auth_data"];
  EXPECT_TRUE(std::regex_match(auth, std::regex("Bearer [A-Za-z0-9]{40}"))) << auth;

  auto res = panel.https()->Get("/api/v1/user/getSubscribe", test::bearer(auth));
  ASSERT_EQ(res->status, 200);
  const Json data = test::jsonOf(res)["data"];
  EXPECT_EQ(data["plan_id"], 1);
  EXPECT_EQ(data["token"], test::kActiveToken);
  EXPECT_EQ(data["expired_at"], 4102444800);
  EXPECT_EQ(data["u"], 1024);
  EXPECT_EQ(data["d"], 2048);
  EXPECT_EQ(data["transfer_enable"], 107374182400);
  EXPECT_EQ(data["email"], test::kActiveEmail);
  EXPECT_EQ(data["uuid"], test::kActiveUuid);
  EXPECT_EQ(data["plan"]["name"], "Standard");
  EXPECT_TRUE(data["reset_day"].is_number_integer());
  const std::string url = data["subscribe_url"];
  EXPECT_EQ(url, panel.base() + "/s/" + test::kActiveToken);
  // The raw answer escapes slashes, as PHP's json_encode does.
  EXPECT_NE(res->body.find(R"("subscribe_url":"https:\/\/api.omra.example:)"), std::string::npos);

  // The download, as the program sends it.
  const std::string path = url.substr(panel.base().size()) + "?flag=clash.meta&_omra_refresh=1700000000";
  auto download = panel.https()->Get(path.c_str(), {{"User-Agent", "clash.meta"}, {"Cache-Control", "no-cache"}});
  ASSERT_EQ(download->status, 200);
  EXPECT_NE(download->body.find("proxies:"), std::string::npos);
  EXPECT_EQ(download->get_header_value("subscription-userinfo"),
            "upload=1024; download=2048; total=107374182400; expire=4102444800");
}

TEST(PanelApi, ResetSecurityHandsOutANewAddressAndRevokesTheOldToken) {
  PanelStandin panel;
  const std::string auth = panel.signIn();
  auto reset = panel.https()->Get("/api/v1/user/resetSecurity", test::bearer(auth));
  ASSERT_EQ(reset->status, 200);
  const std::string url = test::jsonOf(reset)["data"];
  ASSERT_EQ(url.rfind(panel.base() + "/s/", 0), 0u) << url;
  const std::string token = url.substr((panel.base() + "/s/").size());
  EXPECT_NE(token, test::kActiveToken);

  const std::string old = std::string("/s/") + test::kActiveToken;
  auto revoked = panel.https()->Get(old.c_str());
  EXPECT_EQ(revoked->status, 403);
  EXPECT_EQ(test::jsonOf(revoked)["message"], "token is error");
  EXPECT_EQ(panel.https()->Get(("/s/" + token).c_str())->status, 200);

  // The record follows: new token, new node password; the sign-in still holds.
  const Json data = test::jsonOf(panel.https()->Get("/api/v1/user/getSubscribe", test::bearer(auth)))["data"];
  EXPECT_EQ(data["token"], token);
  EXPECT_NE(data["uuid"], test::kActiveUuid);
  EXPECT_EQ(data["subscribe_url"], url);
}

TEST(PanelApi, UserInfoCarriesTheModelsFieldsAndTypes) {
  PanelStandin panel;
  const Json data = test::jsonOf(panel.https()->Get("/api/v1/user/info", test::bearer(panel.signIn())))["data"];
  EXPECT_EQ(data["email"], test::kActiveEmail);
  EXPECT_EQ(data["uuid"], test::kActiveUuid);
  EXPECT_TRUE(data["banned"].is_boolean());
  EXPECT_TRUE(data["remind_expire"].is_boolean());
  EXPECT_TRUE(data["last_login_at"].is_number_integer());  // set by the sign-in
  EXPECT_TRUE(std::regex_match(data["avatar_url"].get<std::string>(),
                               std::regex(R"(https://cdn\.v2ex\.com/gravatar/[0-9a-f]{32}\?s=64&d=identicon)")));
}

TEST(PanelApi, PlansOnSaleAndOnePlanById) {
  PanelStandin panel;
  const std::string auth = panel.signIn();
  const Json list = test::jsonOf(panel.https()->Get("/api/v1/user/plan/fetch", test::bearer(auth)))["data"];
  ASSERT_EQ(list.size(), 2u);  // the hidden plan is not offered
  EXPECT_EQ(list[0]["name"], "Trial");  // by "sort"
  EXPECT_EQ(list[1]["name"], "Standard");
  EXPECT_EQ(list[1]["month_price"], 1250.0);  // cents, under the old period names
  EXPECT_TRUE(list[1]["quarter_price"].is_null());
  EXPECT_EQ(list[1]["content"], "100 GB, 不限制 devices");

  EXPECT_EQ(test::jsonOf(panel.https()->Get("/api/v1/user/plan/fetch?id=1", test::bearer(auth)))["data"]["id"], 1);
  auto hidden = panel.https()->Get("/api/v1/user/plan/fetch?id=2", test::bearer(auth));
  EXPECT_EQ(hidden->status, 400);
  EXPECT_EQ(test::jsonOf(hidden)["message"], "订阅计划不存在");
}

TEST(PanelApi, NoticesComeBareInPagesOfFive) {
  PanelStandin panel;
  const std::string auth = panel.signIn();
  const Json first = test::jsonOf(panel.https()->Get("/api/v1/user/notice/fetch", test::bearer(auth)));
  EXPECT_FALSE(first.contains("status"));
  EXPECT_EQ(first["total"], 6);
  ASSERT_EQ(first["data"].size(), 5u);
  EXPECT_EQ(first["data"][0]["id"], 6);  // newest first
  const Json second = test::jsonOf(panel.https()->Get("/api/v1/user/notice/fetch?current=2", test::bearer(auth)));
  ASSERT_EQ(second["data"].size(), 1u);
  EXPECT_EQ(second["data"][0]["id"], 1);
}

TEST(PanelApi, OrderIsPlacedPaidAndPolled) {
  PanelStandin panel;
  const auto auth = test::bearer(panel.signIn());
  auto client = panel.https();
  const auto post = [&](const char* path, const std::string& form) {
    return client->Post(path, auth, form, "application/x-www-form-urlencoded");
  };

  struct Refusal {
    const char* form;
    int status;
    const char* message;
  };
  const std::vector<Refusal> refusals = {
      {"period=month_price", 422, "套餐 ID 不能为空"},
      {"plan_id=1&period=monthly", 422, "套餐周期参数有误"},
      {"plan_id=99&period=month_price", 422, "validation.exists"},
      {"plan_id=1&period=quarter_price", 400, "该订阅周期无法进行购买，请选择其它周期"},
      {"plan_id=2&period=month_price", 400, "该订阅已售罄，请更换其它订阅"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.form);
    auto res = post("/api/v1/user/order/save", r.form);
    EXPECT_EQ(res->status, r.status);
    EXPECT_EQ(test::jsonOf(res)["message"], r.message);
  }

  auto saved = post("/api/v1/user/order/save", "plan_id=1&period=month_price");
  ASSERT_EQ(saved->status, 200) << saved->body;
  const std::string tradeNo = test::jsonOf(saved)["data"];
  EXPECT_TRUE(std::regex_match(tradeNo, std::regex("[0-9]{25}"))) << tradeNo;
  auto second = post("/api/v1/user/order/save", "plan_id=3&period=onetime_price");
  EXPECT_EQ(second->status, 400);
  EXPECT_EQ(test::jsonOf(second)["message"], "您有未付款或开通中的订单，请稍后再试或将其取消");

  const Json methods = test::jsonOf(client->Get("/api/v1/user/order/getPaymentMethod", auth))["data"];
  ASSERT_EQ(methods.size(), 2u);  // the disabled one is not listed
  EXPECT_EQ(methods[1]["handling_fee_fixed"], 100);

  struct Checkout {
    const char* method;
    int status;
    Json type;
    std::string data;
  };
  const std::vector<Checkout> checkouts = {
      {"1", 200, 0, "qr://pay/" + tradeNo},
      {"2", 200, 1, "https://pay.omra.example/pay?no=" + tradeNo + "&amount=1350"},
      {"3", 400, nullptr, ""},
  };
  for (const auto& c : checkouts) {
    SCOPED_TRACE(c.method);
    auto res = post("/api/v1/user/order/checkout", "trade_no=" + tradeNo + "&method=" + c.method);
    EXPECT_EQ(res->status, c.status);
    const Json body = test::jsonOf(res);
    if (c.status == 200) {
      EXPECT_EQ(body, (Json{{"type", c.type}, {"data", c.data}}));  // bare, no envelope
    } else {
      EXPECT_EQ(body["message"], "支付方式不可用");
    }
  }
  const std::string check = "/api/v1/user/order/check?trade_no=" + tradeNo;
  EXPECT_EQ(test::jsonOf(client->Get(check.c_str(), auth))["data"], 0);

  // The payment provider's notice arrives (the control port plays it).
  auto paid = panel.control()->Post("/orders/paid", Json{{"trade_no", tradeNo}}.dump(), "application/json");
  ASSERT_EQ(paid->status, 200);
  EXPECT_EQ(test::jsonOf(client->Get(check.c_str(), auth))["data"], 3);
  auto cancel = post("/api/v1/user/order/cancel", "trade_no=" + tradeNo);
  EXPECT_EQ(cancel->status, 400);
  EXPECT_EQ(test::jsonOf(cancel)["message"], "只可以取消待支付订单");
  auto late = post("/api/v1/user/order/checkout", "trade_no=" + tradeNo + "&method=1");
  EXPECT_EQ(test::jsonOf(late)["message"], "订单不存在或已支付");
}

TEST(PanelApi, FreeOrderIsPaidAtCheckoutAndPendingOrderCanBeCancelled) {
  PanelStandin panel;
  const auto auth = test::bearer(panel.signIn());
  auto client = panel.https();
  const auto post = [&](const char* path, const std::string& form) {
    return client->Post(path, auth, form, "application/x-www-form-urlencoded");
  };
  const std::string pending = test::jsonOf(post("/api/v1/user/order/save", "plan_id=1&period=month_price"))["data"];
  auto empty = post("/api/v1/user/order/cancel", "");
  EXPECT_EQ(empty->status, 422);
  EXPECT_EQ(test::jsonOf(empty)["status"], "fail");
  EXPECT_EQ(test::jsonOf(post("/api/v1/user/order/cancel", "trade_no=" + pending))["data"], true);
  EXPECT_EQ(test::jsonOf(client->Get(("/api/v1/user/order/check?trade_no=" + pending).c_str(), auth))["data"], 2);
  EXPECT_EQ(test::jsonOf(post("/api/v1/user/order/cancel", "trade_no=unknown"))["message"], "订单不存在");

  const std::string free = test::jsonOf(post("/api/v1/user/order/save", "plan_id=3&period=onetime_price"))["data"];
  auto checkout = post("/api/v1/user/order/checkout", "trade_no=" + free + "&method=1");
  EXPECT_EQ(test::jsonOf(checkout), (Json{{"type", -1}, {"data", true}}));
  EXPECT_EQ(test::jsonOf(client->Get(("/api/v1/user/order/check?trade_no=" + free).c_str(), auth))["data"], 3);
  // The plan went to the user.
  EXPECT_EQ(test::jsonOf(client->Get("/api/v1/user/getSubscribe", auth))["data"]["plan_id"], 3);
}

TEST(PanelApi, TheDemoDataFileLoads) {
  const Json sample = Json::parse(test::readText(std::filesystem::path(OMRA_SOURCE_DIR) / "standins/panel/sample-data.json"));
  PanelStandin panel(sample);
  ASSERT_GT(panel.port(), 0);
  EXPECT_EQ(panel.nodePorts().size(), 2u);
  EXPECT_FALSE(panel.signIn("demo@omra.example", "demo-password").empty());
}

TEST(PanelApi, ABadDataFileStopsTheStartWithTheReason) {
  test::TempDir home;
  test::writeText(home / "data.json", R"({"users": [{"email": "x@omra.example"}]})");
  ProcessOptions options;
  options.executable = test::standinExecutable();
  options.arguments = {"--data", (home / "data.json").string()};
  const auto result = runProcessToCompletion(options, std::chrono::seconds(10));
  EXPECT_EQ(result.exit.status, 2);
  EXPECT_NE(result.standardError.find("users[0].password"), std::string::npos) << result.standardError;
}

}  // namespace
}  // namespace omra
