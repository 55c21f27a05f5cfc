/*
 * Runs the installed core's check on a candidate configuration before it is used and turns a
 * refusal into a short error. A check first ensures the geo data, finds the core, and fingerprints
 * the configuration bytes, the routing profile version, the core file and each rule data file.
 * When a cached success is allowed, a fingerprint matching the state file skips the check.
 * Otherwise the data go to a private scratch file that the core checks under a time limit. Success
 * saves the fingerprint; failure logs a structural excerpt and throws code 43 carrying an
 * unsupported-node message or the core's level lines.
 */
#include "config/config_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/crypto.h"
#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "base/utf8.h"
#include "config/config_errors.h"
#include "config/failure_diagnostic.h"
#include "config/unsupported_proxy_type.h"
#include "config/yaml_lines.h"
#include "core/command_runner.h"
#include "core/core_contract.h"
#include "launcher/core_location.h"
#include "logging/web_log.h"
#include "ruledata/rule_data_resources.h"
#include "ruledata/shipped_rule_data.h"
#include "state/constants.h"
#include "state/file_guards.h"
#include "state/json_file.h"

namespace omra {

namespace {

constexpr size_t kMaxLevelLines = 12;
constexpr size_t kMaxDetailCharacters = 2400;

// Builds an upper-case version 4 UUID from 16 secure random bytes, so that each scratch file gets
// its own name.
std::string upperCaseUUID() {
  SecretBytes bytes = secureRandomBytes(16);
  unsigned char b[16];
  std::copy_n(reinterpret_cast<const unsigned char*>(bytes.view().data()), 16, b);
  b[6] = (b[6] & 0x0F) | 0x40;  // version 4
  b[8] = (b[8] & 0x3F) | 0x80;  // RFC 4122 variant
  // 32 hex digits, four hyphens and the terminator fill exactly 37 bytes.
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

// Deletes its file on scope exit, so the scratch copy goes away whether the check returns or
// throws; a failure to remove is ignored.
class ScratchFile {
 public:
  explicit ScratchFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~ScratchFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

ConfigValidator::ConfigValidator(std::filesystem::path dataDirectory, std::filesystem::path libsURL, WebLog& log,
                                 std::chrono::milliseconds timeLimit)
    : dataDirectory_(std::move(dataDirectory)),
      libsURL_(std::move(libsURL)),
      stateFile_(dataDirectory_ / ".omra-config-validation.json"),
      log_(log),
      timeLimit_(timeLimit) {}

std::filesystem::path ConfigValidator::coreExecutable() const {
  // An empty path stands for no core found, which callers treat as not installed.
  const auto found = launcher::findCore(libsURL_, launcher::processSearchPath());
  return found ? found->path : std::filesystem::path();
}

std::string validationFileStamp(const std::filesystem::path& url) {
  struct stat info {};
  // 1024 bytes modified at 5 s 250 ms give "1024:5250"; any change of size or time changes the
  // fingerprint.
  if (::stat(url.c_str(), &info) != 0) return "missing";
  const long long millis =
      static_cast<long long>(info.st_mtim.tv_sec) * 1000 + static_cast<long long>(info.st_mtim.tv_nsec / 1000000);
  return std::to_string(static_cast<long long>(info.st_size)) + ":" + std::to_string(millis);
}

std::string ConfigValidator::configValidationFingerprint(std::string_view data) const {
  std::vector<std::string> fileLines;
  fileLines.push_back("Country.mmdb=" + validationFileStamp(dataDirectory_ / "Country.mmdb"));
  fileLines.push_back("geoip.metadb=" + validationFileStamp(dataDirectory_ / "geoip.metadb"));
  for (const auto& resource : ruleDataResources(dataDirectory_)) {
    fileLines.push_back(resource.name + "=" + validationFileStamp(resource.destination));
  }
  // Sorted so that the order of the rule data resources never changes the fingerprint.
  std::sort(fileLines.begin(), fileLines.end());
  // Changing the schema number or the routing profile version makes every stored fingerprint stop
  // matching.
  std::string text = "schema=1\nprofile=" + std::to_string(routingProfileVersion) + "\nconfig=" + sha256Hex(data) +
                     "\ncore=" + validationFileStamp(coreExecutable());
  for (const auto& line : fileLines) text += "\n" + line;
  return sha256Hex(text);
}

bool ConfigValidator::hasCachedConfigValidation(const std::string& fingerprint) const {
  auto state = readJSONFile(stateFile_);
  // A state file that is absent, unreadable as JSON or not an object counts as no cache.
  if (!state || !state->is_object()) return false;
  auto schema = state->find("schema");
  auto stored = state->find("fingerprint");
  // A hit needs both schema 1 and a string exactly equal to the fingerprint.
  return schema != state->end() && schema->is_number_integer() && schema->get<int64_t>() == 1 &&
         stored != state->end() && stored->is_string() && stored->get<std::string>() == fingerprint;
}

void ConfigValidator::saveConfigValidation(const std::string& fingerprint) {
  // A failed save is only logged; the check still passes, and the next one simply runs the core
  // again.
  try {
    writeJSON(Json{{"schema", 1}, {"fingerprint", fingerprint}}, stateFile_);
  } catch (const std::exception&) {
    log_.log("native.config.preflight.cacheSave.error");
  }
}

// This entry never uses the cache.
void ConfigValidator::validateMihomoConfig(std::string_view text) { validateMihomoConfigData(text, false); }

void ConfigValidator::validateMihomoConfigData(std::string_view data, bool usingCachedSuccess) {
  // Geo data are ensured before fingerprinting, so the stamps describe the files the core will
  // read.
  ensureGeoDataFiles(libsURL_, dataDirectory_, log_);
  const std::filesystem::path coreFile = coreExecutable();
  if (coreFile.empty()) {
    log_.log("native.config.preflight.missingCore: " + launcher::missingCoreMessage(libsURL_));
    throw coreNotInstalledError();
  }
  const std::string fingerprint = configValidationFingerprint(data);
  // A cache hit is only taken after the core's presence is confirmed, so a removed core still
  // raises code 44.
  if (usingCachedSuccess && hasCachedConfigValidation(fingerprint)) {
    log_.log("native.config.preflight.cacheHit");
    return;
  }
  const std::filesystem::path scratchPath = dataDirectory_ / (".omra-config-check-" + upperCaseUUID() + ".yaml");
  writeFileAtomically(scratchPath, data, 0600);
  // The guard exists only after the write returns; if the write throws, the error leaves here with
  // no guard.
  ScratchFile scratch(scratchPath);
  protectFile(scratch.path());

  const ProcessOutput result =
      runProcessOutput(coreFile.string(), core::coreCheckArguments(dataDirectory_, scratch.path()),
                       core::coreEnvironmentOverrides(), timeLimit_);
  if (result.timedOut) {
    // Rounds up to whole seconds: 60000 ms gives "60" and 1500 ms gives "2".
    const std::string seconds = std::to_string((timeLimit_.count() + 999) / 1000);
    log_.log("native.config.preflight.timeout: " + seconds + "s");
    throw bridgeError(43, "mihomo configuration check failed: the core did not finish checking within " + seconds +
                              " seconds");
  }
  // Only a passing check is saved; refusals and timeouts are never cached.
  if (result.ok) {
    saveConfigValidation(fingerprint);
    log_.log("native.config.preflight.ok");
    return;
  }
  const std::string detail = trimWhitespaceAndNewlines(result.output);
  // The excerpt goes only to the log; the page sees just the error thrown below.
  if (auto excerpt = yamlFailureDiagnostic(data, detail)) {
    log_.log("native.config.preflight.structure: " + *excerpt);
  }
  // A node of a type this core lacks is named, so the user learns which one
  // (and that the core, not the subscription as a whole, is the obstacle).
  if (auto node = unsupportedProxyInRefusal(data, detail)) {
    log_.log("native.config.preflight.unsupportedType");
    throw bridgeError(43, unsupportedProxyMessage(*node));
  }
  const std::string message = checkFailureMessage(detail);
  throw bridgeError(43, message.empty() ? "mihomo configuration check failed"
                                        : "mihomo configuration check failed: " + message);
}

std::string checkFailureMessage(std::string_view detail) {
  std::vector<std::string_view> levelLines;
  for (std::string_view line : splitOn(detail, '\n')) {
    if (line.find(core::kLevelFatal) != std::string_view::npos ||
        line.find(core::kLevelError) != std::string_view::npos ||
        line.find(core::kLevelWarning) != std::string_view::npos)
      levelLines.push_back(line);
  }
  // Without any level line, the tail of the whole output is used, cut to kMaxDetailCharacters.
  if (levelLines.empty()) return graphemeSuffix(detail, kMaxDetailCharacters);
  const size_t first = levelLines.size() > kMaxLevelLines ? levelLines.size() - kMaxLevelLines : 0;
  std::string message;
  for (size_t i = first; i < levelLines.size(); ++i) {
    if (!message.empty()) message += '\n';
    message += levelLines[i];
  }
  return message;
}

}  // namespace omra
