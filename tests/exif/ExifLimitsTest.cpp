// ExifLimitsTest.cpp: the reader's value budget on both sides of its edge, and the costliest walk a
// file can ask for (every entry of a full IFD claiming a huge count at the same large value), read
// within bounded time and memory.
#include "ExifTestSupport.h"
#include "TestSupport.h"
#include "exif/ExifInfo.h"
#include "platform/Limits.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace monoka;
using namespace monoka::test;

namespace {

// The TIFF header's file offset: after SOI, FF E1, the length and "Exif" 00 00.
constexpr std::uint32_t TiffAt = 2 + 2 + 2 + 6;

class ExifLimits : public ::testing::Test {
protected:
    // IFD0 holding Entries, with ValueBytes appended to the file after FF D9; entries whose raw
    // field is ValueMark point at those bytes.
    static constexpr std::uint32_t ValueMark = 0xFFFFFFFF;
    TBytes FileWithValueAfterEnd(std::vector<TTestEntry> Entries, const TBytes& ValueBytes)
    {
        const TTiffMaker M(false);
        const std::size_t Size = WithExifBlock(M.Build({{Entries}})).size();
        for (TTestEntry& E : Entries)
            if (E.RawField == ValueMark) E.RawField = std::uint32_t(Size) - TiffAt;
        TBytes File = WithExifBlock(M.Build({{Entries}}));
        File.insert(File.end(), ValueBytes.begin(), ValueBytes.end());
        return File;
    }
    // SOI, an APP1 "Exif" segment of any size (the reader does not use its length field), EOI.
    static TBytes WithExifBlock(const TBytes& Tiff)
    {
        const std::uint8_t Head[] = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x', 'i', 'f', 0, 0};
        TBytes File(sizeof Head + Tiff.size() + 2);  // sized once: GCC 12 misreads the inserts
        std::copy(std::begin(Head), std::end(Head), File.begin());
        std::copy(Tiff.begin(), Tiff.end(), File.begin() + sizeof Head);
        File[File.size() - 2] = 0xFF;
        File[File.size() - 1] = 0xD9;
        return File;
    }
    bool Read(const TBytes& Bytes) { return ReadExifFromBytes(Info, Dir.File("t.jpg"), Bytes); }

    TTempDir Dir;
    TExifInfo Info;
};

}  // namespace

TEST_F(ExifLimits, AValueOfExactlyTheBudgetIsReadWholeAndOneByteMoreIsCutAtTheBudget)
{
    const std::uint32_t Budget = std::uint32_t(MaxExifValueBytesPerRead);
    struct TCase {
        std::uint32_t Count;     // the entry's count
        std::uint32_t Present;   // bytes of the value in the file
        std::size_t Expected;    // bytes read
    };
    const TCase Cases[] = {
        {Budget, Budget, Budget},
        {Budget + 1, Budget + 1, Budget},
        {0x7FFFFFFF, Budget + 1, Budget},          // a huge count: the budget ends it
        {0x7FFFFFFF, Budget / 2, Budget / 2},      // ... or the end of the file
    };
    for (const TCase& C : Cases) {
        const TBytes File = FileWithValueAfterEnd({{270, 2, C.Count, {}, -1, ValueMark}}, TBytes(C.Present, 'd'));
        ASSERT_FALSE(Read(File));
        EXPECT_EQ(Info.ImageDescription.size(), C.Expected) << C.Count << " of " << C.Present;
    }
}

TEST_F(ExifLimits, AFullIfdOfHugeValuesAtOneOffsetIsReadInBoundedTimeAndMemory)
{
    // 65535 UserComment entries (the most an IFD can hold) each claiming 2^31 - 1 bytes of one
    // 64 KiB comment: unbounded, that would be 4 GB of text to build.
    std::vector<TTestEntry> Entries(65535, TTestEntry{37510, 7, 0x7FFFFFFF, {}, -1, ValueMark});
    TBytes Comment = ToBytes(std::string("ASCII\0\0\0", 8));
    Comment.resize(64 * 1024, 'c');
    const TBytes File = FileWithValueAfterEnd(Entries, Comment);

    // CPU time: the machine may be shared, and waiting for a core is not the reader's cost.
    const std::clock_t Start = std::clock();
    ASSERT_FALSE(Read(File));
    const double Seconds = double(std::clock() - Start) / CLOCKS_PER_SEC;
    std::size_t Total = 0;
    for (const std::string& Line : Info.UserComment) Total += Line.size() + 8;
    EXPECT_EQ(Total, std::size_t(MaxExifValueBytesPerRead));
    ASSERT_FALSE(Info.UserComment.empty());
    EXPECT_EQ(Info.UserComment.front(), std::string(64 * 1024 - 8, 'c'));
    EXPECT_LT(Seconds, 2.0) << "a generous bound: it takes tens of milliseconds, a few hundred under the sanitizers";
}
