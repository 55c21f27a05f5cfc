/*
 * Parses kioslaverc text for the five names in kKioProxyKeyNames and builds the keys the tools
 * write for a DesktopProxy. It also works out, from a KioRecord, which keys go back, and converts
 * records to and from JSON. The parser returns every one of the five names, with absent ones as
 * none, so maps can be compared key by key. The JSON reader accepts only those names with string
 * or null values and rejects the whole record otherwise.
 */
#include "kio_proxy_keys.h"

#include <algorithm>

namespace standin {

namespace {

std::string trimmed(const std::string& text) {
  // Carriage returns are trimmed too, so files with CRLF line endings parse; an all-blank line
  // becomes empty.
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// KConfig's escapes in a value: \s \t \n \r \\ and \xNN; others stay as written.
std::string unescaped(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    // A lone backslash at the end of the value is copied unchanged.
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out += raw[i];
      continue;
    }
    const char next = raw[i + 1];
    switch (next) {
      case 's': out += ' '; ++i; break;
      case 't': out += '\t'; ++i; break;
      case 'n': out += '\n'; ++i; break;
      case 'r': out += '\r'; ++i; break;
      case '\\': out += '\\'; ++i; break;
      case 'x':
        // "\x4A" gives 4*16+10 = 74. With fewer than two hex digits after x, the backslash is kept
        // and the x is copied on the next pass.
        if (i + 3 < raw.size() && hexDigit(raw[i + 2]) >= 0 && hexDigit(raw[i + 3]) >= 0) {
          out += static_cast<char>(hexDigit(raw[i + 2]) * 16 + hexDigit(raw[i + 3]));
          i += 3;
          break;
        }
        [[fallthrough]];
      default: out += '\\'; break;
    }
  }
  return out;
}

bool isToolsKey(const std::string& key) {
  return std::find_if(kKioProxyKeyNames.begin(), kKioProxyKeyNames.end(),
                      [&](const char* name) { return key == name; }) != kKioProxyKeyNames.end();
}

std::string address(const char* scheme, const HostPort& value) {
  return std::string(scheme) + "://" + value.host + " " + std::to_string(value.port);
}

}  // namespace

KioProxyKeys parseKioProxyKeys(const std::string& fileText) {
  KioProxyKeys keys;
  // Each name starts as none, so a key missing from the file still appears in the map.
  for (const char* name : kKioProxyKeyNames) keys[name] = std::nullopt;
  bool inGroup = false;
  size_t start = 0;
  while (start < fileText.size()) {
    size_t end = fileText.find('\n', start);
    if (end == std::string::npos) end = fileText.size();
    const std::string line = trimmed(fileText.substr(start, end - start));
    // When the last line has no newline, end is the text's size and start moves past it, which
    // ends the loop.
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Any other group header turns matching off; a group that appears twice is read both times,
      // and later values win.
      inGroup = line == std::string("[") + kKioProxyGroup + "]";
      continue;
    }
    const size_t equals = line.find('=');
    if (!inGroup || equals == std::string::npos) continue;
    // "key[$e]" (flags) and "key[de]" (a language) are other entries.
    const std::string key = trimmed(line.substr(0, equals));
    if (isToolsKey(key)) keys[key] = unescaped(trimmed(line.substr(equals + 1)));
  }
  return keys;
}

KioProxyKeys kioKeysFor(const DesktopProxy& desktop) {
  auto inUse = [&](ProxyKind kind, const char* scheme) {
    // A kind not in use gets an empty string rather than none, so kwriteconfig writes the key
    // empty instead of deleting it.
    return kindInUse(desktop, kind) ? address(scheme, desktop.at(kind)) : std::string();
  };
  return {
      {"ProxyType", "1"},
      {"ReversedException", "false"},
      {"httpProxy", inUse(ProxyKind::Web, "http")},
      {"httpsProxy", inUse(ProxyKind::SecureWeb, "http")},
      {"socksProxy", inUse(ProxyKind::Socks, "socks")},
  };
}

// For example, written ProxyType "1", current "1" and saved "0" restore "0". If saved lacks the
// key, none deletes it. A current "2" is left out and stays.
KioProxyKeys kioKeysToRestore(const KioRecord& record, const KioProxyKeys& current) {
  KioProxyKeys restore;
  for (const auto& [key, written] : record.written) {
    auto now = current.find(key);
    auto saved = record.saved.find(key);
    if (now == current.end() || now->second != written) continue;
    restore[key] = saved == record.saved.end() ? std::nullopt : saved->second;
  }
  return restore;
}

namespace {

nlohmann::json keysToJson(const KioProxyKeys& keys) {
  nlohmann::json json = nlohmann::json::object();
  // A key that is not in the file is stored as JSON null.
  for (const auto& [key, value] : keys) json[key] = value ? nlohmann::json(*value) : nlohmann::json(nullptr);
  return json;
}

std::optional<KioProxyKeys> keysFromJson(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  KioProxyKeys keys;
  for (const auto& [key, value] : json.items()) {
    // Any unknown key rejects the whole map.
    if (!isToolsKey(key)) return std::nullopt;
    if (value.is_string()) {
      keys[key] = value.get<std::string>();
    } else if (value.is_null()) {
      keys[key] = std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return keys;
}

}  // namespace

nlohmann::json kioRecordToJson(const KioRecord& record) {
  return {{"saved", keysToJson(record.saved)},
          {"written", keysToJson(record.written)},
          {"fileExisted", record.fileExisted}};
}

std::optional<KioRecord> kioRecordFromJson(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  auto saved = json.find("saved");
  auto written = json.find("written");
  auto existed = json.find("fileExisted");
  // All three fields are required, and fileExisted must be a boolean.
  if (saved == json.end() || written == json.end() || existed == json.end() || !existed->is_boolean()) {
    return std::nullopt;
  }
  auto savedKeys = keysFromJson(*saved);
  auto writtenKeys = keysFromJson(*written);
  if (!savedKeys || !writtenKeys) return std::nullopt;
  return KioRecord{std::move(*savedKeys), std::move(*writtenKeys), existed->get<bool>()};
}

}  // namespace standin
