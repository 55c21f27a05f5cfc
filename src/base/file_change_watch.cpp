#include "base/file_change_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace omra {

namespace {

// Everything that changes an entry or what it holds, except writes through a
// descriptor kept open: those are seen at the close. (A log we append to
// ourselves would otherwise count as a change at every line.)
constexpr uint32_t kEntryEvents =
    IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// The watched directory itself is gone, moved, or the kernel dropped the watch.
constexpr uint32_t kWatchLost = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

}  // namespace

FileChangeWatch::FileChangeWatch(std::vector<std::filesystem::path> files)
    : files_(std::move(files)), inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  arm();
}

FileChangeWatch::~FileChangeWatch() {
  if (inotify_ >= 0) ::close(inotify_);
}

// Watches each file's directory, or where it is missing, the nearest existing
// ancestor for the next part of the path.
void FileChangeWatch::arm() {
  armed_ = false;
  if (inotify_ < 0) return;
  for (const auto& file : files_) {
    std::filesystem::path directory = file.parent_path().empty() ? "." : file.parent_path();
    std::string name = file.filename().string();
    bool ancestor = false;
    while (true) {
      const int descriptor = ::inotify_add_watch(inotify_, directory.c_str(), kEntryEvents | IN_ONLYDIR);
      if (descriptor >= 0) {
        watches_.push_back({descriptor, std::move(name), ancestor});
        break;
      }
      const bool missing = errno == ENOENT || errno == ENOTDIR;
      if (!missing || directory == directory.parent_path()) {
        disarm();
        return;
      }
      name = directory.filename().string();
      directory = directory.parent_path();
      ancestor = true;
    }
  }
  armed_ = true;
}

void FileChangeWatch::disarm() {
  // Files of one directory share its descriptor; removing it twice fails harmlessly.
  for (const auto& watch : watches_) ::inotify_rm_watch(inotify_, watch.descriptor);
  watches_.clear();
  armed_ = false;
}

bool FileChangeWatch::drain() {
  alignas(inotify_event) char buffer[4096];
  bool changed = false;
  bool rearm = false;
  while (true) {
    const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {  // the queue cannot be read: no longer trusted
      disarm();
      return true;
    }
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* eventName = buffer + at + sizeof(inotify_event);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
      if (event.mask & IN_Q_OVERFLOW) {
        changed = rearm = true;
        continue;
      }
      for (const auto& watch : watches_) {
        if (watch.descriptor != event.wd) continue;
        if (event.mask & kWatchLost) {
          changed = rearm = true;
        } else if (event.len > 0 && watch.name == eventName) {  // the name is NUL-padded
          changed = true;
          rearm = rearm || watch.ancestor;  // a missing part of the path may be there now
        }
      }
    }
  }
  if (rearm) {
    disarm();
    arm();
  }
  return changed;
}

uint64_t FileChangeWatch::generation() {
  std::lock_guard lock(mutex_);
  if (!armed_) {
    arm();
    return ++generation_;  // whatever happened before the watch was set is unknown
  }
  if (drain()) ++generation_;
  return generation_;
}

}  // namespace omra
