#include "state/settings_store.h"

#include <cmath>

#include "base/error.h"
#include "base/text.h"
#include "logging/web_log.h"
#include "state/constants.h"
#include "state/json_file.h"
#include "state/routing_mode.h"

namespace omra {

SettingsStore::SettingsStore(std::filesystem::path settingsURL, std::filesystem::path autoLaunchEntryURL, WebLog& log,
                             std::function<LastSelection()> lastSelection)
    : settingsURL_(std::move(settingsURL)),
      autoLaunchEntryURL_(std::move(autoLaunchEntryURL)),
      log_(log),
      lastSelection_(std::move(lastSelection)) {}

bool SettingsStore::isAutoLaunchEnabled() const {
  std::error_code ec;
  return std::filesystem::exists(autoLaunchEntryURL_, ec);
}

Json SettingsStore::defaultSettings() const {
  const LastSelection last = lastSelection_ ? lastSelection_() : LastSelection{};
  return Json{
      {"tun", false},
      {"tunUserConfigured", false},
      {"routingProfileVersion", routingProfileVersion},
      {"apiBase", ""},
      {"mode", "rule"},
      {"autoLaunch", isAutoLaunchEnabled()},
      {"proxyEnabled", false},
      {"lastSelectedProxyGroup", last.group.empty() ? std::string(selectorGroup) : last.group},
      {"lastSelectedProxyName", last.name},
  };
}

namespace {

int64_t storedVersion(const Json& settings) {
  auto it = settings.find("routingProfileVersion");
  if (it == settings.end() || !it->is_number()) return 0;
  if (it->is_number_float()) {
    const double value = it->get<double>();
    if (!std::isfinite(value)) return 0;
    return static_cast<int64_t>(std::trunc(value));
  }
  if (it->is_number_unsigned()) return static_cast<int64_t>(it->get<uint64_t>());
  return it->get<int64_t>();
}

std::string modeOf(const Json& settings) {
  auto it = settings.find("mode");
  if (it != settings.end() && it->is_string()) {
    if (auto mode = normalizedMihomoMode(it->get_ref<const std::string&>())) return *mode;
  }
  return "rule";
}

}  // namespace

SettingsRepair SettingsStore::ensureLocalSettings() {
  const Json defaults = defaultSettings();
  auto stored = readJSONFile(settingsURL_);
  if (!stored || !stored->is_object()) {
    try {
      writeJSON(defaults, settingsURL_);
    } catch (const std::exception&) {
    }
    return {true, true};
  }
  Json& s = *stored;
  bool changed = false;
  const int64_t version = storedVersion(s);

  const bool tunWasOn = s.contains("tun") && s["tun"].is_boolean() && s["tun"].get<bool>();
  if (tunWasOn || !s.contains("tunUserConfigured")) {
    s["tun"] = false;
    s["tunUserConfigured"] = false;
    changed = true;
    if (tunWasOn) log_.log("native.tun.startup.resetOff");
  }
  for (const auto& [key, value] : defaults.items()) {
    if (!s.contains(key)) {
      s[key] = value;
      changed = true;
    }
  }
  const bool profileChanged = version < routingProfileVersion;
  if (profileChanged) {
    s["routingProfileVersion"] = routingProfileVersion;
    changed = true;
  }
  const std::string mode = modeOf(s);
  if (!(s["mode"].is_string() && s["mode"].get<std::string>() == mode)) {
    s["mode"] = mode;
    changed = true;
  }
  const bool autoLaunch = isAutoLaunchEnabled();
  if (!(s["autoLaunch"].is_boolean() && s["autoLaunch"].get<bool>() == autoLaunch)) {
    s["autoLaunch"] = autoLaunch;
    changed = true;
  }
  if (changed) {
    try {
      writeJSON(s, settingsURL_);
    } catch (const std::exception&) {
    }
  }
  return {tunWasOn || profileChanged, profileChanged};
}

Json SettingsStore::readSettings() const {
  auto stored = readJSONFile(settingsURL_);
  if (!stored || !stored->is_object()) return defaultSettings();
  Json s = std::move(*stored);
  const Json defaults = defaultSettings();
  for (const auto& [key, value] : defaults.items()) {
    if (!s.contains(key)) s[key] = value;
  }
  s["mode"] = modeOf(s);
  s["autoLaunch"] = isAutoLaunchEnabled();
  return s;
}

std::string SettingsStore::readModeSetting() const {
  const Json settings = readSettings();
  std::string mode = settings["mode"].is_string() ? settings["mode"].get<std::string>() : "rule";
  return normalizedMihomoMode(toLowerCase(mode)).value_or("rule");
}

bool SettingsStore::readTunSetting() const {
  const Json settings = readSettings();
  return settings["tun"].is_boolean() && settings["tun"].get<bool>();
}

void SettingsStore::writeSetting(const std::string& key, Json value) {
  Json settings = readSettings();
  settings[key] = std::move(value);
  writeJSON(settings, settingsURL_);
}

bool SettingsStore::persistProxyEnabled(bool enabled) {
  try {
    writeSetting("proxyEnabled", enabled);
    return true;
  } catch (const std::exception& e) {
    log_.log(std::string("native.proxyEnabled.save.error: ") + e.what());
    return false;
  }
}

}  // namespace omra
