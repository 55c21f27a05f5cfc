/*
 * Reads, repairs and writes the settings JSON file. readSettings lays the stored file over
 * defaults built from the launch entry and the current selection. It caches its answer by the
 * watch's generation and the selection; beneath it, storedSettings caches the parsed file by its
 * stat stamp. ensureLocalSettings repairs the file at start-up. writeSetting and
 * persistProxyEnabled rewrite the whole file after clearing both caches, which copies of the store
 * share.
 */
#include "state/settings_store.h"

#include <sys/stat.h>

#include <cmath>
#include <ctime>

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
      cache_(std::make_shared<Cache>(std::vector<std::filesystem::path>{settingsURL_, autoLaunchEntryURL_})),
      log_(log),
      lastSelection_(std::move(lastSelection)) {}

// An error while checking counts as launch at login being off.
bool SettingsStore::isAutoLaunchEnabled() const {
  std::error_code ec;
  return std::filesystem::exists(autoLaunchEntryURL_, ec);
}

SettingsStore::LastSelection SettingsStore::currentSelection() const {
  return lastSelection_ ? lastSelection_() : LastSelection{};
}

Json SettingsStore::defaultSettings() const { return defaultSettings(isAutoLaunchEnabled(), currentSelection()); }

// An empty selected group falls back to selectorGroup; the name is used as given, even when empty.
Json SettingsStore::defaultSettings(bool autoLaunch, const LastSelection& last) {
  return Json{
      {"tun", false},
      {"tunUserConfigured", false},
      {"routingProfileVersion", routingProfileVersion},
      {"apiBase", ""},
      {"mode", "rule"},
      {"autoLaunch", autoLaunch},
      {"proxyEnabled", false},
      {"lastSelectedProxyGroup", last.group.empty() ? std::string(selectorGroup) : last.group},
      {"lastSelectedProxyName", last.name},
  };
}

namespace {

// A missing or non-numeric version reads as 0; a float is truncated, so 3.9 gives 3, and NaN or
// infinity give 0.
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

// Unknown or non-string modes become "rule"; " Global Mode " trims and lowercases to a known word
// and gives "global".
std::string modeOf(const Json& settings) {
  auto it = settings.find("mode");
  if (it != settings.end() && it->is_string()) {
    if (auto mode = normalizedMihomoMode(it->get_ref<const std::string&>())) return *mode;
  }
  return "rule";
}

}  // namespace

// Times are combined into nanoseconds: 5 s plus 7 ns gives 5000000007.
std::optional<SettingsStore::FileStamp> SettingsStore::stampOfSettingsFile() const {
  struct stat info {};
  if (::stat(settingsURL_.c_str(), &info) != 0) return std::nullopt;
  FileStamp stamp;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.size = info.st_size;
  stamp.modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  stamp.changedNs = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  return stamp;
}

std::optional<Json> SettingsStore::storedSettings() const {
  const auto before = stampOfSettingsFile();
  if (before) {
    std::lock_guard lock(cache_->mutex);
    if (cache_->stamp == before) return cache_->stored;
  }
  auto stored = readJSONFile(settingsURL_);
  // Kept only when the file did not change while it was read and its last
  // change is older than any clock tick.
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t nowNs = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  constexpr int64_t kSettledNs = 1000000000;
  // The stamp is taken again so that a file replaced while it was being read is not cached under
  // the old stamp. A file changed 0.4 s ago is not cached, so the next call reads it again.
  if (before && nowNs - before->modifiedNs > kSettledNs && stampOfSettingsFile() == before) {
    std::lock_guard lock(cache_->mutex);
    cache_->stamp = before;
    cache_->stored = stored;
  }
  return stored;
}

// Clears both the stamp cache and readSettings' answer, so the next read goes to disk.
void SettingsStore::forgetStoredSettings() {
  std::lock_guard lock(cache_->mutex);
  cache_->stamp.reset();
  cache_->stored.reset();
  cache_->settings.reset();
}

// A missing, unreadable or non-object file is replaced by the defaults; a failed write is ignored,
// and the rebuild flags are set either way.
SettingsRepair SettingsStore::ensureLocalSettings() {
  const Json defaults = defaultSettings();
  forgetStoredSettings();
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

  // Tun is forced off at every start, and also when tunUserConfigured is missing.
  const bool tunWasOn = s.contains("tun") && s["tun"].is_boolean() && s["tun"].get<bool>();
  if (tunWasOn || !s.contains("tunUserConfigured")) {
    s["tun"] = false;
    s["tunUserConfigured"] = false;
    changed = true;
    if (tunWasOn) log_.log("native.tun.startup.resetOff");
  }
  // Only missing keys take the defaults; values already present are kept as they are.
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
  // A mode spelled in another language, in other case or with spaces is stored as its core name.
  if (!(s["mode"].is_string() && s["mode"].get<std::string>() == mode)) {
    s["mode"] = mode;
    changed = true;
  }
  const bool autoLaunch = isAutoLaunchEnabled();
  // The stored flag follows whether the launch entry exists, not what the file said.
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
  // A rebuild is needed when tun was turned off or the routing profile version rose.
  return {tunWasOn || profileChanged, profileChanged};
}

Json SettingsStore::readSettings() const {
  LastSelection last = currentSelection();
  // If the watch's generation rises on a change, a change during the reads below leaves this
  // answer tagged with an older generation, so it is not reused.
  const uint64_t generation = cache_->watch.generation();  // before the files are read
  {
    std::lock_guard lock(cache_->mutex);
    if (cache_->settings && cache_->settingsGeneration == generation && cache_->settingsSelection == last) {
      return *cache_->settings;
    }
  }
  const bool autoLaunch = isAutoLaunchEnabled();
  Json s = defaultSettings(autoLaunch, last);
  // Stored keys win and defaults only fill gaps. Mode is normalized, and autoLaunch always comes
  // from the launch entry.
  if (auto stored = storedSettings(); stored && stored->is_object()) {
    Json defaults = std::move(s);
    s = std::move(*stored);
    for (auto& [key, value] : defaults.items()) {
      if (!s.contains(key)) s[key] = std::move(value);
    }
    s["mode"] = modeOf(s);
    s["autoLaunch"] = autoLaunch;
  }
  std::lock_guard lock(cache_->mutex);
  cache_->settings = s;
  cache_->settingsGeneration = generation;
  cache_->settingsSelection = std::move(last);
  return s;
}

std::string SettingsStore::readModeSetting() const {
  const Json settings = readSettings();
  std::string mode = settings["mode"].is_string() ? settings["mode"].get<std::string>() : "rule";
  // Lowercasing again covers an answer that did not come from a stored object; anything unknown
  // gives "rule".
  return normalizedMihomoMode(toLowerCase(mode)).value_or("rule");
}

bool SettingsStore::readTunSetting() const {
  const Json settings = readSettings();
  return settings["tun"].is_boolean() && settings["tun"].get<bool>();
}

// The merged answer is written, so missing keys get their default values; the caches are cleared
// before the write, and a write error propagates to the caller.
void SettingsStore::writeSetting(const std::string& key, Json value) {
  Json settings = readSettings();
  settings[key] = std::move(value);
  forgetStoredSettings();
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
