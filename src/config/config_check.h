#pragma once
// No configuration reaches the running core before the core itself has
// accepted it: the core's test mode checks a candidate, a refusal becomes a
// short error (code 43) and a redacted excerpt in the log, no core at all
// becomes code 44 (the core is found as the launcher finds it:
// launcher/core_location.h), and the last
// accepted configuration is remembered by a fingerprint so an unchanged one
// need not be checked again at every start.
//
// Checks block the calling thread until the core exits, or until the time
// limit passes: a check still running then is killed and counts as a refusal
// (a document of nested aliases can keep a core busy for minutes).
// Concurrent checks use their own scratch files. Any thread.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace omra {

class WebLog;

// How long the core may take over a check.
inline constexpr std::chrono::milliseconds kConfigCheckTimeLimit{60000};

class ConfigValidator {
 public:
  // `dataDirectory` is where scratch files, the state file and the geo data
  // live; the core is `libsURL`/clash.mihomo, else mihomo on the PATH.
  ConfigValidator(std::filesystem::path dataDirectory, std::filesystem::path libsURL, WebLog& log,
                  std::chrono::milliseconds timeLimit = kConfigCheckTimeLimit);

  // Throws Error 44 (no core installed) or 43 (refused, or not done within
  // the time limit), or what writing the scratch file throws.
  void validateMihomoConfig(std::string_view text);
  void validateMihomoConfigData(std::string_view data, bool usingCachedSuccess = false);

  std::string configValidationFingerprint(std::string_view data) const;
  bool hasCachedConfigValidation(const std::string& fingerprint) const;
  void saveConfigValidation(const std::string& fingerprint);

  // The core a check runs now; empty when none is installed.
  std::filesystem::path coreExecutable() const;
  const std::filesystem::path& stateFile() const { return stateFile_; }

 private:
  std::filesystem::path dataDirectory_;
  std::filesystem::path libsURL_;
  std::filesystem::path stateFile_;
  WebLog& log_;
  std::chrono::milliseconds timeLimit_;
};

// size + ":" + modification time in whole milliseconds, or "missing".
std::string validationFileStamp(const std::filesystem::path& url);

// The error text of a refusal: the last 12 "level=" lines of the core's
// output, or its last 2400 characters when it has none.
std::string checkFailureMessage(std::string_view detail);

}  // namespace omra
