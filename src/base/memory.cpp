/*
 * Advises huge pages for only the 2 MiB-aligned span inside a buffer of at least 8 MiB.
 */
#include "base/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace omra {

void adviseHugePages(const void* data, size_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (bytes < 4 * kHugePage) return;
  const auto start = reinterpret_cast<uintptr_t>(data);
  // The start rounds up and the end rounds down, so only whole huge pages inside the buffer are
  // advised.
  const uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (start + bytes) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace omra
