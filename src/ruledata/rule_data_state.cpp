/*
 * Reads and writes the rule-data update state as one JSON object with the keys lastCheckAt, etags
 * and lastModified. Loading is all or nothing: a parse failure, a missing key or a wrong type
 * yields the default state, and the update then checks every resource without stored validators.
 * Saving replaces the file atomically and turns any failure into one log line.
 */
#include "ruledata/rule_data_state.h"

#include "base/files.h"
#include "base/json.h"
#include "logging/web_log.h"
#include "state/file_guards.h"

namespace omra {

namespace {

// Copies each string member into `into` and returns false at a non-object or at the first
// non-string value; entries copied before that point stay, so the caller discards the whole state
// when this returns false.
bool readStringMap(const Json& value, std::map<std::string, std::string>& into) {
  if (!value.is_object()) return false;
  for (const auto& [key, item] : value.items()) {
    if (!item.is_string()) return false;
    into[key] = item.get<std::string>();
  }
  return true;
}

}  // namespace

RuleDataUpdateState loadRuleDataUpdateState(const std::filesystem::path& url) {
  const auto bytes = readFileBytes(url);
  if (!bytes) return {};
  // The third argument turns off exceptions, so malformed JSON gives a discarded value that fails
  // the object test below.
  const Json json = Json::parse(*bytes, nullptr, false);
  if (!json.is_object()) return {};
  const auto at = json.find("lastCheckAt");
  const auto etags = json.find("etags");
  const auto modified = json.find("lastModified");
  if (at == json.end() || etags == json.end() || modified == json.end() || !at->is_number()) return {};
  RuleDataUpdateState state;
  state.lastCheckAt = at->get<double>();
  if (!readStringMap(*etags, state.etags) || !readStringMap(*modified, state.lastModified)) return {};
  return state;
}

void saveRuleDataUpdateState(const RuleDataUpdateState& state, const std::filesystem::path& url, WebLog& log) {
  try {
    const Json json{{"lastCheckAt", state.lastCheckAt}, {"etags", state.etags}, {"lastModified", state.lastModified}};
    writeFileAtomically(url, json.dump(), 0600);
    protectFile(url);
  } catch (const std::exception&) {
    log.log("native.rules.update.state.error");
  }
}

}  // namespace omra
