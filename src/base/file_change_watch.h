#pragma once
// Tells cheaply whether any of a few files may have changed, without looking
// at them: one inotify instance watches each file's directory, and a look
// reads its queue without blocking (one system call when nothing happened).
//
// A change is anything done to the entry: created, removed, renamed over or
// away, written and closed, its mode or owner changed. A writer that keeps the
// file open is seen when it closes it. Where a file's directory is missing,
// its nearest existing ancestor is watched for the missing part, and the watch
// follows when it appears. Where the kernel gives no watch (no inotify, the
// watch limit reached), or its queue overflowed, every look counts as a change:
// callers then read the files, as they would without the watch.
//
// The kernel queues an event before the change's own system call returns, so
// a look after a change has returned always sees it. Any thread.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace omra {

class FileChangeWatch {
 public:
  explicit FileChangeWatch(std::vector<std::filesystem::path> files);
  ~FileChangeWatch();
  FileChangeWatch(const FileChangeWatch&) = delete;
  FileChangeWatch& operator=(const FileChangeWatch&) = delete;

  // A number that differs from every earlier answer when one of the files may
  // have changed since then. Take it before reading the files: a result read
  // after taking `g` is current for as long as generation() stays `g`.
  uint64_t generation();

 private:
  struct Watch {
    int descriptor;
    std::string name;  // the entry of interest in the watched directory
    bool ancestor;     // a directory on the way to the file, not its own
  };
  void arm();
  void disarm();
  // Reads the queued events; true when one of them may concern the files.
  bool drain();

  std::vector<std::filesystem::path> files_;
  std::mutex mutex_;
  int inotify_ = -1;
  bool armed_ = false;
  std::vector<Watch> watches_;
  uint64_t generation_ = 0;
};

}  // namespace omra
