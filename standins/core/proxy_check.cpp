/*
 * Validates one proxy entry from a configuration and, when it passes, extracts the fields the
 * proxy code uses. checkProxy reads the type, looks up that type's required options in order and
 * checks that each is present and of the right kind. It then checks an optional port and runs any
 * type-specific check chosen by constructorProblem. The first problem found is returned as text
 * and stops the rest. Options are found through option(), which tries the exact key first and then
 * ignores case and treats underscores as dashes. Only an entry with no problem yields a ProxyNode.
 */
#include "proxy_check.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <vector>

#include "int_ranges.h"
#include "ip_prefix.h"
#include "yaml_value.h"

namespace standin {

namespace {

// integer marks options that are read with intField rather than checked as strings.
struct Field {
  const char* key;
  bool integer = false;
};

// The options each type cannot do without, in the order the core decodes
// them (the first one missing is the one reported).
const std::map<std::string, std::vector<Field>>& requiredFields() {
  // These entries are shared by most types; besides port, only vmess's alterId is an integer.
  static const Field name{"name"}, server{"server"}, port{"port", true};
  // A type missing from this map is refused as unsupported, so a new type needs an entry here even
  // when name is its only required option.
  static const std::map<std::string, std::vector<Field>> fields = {
      {"direct", {name}},
      {"dns", {name}},
      {"reject", {name}},
      {"http", {name, server, port}},
      {"socks5", {name, server, port}},
      {"tuic", {name, server, port}},
      {"ss", {name, server, port, {"password"}, {"cipher"}}},
      {"ssr", {name, server, port, {"password"}, {"cipher"}, {"obfs"}, {"protocol"}}},
      {"vmess", {name, server, port, {"uuid"}, {"alterId", true}, {"cipher"}}},
      {"vless", {name, server, port, {"uuid"}}},
      {"snell", {name, server, port, {"psk"}}},
      {"trojan", {name, server, port, {"password"}}},
      {"anytls", {name, server, port, {"password"}}},
      {"hysteria", {name, server, {"up"}, {"down"}}},
      {"hysteria2", {name, server}},
      {"wireguard", {name, {"private-key"}}},
      {"ssh", {name, server, port, {"username"}}},
      {"mieru", {name, server, {"transport"}, {"username"}, {"password"}}},
      {"sudoku", {name, server, port, {"key"}}},
      {"masque", {name, server, port, {"private-key"}, {"public-key"}}},
      {"trusttunnel", {name, server, port}},
      {"gost-relay", {name, server, port}},
      {"openvpn", {name, server, port, {"ca"}}},
      {"tailscale", {name}},
      {"rematch", {name}},
  };
  return fields;
}

std::string keyForm(std::string key) {
  // Both the written key and the wanted key pass through here, so "Private_Key" matches
  // "private-key".
  std::replace(key.begin(), key.end(), '_', '-');
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  return key;
}

// The option's value: the key as written, else the first key equal to it
// once underscores count as dashes and case is ignored.
YAML::Node option(const YAML::Node& item, const std::string& key) {
  // The exact spelling wins over a normalised match, so when both "port" and "PORT" are present,
  // "port" is used.
  for (const auto& entry : item) {
    if (entry.first.IsScalar() && entry.first.Scalar() == key) return entry.second;
  }
  const std::string wanted = keyForm(key);
  for (const auto& entry : item) {
    if (entry.first.IsScalar() && keyForm(entry.first.Scalar()) == wanted) return entry.second;
  }
  // An empty node when nothing matches; text() reads it as empty.
  return YAML::Node();
}

bool present(const YAML::Node& value) { return valueKind(value) != ValueKind::Null; }

// Sequences, maps and missing values all read as empty text.
std::string text(const YAML::Node& value) { return value && value.IsScalar() ? value.Scalar() : std::string(); }

long long integerOf(const YAML::Node& value) {
  // A missing value, or one intField cannot read, gives 0, which callers treat as unset.
  return present(value) ? intField("", value).value.value_or(0) : 0;
}

// Go's base64.StdEncoding: padded, standard alphabet (line ends ignored).
bool isStandardBase64(const std::string& raw) {
  std::string data;
  for (char c : raw) {
    if (c != '\r' && c != '\n') data += c;
  }
  // Once line ends are dropped the length must be a multiple of four; empty text passes, so an
  // absent key is accepted here.
  if (data.size() % 4 != 0) return false;
  // Counts trailing '=': "AB==" gives padding 2, while "====" gives 4 (find_last_not_of returns
  // npos, and npos + 1 wraps to 0) and is refused.
  const size_t padding = data.size() - std::min(data.size(), data.find_last_not_of('=') + 1);
  if (padding > 2) return false;
  // Every character before the padding must be a letter, digit, '+' or '/', so an '=' in the
  // middle fails here.
  return std::all_of(data.begin(), data.end() - static_cast<long>(padding), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '/';
  });
}

// `reserved`: three numbers, or Base64 of three bytes.
std::optional<std::string> reservedProblem(const YAML::Node& reserved, const std::string& what) {
  if (!present(reserved)) return std::nullopt;
  size_t length = 0;
  if (reserved.IsSequence()) {
    // A sequence counts its elements without checking that they are numbers.
    length = reserved.size();
  } else if (valueKind(reserved) == ValueKind::String) {
    if (!isStandardBase64(reserved.Scalar())) return "try decode 'reserved' by base64 error";
    const std::string& data = reserved.Scalar();
    // Decoded byte count: every four characters give three bytes, less one per '='; "AAAA" gives 3
    // and "AB==" gives 1.
    length = data.size() / 4 * 3 - static_cast<size_t>(std::count(data.begin(), data.end(), '='));
  } else {
    return "'reserved' is not a slice";
  }
  // A length of zero, as in an empty list, is accepted like an absent value.
  if (length == 0 || length == 3) return std::nullopt;
  return "invalid reserved value" + what + ", required 3 bytes, got " + std::to_string(length);
}

std::optional<std::string> wireGuardProblem(const YAML::Node& item) {
  for (const auto& [key, bits] : {std::pair<const char*, const char*>{"ip", "/32"}, {"ipv6", "/128"}}) {
    std::string address = text(option(item, key));
    if (address.empty()) continue;
    if (address.find('/') == std::string::npos) address += bits;
    if (!isIpPrefix(address)) return std::string(key) + " address parse error";
  }
  // The layer-4 proxy mode opens no tunnel, so it needs no local address.
  const bool l4proxy = text(option(item, "network")) == "h3-l4proxy";
  if (!l4proxy && text(option(item, "ip")).empty() && text(option(item, "ipv6")).empty()) return "missing local address";
  if (auto problem = reservedProblem(option(item, "reserved"), "")) return problem;
  if (!isStandardBase64(text(option(item, "private-key")))) return "decode private key: illegal base64 data";
  // With a non-empty peers list each peer is checked and the top-level public-key and
  // pre-shared-key are skipped; without one, the entry itself holds the only peer's keys.
  const YAML::Node peers = option(item, "peers");
  if (peers && peers.IsSequence() && peers.size() > 0) {
    for (size_t i = 0; i < peers.size(); ++i) {
      const std::string index = std::to_string(i);
      if (!isStandardBase64(text(option(peers[i], "public-key"))))
        return "decode public key for peer " + index + ": illegal base64 data";
      if (!isStandardBase64(text(option(peers[i], "pre-shared-key"))))
        return "decode pre shared key for peer " + index + ": illegal base64 data";
      const YAML::Node allowed = option(peers[i], "allowed-ips");
      // Each peer needs a non-empty allowed-ips list; the first failing peer is reported by its
      // index, counting from 0.
      if (!allowed || !allowed.IsSequence() || allowed.size() == 0) return "missing allowed_ips for peer " + index;
      if (auto problem = reservedProblem(option(peers[i], "reserved"), " for peer " + index)) return problem;
    }
    return std::nullopt;
  }
  if (!isStandardBase64(text(option(item, "public-key")))) return "decode peer public key: illegal base64 data";
  if (!isStandardBase64(text(option(item, "pre-shared-key")))) return "decode pre shared key: illegal base64 data";
  return std::nullopt;
}

std::optional<std::string> mieruProblem(const YAML::Node& item) {
  // Exactly one of port and port-range must be set, and a port of 0 counts as not set.
  const long long port = integerOf(option(item, "port"));
  const std::string range = text(option(item, "port-range"));
  if (port == 0 && range.empty()) return "failed to validate mieru option: either port or port-range must be set";
  if (port != 0 && !range.empty())
    return "failed to validate mieru option: port and port-range cannot be set at the same time";
  // port != 0 is known here, so only negative values and values above 65535 are caught.
  if (port != 0 && (port < 1 || port > 65535)) return "failed to validate mieru option: port must be between 1 and 65535";
  if (!range.empty()) {
    const size_t dash = range.find('-');
    // port-range is split at the first dash and both sides must parse: "2000-3000" passes, while
    // "2000" alone and "3000-2000" fail.
    const auto begin = dash == std::string::npos ? std::nullopt : goParseInt(range.substr(0, dash));
    const auto end = dash == std::string::npos ? std::nullopt : goParseInt(range.substr(dash + 1));
    if (!begin || !end) return "failed to validate mieru option: invalid port-range format";
    if (*begin < 1 || *begin > 65535 || *end < 1 || *end > 65535 || *begin > *end)
      return "failed to validate mieru option: invalid port-range " + range;
  }
  // transport must be exactly "TCP"; the comparison is case-sensitive.
  if (text(option(item, "transport")) != "TCP") return "failed to validate mieru option: transport must be TCP";
  if (text(option(item, "username")).empty()) return "failed to validate mieru option: username is empty";
  if (text(option(item, "password")).empty()) return "failed to validate mieru option: password is empty";
  const std::string multiplexing = text(option(item, "multiplexing"));
  static const std::vector<std::string> levels = {"MULTIPLEXING_DEFAULT", "MULTIPLEXING_OFF", "MULTIPLEXING_LOW",
                                                  "MULTIPLEXING_MIDDLE", "MULTIPLEXING_HIGH"};
  // An empty multiplexing value is allowed; any other value must match one of the listed levels
  // exactly.
  if (!multiplexing.empty() && std::find(levels.begin(), levels.end(), multiplexing) == levels.end())
    return "failed to validate mieru option: invalid multiplexing level: " + multiplexing;
  return std::nullopt;
}

std::optional<std::string> snellProblem(const YAML::Node& item) {
  long long version = integerOf(option(item, "version"));
  // Version 0, which also covers a missing or unreadable value, becomes 1, so only explicit values
  // outside 1 to 3 are refused.
  if (version == 0) version = 1;  // the core's default
  if (version < 1 || version > 3) return "snell version error: " + std::to_string(version);
  const YAML::Node udp = option(item, "udp");
  // UDP is refused only when udp is a boolean true and the version is below 3.
  if (version < 3 && valueKind(udp) == ValueKind::Bool && udp.as<bool>())
    return "snell version " + std::to_string(version) + " not support UDP";
  return std::nullopt;
}

// Go's base64.RawURLEncoding: URL alphabet, no padding (line ends ignored).
std::optional<size_t> rawUrlBase64Length(const std::string& raw) {
  size_t count = 0;
  for (unsigned char c : raw) {
    if (c == '\r' || c == '\n') continue;
    if (!std::isalnum(c) && c != '-' && c != '_') return std::nullopt;
    ++count;
  }
  // A remainder of one character cannot encode a byte, while two or three give one or two bytes: a
  // 43-character key gives 43/4*3 + 2 = 32 bytes.
  if (count % 4 == 1) return std::nullopt;
  return count / 4 * 3 + (count % 4 == 0 ? 0 : count % 4 - 1);
}

// `reality-opts` of VMess, VLESS and Trojan: a 32-byte X25519 key, a short
// ID of at most 8 bytes in hexadecimal.
std::optional<std::string> realityProblem(const YAML::Node& item) {
  const YAML::Node reality = option(item, "reality-opts");
  if (!reality || !reality.IsMap()) return std::nullopt;
  const std::string key = text(option(reality, "public-key"));
  // Without a public-key there is no REALITY check at all, and short-id is then not checked.
  if (key.empty()) return std::nullopt;
  if (rawUrlBase64Length(key) != std::optional<size_t>(32)) return std::string("invalid REALITY public key");
  const std::string id = text(option(reality, "short-id"));
  const bool hex = std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isxdigit(c); });
  // The short ID must be hexadecimal with an even length of at most 16 characters, which is up to
  // 8 bytes; an empty ID passes.
  if (!hex || id.size() % 2 != 0 || id.size() > 16) return std::string("invalid REALITY short ID");
  return std::nullopt;
}

std::optional<std::string> vlessProblem(const YAML::Node& item) {
  const std::string flow = text(option(item, "flow"));
  // flow is checked only when network is not "ws" and flow has at least 16 characters. Its first
  // 16 must then be "xtls-rprx-vision", so longer values with that prefix pass.
  if (text(option(item, "network")) != "ws" && flow.size() >= 16 && flow.substr(0, 16) != "xtls-rprx-vision")
    return "unsupported xtls flow type: " + flow.substr(0, 16);
  return realityProblem(item);
}

std::optional<std::string> hysteria2Problem(const YAML::Node& item) {
  // ports is read as 16-bit ranges; "" and "*" give no ranges, and a non-zero port is then
  // required.
  const auto ranges = unsignedRanges(text(option(item, "ports")), 16);
  if (!ranges) return "intRanges error";
  if (integerOf(option(item, "port")) == 0 && ranges->empty()) return "invalid port";
  // Which obfuscations exist differs between releases; every one needs its password.
  if (!text(option(item, "obfs")).empty() && text(option(item, "obfs-password")).empty())
    return "missing obfs password";
  return std::nullopt;
}

std::optional<std::string> sudokuProblem(const YAML::Node& item) {
  if (text(option(item, "server")).empty()) return "server is required";
  const long long port = integerOf(option(item, "port"));
  // A missing, unreadable or zero port is refused here, while the generic check only needs the
  // port to be an integer.
  if (port <= 0 || port > 65535) return "invalid port: " + std::to_string(port);
  if (text(option(item, "key")).empty()) return "key is required";
  return std::nullopt;
}

// The keys must be standard Base64 (what they decode to, DER keys, is not
// parsed by the stand-in).
std::optional<std::string> masqueProblem(const YAML::Node& item) {
  if (!isStandardBase64(text(option(item, "private-key")))) return "failed to decode private key";
  if (!isStandardBase64(text(option(item, "public-key")))) return "failed to decode public key";
  // The layer-4 proxy mode opens no tunnel, so it needs no local address.
  const bool l4proxy = text(option(item, "network")) == "h3-l4proxy";
  if (!l4proxy && text(option(item, "ip")).empty() && text(option(item, "ipv6")).empty()) return "missing local address";
  return std::nullopt;
}

// What the core's constructors refuse before any connection is made.
std::optional<std::string> constructorProblem(const std::string& type, const YAML::Node& item) {
  // Types not listed have no extra check; vmess and trojan check only their reality-opts.
  static const std::map<std::string, std::function<std::optional<std::string>(const YAML::Node&)>> checks = {
      {"wireguard", wireGuardProblem}, {"mieru", mieruProblem},     {"snell", snellProblem},
      {"vless", vlessProblem},         {"vmess", realityProblem},   {"trojan", realityProblem},
      {"hysteria2", hysteria2Problem}, {"sudoku", sudokuProblem},     {"masque", masqueProblem},
  };
  const auto it = checks.find(type);
  return it == checks.end() ? std::nullopt : it->second(item);
}

// Types whose options hold no port the decoder reads.
bool portless(const std::string& type) {
  // For these types a port option is never validated.
  return type == "direct" || type == "dns" || type == "reject" || type == "tailscale" || type == "rematch";
}

}  // namespace

ProxyCheck checkProxy(const YAML::Node& item) {
  ProxyCheck check;
  // The type is looked up by its exact key, unlike the other options, so "Type" is not found.
  const YAML::Node typeNode = item["type"];
  if (valueKind(typeNode) != ValueKind::String) {
    check.problem = "missing type";
    return check;
  }
  const std::string type = typeNode.Scalar();
  const auto fields = requiredFields().find(type);
  if (fields == requiredFields().end()) {
    check.problem = "unsupport proxy type: " + type;
    return check;
  }
  // Fields are checked in table order and the first failure is returned, so the error names the
  // first missing or malformed option.
  for (const Field& field : fields->second) {
    const YAML::Node value = option(item, field.key);
    if (!present(value)) {
      check.problem = std::string("key '") + field.key + "' missing";
      return check;
    }
    if (field.integer) {
      if (auto number = intField(field.key, value); !number.problem.empty()) {
        check.problem = number.problem;
        return check;
      }
    } else if (auto problem = stringFieldProblem(field.key, value)) {
      check.problem = *problem;
      return check;
    }
  }
  // A port given where it is optional must still be an integer.
  if (const YAML::Node port = option(item, "port"); !portless(type) && present(port)) {
    if (auto number = intField("port", port); !number.problem.empty()) {
      check.problem = number.problem;
      return check;
    }
  }
  if (auto problem = constructorProblem(type, item)) {
    check.problem = *problem;
    return check;
  }
  ProxyNode node;
  node.name = text(option(item, "name"));
  node.type = type;
  node.server = text(option(item, "server"));
  const long long port = integerOf(option(item, "port"));
  // A port outside 1 to 65535, including an absent one, is stored as 0.
  node.port = port >= 1 && port <= 65535 ? static_cast<int>(port) : 0;
  node.username = text(option(item, "username"));
  node.password = text(option(item, "password"));
  const YAML::Node udp = option(item, "udp");
  // udp is set only for a YAML boolean that is true.
  node.udp = valueKind(udp) == ValueKind::Bool && udp.as<bool>();
  check.node = std::move(node);
  return check;
}

}  // namespace standin
