#include "subscription.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>

#include "../core/net.h"
#include "calendar.h"
#include "clash_proxies.h"
#include "laravel_answers.h"

namespace panel {

namespace {

// mb_strlen: characters of UTF-8 text.
size_t utf8Length(const std::string& text) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so each ASCII byte and
  // each lead byte counts once; for example "é" is two bytes and counts as 1.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// stripos: the keyword anywhere in the text, ASCII letters of either case.
bool containsIgnoringAsciiCase(const std::string& text, const std::string& keyword) {
  // Lower-cases copies of both strings. Bytes of 0x80 and above pass through unchanged under the
  // default C locale, so only ASCII letters fold. An empty keyword would match any text, but
  // splitItems never produces one.
  const auto lower = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  return lower(text).find(lower(keyword)) != std::string::npos;
}

bool hasWord(const std::vector<std::string>& words, const std::string& word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The request's "types" and "filter" read the panel's way: items split at
// "|", "," and "｜", trimmed; "types" keeps only known types (empty or "all":
// every type), a "filter" over 20 characters is ignored.
std::vector<std::string> splitItems(const std::string& text) {
  // Items come out in input order. flush trims blanks and drops items that are all blanks, so
  // "a,,b" gives ["a","b"] and " | " gives [].
  std::vector<std::string> items;
  std::string item;
  const auto flush = [&] {
    const size_t begin = item.find_first_not_of(" \t\n\r\v");
    if (begin != std::string::npos) items.push_back(item.substr(begin, item.find_last_not_of(" \t\n\r\v") - begin + 1));
    item.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '|' || text[i] == ',') {
      flush();
    } else if (text.compare(i, 3, "\xef\xbd\x9c") == 0) {  // "｜"
      flush();
      i += 2;
    } else {
      item += text[i];
    }
  }
  flush();
  return items;
}

bool keptByFilter(const Node& node, const SubscriptionFilter& filter) {
  static const std::vector<std::string> validTypes = {"hysteria", "vless",  "trojan", "vmess", "tuic", "shadowsocks",
                                                      "anytls",   "socks",  "naive",  "http",  "mieru"};
  // With types empty or "all", no type check is made and only the keyword filter below applies.
  if (!filter.types.empty() && filter.types != "all") {
    std::vector<std::string> allowed;
    // Unknown names are dropped, so "vless,foo" allows only vless, while "foo" alone leaves the
    // list empty.
    for (const auto& t : splitItems(filter.types))
      if (hasWord(validTypes, t)) allowed.push_back(t);
    // An empty list after the intersection lets every type through, as the panel's check does.
    if (!allowed.empty() && !hasWord(allowed, node.type)) return false;
  }
  // The limit counts characters, not bytes, through utf8Length; a longer filter keeps every node.
  if (filter.filter.empty() || utf8Length(filter.filter) > 20) return true;
  const auto keywords = splitItems(filter.filter);
  // A filter made only of separators and blanks yields no keywords and keeps every node.
  if (keywords.empty()) return true;
  // A node is kept when any keyword is a case-insensitive substring of its name, or is exactly
  // equal (case-sensitive) to one of its string tags.
  for (const auto& keyword : keywords) {
    if (containsIgnoringAsciiCase(node.name, keyword)) return true;
    if (node.tags.is_array())
      for (const auto& tag : node.tags)
        if (tag.is_string() && tag.get<std::string>() == keyword) return true;
  }
  return false;
}

// The panel's protocol tag of a type (hysteria by its version), or "".
std::string protocolTag(const Server& s) {
  // A missing or non-integer version counts as 1. Version 2 gives "[Hy2]", and any other version
  // gets no tag.
  if (s.type == "hysteria") {
    const Json* version = dataGet(s.settings, "version");
    const long long v = version && version->is_number_integer() ? version->get<long long>() : 1;
    return v == 1 ? "[Hy]" : v == 2 ? "[Hy2]" : "";
  }
  static const std::map<std::string, std::string> tags = {
      {"vless", "[vless]"}, {"shadowsocks", "[ss]"},  {"vmess", "[vmess]"},  {"trojan", "[trojan]"},
      {"tuic", "[tuic]"},   {"socks", "[socks]"},     {"anytls", "[anytls]"}};
  // Types outside this table, such as naive, http or mieru, get no tag.
  const auto it = tags.find(s.type);
  return it == tags.end() ? "" : it->second;
}

std::vector<Server> serversFor(const PanelData& data, const User& user, const std::map<std::string, int>& servedPorts,
                               const SubscriptionFilter& filter, int64_t now) {
  std::vector<Server> servers;
  size_t available = 0;
  for (const auto& node : data.nodes) {
    // Hidden nodes are skipped before counting, so they never add to the filtered-out count.
    if (!node.show) continue;
    // The user's uuid fills the password field of every server.
    Server s{node.name, node.type, node.host, node.port, node.ports, node.protocolSettings, user.uuid};
    if (node.served()) {
      const auto it = servedPorts.find(node.name);
      // A served node with no entry in servedPorts is left out entirely and is not counted as
      // available.
      if (it == servedPorts.end()) continue;
      s.port = it->second;
    }
    // available counts nodes before filtering, so rejected = available - kept. For example, 5
    // available and 2 kept gives a line naming 3.
    ++available;
    if (keptByFilter(node, filter)) servers.push_back(std::move(s));
  }
  // With no server kept, no pseudo-node is added, not even the filtered-out count.
  if (!servers.empty()) {
    // Copies of the first node under informative names, as the panel adds
    // them: the count of filtered-out lines whatever the setting says, the
    // rest only with show_info_to_server_enable.
    const Server first = servers.front();
    const auto named = [&](std::string name) {
      Server s = first;
      s.name = std::move(name);
      return s;
    };
    if (const size_t rejected = available - servers.size(); rejected > 0)
      servers.insert(servers.begin(), named("过滤掉" + std::to_string(rejected) + "条线路"));
    if (data.settings.showInfoToServer) {
      // A user without an expiry time gets the fixed long-term text instead of a date.
      const std::string expiry = user.expiredAt ? panelDate(*user.expiredAt) : "长期有效";
      servers.insert(servers.begin(), named("套餐到期：" + expiry));
      int method = data.settings.resetTrafficMethod;
      const Plan* plan = nullptr;
      // The loop does not stop at the first match, so the last plan with the user's id wins.
      for (const auto& p : data.plans)
        if (user.planId && p.id == *user.planId) plan = &p;
      // The plan's own reset method, when set, overrides the site-wide one.
      if (plan && plan->resetTrafficMethod) method = *plan->resetTrafficMethod;
      if (plan) {
        // The reset line appears only when the user's plan is found and the days are above zero.
        if (auto days = daysToNextReset(method, user.expiredAt, now); days && *days > 0)
          servers.insert(servers.begin(), named("距离下次重置剩余：" + std::to_string(*days) + " 天"));
      }
      // The difference can be negative, and trafficText shows that case as "0".
      servers.insert(servers.begin(),
                     named("剩余流量：" + trafficText(static_cast<double>(user.transferEnable - user.u - user.d))));
    }
  }
  // Runs after the pseudo-nodes are added, so they also get the tag of the first server's type.
  if (data.settings.showProtocolToServer)
    for (auto& s : servers) s.name = protocolTag(s) + s.name;
  return servers;
}

// --- YAML in the panel's layout (two block levels, flow style below) ---

bool looksNumeric(const std::string& s) {
  // Matches signed decimals with optional exponent, such as "1.5", "+3" or ".5e2", and hex such as
  // "0x1F". Strings like these are quoted so YAML keeps them as strings.
  static const std::regex number(R"(^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$|^0x[0-9a-fA-F]+$)");
  return std::regex_match(s, number);
}

std::string yamlScalar(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  // Numbers are written as JSON writes them. Any other non-string value reaching get<std::string>
  // below is outside this writer's inputs.
  if (v.is_number()) return v.dump();
  const std::string s = v.get<std::string>();
  bool control = false;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) control = true;
  if (control) return Json(s).dump();  // a double-quoted scalar with escapes
  std::string lower;
  for (unsigned char c : s) lower += static_cast<char>(std::tolower(c));
  // The string is quoted when it is empty, holds a flow or indicator character, starts with an
  // indicator, looks numeric, or is a boolean or null word in any case. For example, "DIRECT"
  // stays plain and "yes" becomes 'yes'. The empty check runs first, so s[0] is never read on an
  // empty string.
  const bool special = s.empty() || s.find_first_of(" \t'\":{}[],&*#?") != std::string::npos ||
                       std::string("-?|<>=!%@`~").find(s[0]) != std::string::npos || looksNumeric(s) ||
                       lower == "true" || lower == "false" || lower == "null" || lower == "yes" || lower == "no" ||
                       lower == "on" || lower == "off";
  if (!special) return s;
  // Single-quoted style escapes only the quote by doubling it: it's becomes 'it''s'.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// Writes values nested below the second level in flow style. An empty array becomes "[]" and an
// empty object "{  }", and nesting recurses.
std::string yamlInline(const Json& v) {
  if (v.is_array()) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + yamlInline(v[i]);
    return out + "]";
  }
  if (v.is_object()) {
    if (v.empty()) return "{  }";
    std::string out = "{ ";
    bool firstItem = true;
    for (const auto& [key, value] : v.items()) {
      out += (firstItem ? "" : ", ") + yamlScalar(key) + ": " + yamlInline(value);
      firstItem = false;
    }
    return out + " }";
  }
  return yamlScalar(v);
}

// Top-level scalars and empty containers go on one line. Non-empty arrays become "    - item"
// lines and non-empty objects "    key: value" lines, each value written inline.
std::string yamlDocument(const Json& root) {
  std::string out;
  for (const auto& [key, value] : root.items()) {
    const bool block = (value.is_array() || value.is_object()) && !value.empty();
    if (!block) {
      out += yamlScalar(key) + ": " + yamlInline(value) + "\n";
      continue;
    }
    out += yamlScalar(key) + ":\n";
    if (value.is_array()) {
      for (const auto& item : value) out += "    - " + yamlInline(item) + "\n";
    } else {
      for (const auto& [childKey, child] : value.items())
        out += "    " + yamlScalar(childKey) + ": " + yamlInline(child) + "\n";
    }
  }
  return out;
}

SubscriptionAnswer clashAnswer(const PanelData& data, const User& user, const std::vector<Server>& servers,
                               SubscriptionFormat format, const std::string& hostHeader) {
  Json proxies = Json::array();
  Json names = Json::array();
  for (const auto& s : servers) {
    // A server that clashMetaProxy does not map is left out of both proxies and names, so groups
    // name only proxies that were written.
    if (auto p = clashMetaProxy(s)) {
      proxies.push_back(*p);
      names.push_back(s.name);
    }
  }
  const auto withNodes = [&](Json members) {
    for (const auto& n : names) members.push_back(n);
    return members;
  };
  Json groups = Json::array();
  // The select group lists the two automatic groups, DIRECT and then every proxy name.
  groups.push_back(Json{{"name", "$app_name"}, {"type", "select"}, {"proxies", withNodes({"自动选择", "故障转移", "DIRECT"})}});
  // The url-test and fallback groups are written only when at least one proxy was emitted.
  if (!names.empty()) {
    groups.push_back(Json{{"name", "自动选择"},
                          {"type", "url-test"},
                          {"proxies", names},
                          {"url", "http://www.gstatic.com/generate_204"},
                          {"interval", 300},
                          {"tolerance", 50}});
    groups.push_back(Json{{"name", "故障转移"},
                          {"type", "fallback"},
                          {"proxies", names},
                          {"url", "http://www.gstatic.com/generate_204"},
                          {"interval", 300}});
  }
  Json rules = Json::array();
  // The subscription's own host comes first so that fetching it again bypasses the proxies.
  if (!hostHeader.empty()) rules.push_back("DOMAIN," + hostHeader + ",DIRECT");
  for (const char* rule : {"IP-CIDR,10.0.0.0/8,DIRECT,no-resolve", "IP-CIDR,100.64.0.0/10,DIRECT,no-resolve",
                           "IP-CIDR,127.0.0.0/8,DIRECT,no-resolve", "IP-CIDR,172.16.0.0/12,DIRECT,no-resolve",
                           "IP-CIDR,192.168.0.0/16,DIRECT,no-resolve", "IP-CIDR,198.18.0.0/16,DIRECT,no-resolve",
                           "IP-CIDR,224.0.0.0/4,DIRECT,no-resolve", "IP-CIDR6,::1/128,DIRECT,no-resolve",
                           "IP-CIDR6,fc00::/7,DIRECT,no-resolve", "IP-CIDR6,fe80::/10,DIRECT,no-resolve",
                           "DOMAIN-SUFFIX,cn,DIRECT", "DOMAIN-KEYWORD,google,$app_name",
                           "IP-CIDR,91.108.4.0/22,$app_name,no-resolve", "GEOIP,CN,DIRECT", "MATCH,$app_name"})
    rules.push_back(rule);

  Json config{{"mixed-port", 7890},
              {"allow-lan", true},
              {"bind-address", "*"},
              {"mode", "rule"},
              {"log-level", "info"},
              {"external-controller", "127.0.0.1:9090"},
              {"unified-delay", true},
              {"tcp-concurrent", true},
              {"dns",
               Json{{"enable", true},
                    {"ipv6", false},
                    {"default-nameserver", {"223.5.5.5", "119.29.29.29"}},
                    {"enhanced-mode", "fake-ip"},
                    {"fake-ip-range", "198.18.0.1/16"},
                    {"use-hosts", true},
                    {"nameserver", {"https://doh.pub/dns-query", "https://dns.alidns.com/dns-query"}},
                    {"fallback", {"https://dns.cloudflare.com/dns-query", "tls://1.1.1.1:853"}},
                    {"fake-ip-filter", {"*.lan", "*.local", "*.localhost"}}}},
              {"proxies", proxies},
              {"proxy-groups", groups},
              {"rules", rules}};
  const std::string appName = data.settings.appName;
  SubscriptionAnswer answer;
  // The replacement runs on the rendered text, so it reaches group names and rule strings such as
  // "MATCH,$app_name" alike.
  answer.body = replaceAll(yamlDocument(config), "$app_name", appName);
  answer.contentType = "text/yaml; charset=UTF-8";
  // With no expiry time, the header carries "expire=" with nothing after it.
  const std::string expire = user.expiredAt ? std::to_string(*user.expiredAt) : "";
  answer.headers = {{"subscription-userinfo", "upload=" + std::to_string(user.u) + "; download=" +
                                                  std::to_string(user.d) + "; total=" +
                                                  std::to_string(user.transferEnable) + "; expire=" + expire},
                    {"profile-update-interval", "24"},
                    {"content-disposition", "attachment;filename*=UTF-8''" + rawUrlEncode(appName)}};
  // Only the plain Clash format gets the web-page header. ClashMeta differs from Clash in nothing
  // else here.
  if (format == SubscriptionFormat::Clash) answer.headers.emplace_back("profile-web-page-url", data.settings.appUrl);
  return answer;
}

std::string shareLink(const Server& s) {
  const std::string name = rawUrlEncode(s.name);
  // A host containing ':' is taken as IPv6 and bracketed, for example [::1]:443.
  const std::string address = s.host.find(':') != std::string::npos ? "[" + s.host + "]" : s.host;
  const std::string where = address + ":" + std::to_string(s.port);
  if (s.type == "http" || s.type == "socks") {
    // The user's uuid serves as both user name and password.
    const std::string credentials = standin::base64(s.password + ":" + s.password);
    return (s.type == "http" ? "http://" : "socks://") + credentials + "@" + where + "#" + name + "\r\n";
  }
  if (s.type == "vmess") {
    // The JSON is encoded through phpJson and then base64-encoded. "net" is null when the node has
    // no network setting, and "tls" is "tls" only when the setting is truthy.
    Json config{{"v", "2"},    {"ps", s.name},   {"add", s.host},
                {"port", std::to_string(s.port)},  {"id", s.password}, {"aid", "0"},
                {"net", dataGet(s.settings, "network") ? *dataGet(s.settings, "network") : Json()},
                {"type", "none"}, {"host", ""}, {"path", ""},
                {"tls", phpTruthy(dataGet(s.settings, "tls")) ? "tls" : ""}};
    return "vmess://" + standin::base64(phpJson(config)) + "\r\n";
  }
  if (s.type == "trojan") {
    std::string query = "allowInsecure=0";
    // peer and sni are added only for a non-empty string server_name, URL-encoded once and used
    // for both.
    if (const Json* name = dataGet(s.settings, "tls_settings.server_name"); name && name->is_string() &&
                                                                            !name->get<std::string>().empty()) {
      const std::string sni = rawUrlEncode(name->get<std::string>());
      query += "&peer=" + sni + "&sni=" + sni;
    }
    return "trojan://" + s.password + "@" + where + "?" + query + "#" + name + "\r\n";
  }
  if (s.type == "shadowsocks") {
    const Json* cipher = dataGet(s.settings, "cipher");
    std::string userInfo =
        standin::base64((cipher && cipher->is_string() ? cipher->get<std::string>() : "") + ":" + s.password);
    // Converted to URL-safe base64 without padding, so "+" becomes "-", "/" becomes "_", and
    // "ab==" becomes "ab".
    for (char& c : userInfo) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!userInfo.empty() && userInfo.back() == '=') userInfo.pop_back();
    return "ss://" + userInfo + "@" + where + "#" + name + "\r\n";
  }
  // Types without a branch, such as vless, tuic or hysteria, yield "" and are absent from the link
  // list.
  return "";
}

// Each link ends in CRLF. The concatenated text is base64-encoded as one body, and no
// content-disposition header is sent.
SubscriptionAnswer generalAnswer(const User& user, const std::vector<Server>& servers) {
  std::string links;
  for (const auto& s : servers) links += shareLink(s);
  SubscriptionAnswer answer;
  answer.body = standin::base64(links);
  answer.contentType = "text/plain; charset=UTF-8";
  const std::string expire = user.expiredAt ? std::to_string(*user.expiredAt) : "";
  answer.headers = {{"subscription-userinfo", "upload=" + std::to_string(user.u) + "; download=" +
                                                  std::to_string(user.d) + "; total=" +
                                                  std::to_string(user.transferEnable) + "; expire=" + expire}};
  return answer;
}

}  // namespace

SubscriptionFormat subscriptionFormatFor(const std::string& flag) {
  // The panel tries its formats from the last-named class to the first; the
  // ones not reproduced here fall back to share links.
  struct Family {
    std::vector<std::string> flags;
    SubscriptionFormat format;
  };
  // Families are tried in order and the first flag found as a substring wins. So "clash-verge"
  // gives ClashMeta through "verge" before "clash" is tried, and "clashforwindows" gives Clash.
  static const std::vector<Family> families = {
      {{"surge", "surfboard", "stash", "sing-box", "hiddify", "sfm", "shadowsocks", "shadowrocket", "quantumult%20x",
        "quantumult-x", "loon", "general", "v2rayn", "v2rayng", "passwall", "ssrplus", "sagernet"},
       SubscriptionFormat::General},
      {{"meta", "verge", "flclash", "nekobox", "clashmetaforandroid"}, SubscriptionFormat::ClashMeta},
      {{"clash"}, SubscriptionFormat::Clash},
  };
  for (const auto& family : families)
    for (const auto& f : family.flags)
      if (flag.find(f) != std::string::npos) return family.format;
  // An empty or unrecognized flag gets share links.
  return SubscriptionFormat::General;
}

SubscriptionAnswer renderSubscription(const PanelData& data, const User& user,
                                      const std::map<std::string, int>& servedPorts, SubscriptionFormat format,
                                      const std::string& hostHeader, const SubscriptionFilter& filter,
                                      int64_t now) {
  // The server list is built once, the same way for every format.
  const auto servers = serversFor(data, user, servedPorts, filter, now);
  if (format == SubscriptionFormat::General) return generalAnswer(user, servers);
  return clashAnswer(data, user, servers, format, hostHeader);
}

std::string trafficText(double bytes) {
  const auto rounded = [](double value, const char* unit) {
    char text[64];
    // Rounds to two decimals, then trims trailing zeros and the dot. 9.5 GB gives "9.50", which
    // becomes "9.5 GB". 300 MB gives "300.00", which becomes "300 MB". The loop stops at the dot,
    // so zeros before it stay.
    std::snprintf(text, sizeof text, "%.2f", std::round(value * 100) / 100);
    std::string out = text;
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
    return out + " " + unit;
  };
  constexpr double kb = 1024, mb = 1048576, gb = 1073741824;
  // The comparisons are strict, so exactly 1024 bytes prints "1024 B". Zero prints "0 B", and only
  // negative amounts print a bare "0".
  if (bytes > gb) return rounded(bytes / gb, "GB");
  if (bytes > mb) return rounded(bytes / mb, "MB");
  if (bytes > kb) return rounded(bytes / kb, "KB");
  if (bytes < 0) return "0";
  return rounded(bytes, "B");
}

std::string rawUrlEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Keeps only letters, digits and "-_.~". Every other byte, including each byte of a multibyte
    // UTF-8 character, becomes %XX in upper-case hex, so a space becomes %20.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace panel
