#include "config/config_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <vector>

#include "base/crypto.h"
#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "base/utf8.h"
#include "config/config_errors.h"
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

std::string upperCaseUUID() {
  SecretBytes bytes = secureRandomBytes(16);
  unsigned char b[16];
  std::copy_n(reinterpret_cast<const unsigned char*>(bytes.view().data()), 16, b);
  b[6] = (b[6] & 0x0F) | 0x40;  // version 4
  b[8] = (b[8] & 0x3F) | 0x80;  // RFC 4122 variant
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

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

ConfigValidator::ConfigValidator(std::filesystem::path dataDirectory, std::filesystem::path libsURL, WebLog& log)
    : dataDirectory_(std::move(dataDirectory)),
      libsURL_(std::move(libsURL)),
      stateFile_(dataDirectory_ / ".omra-config-validation.json"),
      log_(log) {}

std::filesystem::path ConfigValidator::coreExecutable() const {
  const auto found = launcher::findCore(libsURL_, launcher::processSearchPath());
  return found ? found->path : std::filesystem::path();
}

std::string validationFileStamp(const std::filesystem::path& url) {
  struct stat info {};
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
  std::sort(fileLines.begin(), fileLines.end());
  std::string text = "schema=1\nprofile=" + std::to_string(routingProfileVersion) + "\nconfig=" + sha256Hex(data) +
                     "\ncore=" + validationFileStamp(coreExecutable());
  for (const auto& line : fileLines) text += "\n" + line;
  return sha256Hex(text);
}

bool ConfigValidator::hasCachedConfigValidation(const std::string& fingerprint) const {
  auto state = readJSONFile(stateFile_);
  if (!state || !state->is_object()) return false;
  auto schema = state->find("schema");
  auto stored = state->find("fingerprint");
  return schema != state->end() && schema->is_number_integer() && schema->get<int64_t>() == 1 &&
         stored != state->end() && stored->is_string() && stored->get<std::string>() == fingerprint;
}

void ConfigValidator::saveConfigValidation(const std::string& fingerprint) {
  try {
    writeJSON(Json{{"schema", 1}, {"fingerprint", fingerprint}}, stateFile_);
  } catch (const std::exception&) {
    log_.log("native.config.preflight.cacheSave.error");
  }
}

void ConfigValidator::validateMihomoConfig(std::string_view text) { validateMihomoConfigData(text, false); }

void ConfigValidator::validateMihomoConfigData(std::string_view data, bool usingCachedSuccess) {
  ensureGeoDataFiles(libsURL_, dataDirectory_, log_);
  const std::filesystem::path coreFile = coreExecutable();
  if (coreFile.empty()) {
    log_.log("native.config.preflight.missingCore: " + launcher::missingCoreMessage(libsURL_));
    throw coreNotInstalledError();
  }
  const std::string fingerprint = configValidationFingerprint(data);
  if (usingCachedSuccess && hasCachedConfigValidation(fingerprint)) {
    log_.log("native.config.preflight.cacheHit");
    return;
  }
  const std::filesystem::path scratchPath = dataDirectory_ / (".omra-config-check-" + upperCaseUUID() + ".yaml");
  writeFileAtomically(scratchPath, data, 0600);
  ScratchFile scratch(scratchPath);
  protectFile(scratch.path());

  const ProcessOutput result =
      runProcessOutput(coreFile.string(), core::coreCheckArguments(dataDirectory_, scratch.path()),
                       core::coreEnvironmentOverrides());
  if (result.ok) {
    saveConfigValidation(fingerprint);
    log_.log("native.config.preflight.ok");
    return;
  }
  const std::string detail = trimWhitespaceAndNewlines(result.output);
  if (auto excerpt = yamlFailureDiagnostic(data, detail)) {
    log_.log("native.config.preflight.structure: " + *excerpt);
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
  if (levelLines.empty()) return graphemeSuffix(detail, kMaxDetailCharacters);
  const size_t first = levelLines.size() > kMaxLevelLines ? levelLines.size() - kMaxLevelLines : 0;
  std::string message;
  for (size_t i = first; i < levelLines.size(); ++i) {
    if (!message.empty()) message += '\n';
    message += levelLines[i];
  }
  return message;
}

namespace {

std::string redactShownLine(std::string_view trimmed) {
  static const std::regex secretKey("^(server|password|uuid|token|private-key|psk|auth|authorization):",
                                    std::regex::icase);
  static const std::regex url("https?://[^ ]+");
  static const std::regex ip("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+");
  std::string line(trimmed);
  if (std::regex_search(line, secretKey)) line = line.substr(0, line.find(':')) + ": <redacted>";
  line = std::regex_replace(line, url, "<url>");
  return std::regex_replace(line, ip, "<ip>");
}

std::string flowGroupShape(std::string_view trimmed) {
  static const std::regex choices("proxies:\\s*\\[[^\\]]*\\]");
  static const std::regex url("https?://[^ ,}]+");
  static const std::regex ip("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+");
  auto count = [&](char c) { return std::to_string(std::count(trimmed.begin(), trimmed.end(), c)); };
  std::string shape = std::regex_replace(std::string(trimmed), choices, "proxies: [<redacted choices>]");
  shape = std::regex_replace(shape, url, "<url>");
  shape = std::regex_replace(shape, ip, "<ip>");
  return "[proxy-groups]=flow braces=" + count('{') + "/" + count('}') + " brackets=" + count('[') + "/" +
         count(']') + " quotes=" + count('\'') + "/" + count('"') + " shape=" + graphemePrefix(shape, 500);
}

std::optional<std::string> sectionKey(std::string_view line) {
  static const std::regex key("^[A-Za-z][A-Za-z0-9_-]*:");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(line.begin(), line.end(), match, key)) return std::nullopt;
  return std::string(line.substr(0, static_cast<size_t>(match.length(0)) - 1));
}

}  // namespace

std::optional<std::string> yamlFailureDiagnostic(std::string_view data, std::string_view detail) {
  if (!isValidUtf8(data)) return std::nullopt;
  // "yaml: line N: ..." (a syntax error), or the first "line N: ..." under
  // "yaml: unmarshal errors:" (a value or key the decoder refused), with its
  // line breaks written as "\n" in a log line or kept as they are.
  static const std::regex yamlLine(R"(yaml: (?:line |unmarshal errors:(?:\\n|\s)*line )([0-9]+))");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(detail.begin(), detail.end(), match, yamlLine)) return std::nullopt;
  const std::string number = match.str(1);
  const auto lines = splitYamlLines(data);
  long long n = 0;
  try {
    n = std::stoll(number);
  } catch (const std::exception&) {
    return "line=" + number + " out-of-range";
  }
  if (n < 1 || n > static_cast<long long>(lines.size())) return "line=" + number + " out-of-range";

  const long long first = std::max<long long>(0, n - 3);
  const long long last = std::min<long long>(static_cast<long long>(lines.size()) - 1, n + 1);
  // The section of each line: the last column-0 key at or before it.
  std::string section;
  std::vector<std::string> sections(static_cast<size_t>(last) + 1);
  for (long long i = 0; i <= last; ++i) {
    if (auto key = sectionKey(lines[static_cast<size_t>(i)])) section = *key;
    sections[static_cast<size_t>(i)] = section;
  }
  std::string excerpt;
  for (long long i = first; i <= last; ++i) {
    const auto& lineSection = sections[static_cast<size_t>(i)];
    const std::string trimmed = trimWhitespaceAndNewlines(lines[static_cast<size_t>(i)]);
    std::string rendering = (i == n - 1 ? "*L" : "L") + std::to_string(i + 1);
    if (lineSection == "proxies" || lineSection == "proxy-providers") {
      rendering += "[" + lineSection + "]=redacted";
    } else if (lineSection == "proxy-groups" && trimmed.find('{') != std::string::npos) {
      rendering += flowGroupShape(trimmed);
    } else {
      rendering += "[" + lineSection + "]=" + graphemePrefix(redactShownLine(trimmed), 240);
    }
    if (!excerpt.empty()) excerpt += " | ";
    excerpt += rendering;
  }
  return excerpt;
}

}  // namespace omra
