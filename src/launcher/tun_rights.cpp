/*
 * Reads the capability sets with capget, sets the three TUN capabilities as inheritable or clears
 * every set, and writes them back with capset; the ambient set changes only through prctl.
 */
#include "tun_rights.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace omra::launcher {

namespace {

constexpr int kTunCapabilities[] = {CAP_NET_ADMIN, CAP_NET_RAW, CAP_NET_BIND_SERVICE};

struct Capabilities {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

bool read(Capabilities& caps) { return ::syscall(SYS_capget, &caps.header, caps.data) == 0; }
bool write(Capabilities& caps) { return ::syscall(SYS_capset, &caps.header, caps.data) == 0; }

// Bit cap%32 of word cap/32: CAP_NET_ADMIN (12) is bit 12 of word 0.
uint32_t bit(int cap) { return 1u << (cap % 32); }
int word(int cap) { return cap / 32; }

}  // namespace

bool passTunRightsToNextExec() {
  Capabilities caps;
  if (!read(caps)) return false;
  for (int cap : kTunCapabilities) {
    if (!(caps.data[word(cap)].permitted & bit(cap))) return false;
    // Raising a capability into the ambient set requires it to be both permitted and inheritable,
    // so the inheritable bits are written before the prctl loop runs.
    caps.data[word(cap)].inheritable |= bit(cap);
  }
  if (!write(caps)) return false;
  for (int cap : kTunCapabilities) {
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0) != 0) return false;
  }
  return true;
}

void dropAllCapabilities() {
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  Capabilities caps;
  if (!read(caps)) return;
  // Root keeps what root has; anyone else lets go of everything.
  if (::geteuid() == 0) return;
  // Clears the permitted, effective and inheritable masks in every word.
  for (auto& d : caps.data) d = {};
  write(caps);
}

}  // namespace omra::launcher
