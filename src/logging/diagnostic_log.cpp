#include "logging/diagnostic_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "logging/redaction.h"
#include "state/file_guards.h"

namespace omra {

namespace {

std::string utcTimestamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  gmtime_r(&now, &parts);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return buffer;
}

std::filesystem::path generation(const std::filesystem::path& log, int index) {
  return log.string() + "." + std::to_string(index);
}

}  // namespace

DiagnosticLog::DiagnosticLog(std::filesystem::path logURL)
    : logURL_(std::move(logURL)), pathWatch_(std::vector<std::filesystem::path>{logURL_}) {}

DiagnosticLog::~DiagnosticLog() { closeOpenLog(); }

std::string DiagnosticLog::recordText(const Json& record) {
  if (record.is_object()) {
    auto it = record.find("message");
    if (it != record.end() && it->is_string()) return it->get<std::string>();
  }
  if (record.is_string()) return record.get<std::string>();
  return record.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string DiagnosticLog::oneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      out += "\\u0085";  // NEL
      ++i;
    } else if (byte == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void DiagnosticLog::appendWebLog(const Json& record) {
  try {
    // Long records are cut before redaction, which then stays cheap; control
    // characters are escaped after it, so one record is one line.
    const std::string text = graphemePrefix(recordText(record).substr(0, kRecordLimit * 4), kRecordLimit);
    const std::string line = "[" + utcTimestamp() + "] " + oneLine(redactURLString(text)) + "\n";
    std::lock_guard lock(logQueue_);
    append(line);
  } catch (...) {
    // Logging never fails visibly.
  }
}

// Shifts the generations: ".2" to ".3", ".1" to ".2", the log to ".1".
void DiagnosticLog::rotateLogs() {
  closeOpenLog();
  std::error_code ec;
  std::filesystem::remove(generation(logURL_, 3), ec);
  for (int i = 2; i >= 1; --i) {
    const auto from = generation(logURL_, i);
    if (!std::filesystem::exists(from, ec)) continue;
    const auto to = generation(logURL_, i + 1);
    std::filesystem::rename(from, to, ec);
    if (!ec) ::chmod(to.c_str(), 0600);
  }
  if (std::filesystem::exists(logURL_, ec)) {
    const auto first = generation(logURL_, 1);
    std::filesystem::remove(first, ec);
    std::filesystem::rename(logURL_, first, ec);
    if (!ec) ::chmod(first.c_str(), 0600);
  }
}

void DiagnosticLog::closeOpenLog() {
  if (openLog_ >= 0) ::close(openLog_);
  openLog_ = -1;
}

// The log stays open between lines. While nothing at the path changed since
// it was opened (no removal, replacement, change of mode, or write by another
// program), a line is one write. Otherwise one look at the path tells its size
// and whether it is still the file we hold.
void DiagnosticLog::append(const std::string& line) {
  const uint64_t seen = pathWatch_.generation();
  if (openLog_ >= 0 && seen == openGeneration_ && openSize_ + line.size() <= kRotationThreshold) {
    openSize_ += writeToOpenLog(line);
    return;
  }
  struct stat info {};
  bool present = ::lstat(logURL_.c_str(), &info) == 0;
  if (present && static_cast<uintmax_t>(info.st_size) + line.size() > kRotationThreshold) {
    rotateLogs();
    present = ::lstat(logURL_.c_str(), &info) == 0;
  }
  if (!present) {
    closeOpenLog();
    try {
      writeFileAtomically(logURL_, line, 0600);
    } catch (...) {
    }
    return;
  }
  if (openLog_ < 0 || info.st_dev != openDevice_ || info.st_ino != openInode_) {
    closeOpenLog();
    openLog_ = ::open(logURL_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (openLog_ < 0) return;  // never replace an existing log we cannot append to
    if (::fstat(openLog_, &info) != 0) {
      closeOpenLog();
      return;
    }
    openDevice_ = info.st_dev;
    openInode_ = info.st_ino;
  }
  if ((info.st_mode & 07777) != 0600) ::fchmod(openLog_, 0600);
  openGeneration_ = seen;  // a change since `seen`, our own fchmod included, makes the next line look again
  openSize_ = static_cast<uintmax_t>(info.st_size) + writeToOpenLog(line);
}

size_t DiagnosticLog::writeToOpenLog(const std::string& line) {
  size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(openLog_, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  return written;
}

void sanitizeLegacyLogsIfNeeded(const std::filesystem::path& dataDirectory, const std::filesystem::path& marker) {
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(marker, ec))) return;
  static constexpr std::string_view kLogPrefix = "native-webview.log";
  std::vector<std::filesystem::path> oldLogs;  // listed first, deleted after
  for (std::filesystem::directory_iterator it(dataDirectory, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind(kLogPrefix, 0) == 0) oldLogs.push_back(it->path());
  }
  for (const auto& path : oldLogs) {
    std::error_code removeError;
    std::filesystem::remove_all(path, removeError);
  }
  if (createSecureMarker(marker)) ::chmod(marker.c_str(), 0600);
}

}  // namespace omra
