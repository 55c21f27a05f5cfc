/*
 * Builds one node's proxy entry for a Clash.Meta subscription from a Server. clashMetaProxy picks
 * a builder by the node's type. Each builder starts from the name, type, server and port, then
 * reads the node's settings by dotted paths through dataGet, judging flags by phpTruthy. Shared
 * helpers add the TLS extras (ECH, uTLS fingerprint), multiplexing and the transport network to
 * the entry in place. Unset values are either left out or written as null, following the PHP rules
 * the helpers copy.
 */
#include "clash_proxies.h"

#include <map>

namespace panel {

const Json* dataGet(const Json& root, const std::string& path) {
  const Json* at = &root;
  // Walks the path one dot-separated key at a time. For "a.b", the keys are "a" then "b", and the
  // loop ends once start passes the end. A trailing dot asks for an empty key.
  for (size_t start = 0; start <= path.size();) {
    const size_t dot = std::min(path.find('.', start), path.size());
    const std::string key = path.substr(start, dot - start);
    // A missing key, or a step into a non-object, gives null rather than an error.
    if (!at->is_object() || !at->contains(key)) return nullptr;
    at = &at->at(key);
    start = dot + 1;
  }
  return at->is_null() ? nullptr : at;
}

bool phpTruthy(const Json* v) {
  if (!v || v->is_null()) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0;
  if (v->is_string()) return !v->get<std::string>().empty() && v->get<std::string>() != "0";
  // Arrays and objects are true only when they have members.
  return !v->empty();
}

namespace {

Json valueOr(const Json& root, const std::string& path, Json fallback = nullptr) {
  const Json* v = dataGet(root, path);
  return v ? *v : fallback;
}

bool flag(const Json& root, const std::string& path) { return phpTruthy(dataGet(root, path)); }

// The value when PHP finds it true (`if ($x = data_get(...))`), else none.
const Json* truthy(const Json& root, const std::string& path) {
  const Json* v = dataGet(root, path);
  return phpTruthy(v) ? v : nullptr;
}

// PHP's (int) of a setting.
long long integer(const Json& root, const std::string& path, long long fallback) {
  const Json* v = dataGet(root, path);
  if (!v) return fallback;
  // A floating-point setting is truncated toward zero.
  if (v->is_number()) return v->get<long long>();
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  // atoll stops at the first non-digit: "12abc" gives 12, and text with no leading digits gives 0.
  if (v->is_string()) return std::atoll(v->get<std::string>().c_str());
  return fallback;
}

// array_filter without a callback: the members PHP finds false dropped.
Json withoutFalse(const Json& object) {
  Json out = Json::object();
  for (const auto& [key, value] : object.items())
    if (phpTruthy(&value)) out[key] = value;
  return out;
}

std::string trimmed(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\n\r\v");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t\n\r\v") - begin + 1);
}

std::string withoutSpace(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') out += c;
  return out;
}

// Helper::toMihomoEchConfig: the Base64 of a PEM block or of the bare text,
// white space removed; none for an empty text or another PEM block.
std::optional<std::string> mihomoEchConfig(const Json* config) {
  if (!config || !config->is_string()) return std::nullopt;
  const std::string text = trimmed(config->get<std::string>());
  if (text.empty()) return std::nullopt;
  // PEM text with any other label fails the search for the ECH markers below and gives none. An
  // ECH block without its END marker also gives none.
  if (text.rfind("-----BEGIN", 0) == 0) {
    const std::string begin = "-----BEGIN ECH CONFIGS-----", end = "-----END ECH CONFIGS-----";
    const size_t from = text.find(begin);
    const size_t to = from == std::string::npos ? from : text.find(end, from + begin.size());
    if (to == std::string::npos) return std::nullopt;
    // Only the text between the markers is kept, with all whitespace, including line breaks,
    // stripped.
    return withoutSpace(text.substr(from + begin.size(), to - from - begin.size()));
  }
  return withoutSpace(text);
}

void appendEch(Json& p, const Json* ech) {
  // A missing ECH object, or one without a true "enabled", adds nothing.
  if (!ech || !ech->is_object() || !flag(*ech, "enabled")) return;
  Json opts{{"enable", true}};
  if (auto config = mihomoEchConfig(dataGet(*ech, "config"))) opts["config"] = *config;
  if (const Json* name = dataGet(*ech, "query_server_name"); name && name->is_string() &&
                                                             !trimmed(name->get<std::string>()).empty())
    opts["query-server-name"] = trimmed(name->get<std::string>());
  p["ech-opts"] = opts;
}

// The panel picks a random fingerprint for "random"; the stand-in takes the
// first of its list so that answers repeat.
void appendUtls(Json& p, const Json& s) {
  const Json* utls = dataGet(s, "utls");
  // The enabled flag is read only once utls is known to be truthy, so *utls is never dereferenced
  // when it is null.
  if (!phpTruthy(utls) || !flag(*utls, "enabled")) return;
  const Json fingerprint = valueOr(*utls, "fingerprint", "chrome");
  p["client-fingerprint"] = fingerprint == "random" ? Json("chrome") : fingerprint;
}

void appendMultiplex(Json& p, const Json& s) {
  const Json* mux = dataGet(s, "multiplex");
  if (!phpTruthy(mux) || !flag(*mux, "enabled")) return;
  // Protocol defaults to "yamux". Padding is written only when it is set, because null values are
  // filtered out.
  p["smux"] = withoutFalse(Json{{"enabled", true},
                                {"protocol", valueOr(*mux, "protocol", "yamux")},
                                {"max-connections", valueOr(*mux, "max_connections")},
                                {"padding", flag(*mux, "padding") ? Json(true) : Json()}});
  // Brutal speeds are copied as they stand and may be null if the settings lack them.
  if (flag(*mux, "brutal.enabled"))
    p["smux"]["brutal-opts"] = Json{
        {"enabled", true}, {"up", valueOr(*mux, "brutal.up_mbps")}, {"down", valueOr(*mux, "brutal.down_mbps")}};
}

// The "network: tcp" with an HTTP header disguise.
void tcpNetwork(Json& p, const Json& s) {
  const Json header = valueOr(s, "network_settings.header.type", "none");
  // Any header type other than "http", including a missing one, gives plain tcp with no options.
  p["network"] = header == "http" ? "http" : "tcp";
  if (header != "http") return;
  Json opts = withoutFalse(Json{{"headers", valueOr(s, "network_settings.header.request.headers")},
                                {"path", valueOr(s, "network_settings.header.request.path", Json::array({"/"}))}});
  if (!opts.empty()) p["http-opts"] = opts;
}

// ws, grpc, h2 and httpupgrade, written alike for VMess, VLESS and Trojan.
void sharedNetwork(Json& p, const Json& s, const std::string& network) {
  if (network == "ws") {
    p["network"] = "ws";
    // Writing to p["ws-opts"]["path"] creates the ws-opts object on first use, so ws-opts only
    // appears when a path or host is set.
    if (const Json* path = truthy(s, "network_settings.path")) p["ws-opts"]["path"] = *path;
    if (const Json* host = truthy(s, "network_settings.headers.Host")) p["ws-opts"]["headers"] = Json{{"Host", *host}};
  } else if (network == "grpc") {
    p["network"] = "grpc";
    if (const Json* name = truthy(s, "network_settings.serviceName")) p["grpc-opts"]["grpc-service-name"] = *name;
  } else if (network == "h2") {
    p["network"] = "h2";
    // Stays an empty array if neither path nor host is set. The first key that is added replaces
    // it with an object.
    p["h2-opts"] = Json::array();  // PHP's empty array, written as []
    if (const Json* path = truthy(s, "network_settings.path")) {
      if (p["h2-opts"].is_array()) p["h2-opts"] = Json::object();
      p["h2-opts"]["path"] = *path;
    }
    if (const Json* host = truthy(s, "network_settings.host")) {
      if (p["h2-opts"].is_array()) p["h2-opts"] = Json::object();
      // A single host is wrapped in a one-element array.
      p["h2-opts"]["host"] = host->is_array() ? *host : Json::array({*host});
    }
  } else if (network == "httpupgrade") {
    p["network"] = "ws";
    // httpupgrade is written as a ws network with the upgrade flag, and ws-opts always exists
    // here, unlike in plain ws.
    p["ws-opts"] = Json{{"v2ray-http-upgrade", true}};
    if (const Json* path = truthy(s, "network_settings.path")) p["ws-opts"]["path"] = *path;
    if (const Json* host = truthy(s, "network_settings.host")) p["ws-opts"]["headers"] = Json{{"Host", *host}};
  }
}

std::string networkOf(const Json& s) {
  const Json* n = dataGet(s, "network");
  // A missing or non-string network gives "", which matches no network in sharedNetwork, so no
  // network key is written.
  return n && n->is_string() ? n->get<std::string>() : "";
}

Json basics(const Server& s, const char* type) {
  return Json{{"name", s.name}, {"type", type}, {"server", s.host}, {"port", s.port}};
}

Json vmess(const Server& s) {
  const Json& ps = s.settings;
  Json p = basics(s, "vmess");
  p.update(Json{{"uuid", s.password}, {"alterId", 0}, {"cipher", "auto"}, {"udp", true}});
  if (flag(ps, "tls")) {
    p["tls"] = true;
    // skip-cert-verify and servername are written whenever TLS is on, as false or null if the
    // settings lack them.
    p["skip-cert-verify"] = flag(ps, "tls_settings.allow_insecure");
    p["servername"] = valueOr(ps, "tls_settings.server_name");
    appendEch(p, dataGet(ps, "tls_settings.ech"));
  }
  appendUtls(p, ps);
  appendMultiplex(p, ps);
  const std::string network = networkOf(ps);
  if (network == "tcp") tcpNetwork(p, ps);
  else sharedNetwork(p, ps, network);
  return p;
}

Json vless(const Server& s) {
  const Json& ps = s.settings;
  Json p = basics(s, "vless");
  const Json* encryptionOn = dataGet(ps, "encryption.enabled");
  p.update(Json{{"uuid", s.password},
                {"alterId", 0},
                {"cipher", "auto"},
                {"udp", true},
                {"flow", valueOr(ps, "flow")},
                {"encryption", encryptionOn && *encryptionOn == true ? valueOr(ps, "encryption.encryption", "none")
                                                                      : Json("none")},
                {"tls", false}});
  // Read with PHP's integer cast, so "2" as a string also selects reality. Values other than 1 and
  // 2 leave tls false.
  const long long tls = integer(ps, "tls", 0);
  if (tls == 1) {
    p["tls"] = true;
    p["skip-cert-verify"] = flag(ps, "tls_settings.allow_insecure");
    if (const Json* name = truthy(ps, "tls_settings.server_name")) p["servername"] = *name;
    appendEch(p, dataGet(ps, "tls_settings.ech"));
    appendUtls(p, ps);
  } else if (tls == 2) {
    p["tls"] = true;
    p["skip-cert-verify"] = flag(ps, "reality_settings.allow_insecure");
    p["servername"] = valueOr(ps, "reality_settings.server_name");
    p["reality-opts"] = Json{{"public-key", valueOr(ps, "reality_settings.public_key")},
                             {"short-id", valueOr(ps, "reality_settings.short_id")}};
    appendUtls(p, ps);
  }
  const std::string network = networkOf(ps);
  if (network == "tcp") {
    tcpNetwork(p, ps);
  } else if (network == "xhttp") {
    p["network"] = "xhttp";
    Json opts = Json::object();
    // Only the truthy ones among path, host and mode are copied, and xhttp-opts is left out when
    // none are.
    for (const char* key : {"path", "host", "mode"})
      if (const Json* v = truthy(ps, std::string("network_settings.") + key)) opts[key] = *v;
    if (!opts.empty()) p["xhttp-opts"] = opts;
  } else {
    sharedNetwork(p, ps, network);
  }
  // Unlike vmess and trojan, multiplex is added after the network keys.
  appendMultiplex(p, ps);
  return p;
}

Json trojan(const Server& s) {
  const Json& ps = s.settings;
  Json p = basics(s, "trojan");
  p.update(Json{{"password", s.password}, {"udp", true}});
  // A missing tls setting defaults to 1, so trojan uses ordinary TLS unless reality (2) is chosen.
  if (integer(ps, "tls", 1) == 2) {
    p["skip-cert-verify"] = flag(ps, "reality_settings.allow_insecure");
    if (const Json* name = truthy(ps, "reality_settings.server_name")) p["sni"] = *name;
    p["reality-opts"] = Json{{"public-key", valueOr(ps, "reality_settings.public_key")},
                             {"short-id", valueOr(ps, "reality_settings.short_id")}};
  } else {
    p["skip-cert-verify"] = flag(ps, "tls_settings.allow_insecure");
    if (const Json* name = truthy(ps, "tls_settings.server_name")) p["sni"] = *name;
    appendEch(p, dataGet(ps, "tls_settings.ech"));
  }
  appendUtls(p, ps);
  appendMultiplex(p, ps);
  const std::string network = networkOf(ps);
  if (network == "ws" || network == "grpc" || network == "h2" || network == "httpupgrade") {
    sharedNetwork(p, ps, network);
  } else {
    // Any other network, or none, is written as tcp.
    p["network"] = "tcp";
  }
  return p;
}

// The plugin options "k=v;flag" read the panel's way, mapped per plugin.
void shadowsocksPlugin(Json& p, const Json& ps) {
  const Json* plugin = truthy(ps, "plugin");
  const Json* text = truthy(ps, "plugin_opts");
  // Both the plugin name and its options must be non-empty strings, otherwise the entry has no
  // plugin keys at all.
  if (!plugin || !text || !plugin->is_string() || !text->is_string()) return;
  std::map<std::string, Json> opts;
  const std::string all = text->get<std::string>();
  // Example: "obfs=http;obfs-host=a.com;tls" gives obfs:"http", obfs-host:"a.com" and tls:true.
  // Empty pieces from ";;" or a trailing ";" are skipped, and a repeated key keeps its last value.
  for (size_t start = 0; start <= all.size();) {
    const size_t end = std::min(all.find(';', start), all.size());
    const std::string pair = all.substr(start, end - start);
    start = end + 1;
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    if (eq == std::string::npos) opts[trimmed(pair)] = true;
    else opts[trimmed(pair.substr(0, eq))] = trimmed(pair.substr(eq + 1));
  }
  const auto get = [&](const std::string& key) { return opts.count(key) ? opts[key] : Json(); };
  const auto either = [&](const std::string& a, const std::string& b, Json fallback) {
    // Takes the first of the two keys that is present, else the fallback.
    return opts.count(a) ? opts[a] : opts.count(b) ? opts[b] : fallback;
  };
  const std::string name = plugin->get<std::string>();
  p["plugin"] = name;
  Json out = Json::object();
  if (name == "obfs" || name == "obfs-local") {
    p["plugin"] = "obfs";
    out = withoutFalse(Json{{"mode", either("obfs", "mode", "http")}, {"host", either("obfs-host", "host", "www.bing.com")}});
  } else if (name == "v2ray-plugin") {
    for (auto& [key, value] : Json{{"mode", opts.count("mode") ? opts["mode"] : Json("websocket")},
                                    {"tls", opts.count("tls") || opts.count("server")},
                                    {"host", get("host")},
                                    {"path", opts.count("path") ? opts["path"] : Json("/")},
                                    {"mux", opts.count("mux") ? Json(true) : Json()},
                                    {"headers", opts.count("host") ? Json{{"Host", opts["host"]}} : Json()}}
                                  .items())
      if (!value.is_null()) out[key] = value;
  } else if (name == "shadow-tls") {
    for (auto& [key, value] :
         Json{{"host", get("host")},
              {"password", get("password")},
              {"version", opts.count("version") ? Json(std::atoi(opts["version"].is_string()
                                                                     ? opts["version"].get<std::string>().c_str()
                                                                     : "1"))
                                                 : Json(2)}}
             .items())
      if (!value.is_null()) out[key] = value;
  } else if (name == "restls") {
    for (auto& [key, value] : Json{{"host", get("host")},
                                    {"password", get("password")},
                                    {"restls-script", opts.count("restls-script") ? opts["restls-script"] : Json("123")}}
                                  .items())
      if (!value.is_null()) out[key] = value;
  } else {
    // Other plugins get every parsed option unchanged.
    for (const auto& [key, value] : opts) out[key] = value;
  }
  // An empty option set is written as [] to match PHP's empty array.
  p["plugin-opts"] = out.empty() ? Json::array() : out;
}

Json shadowsocks(const Server& s) {
  Json p = basics(s, "ss");
  p.update(Json{{"cipher", valueOr(s.settings, "cipher")}, {"password", s.password}, {"udp", true}});
  shadowsocksPlugin(p, s.settings);
  return p;
}

Json hysteria(const Server& s) {
  const Json& ps = s.settings;
  // Starts without a type; the type key is added below only for versions 1 and 2.
  Json p{{"name", s.name},
         {"server", s.host},
         {"port", s.port},
         {"sni", valueOr(ps, "tls.server_name")},
         {"up", valueOr(ps, "bandwidth.up")},
         {"down", valueOr(ps, "bandwidth.down")},
         {"skip-cert-verify", flag(ps, "tls.allow_insecure")}};
  if (!s.ports.empty()) p["ports"] = s.ports;
  // hop-interval is written as an integer, and only when the setting is truthy.
  if (flag(ps, "hop_interval")) p["hop-interval"] = integer(ps, "hop_interval", 0);
  const long long version = integer(ps, "version", 2);
  if (version == 1) {
    p["type"] = "hysteria";
    p["auth_str"] = s.password;
    p["protocol"] = "udp";
    if (flag(ps, "obfs.open")) p["obfs"] = valueOr(ps, "obfs.password");
    p["fast-open"] = true;
    p["disable_mtu_discovery"] = true;
  } else if (version == 2) {
    p["type"] = "hysteria2";
    p["password"] = s.password;
    if (flag(ps, "obfs.open")) {
      // The obfs type defaults to "salamander" when obfs is on but no type is set.
      p["obfs"] = valueOr(ps, "obfs.type", "salamander");
      p["obfs-password"] = valueOr(ps, "obfs.password");
    }
  }
  return p;
}

Json tuic(const Server& s) {
  const Json& ps = s.settings;
  Json p = basics(s, "tuic");
  p["udp"] = true;
  // Version 4 uses a token; any other version, 5 by default, uses the password as both uuid and
  // password.
  if (integer(ps, "version", 5) == 4) {
    p["token"] = s.password;
  } else {
    p["uuid"] = s.password;
    p["password"] = s.password;
  }
  p["skip-cert-verify"] = flag(ps, "tls.allow_insecure");
  if (const Json* name = truthy(ps, "tls.server_name")) p["sni"] = *name;
  // An alpn value that is present but false, such as [] or "", leaves the key out entirely.
  if (const Json* alpn = truthy(ps, "alpn")) p["alpn"] = *alpn;
  else if (!dataGet(ps, "alpn")) p["alpn"] = Json::array({"h3"});  // the column's default
  p["congestion-controller"] = valueOr(ps, "congestion_control", "cubic");
  p["udp-relay-mode"] = valueOr(ps, "udp_relay_mode", "native");
  return p;
}

Json anytls(const Server& s) {
  const Json& ps = s.settings;
  Json p = basics(s, "anytls");
  p.update(Json{{"password", s.password}, {"udp", true}});
  if (const Json* name = truthy(ps, "tls.server_name")) p["sni"] = *name;
  // skip-cert-verify appears only when true, unlike the other builders, which always write it.
  if (flag(ps, "tls.allow_insecure")) p["skip-cert-verify"] = true;
  appendEch(p, dataGet(ps, "tls.ech"));
  return p;
}

Json mieru(const Server& s) {
  Json p = basics(s, "mieru");
  // A transport setting that is not a string falls back to "TCP"; the text is then upper-cased, so
  // "udp" becomes "UDP".
  std::string transport = valueOr(s.settings, "transport", "TCP").is_string()
                              ? valueOr(s.settings, "transport", "TCP").get<std::string>()
                              : "TCP";
  for (char& c : transport) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  p.update(Json{{"username", s.password}, {"password", s.password}, {"transport", transport}});
  if (!s.ports.empty()) p["port-range"] = s.ports;  // next to the port, as the panel writes it
  return p;
}

// socks5 and http: the node's TLS, and the user's uuid as both credentials.
Json plainProxy(const Server& s, bool socks) {
  Json p = basics(s, socks ? "socks5" : "http");
  // Only socks5 claims UDP.
  if (socks) p["udp"] = true;
  p["username"] = s.password;
  p["password"] = s.password;
  if (flag(s.settings, "tls")) {
    p["tls"] = true;
    p["skip-cert-verify"] = flag(s.settings, "tls_settings.allow_insecure");
  }
  return p;
}

}  // namespace

std::optional<Json> clashMetaProxy(const Server& s) {
  // The panel's "socks" type is written with the core's "socks5" type name.
  if (s.type == "http" || s.type == "socks") return plainProxy(s, s.type == "socks");
  if (s.type == "vmess") return vmess(s);
  if (s.type == "vless") return vless(s);
  if (s.type == "trojan") return trojan(s);
  if (s.type == "shadowsocks") return shadowsocks(s);
  if (s.type == "hysteria") return hysteria(s);
  if (s.type == "tuic") return tuic(s);
  if (s.type == "anytls") return anytls(s);
  if (s.type == "mieru") return mieru(s);
  // Any other type, including an empty one, is left out of the format.
  return std::nullopt;
}

}  // namespace panel
