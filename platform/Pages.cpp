// Pages.cpp: PrefaultPages through madvise(MADV_POPULATE_WRITE) (Linux 5.14 and later).
#include "platform/Pages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace monoka {

void PrefaultPages(void* Data, std::size_t Bytes)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    static const std::uintptr_t Page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t Start = (reinterpret_cast<std::uintptr_t>(Data) + Page - 1) / Page * Page;
    const std::uintptr_t End = (reinterpret_cast<std::uintptr_t>(Data) + Bytes) / Page * Page;
    if (End <= Start || End - Start < 4 * Page) return;
    // An older kernel answers EINVAL, and the pages then come one fault at a time as before.
    madvise(reinterpret_cast<void*>(Start), End - Start, MADV_POPULATE_WRITE);
#else
    (void)Data;
    (void)Bytes;
#endif
}

}  // namespace monoka
