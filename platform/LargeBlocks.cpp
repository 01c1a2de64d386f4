// LargeBlocks.cpp: the memory policy of both programs (monoka-cli and the desktop program) for
// the large blocks a photo needs (the 36 MB bitmap of a 12-megapixel photo, the codec's sample
// planes, the file's bytes): replacements of the global operator new and delete, linked into a
// program as the object library monoka_large_blocks, never into the static libraries.
//
// A block of several megabytes is touched once page by page right after it is allocated; with
// 4 KB pages that is one page fault per 4 KB, which on virtual machines costs as much as the grey
// conversion itself (bench/README.md). Blocks from 1 MB up are therefore mapped on their own
// (never carved from the heap, so that their memory goes back to the system as soon as they are
// freed and the resident size follows what is alive), in whole 2 MB pages aligned as such, and
// marked for transparent huge pages: one fault per 2 MB. Smaller blocks are the C library's as
// usual. The replacement operators keep the standard's contract: the new handler is called until
// it gives up, then std::bad_alloc.
#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <sys/mman.h>

namespace {

constexpr std::size_t HugePage = std::size_t(2) << 20;
constexpr std::size_t LargeBlock = std::size_t(1) << 20;

// Runs before main: the C library maps every block from LargeBlock up by itself, and keeps that
// threshold instead of raising it after the first large block is freed.
[[maybe_unused]] const int MapLargeBlocks = mallopt(M_MMAP_THRESHOLD, int(LargeBlock));

void* Allocate(std::size_t Size)
{
    if (Size == 0) Size = 1;
    const bool Large = Size >= LargeBlock && Size <= SIZE_MAX - HugePage;
    const std::size_t Rounded = Large ? (Size + HugePage - 1) / HugePage * HugePage : Size;
    for (;;) {
        if (void* P = Large ? std::aligned_alloc(HugePage, Rounded) : std::malloc(Size)) {
            // Only advice: the block is fresh and untouched, and a kernel without huge pages
            // simply ignores it.
            if (Large) madvise(P, Rounded, MADV_HUGEPAGE);
            return P;
        }
        std::new_handler Handler = std::get_new_handler();
        if (!Handler) throw std::bad_alloc();
        Handler();
    }
}

}  // namespace

void* operator new(std::size_t Size) { return Allocate(Size); }
void* operator new[](std::size_t Size) { return Allocate(Size); }
void* operator new(std::size_t Size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(Size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t Size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(Size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* P) noexcept { std::free(P); }
void operator delete[](void* P) noexcept { std::free(P); }
void operator delete(void* P, std::size_t) noexcept { std::free(P); }
void operator delete[](void* P, std::size_t) noexcept { std::free(P); }
void operator delete(void* P, const std::nothrow_t&) noexcept { std::free(P); }
void operator delete[](void* P, const std::nothrow_t&) noexcept { std::free(P); }
