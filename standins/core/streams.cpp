#include "streams.h"

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log.h"

namespace standin {

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Room for every stream a test keeps open beside the ordinary requests (the
// library's default pool has 8 threads; each open stream holds one).
constexpr size_t kControllerThreads = 64;
constexpr size_t kKeptLogEvents = 1024;

// The core's log levels in rising order; "silent" lets nothing through.
std::optional<int> levelRank(const std::string& level) {
  static const char* const names[] = {"debug", "info", "warning", "error", "silent"};
  for (int i = 0; i < 5; ++i) {
    if (level == names[i]) return i;
  }
  return std::nullopt;
}

struct LogEvent {
  uint64_t sequence = 0;
  int rank = 0;
  std::string type;
  std::string message;
};

// The log events since the streams began, the newest kKeptLogEvents of them.
class LogFeed {
 public:
  void push(const std::string& level, const std::string& message) {
    const auto rank = levelRank(level);
    if (!rank) return;  // fatal lines end the core before anyone reads them
    {
      std::lock_guard lock(mutex_);
      events_.push_back({next_++, *rank, level, message});
      if (events_.size() > kKeptLogEvents) events_.pop_front();
    }
    arrived_.notify_all();
  }

  uint64_t cursor() {
    std::lock_guard lock(mutex_);
    return next_;
  }

  // The events from `cursor` on, waiting up to `wait` for the first; moves
  // `cursor` past them.
  std::vector<LogEvent> since(uint64_t& cursor, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, wait, [&] { return next_ > cursor; });
    std::vector<LogEvent> out;
    for (const auto& event : events_) {
      if (event.sequence >= cursor) out.push_back(event);
    }
    cursor = next_;
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<LogEvent> events_;
  uint64_t next_ = 1;
};

std::string line(const Json& value) { return value.dump() + "\n"; }

// One event as /logs sends it: {"type","payload"}, or with format=structured
// {"time","level","message","fields"} ("warning" shown as "warn").
std::string logLine(const LogEvent& event, bool structured) {
  if (!structured) return line({{"type", event.type}, {"payload", event.message}});
  const time_t now = ::time(nullptr);
  tm local{};
  ::localtime_r(&now, &local);
  char clock[16];
  std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
  return line({{"time", clock},
               {"level", event.type == "warning" ? "warn" : event.type},
               {"message", event.message},
               {"fields", Json::array()}});
}

uint64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Writes `next()` once a second until the client is gone.
void everySecond(httplib::Response& res, std::function<std::string()> next) {
  res.status = 200;
  res.set_chunked_content_provider("application/json", [next = std::move(next)](size_t, httplib::DataSink& sink) {
    std::this_thread::sleep_for(1s);
    const std::string text = next();
    return sink.write(text.data(), text.size());
  });
}

}  // namespace

void addStreamRoutes(httplib::Server& server, std::function<TrafficRates()> rates) {
  server.new_task_queue = [] { return new httplib::ThreadPool(kControllerThreads); };
  auto feed = std::make_shared<LogFeed>();
  setLogListener([feed](const std::string& level, const std::string& message) { feed->push(level, message); });

  server.Get("/traffic", [rates](const httplib::Request&, httplib::Response& res) {
    everySecond(res, [rates] {
      const TrafficRates now = rates();
      return line({{"up", now.up}, {"down", now.down}, {"upTotal", now.upTotal}, {"downTotal", now.downTotal}});
    });
  });
  server.Get("/memory", [](const httplib::Request&, httplib::Response& res) {
    // The first sample is 0, as the core's is (its charts start from zero).
    auto first = std::make_shared<bool>(true);
    everySecond(res, [first] {
      const uint64_t inuse = *first ? 0 : residentBytes();
      *first = false;
      return line({{"inuse", inuse}, {"oslimit", 0}});
    });
  });
  server.Get("/logs", [feed](const httplib::Request& req, httplib::Response& res) {
    const std::string levelText = req.has_param("level") && !req.get_param_value("level").empty()
                                      ? req.get_param_value("level")
                                      : std::string("info");
    const auto level = levelRank(levelText);
    if (!level) {
      res.status = 400;
      res.set_content(Json{{"message", "Body invalid"}}.dump(), "application/json; charset=utf-8");
      return;
    }
    const bool structured = req.get_param_value("format") == "structured";
    auto cursor = std::make_shared<uint64_t>(feed->cursor());
    res.status = 200;
    res.set_chunked_content_provider("application/json", [feed, cursor, minimum = *level, structured](
                                                             size_t, httplib::DataSink& sink) {
      for (const auto& event : feed->since(*cursor, 1s)) {
        if (event.rank < minimum) continue;
        const std::string text = logLine(event, structured);
        if (!sink.write(text.data(), text.size())) return false;
      }
      return true;
    });
  });
}

}  // namespace standin
