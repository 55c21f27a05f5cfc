// Sign-in and the user's own routes: login, user info, the subscription
// record, resetting the subscription address, changing the password, plans
// and notices.
#include <openssl/evp.h>

#include <algorithm>

#include "calendar.h"
#include "laravel_answers.h"
#include "panel_server.h"

namespace panel {

namespace {

// Characters, as the framework's min rule counts them.
size_t characterCount(const std::string& text) {
  // Only UTF-8 continuation bytes are left out, so "é" (two bytes) counts as one character.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// A strict reading of an e-mail address: one "@", a local part, a dotted
// domain, no white space.
bool plausibleEmail(const std::string& text) {
  // There must be exactly one '@' and it cannot come first; the domain after it must contain a dot
  // that is neither first nor last.
  const size_t at = text.find('@');
  if (at == std::string::npos || at == 0 || text.find('@', at + 1) != std::string::npos) return false;
  const std::string domain = text.substr(at + 1);
  if (domain.empty() || domain.find('.') == std::string::npos || domain.front() == '.' || domain.back() == '.')
    return false;
  return text.find_first_of(" \t\r\n,;<>()[]\\\"") == std::string::npos;
}

// Returns the MD5 digest as lower-case hex, two characters per byte, which makes 32 characters.
std::string md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// A new Sanctum token as the login hands it out (without its id prefix).
std::string newAuthToken() {
  // Reads 40 two-digit hex pairs from randomHex(80) and maps each byte, modulo 62, onto letters
  // and digits, giving a 40-character token.
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string hex = randomHex(80);
  std::string out;
  for (size_t i = 0; i < 40; ++i) out += alphabet[std::stoi(hex.substr(i * 2, 2), nullptr, 16) % 62];
  return out;
}

// The plan as the model serializes it (getSubscribe's "plan").
Json planRecord(const Plan& p) {
  // Optional fields become JSON null, and sell is sent as 1 or 0 rather than as a boolean.
  return Json{{"id", p.id},
              {"group_id", optionalJson(p.groupId)},
              {"transfer_enable", p.transferEnable},
              {"name", p.name},
              {"speed_limit", optionalJson(p.speedLimit)},
              {"show", p.show},
              {"sort", p.sort},
              {"renew", p.renew},
              {"content", p.content},
              {"created_at", p.createdAt},
              {"updated_at", p.updatedAt},
              {"reset_traffic_method", p.resetTrafficMethod ? Json(*p.resetTrafficMethod) : Json()},
              {"capacity_limit", optionalJson(p.capacityLimit)},
              {"prices", p.prices},
              {"sell", p.sell ? 1 : 0},
              {"device_limit", optionalJson(p.deviceLimit)},
              {"tags", p.tags}};
}

// A plan without its own method falls back to the site setting. Codes 0, 2, 3 and 4 have their own
// texts; any other value, 1 included, reads as "Monthly".
std::string resetMethodText(const ApiCall& call, std::optional<int> method) {
  switch (method.value_or(call.ctx.state.data.settings.resetTrafficMethod)) {
    case 0: return translate(call.req, "First Day of Month");
    case 2: return translate(call.req, "Never");
    case 3: return translate(call.req, "First Day of Year");
    case 4: return translate(call.req, "Yearly");
    default: return translate(call.req, "Monthly");
  }
}

// The plan as the plan list shows it (prices in cents under the old period names).
Json planResource(const ApiCall& call, const Plan& p) {
  // The content's placeholders are filled in, with a translated "No Limit" when speed or device
  // limit is unset. Prices are moved to the old field names and multiplied by 100, so 9.5 becomes
  // 950, and a missing or non-numeric price becomes null.
  Json out{{"id", p.id}, {"group_id", optionalJson(p.groupId)}, {"name", p.name}, {"tags", p.tags}};
  std::string content = p.content;
  const std::string noLimit = translate(call.req, "No Limit");
  content = replaceAll(content, "{{transfer}}", std::to_string(p.transferEnable));
  content = replaceAll(content, "{{speed}}", p.speedLimit ? std::to_string(*p.speedLimit) : noLimit);
  content = replaceAll(content, "{{devices}}", p.deviceLimit ? std::to_string(*p.deviceLimit) : noLimit);
  content = replaceAll(content, "{{reset_method}}", resetMethodText(call, p.resetTrafficMethod));
  out["content"] = content;
  static const std::pair<const char*, const char*> periods[] = {
      {"month_price", "monthly"},         {"quarter_price", "quarterly"},      {"half_year_price", "half_yearly"},
      {"year_price", "yearly"},           {"two_year_price", "two_yearly"},    {"three_year_price", "three_yearly"},
      {"onetime_price", "onetime"},       {"reset_price", "reset_traffic"}};
  for (const auto& [legacy, key] : periods) {
    const bool priced = p.prices.contains(key) && p.prices.at(key).is_number();
    out[legacy] = priced ? Json(p.prices.at(key).get<double>() * 100) : Json();
  }
  // A configured limit of zero or less is shown as the text "Sold out" in place of a number.
  if (!p.capacityLimit) out["capacity_limit"] = nullptr;
  else if (*p.capacityLimit <= 0) out["capacity_limit"] = "Sold out";
  else out["capacity_limit"] = *p.capacityLimit;
  out["transfer_enable"] = p.transferEnable;
  out["speed_limit"] = optionalJson(p.speedLimit);
  out["device_limit"] = optionalJson(p.deviceLimit);
  out["show"] = p.show;
  out["sell"] = p.sell;
  out["renew"] = p.renew;
  out["reset_traffic_method"] = p.resetTrafficMethod ? Json(*p.resetTrafficMethod) : Json();
  out["sort"] = p.sort;
  out["created_at"] = p.createdAt;
  out["updated_at"] = p.updatedAt;
  return out;
}

// Where the subscription is handed out: the configured base, else this host,
// then the subscription path setting and the token.
std::string subscribeUrl(const ApiCall& call, const std::string& token) {
  const auto& bases = call.ctx.state.data.settings.subscribeUrls;
  std::string base;
  if (!bases.empty()) {
    base = bases.front();
    while (!base.empty() && base.back() == '/') base.pop_back();
  } else {
    std::string host = call.req.get_header_value("Host");
    // Without a configured base, the request's Host header is used with https, or localhost when
    // the header is empty.
    base = "https://" + (host.empty() ? std::string("localhost") : host);
  }
  return base + "/" + call.ctx.state.data.settings.subscribePath + "/" + token;
}

// Gives null for a user without a plan or whose plan no longer exists; otherwise uses the plan's
// reset method, or the site default, to count the days from now.
std::optional<int64_t> resetDay(const PanelState& state, const User& user, int64_t now) {
  if (!user.planId) return std::nullopt;
  const Plan* plan = state.planById(*user.planId);
  if (!plan) return std::nullopt;
  return daysToNextReset(plan->resetTrafficMethod.value_or(state.data.settings.resetTrafficMethod), user.expiredAt,
                         now);
}

// Both fields are validated before the state lock is taken, and every field error is returned at
// once.
void login(ApiCall& call) {
  const auto email = call.input("email");
  const auto password = call.input("password");
  std::vector<std::pair<std::string, std::string>> errors;
  if (!email) errors.emplace_back("email", translate(call.req, "Email can not be empty"));
  else if (!plausibleEmail(*email)) errors.emplace_back("email", translate(call.req, "Email format is incorrect"));
  if (!password) errors.emplace_back("password", translate(call.req, "Password can not be empty"));
  else if (characterCount(*password) < 8)
    errors.emplace_back("password", translate(call.req, "Password must be greater than 8 digits"));
  if (!errors.empty()) {
    answerValidation(call.res, errors);
    return;
  }
  auto& state = call.ctx.state;
  std::lock_guard lock(state.mutex);
  const auto& settings = state.data.settings;
  std::string key = *email;
  // Failures are counted under the lower-cased email, so different spellings of one address share
  // a counter.
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The limit is checked before the user is looked up, so an address over the limit is refused
  // even when the password is now right.
  if (settings.passwordLimitEnable && state.passwordErrors[key] >= settings.passwordLimitCount) {
    answerFail(call.res, 429,
               replaceAll(translate(call.req, "There are too many password errors, please try again after :minute minutes."),
                          ":minute", std::to_string(settings.passwordLimitExpireMinutes)));
    return;
  }
  User* user = state.userByEmail(*email);
  if (!user) {
    answerFail(call.res, 400, translate(call.req, "Incorrect email or password"));
    return;
  }
  // Only a wrong password for an existing user adds to the counter; unknown emails get the same
  // answer but are not counted.
  if (user->password != *password) {
    if (settings.passwordLimitEnable) ++state.passwordErrors[key];
    answerFail(call.res, 400, translate(call.req, "Incorrect email or password"));
    return;
  }
  // The ban is checked after the password, so a banned user with a wrong password still sees
  // "Incorrect email or password".
  if (user->banned) {
    answerFail(call.res, 400, translate(call.req, "Your account has been suspended"));
    return;
  }
  user->lastLoginAt = call.now;
  const std::string authToken = newAuthToken();
  // A sign-in lasts a year.
  state.sessions[authToken] = Session{user->id, oneYearLater(call.now)};
  // "token" is the subscription token; the new sign-in token is returned only as the Bearer value.
  answerSuccess(call.res, Json{{"token", user->token}, {"auth_data", "Bearer " + authToken}, {"is_admin", user->isAdmin}});
}

void info(ApiCall& call) {
  std::lock_guard lock(call.ctx.state.mutex);
  const User* u = call.ctx.state.userById(call.userId);
  if (!u) {
    answerFail(call.res, 400, translate(call.req, "The user does not exist"));
    return;
  }
  // The avatar address hashes the email as stored, without changing its case.
  answerSuccess(call.res,
                Json{{"email", u->email},
                     {"transfer_enable", u->transferEnable},
                     {"last_login_at", optionalJson(u->lastLoginAt)},
                     {"created_at", u->createdAt},
                     {"banned", u->banned},
                     {"remind_expire", u->remindExpire},
                     {"remind_traffic", u->remindTraffic},
                     {"expired_at", optionalJson(u->expiredAt)},
                     {"balance", u->balance},
                     {"commission_balance", u->commissionBalance},
                     {"plan_id", optionalJson(u->planId)},
                     {"discount", optionalJson(u->discount)},
                     {"commission_rate", u->commissionRate ? Json(*u->commissionRate) : Json()},
                     {"telegram_id", optionalJson(u->telegramId)},
                     {"uuid", u->uuid},
                     {"avatar_url", "https://cdn.v2ex.com/gravatar/" + md5Hex(u->email) + "?s=64&d=identicon"}});
}

void getSubscribe(ApiCall& call) {
  auto& state = call.ctx.state;
  std::lock_guard lock(state.mutex);
  const User* u = state.userById(call.userId);
  if (!u) {
    answerFail(call.res, 400, translate(call.req, "The user does not exist"));
    return;
  }
  Json data{{"plan_id", optionalJson(u->planId)},
            {"token", u->token},
            {"expired_at", optionalJson(u->expiredAt)},
            {"u", u->u},
            {"d", u->d},
            {"transfer_enable", u->transferEnable},
            {"email", u->email},
            {"uuid", u->uuid},
            {"device_limit", optionalJson(u->deviceLimit)},
            {"speed_limit", optionalJson(u->speedLimit)},
            {"next_reset_at", optionalJson(u->nextResetAt)}};
  // A plan id that points to a deleted plan fails the whole request, even though the user exists.
  if (u->planId) {
    const Plan* plan = state.planById(*u->planId);
    if (!plan) {
      answerFail(call.res, 400, translate(call.req, "Subscription plan does not exist"));
      return;
    }
    data["plan"] = planRecord(*plan);
  }
  data["subscribe_url"] = subscribeUrl(call, u->token);
  data["reset_day"] = optionalJson(resetDay(state, *u, call.now));
  answerSuccess(call.res, data);
}

// Replaces both the uuid and the subscription token, then answers with the address built from the
// new token.
void resetSecurity(ApiCall& call) {
  auto& state = call.ctx.state;
  std::lock_guard lock(state.mutex);
  User* u = state.userById(call.userId);
  if (!u) {
    answerFail(call.res, 400, translate(call.req, "Reset failed"));
    return;
  }
  u->uuid = randomUuid();
  u->token = randomHex(32);
  answerSuccess(call.res, subscribeUrl(call, u->token));
}

// A new password ends every other sign-in of the user; the one that changed
// it stays.
void changePassword(ApiCall& call) {
  const auto oldPassword = call.input("old_password");
  const auto newPassword = call.input("new_password");
  std::vector<std::pair<std::string, std::string>> errors;
  // The old password is only required here; whether it is correct is checked under the lock, and a
  // missing user gets the same "wrong" answer.
  if (!oldPassword) errors.emplace_back("old_password", translate(call.req, "Old password cannot be empty"));
  if (!newPassword) errors.emplace_back("new_password", translate(call.req, "New password cannot be empty"));
  else if (characterCount(*newPassword) < 8)
    errors.emplace_back("new_password", translate(call.req, "Password must be greater than 8 digits"));
  if (!errors.empty()) {
    answerValidation(call.res, errors);
    return;
  }
  auto& state = call.ctx.state;
  std::lock_guard lock(state.mutex);
  User* u = state.userById(call.userId);
  if (!u || u->password != *oldPassword) {
    answerFail(call.res, 400, translate(call.req, "The old password is wrong"));
    return;
  }
  u->password = *newPassword;
  // The session that made the change is kept by comparing keys with call.session.
  std::erase_if(state.sessions,
                [&](const auto& entry) { return entry.second.userId == u->id && entry.first != call.session; });
  answerSuccess(call.res, true);
}

void checkLogin(ApiCall& call) {
  std::lock_guard lock(call.ctx.state.mutex);
  const User* u = call.ctx.state.userById(call.userId);
  Json data{{"is_login", u != nullptr}};
  // is_admin is present only when true; for other users the key is left out.
  if (u && u->isAdmin) data["is_admin"] = true;
  answerSuccess(call.res, data);
}

void getStat(ApiCall& call) {
  std::lock_guard lock(call.ctx.state.mutex);
  const int64_t pending = std::count_if(call.ctx.state.orders.begin(), call.ctx.state.orders.end(),
                                        [&](const Order& o) { return o.userId == call.userId && o.status == 0; });
  // The first slot counts this user's orders with status 0; the other two are always 0.
  answerSuccess(call.res, Json{pending, 0, 0});
}

void fetchPlans(ApiCall& call) {
  auto& state = call.ctx.state;
  std::lock_guard lock(state.mutex);
  // The id is compared as decimal text, so "01" does not match plan 1; if two plans share an id,
  // the last one wins.
  if (const auto id = call.input("id")) {
    const Plan* plan = nullptr;
    for (const auto& p : state.data.plans)
      if (std::to_string(p.id) == *id) plan = &p;
    const User* user = state.userById(call.userId);
    // A subscriber's own plan while it can be renewed; any other plan on sale.
    const bool own = plan && user && user->planId == plan->id;
    // A user's own plan needs only renew, while any other plan must be shown, on sale and have
    // room: a limit of 3 with 3 active users has none.
    const bool offered =
        plan && (own ? plan->renew
                     : plan->show && plan->sell &&
                           (!plan->capacityLimit || *plan->capacityLimit - state.activeUsersOnPlan(plan->id, call.now) > 0));
    if (!offered) {
      answerFail(call.res, 400, translate(call.req, "Subscription plan does not exist"));
      return;
    }
    answerSuccess(call.res, planResource(call, *plan));
    return;
  }
  std::vector<const Plan*> plans;
  for (const auto& p : state.data.plans) {
    const bool capacity = !p.capacityLimit || *p.capacityLimit - state.activeUsersOnPlan(p.id, call.now) > 0;
    if (p.show && p.sell && capacity) plans.push_back(&p);
  }
  // A stable sort keeps the configured order among plans with equal sort values.
  std::stable_sort(plans.begin(), plans.end(), [](const Plan* a, const Plan* b) { return a->sort < b->sort; });
  Json list = Json::array();
  for (const Plan* p : plans) list.push_back(planResource(call, *p));
  answerSuccess(call.res, list);
}

void fetchNotices(ApiCall& call) {
  auto& state = call.ctx.state;
  std::lock_guard lock(state.mutex);
  int64_t page = 1;
  // Text that is not a number falls back to page 1, and values below 1 are raised to 1; stoll
  // reads a leading number, so "3x" means page 3.
  if (const auto current = call.input("current")) {
    try {
      page = std::max<int64_t>(1, std::stoll(*current));
    } catch (const std::exception&) {
      page = 1;
    }
  }
  std::vector<const Notice*> shown;
  for (const auto& n : state.data.notices)
    if (n.show) shown.push_back(&n);
  std::stable_sort(shown.begin(), shown.end(), [](const Notice* a, const Notice* b) {
    // Ascending sort value; on ties the higher id comes first.
    return a->sort != b->sort ? a->sort < b->sort : a->id > b->id;
  });
  constexpr int64_t kPageSize = 5;
  Json data = Json::array();
  // Five notices per page: page 2 takes indices 5 to 9, and a page past the end is empty.
  for (int64_t i = (page - 1) * kPageSize; i < static_cast<int64_t>(shown.size()) && i < page * kPageSize; ++i)
    data.push_back(shown[static_cast<size_t>(i)]->record);
  // The answer is written as a top-level object with data and total; total counts every shown
  // notice, not just this page.
  answerJson(call.res, 200, Json{{"data", data}, {"total", shown.size()}});
}

}  // namespace

// The third field is false only for the login route; every other route has it set to true.
std::vector<ApiRoute> accountRoutes() {
  return {
      {"POST", "/api/v1/passport/auth/login", false, login},
      {"GET", "/api/v1/user/resetSecurity", true, resetSecurity},
      {"GET", "/api/v1/user/info", true, info},
      {"GET", "/api/v1/user/getSubscribe", true, getSubscribe},
      {"GET", "/api/v1/user/getStat", true, getStat},
      {"GET", "/api/v1/user/checkLogin", true, checkLogin},
      {"POST", "/api/v1/user/changePassword", true, changePassword},
      {"GET", "/api/v1/user/plan/fetch", true, fetchPlans},
      {"GET", "/api/v1/user/notice/fetch", true, fetchNotices},
  };
}

}  // namespace panel
