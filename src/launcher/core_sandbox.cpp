/*
 * Installs a seccomp filter in the core's process just before exec. The classic BPF program checks
 * the architecture first, then the call number. It refuses with EPERM: calls of another
 * architecture, x32 calls on x86_64, every execve, and any execveat whose first argument is not
 * the given descriptor or whose flags lack AT_EMPTY_PATH. All other calls are allowed.
 */
#include "core_sandbox.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace omra::launcher {

namespace {

#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
// On aarch64 the mask is 0, so the JSET test below never matches and no call is refused for it.
constexpr uint32_t kForeignCallBit = 0x40000000;  // x32 calls share this architecture
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
constexpr uint32_t kForeignCallBit = 0;
#else
#error "the core's sandbox knows the system calls of x86_64 and aarch64 only"
#endif

// EPERM goes in the data bits, so a refused call returns -1 with errno EPERM instead of killing
// the process.
constexpr uint32_t kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);

}  // namespace

bool allowNoProgramBut(int coreFd) {
  // Offsets of the low halves of the arguments (both machines are little-endian).
  constexpr uint32_t kNr = offsetof(seccomp_data, nr);
  constexpr uint32_t kArchAt = offsetof(seccomp_data, arch);
  constexpr uint32_t kFdArg = offsetof(seccomp_data, args[0]);
  constexpr uint32_t kFlagsArg = offsetof(seccomp_data, args[4]);
  const uint32_t fd = static_cast<uint32_t>(coreFd);
  // Jump offsets count the instructions skipped after the jump. For example, a match on execveat
  // skips the ALLOW and lands on the load of the descriptor argument.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArchAt),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, kRefuse),  // calls of another architecture: none are expected
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNr),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kForeignCallBit, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, kRefuse),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_execve, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, kRefuse),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_execveat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      // execveat: only the checked descriptor itself, with an empty path.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFdArg),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, fd, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, kRefuse),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlagsArg),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, AT_EMPTY_PATH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, kRefuse),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
  // The kernel accepts a filter from a process without CAP_SYS_ADMIN only after no_new_privs is
  // set; when this fails, no filter is installed.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

}  // namespace omra::launcher
