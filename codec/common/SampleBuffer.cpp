// SampleBuffer.cpp: the allocation of unfilled sample memory (SampleBuffer.h).
#include "codec/common/SampleBuffer.h"

#include "platform/Pages.h"

#include <algorithm>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace monoka {

void TSampleBuffer::Allocate(std::size_t Bytes)
{
    FData.reset();
    constexpr std::size_t HugePage = std::size_t(2) << 20;
    const std::size_t Align = Bytes >= HugePage ? HugePage : 64;
    const std::size_t Rounded = (std::max<std::size_t>(Bytes, 1) + Align - 1) / Align * Align;
    auto* P = static_cast<std::uint8_t*>(std::aligned_alloc(Align, Rounded));
    if (!P) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (Align == HugePage) madvise(P, Rounded, MADV_HUGEPAGE);
#endif
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    // The pages are mapped here, on the caller's thread, rather than at the first write of each
    // page on the thread that places blocks, which also clears the bitmap's memory meanwhile.
    if (Align == HugePage) madvise(P, Rounded, MADV_POPULATE_WRITE);
#endif
    if (Align != HugePage) PrefaultPages(P, Rounded);
    FData.reset(P);
}

}  // namespace monoka
