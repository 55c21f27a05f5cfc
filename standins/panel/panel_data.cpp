/*
 * Turns the panel's JSON data file into PanelData and answers lookups over it. parsePanelData
 * reads settings, plans, users, payment methods, notices and nodes, each record through a Reader
 * that applies defaults for absent or null members and throws std::runtime_error naming the path,
 * such as "users[2].email", when a member has the wrong type. Once every record has parsed, it
 * checks the rules across records: unique ids, emails, tokens, uuids and node names, and a listed
 * plan for each user's plan_id. PanelState's lookups scan the lists linearly, and the random
 * helpers draw from OpenSSL's RAND_bytes.
 */
#include "panel_data.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <stdexcept>

namespace panel {

namespace {

// Builds the error rather than throwing it, so callers write "throw bad(...)"; the message is the
// path, a colon, then the rule.
std::runtime_error bad(const std::string& where, const std::string& what) {
  return std::runtime_error(where + ": " + what);
}

// Readers for one member of a record; absent and null give the fallback.
struct Reader {
  // Held by reference; a Reader must not outlive the record it reads.
  const Json& record;
  // Path prefix for error messages, extended with "." and the member name.
  std::string where;

  // A member set to null counts as absent, so each reader below gives its fallback for null too.
  bool has(const char* key) const { return record.contains(key) && !record.at(key).is_null(); }

  std::string text(const char* key, const std::string& fallback = {}) const {
    if (!has(key)) return fallback;
    if (!record.at(key).is_string()) throw bad(where + "." + key, "must be a string");
    return record.at(key).get<std::string>();
  }
  // Empty text is refused here, unlike text(), which returns it as it is.
  std::string requiredText(const char* key) const {
    if (!has(key) || !record.at(key).is_string() || record.at(key).get<std::string>().empty())
      throw bad(where + "." + key, "must be a non-empty string");
    return record.at(key).get<std::string>();
  }
  std::optional<int64_t> optionalInt(const char* key) const {
    if (!has(key)) return std::nullopt;
    // Integral JSON only: 3.0 written as a float, or "3" as text, is refused.
    if (!record.at(key).is_number_integer()) throw bad(where + "." + key, "must be an integer or null");
    return record.at(key).get<int64_t>();
  }
  int64_t integer(const char* key, int64_t fallback) const { return optionalInt(key).value_or(fallback); }
  std::optional<double> optionalNumber(const char* key) const {
    if (!has(key)) return std::nullopt;
    if (!record.at(key).is_number()) throw bad(where + "." + key, "must be a number or null");
    return record.at(key).get<double>();
  }
  bool flag(const char* key, bool fallback) const {
    if (!has(key)) return fallback;
    if (!record.at(key).is_boolean()) throw bad(where + "." + key, "must be true or false");
    return record.at(key).get<bool>();
  }
  // Passes the raw member through without a type check, for values the answers copy as stored.
  Json any(const char* key, Json fallback = nullptr) const { return has(key) ? record.at(key) : fallback; }
};

// A missing or null list reads as empty, so a data file may leave out any section; the
// function-static empty array lets the returned reference outlive the call.
const Json& arrayMember(const Json& root, const char* key) {
  static const Json empty = Json::array();
  if (!root.contains(key) || root.at(key).is_null()) return empty;
  if (!root.at(key).is_array()) throw bad(key, "must be an array");
  return root.at(key);
}

void requireObject(const Json& item, const std::string& where) {
  if (!item.is_object()) throw bad(where, "must be an object");
}

// Absent or null settings keep every Settings default; present ones must form an object.
Settings parseSettings(const Json& root) {
  Settings s;
  if (!root.contains("settings") || root.at("settings").is_null()) return s;
  requireObject(root.at("settings"), "settings");
  Reader r{root.at("settings"), "settings"};
  s.appName = r.text("app_name", s.appName);
  // subscribe_url is a comma-separated list with empty pieces dropped, so "a,,b," gives ["a",
  // "b"].
  const std::string urls = r.text("subscribe_url");
  for (size_t start = 0; start < urls.size();) {
    // find gives npos past the last comma, which min clamps to the end of the text.
    const size_t comma = std::min(urls.find(',', start), urls.size());
    if (comma > start) s.subscribeUrls.push_back(urls.substr(start, comma - start));
    start = comma + 1;
  }
  s.showInfoToServer = r.flag("show_info_to_server_enable", s.showInfoToServer);
  s.showProtocolToServer = r.flag("show_protocol_to_server_enable", s.showProtocolToServer);
  s.passwordLimitEnable = r.flag("password_limit_enable", s.passwordLimitEnable);
  s.passwordLimitCount = static_cast<int>(r.integer("password_limit_count", s.passwordLimitCount));
  s.passwordLimitExpireMinutes = static_cast<int>(r.integer("password_limit_expire", s.passwordLimitExpireMinutes));
  s.resetTrafficMethod = static_cast<int>(r.integer("reset_traffic_method", s.resetTrafficMethod));
  s.nodeAuth = r.flag("node_auth", s.nodeAuth);
  s.appUrl = r.text("app_url");
  // The framework trims a route's outer slashes; the stand-in keeps to plain
  // path characters so that the route stays one literal prefix.
  std::string path = r.text("subscribe_path", s.subscribePath);
  // Outer slashes are trimmed, "/s/x/" becoming "s/x"; a path of only slashes ends up empty and is
  // refused below.
  path.erase(0, path.find_first_not_of('/'));
  path.erase(path.find_last_not_of('/') + 1);
  if (path.empty() || path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~/") !=
                          std::string::npos) {
    throw bad("settings.subscribe_path", "must be a path of letters, digits, '-', '.', '_', '~' and '/'");
  }
  s.subscribePath = path;
  return s;
}

// A plan's id has no index fallback, unlike users and payment methods; sort defaults to the id and
// updated_at to created_at.
Plan parsePlan(const Json& item, const std::string& where) {
  requireObject(item, where);
  Reader r{item, where};
  Plan p;
  if (!r.optionalInt("id")) throw bad(where + ".id", "must be an integer");
  p.id = *r.optionalInt("id");
  p.groupId = r.optionalInt("group_id");
  p.name = r.requiredText("name");
  p.transferEnable = r.integer("transfer_enable", 0);
  p.speedLimit = r.optionalInt("speed_limit");
  p.deviceLimit = r.optionalInt("device_limit");
  p.capacityLimit = r.optionalInt("capacity_limit");
  p.show = r.flag("show", true);
  p.sell = r.flag("sell", true);
  p.renew = r.flag("renew", true);
  // prices must be an object whose values are numbers or null; saveOrder treats null as not for
  // sale.
  p.prices = r.any("prices", Json::object());
  if (!p.prices.is_object()) throw bad(where + ".prices", "must be an object of period -> price");
  for (const auto& [period, price] : p.prices.items())
    if (!price.is_number() && !price.is_null()) throw bad(where + ".prices." + period, "must be a number or null");
  p.tags = r.any("tags");
  p.sort = r.integer("sort", p.id);
  p.content = r.text("content");
  if (auto m = r.optionalInt("reset_traffic_method")) p.resetTrafficMethod = static_cast<int>(*m);
  p.createdAt = r.integer("created_at", 1700000000);
  p.updatedAt = r.integer("updated_at", p.createdAt);
  return p;
}

// The default id is index + 1, so the third user without an id gets 3; a clash with an explicit id
// is caught by the duplicate check in parsePanelData.
User parseUser(const Json& item, const std::string& where, int64_t index) {
  requireObject(item, where);
  Reader r{item, where};
  User u;
  u.id = r.integer("id", index + 1);
  // Email is stored lowercased, matching userByEmail, which lowercases its argument.
  u.email = r.requiredText("email");
  std::transform(u.email.begin(), u.email.end(), u.email.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  u.password = r.requiredText("password");
  u.token = r.text("token");
  // A missing token or uuid is generated, 32 hex digits or a random version-4 UUID, so each user
  // ends up with both.
  if (u.token.empty()) u.token = randomHex(32);
  u.uuid = r.text("uuid");
  if (u.uuid.empty()) u.uuid = randomUuid();
  u.planId = r.optionalInt("plan_id");
  u.groupId = r.optionalInt("group_id");
  u.u = r.integer("u", 0);
  u.d = r.integer("d", 0);
  u.transferEnable = r.integer("transfer_enable", 0);
  u.expiredAt = r.optionalInt("expired_at");
  u.banned = r.flag("banned", false);
  u.isAdmin = r.flag("is_admin", false);
  u.remindExpire = r.flag("remind_expire", true);
  u.remindTraffic = r.flag("remind_traffic", true);
  u.balance = r.integer("balance", 0);
  u.commissionBalance = r.integer("commission_balance", 0);
  u.commissionRate = r.optionalNumber("commission_rate");
  u.discount = r.optionalInt("discount");
  u.telegramId = r.optionalInt("telegram_id");
  u.deviceLimit = r.optionalInt("device_limit");
  u.speedLimit = r.optionalInt("speed_limit");
  u.nextResetAt = r.optionalInt("next_reset_at");
  u.lastLoginAt = r.optionalInt("last_login_at");
  u.createdAt = r.integer("created_at", 1700000000);
  return u;
}

PaymentMethod parsePayment(const Json& item, const std::string& where, int64_t index) {
  requireObject(item, where);
  Reader r{item, where};
  PaymentMethod m;
  m.id = r.integer("id", index + 1);
  m.name = r.requiredText("name");
  m.payment = r.text("payment", "EPay");
  m.icon = r.any("icon");
  m.handlingFeeFixed = r.any("handling_fee_fixed");
  m.handlingFeePercent = r.any("handling_fee_percent");
  m.enable = r.flag("enable", true);
  m.sort = r.integer("sort", m.id);
  // checkout_type is answered as checkout's "type" and may only be 0 or 1; checkout_data defaults
  // to a template with a {trade_no} placeholder.
  m.checkoutType = static_cast<int>(r.integer("checkout_type", 1));
  if (m.checkoutType != 0 && m.checkoutType != 1) throw bad(where + ".checkout_type", "must be 0 or 1");
  m.checkoutData = r.text("checkout_data", "https://pay.omra.example/pay?trade_no={trade_no}");
  return m;
}

// The answer record is built once here; n.sort defaults to 0 while the record's "sort" keeps the
// raw value, possibly null.
Notice parseNotice(const Json& item, const std::string& where, int64_t index) {
  requireObject(item, where);
  Reader r{item, where};
  Notice n;
  n.id = r.integer("id", index + 1);
  n.show = r.flag("show", true);
  n.sort = r.integer("sort", 0);
  const int64_t created = r.integer("created_at", 1700000000);
  n.record = Json{{"id", n.id},
                  {"title", r.requiredText("title")},
                  {"content", r.text("content")},
                  {"show", n.show},
                  {"img_url", r.any("img_url")},
                  {"tags", r.any("tags")},
                  {"sort", r.any("sort")},
                  {"created_at", created},
                  {"updated_at", r.integer("updated_at", created)}};
  return n;
}

Node parseNode(const Json& item, const std::string& where) {
  requireObject(item, where);
  Reader r{item, where};
  Node n;
  n.name = r.requiredText("name");
  n.type = r.requiredText("type");
  // The panel's names of the types, and the aliases it reads as them.
  static const std::map<std::string, std::string> aliases = {
      {"socks5", "socks"}, {"v2ray", "vmess"}, {"hysteria2", "hysteria"}};
  // Aliases are folded into the panel's names, e.g. "socks5" becomes "socks", before anything
  // reads the type.
  if (const auto alias = aliases.find(n.type); alias != aliases.end()) n.type = alias->second;
  n.show = r.flag("show", true);
  n.tags = r.any("tags");
  n.protocolSettings = r.any("protocol_settings", Json::object());
  if (!n.protocolSettings.is_object()) throw bad(where + ".protocol_settings", "must be an object");
  // A text port is a range: "20000-20100" sets port to 20000 and keeps the whole text in ports;
  // the end must be at least the start and at most 65535. Each side has at most five digits, so
  // stoi cannot overflow.
  if (r.has("port") && item.at("port").is_string()) {
    // A range "A-B": the panel hands out a port of it and the range itself.
    n.ports = item.at("port").get<std::string>();
    const size_t dash = n.ports.find('-');
    const auto number = [&](const std::string& digits) {
      if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        throw bad(where + ".port", "must be a number or a range A-B");
      return std::stoi(digits);
    };
    if (dash == std::string::npos) throw bad(where + ".port", "must be a number or a range A-B");
    n.port = number(n.ports.substr(0, dash));
    const int last = number(n.ports.substr(dash + 1));
    if (last < n.port || last > 65535) throw bad(where + ".port", "must be a range A-B within 1-65535");
  } else {
    n.port = static_cast<int>(r.integer("port", 0));
  }
  if (n.port < 0 || n.port > 65535) throw bad(where + ".port", "must be 0-65535");
  // When served() holds, the node gets the loopback host and may not use a range; otherwise it
  // needs a host from the file and a nonzero port.
  if (n.served() && !n.ports.empty()) throw bad(where + ".port", "a node served here has one port");
  if (n.served()) {
    n.host = "127.0.0.1";
  } else {
    n.host = r.requiredText("host");
    if (n.port == 0) throw bad(where + ".port", "a node that is not served here needs its port");
  }
  return n;
}

}  // namespace

PanelData parsePanelData(const std::string& text) {
  // Parsing with exceptions off turns bad text into a discarded value, answered by the fixed
  // message instead of a parser exception.
  const Json root = Json::parse(text, nullptr, false);
  if (root.is_discarded()) throw std::runtime_error("the data file is not JSON");
  if (!root.is_object()) throw std::runtime_error("the data file must hold a JSON object");
  PanelData data;
  data.settings = parseSettings(root);
  const auto& plans = arrayMember(root, "plans");
  for (size_t i = 0; i < plans.size(); ++i) data.plans.push_back(parsePlan(plans[i], "plans[" + std::to_string(i) + "]"));
  const auto& users = arrayMember(root, "users");
  for (size_t i = 0; i < users.size(); ++i)
    data.users.push_back(parseUser(users[i], "users[" + std::to_string(i) + "]", static_cast<int64_t>(i)));
  const auto& payments = arrayMember(root, "payment_methods");
  for (size_t i = 0; i < payments.size(); ++i)
    data.paymentMethods.push_back(
        parsePayment(payments[i], "payment_methods[" + std::to_string(i) + "]", static_cast<int64_t>(i)));
  const auto& notices = arrayMember(root, "notices");
  for (size_t i = 0; i < notices.size(); ++i)
    data.notices.push_back(parseNotice(notices[i], "notices[" + std::to_string(i) + "]", static_cast<int64_t>(i)));
  const auto& nodes = arrayMember(root, "nodes");
  for (size_t i = 0; i < nodes.size(); ++i) data.nodes.push_back(parseNode(nodes[i], "nodes[" + std::to_string(i) + "]"));

  // These checks run after every record has parsed, so a type error in any record is reported
  // before a duplicate.
  std::set<int64_t> planIds;
  for (const auto& p : data.plans)
    if (!planIds.insert(p.id).second) throw bad("plans", "plan id " + std::to_string(p.id) + " is used twice");
  std::set<std::string> emails, tokens, uuids;
  std::set<int64_t> userIds;
  for (const auto& u : data.users) {
    if (!userIds.insert(u.id).second) throw bad("users", "user id " + std::to_string(u.id) + " is used twice");
    if (!emails.insert(u.email).second) throw bad("users", u.email + " is listed twice");
    if (!tokens.insert(u.token).second) throw bad("users", "token of " + u.email + " is used twice");
    if (!uuids.insert(u.uuid).second) throw bad("users", "uuid of " + u.email + " is used twice");
    // A user's plan_id must name a listed plan; a null plan_id is allowed.
    if (u.planId && !planIds.count(*u.planId))
      throw bad("users", u.email + " names plan " + std::to_string(*u.planId) + ", which is not listed");
  }
  std::set<std::string> nodeNames;
  for (const auto& n : data.nodes)
    if (!nodeNames.insert(n.name).second) throw bad("nodes", "the name " + n.name + " is used twice");
  return data;
}

// Lookups return pointers into the lists, valid only while no element is added to or removed from
// them.
User* PanelState::userById(int64_t id) {
  for (auto& u : data.users)
    if (u.id == id) return &u;
  return nullptr;
}

User* PanelState::userByEmail(const std::string& email) {
  std::string lower = email;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (auto& u : data.users)
    if (u.email == lower) return &u;
  return nullptr;
}

User* PanelState::userByToken(const std::string& token) {
  // An empty token finds no user at all.
  if (token.empty()) return nullptr;
  for (auto& u : data.users)
    if (u.token == token) return &u;
  return nullptr;
}

User* PanelState::userByUuid(const std::string& uuid) {
  // An empty uuid finds no user at all.
  if (uuid.empty()) return nullptr;
  for (auto& u : data.users)
    if (u.uuid == uuid) return &u;
  return nullptr;
}

const Plan* PanelState::planById(int64_t id) const {
  for (const auto& p : data.plans)
    if (p.id == id) return &p;
  return nullptr;
}

Order* PanelState::orderByTradeNo(int64_t userId, const std::string& tradeNo) {
  for (auto& o : orders)
    if (o.userId == userId && o.tradeNo == tradeNo) return &o;
  return nullptr;
}

// Counts users on the plan with no expiry or one at or after now, so a user whose expiry equals
// now still counts.
int64_t PanelState::activeUsersOnPlan(int64_t planId, int64_t now) const {
  return std::count_if(data.users.begin(), data.users.end(), [&](const User& u) {
    return u.planId && *u.planId == planId && (!u.expiredAt || *u.expiredAt >= now);
  });
}

// Each search resumes after the inserted text, so a replacement holding the pattern is not scanned
// again: replacing "a" with "aa" in "a" gives "aa". An empty pattern leaves the text unchanged.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Draws (length + 1) / 2 bytes and writes two lowercase hex digits for each, then trims: length 5
// takes 3 bytes, 6 digits, cut to 5. Throws when RAND_bytes fails.
std::string randomHex(size_t length) {
  std::string bytes((length + 1) / 2, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("no random bytes");
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  out.resize(length);
  return out;
}

// Lays 32 random hex digits out as 8-4-4-4-12; position 12, the first digit of the third group,
// becomes the version digit 4, and position 16 one of 8, 9, a or b chosen by its own low two bits,
// the RFC 4122 variant.
std::string randomUuid() {
  std::string hex = randomHex(32);
  hex[12] = '4';
  hex[16] = "89ab"[std::stoi(hex.substr(16, 1), nullptr, 16) & 3];
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

}  // namespace panel
