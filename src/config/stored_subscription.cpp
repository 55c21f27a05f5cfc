/*
 * Rebuilds the protected configuration and the runtime file from the stored raw subscription.
 * normalizeTmpYaml reads the raw text, with the protected copy first and then the two plaintext
 * files. It normalizes that text with settings gathered from SettingsStore and ProtectedStorage,
 * has the validator check it, and only then writes the protected configuration and, through
 * RuntimeConfigFiles, the runtime file.
 */
#include "config/stored_subscription.h"

#include "base/error.h"
#include "base/files.h"
#include "base/utf8.h"
#include "config/config_check.h"
#include "config/runtime_config.h"
#include "logging/web_log.h"
#include "state/settings_store.h"
#include "storage/protected_storage.h"

namespace omra {

namespace {

bool fileExists(const std::filesystem::path& url) {
  std::error_code ec;
  return std::filesystem::exists(url, ec);
}

// Invalid UTF-8 becomes the empty text rather than an error, so callers cannot tell it from an
// empty subscription.
std::string utf8OrEmpty(std::string bytes) { return isValidUtf8(bytes) ? bytes : std::string(); }

}  // namespace

StoredSubscription::StoredSubscription(const Locations& locations, ProtectedStorage& storage,
                                       ConfigValidator& validator, RuntimeConfigFiles& runtime,
                                       SettingsStore& settings, WebLog& log)
    : locations_(locations),
      storage_(storage),
      validator_(validator),
      runtime_(runtime),
      settings_(settings),
      log_(log) {}

bool StoredSubscription::hasRawSubscriptionConfig() const {
  return fileExists(locations_.protectedRawConfigURL) || fileExists(locations_.tmpYamlURL) ||
         fileExists(locations_.legacyTmpYamlURL);
}

// The protected raw copy wins whenever it exists. Otherwise the first plaintext file found is
// used, the newer name before the legacy one. An existing but unreadable plaintext file throws at
// once instead of falling back.
std::string StoredSubscription::readRawSubscriptionConfigText() {
  if (fileExists(locations_.protectedRawConfigURL)) {
    return utf8OrEmpty(storage_.readProtectedData(locations_.protectedRawConfigURL));
  }
  for (const auto& plain : {locations_.tmpYamlURL, locations_.legacyTmpYamlURL}) {
    if (!fileExists(plain)) continue;
    auto bytes = readFileBytes(plain);
    if (!bytes) throw bridgeError(1, "subscription source is unavailable");
    return utf8OrEmpty(std::move(*bytes));
  }
  throw bridgeError(1, "subscription source is unavailable");
}

NormalizationSettings StoredSubscription::normalizationSettings() const {
  const Json stored = settings_.readSettings();
  NormalizationSettings normalization;
  normalization.mode = settings_.readModeSetting();
  normalization.controllerSecret = storage_.controllerSecret();
  // Only a string value is taken; any other stored type leaves the group unset.
  if (auto group = stored.find("lastSelectedProxyGroup"); group != stored.end() && group->is_string()) {
    normalization.lastSelectedProxyGroup = group->get<std::string>();
  }
  return normalization;
}

void StoredSubscription::normalizeTmpYaml(bool tun) {
  // Validation precedes both writes, so a refused result throws before either file is touched.
  if (!hasRawSubscriptionConfig()) return;
  const std::string raw = readRawSubscriptionConfigText();
  const std::string text = normalizedConfigText(raw, tun, std::nullopt, normalizationSettings(), log_);
  validator_.validateMihomoConfig(text);
  storage_.writeProtectedString(text, locations_.protectedConfigURL);
  runtime_.writeRuntimeConfig(text);
}

}  // namespace omra
