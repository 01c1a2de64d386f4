// LargeBlocksTest.cpp: the programs' policy for large blocks, linked here as the programs link it:
// blocks from 1 MB up start on a 2 MB boundary and their memory goes back to the system when they
// are freed; small blocks are the C library's; the standard's contract on failure holds.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <unistd.h>

namespace {

constexpr std::uintptr_t HugePage = std::uintptr_t(2) << 20;

// The resident size of this process in bytes, from /proc (used by the tests left out under
// AddressSanitizer).
[[maybe_unused]] std::int64_t ResidentBytes()
{
    std::FILE* File = std::fopen("/proc/self/statm", "r");
    if (!File) return -1;
    long long Total = 0, Resident = 0;
    const int Read = std::fscanf(File, "%lld %lld", &Total, &Resident);
    std::fclose(File);
    return Read == 2 ? Resident * sysconf(_SC_PAGESIZE) : -1;
}

TEST(LargeBlocks, BlocksFromOneMegabyteStartOnAHugePage)
{
    for (const std::size_t Size : {std::size_t(1) << 20, (std::size_t(3) << 20) + 17, std::size_t(36) << 20}) {
        std::unique_ptr<std::uint8_t[]> Block(new std::uint8_t[Size]);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(Block.get()) % HugePage, 0u) << Size;
        Block[0] = 1;
        Block[Size - 1] = 2;  // the whole size is usable
        EXPECT_EQ(Block[0] + Block[Size - 1], 3);
    }
    // Small blocks are ordinary heap blocks, many of them in one huge page's room.
    std::unique_ptr<int> A(new int(5)), B(new int(6));
    EXPECT_EQ(*A + *B, 11);
    EXPECT_NE(reinterpret_cast<std::uintptr_t>(B.get()) % HugePage, 0u);
}

#if !defined(MONOKA_WITH_ASAN)
// AddressSanitizer keeps freed memory in quarantine and refuses impossible sizes by stopping the
// program: both cases hold only for the programs as they are shipped.
TEST(LargeBlocks, FreedBlocksGoBackToTheSystem)
{
    constexpr std::size_t Size = std::size_t(64) << 20;
    const std::int64_t Before = ResidentBytes();
    ASSERT_GT(Before, 0);
    auto* Block = new std::uint8_t[Size];
    std::memset(Block, 1, Size);
    const std::int64_t Touched = ResidentBytes();
    EXPECT_GE(Touched - Before, std::int64_t(Size) * 9 / 10);
    delete[] Block;
    EXPECT_LE(ResidentBytes(), Before + std::int64_t(Size) / 10);
}

int HandlerCalls = 0;

TEST(LargeBlocks, AnImpossibleSizeCallsTheNewHandlerThenThrows)
{
    // Read at run time, so that the compiler does not refuse the call it can see is impossible.
    volatile std::size_t Huge = SIZE_MAX - 4096;
    const std::size_t Impossible = Huge;
    HandlerCalls = 0;
    std::set_new_handler([] {
        if (++HandlerCalls == 3) std::set_new_handler(nullptr);
    });
    EXPECT_THROW((void)::operator new(Impossible), std::bad_alloc);
    EXPECT_EQ(HandlerCalls, 3);
    EXPECT_EQ(::operator new(Impossible, std::nothrow), nullptr);
    volatile std::size_t Large = std::size_t(1) << 46;  // a large block, and more than any machine has
    EXPECT_EQ(::operator new[](Large, std::nothrow), nullptr);
}
#endif

}  // namespace
