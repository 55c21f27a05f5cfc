#pragma once
// Hints about large buffers to the system's memory manager.
#include <cstddef>

namespace omra {

// Asks for huge pages for the part of [data, data + bytes) they fit in, for
// a buffer of tens of megabytes that is filled right away. The allocator maps
// such a buffer afresh for each allocation; with huge pages it faults in once
// every 2 MiB instead of every 4 KiB, and its lookups miss the address cache
// less. Only a hint: nothing happens for a smaller buffer, or where the
// system gives no huge pages.
void adviseHugePages(const void* data, size_t bytes);

}  // namespace omra
