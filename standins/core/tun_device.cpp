/*
 * follow writes or removes the marker file when TUN changes state and ignores repeated calls;
 * shutdown waits kTunCleanupTime before removing it. Both run under one mutex, so a follow during
 * a shutdown waits for the shutdown to finish.
 */
#include "tun_device.h"

#include <fstream>
#include <thread>

#include "log.h"

namespace standin {

void TunDevice::follow(bool enabled) {
  std::lock_guard lock(mutex_);
  if (enabled == on_) return;
  std::error_code ec;
  if (enabled) {
    std::ofstream(marker_) << "routes of the stand-in's TUN device\n";
    logInfo("[TUN] Tun adapter listening at: standin-tun (no device is created)");
  } else {
    std::filesystem::remove(marker_, ec);
  }
  on_ = enabled;
}

void TunDevice::shutdown() {
  std::lock_guard lock(mutex_);
  if (!on_) return;
  logInfo("[TUN] removing the routes of the TUN device");
  std::this_thread::sleep_for(kTunCleanupTime);
  std::error_code ec;
  std::filesystem::remove(marker_, ec);
  on_ = false;
}

}  // namespace standin
