#pragma once
// The diagnostic log "native-webview.log": one redacted line per record,
// rotated into ".1" to ".3" past 512 KiB. Lines are built on the caller's
// thread and written under one lock, so they never interleave.
#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <string_view>

#include "base/file_change_watch.h"
#include "logging/web_log.h"

namespace omra {

class DiagnosticLog final : public WebLog {
 public:
  static constexpr uintmax_t kRotationThreshold = 524288;
  // A record's text is cut to this many user-perceived characters.
  static constexpr size_t kRecordLimit = 8192;

  explicit DiagnosticLog(std::filesystem::path logURL);
  ~DiagnosticLog() override;
  DiagnosticLog(const DiagnosticLog&) = delete;
  DiagnosticLog& operator=(const DiagnosticLog&) = delete;
  void appendWebLog(const Json& record) override;

  const std::filesystem::path& logURL() const { return logURL_; }

  // The text a record stands for: the "message" string of a dictionary, else
  // the rendered value.
  static std::string recordText(const Json& record);
  // The text with line breaks and other control characters escaped.
  static std::string oneLine(std::string_view text);

 private:
  // Both under logQueue_.
  void rotateLogs();
  void append(const std::string& line);
  size_t writeToOpenLog(const std::string& line);  // the bytes written
  void closeOpenLog();

  std::filesystem::path logURL_;
  std::mutex logQueue_;  // "om.native.log"
  int openLog_ = -1;     // the log file, open for appending, or -1
  dev_t openDevice_ = 0;
  ino_t openInode_ = 0;
  uintmax_t openSize_ = 0;       // its size after our last line
  uint64_t openGeneration_ = 0;  // pathWatch_'s generation when we last looked at the path
  FileChangeWatch pathWatch_;
};

// Removes, once per installation, the logs written by older releases without
// the present redaction: every entry of `dataDirectory` whose name begins with
// "native-webview.log". `marker` records that it has been done.
void sanitizeLegacyLogsIfNeeded(const std::filesystem::path& dataDirectory, const std::filesystem::path& marker);

}  // namespace omra
