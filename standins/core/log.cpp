/*
 * Writes each log line, made of a time, a level and a quoted message, to standard output under one
 * mutex. It then hands the raw level and message to the listener set last, if there is one.
 */
#include "log.h"

#include <time.h>

#include <cstdio>
#include <mutex>

namespace standin {

namespace {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Quotes and backslashes get a backslash and newlines become \n, so a message always stays on
    // one output line.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string timestamp() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  ::gmtime_r(&now.tv_sec, &utc);
  char buffer[64];
  // The date is followed by a UTC time of day with nine fractional digits and a final Z.
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%09ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, now.tv_nsec);
  return buffer;
}

std::mutex& logMutex() {
  static std::mutex mutex;
  return mutex;
}

LogListener& listener() {
  static LogListener current;
  return current;
}

}  // namespace

void setLogListener(LogListener next) {
  std::lock_guard lock(logMutex());
  listener() = std::move(next);
}

void logLine(const std::string& level, const std::string& message) {
  const std::string line = "time=\"" + timestamp() + "\" level=" + level + " msg=" + quoted(message) + "\n";
  std::lock_guard lock(logMutex());
  // Every level goes to standard output, as the core's logger writes it.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  // The listener runs while the non-recursive mutex is held, so a listener that logged would lock
  // it a second time.
  if (listener()) listener()(level, message);
}

}  // namespace standin
