#pragma once
// TUN as far as the stand-in goes: no device is created, but the routes a
// real core sets up with one are stood for by a marker file in the core's
// home directory. It is written when TUN comes on and removed when TUN goes
// off; at shutdown the core takes a moment to remove it, as a real core takes
// its routes down, so a core killed before its cleanup ends leaves it behind.
#include <chrono>
#include <filesystem>
#include <mutex>

namespace standin {

inline constexpr const char* kTunRoutesMarkerName = ".standin-tun-routes";
inline constexpr std::chrono::seconds kTunCleanupTime{3};

class TunDevice {
 public:
  explicit TunDevice(std::filesystem::path home) : marker_(std::move(home) / kTunRoutesMarkerName) {}
  // TUN on or off after a start, a reload or a PATCH.
  void follow(bool enabled);
  // The cleanup of a core that ends: blocks for the cleanup time when TUN is on.
  void shutdown();

 private:
  std::mutex mutex_;
  std::filesystem::path marker_;
  bool on_ = false;
};

}  // namespace standin
