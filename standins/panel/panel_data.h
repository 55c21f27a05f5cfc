#pragma once
// What the panel stand-in knows: settings, plans, users, payment methods,
// notices and nodes, read from the data file, plus what changes while it
// runs (sessions, orders, password-error counters). The records follow the
// columns of the panel's models; field names in the data file are the
// column names.
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace panel {

using Json = nlohmann::ordered_json;

struct Settings {
  std::string appName = "XBoard";
  std::vector<std::string> subscribeUrls;  // bases of the handed-out subscription address; empty: the request's host
  std::string subscribePath = "s";         // the download route is "/" + this + "/{token}"
  bool showInfoToServer = false;           // the "剩余流量" / "套餐到期" pseudo-nodes (off on a new panel)
  bool showProtocolToServer = false;       // names behind a protocol tag ("[vless]HK 01")
  bool passwordLimitEnable = true;
  int passwordLimitCount = 5;
  int passwordLimitExpireMinutes = 60;
  int resetTrafficMethod = 1;  // what a plan with reset_traffic_method null follows
  bool nodeAuth = true;        // node upstreams demand the user's uuid as credentials
  std::string appUrl;          // the "profile-web-page-url" of the plain Clash format
};

struct Plan {
  int64_t id = 0;
  std::optional<int64_t> groupId;
  std::string name;
  int64_t transferEnable = 0;  // GB
  std::optional<int64_t> speedLimit;
  std::optional<int64_t> deviceLimit;
  std::optional<int64_t> capacityLimit;
  bool show = true;
  bool sell = true;
  bool renew = true;
  Json prices = Json::object();  // period key ("monthly", ...) -> price in yuan
  Json tags;                     // array or null
  int64_t sort = 0;
  std::string content;
  std::optional<int> resetTrafficMethod;
  int64_t createdAt = 0;
  int64_t updatedAt = 0;
};

struct User {
  int64_t id = 0;
  std::string email;
  std::string password;
  std::string token;  // the subscription token
  std::string uuid;   // the node password
  std::optional<int64_t> planId;
  std::optional<int64_t> groupId;
  int64_t u = 0;
  int64_t d = 0;
  int64_t transferEnable = 0;  // bytes
  std::optional<int64_t> expiredAt;
  bool banned = false;
  bool isAdmin = false;
  bool remindExpire = true;
  bool remindTraffic = true;
  int64_t balance = 0;
  int64_t commissionBalance = 0;
  std::optional<double> commissionRate;
  std::optional<int64_t> discount;
  std::optional<int64_t> telegramId;
  std::optional<int64_t> deviceLimit;
  std::optional<int64_t> speedLimit;
  std::optional<int64_t> nextResetAt;
  std::optional<int64_t> lastLoginAt;
  int64_t createdAt = 0;
};

struct PaymentMethod {
  int64_t id = 0;
  std::string name;
  std::string payment;  // the payment plugin, e.g. "AlipayF2F", "EPay"
  Json icon;            // string or null
  Json handlingFeeFixed;
  Json handlingFeePercent;
  bool enable = true;
  int64_t sort = 0;
  // What checkout answers: type 0 = QR content, 1 = an address to open.
  // "{trade_no}" and "{total_amount}" in `checkoutData` are filled in.
  int checkoutType = 1;
  std::string checkoutData;
};

struct Notice {
  int64_t id = 0;
  bool show = true;
  int64_t sort = 0;
  Json record;  // every column as given, with the defaults filled in
};

struct Node {
  std::string name;
  std::string type;  // the panel's type names ("socks5", "v2ray", "hysteria2" read as "socks", "vmess",
                     // "hysteria"); "http" and "socks" are served here, others are dead
  std::string host;  // dead nodes: where the subscription says they are
  int port = 0;      // served nodes: 0 = any free port
  std::string ports;  // a port range "A-B" given as the port (the subscription names its first port)
  Json protocolSettings = Json::object();
  Json tags;
  bool show = true;
  bool served() const { return type == "http" || type == "socks"; }
};

struct Order {
  int64_t id = 0;
  int64_t userId = 0;
  int64_t planId = 0;
  std::string period;  // new-style key ("monthly", ...)
  std::string tradeNo;
  int type = 1;  // 1 new purchase, 2 renewal, 3 upgrade
  int64_t totalAmount = 0;  // cents
  std::optional<int64_t> handlingAmount;
  std::optional<int64_t> discountAmount;
  std::optional<int64_t> balanceAmount;  // paid from the user's balance
  std::optional<int64_t> paymentId;
  int status = 0;  // 0 pending, 1 processing, 2 cancelled, 3 completed
  std::optional<int64_t> paidAt;
  int64_t createdAt = 0;
  int64_t updatedAt = 0;
};

// A sign-in (a personal access token of the panel's framework).
struct Session {
  int64_t userId = 0;
  int64_t expiresAt = 0;  // refused once this second has passed
};

struct PanelData {
  Settings settings;
  std::vector<Plan> plans;
  std::vector<User> users;
  std::vector<PaymentMethod> paymentMethods;
  std::vector<Notice> notices;
  std::vector<Node> nodes;
};

// Parses the data file's text. Throws std::runtime_error naming the faulty
// member.
PanelData parsePanelData(const std::string& text);

// Everything that changes while the stand-in runs, behind one lock. Every
// member is touched only with `mutex` held (handlers run on server threads).
struct PanelState {
  std::mutex mutex;
  PanelData data;
  std::map<std::string, Session> sessions;  // auth token (without "Bearer ") -> its sign-in
  std::vector<Order> orders;
  std::map<std::string, int> passwordErrors;  // email -> wrong passwords in a row
  int64_t nextOrderId = 1;

  User* userById(int64_t id);
  User* userByEmail(const std::string& email);  // case-insensitive
  User* userByToken(const std::string& token);
  User* userByUuid(const std::string& uuid);
  const Plan* planById(int64_t id) const;
  Order* orderByTradeNo(int64_t userId, const std::string& tradeNo);
  // Users on the plan whose subscription has not ended (its capacity use).
  int64_t activeUsersOnPlan(int64_t planId, int64_t now) const;
};

// JSON null for none.
inline Json optionalJson(const std::optional<int64_t>& value) { return value ? Json(*value) : Json(); }

// `text` with every `from` replaced by `to`.
std::string replaceAll(std::string text, const std::string& from, const std::string& to);

// A new random token of `length` lower-case hex digits.
std::string randomHex(size_t length);
// A random version-4 UUID in its usual text form.
std::string randomUuid();

}  // namespace panel
