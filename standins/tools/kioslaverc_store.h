#pragma once
// KDE Plasma's kioslaverc in the user's configuration directory: read
// directly, written with the desktop's own kwriteconfig5/kwriteconfig6 (one
// key per run, each run replacing the file whole), and running applications
// told through the D-Bus signal KIO listens for.
#include <filesystem>
#include <string>

#include "kio_proxy_keys.h"

namespace standin {

class KioslavercStore {
 public:
  explicit KioslavercStore(std::string kwriteconfig);

  std::filesystem::path path() const;
  bool exists() const;
  KioProxyKeys read() const;
  // Writes each key of `desired` that differs from `current` (none: deletes
  // the key). False with `error` set when the desktop's tool fails.
  bool write(const KioProxyKeys& current, const KioProxyKeys& desired, std::string& error) const;
  // Removes the file when it is empty (the tools made it and took every key out).
  void removeIfEmpty() const;
  // org.kde.KIO.Scheduler.reparseSlaveConfiguration on the session bus, when there is one.
  void announce() const;

 private:
  std::string kwriteconfig_;
};

}  // namespace standin
