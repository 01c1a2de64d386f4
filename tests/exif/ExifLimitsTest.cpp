// ExifLimitsTest.cpp: the reader's value budget on both sides of its edge, and the costliest walk a
// file can ask for (every entry of a segment-filling IFD claiming a huge count at the same large
// value), read within bounded time and memory.
#include "ExifTestSupport.h"
#include "TestSupport.h"
#include "exif/ExifInfo.h"
#include "platform/Limits.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace monoka;
using namespace monoka::test;

namespace {

class ExifLimits : public ::testing::Test {
protected:
    // IFD0 holding Entries, with ValueBytes at the end of the block (the last bytes of its APP1
    // segment); entries whose raw field is ValueMark point at those bytes.
    static constexpr std::uint32_t ValueMark = 0xFFFFFFFF;
    TBytes FileWithValueAtTheEnd(std::vector<TTestEntry> Entries, const TBytes& ValueBytes)
    {
        const TTiffMaker M(false);
        const std::size_t TiffSize = M.Build({{Entries}}).size();
        for (TTestEntry& E : Entries)
            if (E.RawField == ValueMark) E.RawField = std::uint32_t(TiffSize);
        TBytes Tiff = M.Build({{Entries}});
        Tiff.insert(Tiff.end(), ValueBytes.begin(), ValueBytes.end());
        return JpegFile({ExifSegment(Tiff)});
    }
    bool Read(const TBytes& Bytes) { return ReadExifFromBytes(Info, Dir.File("t.jpg"), Bytes); }

    TTempDir Dir;
    TExifInfo Info;
};

}  // namespace

TEST_F(ExifLimits, ValuesUpToExactlyTheBudgetAreReadWholeAndOneByteMoreIsCutAtTheBudget)
{
    // A value lies inside its APP1 segment, so only many entries at one value reach the budget:
    // ImageDescription entries each read the value again, and the last one read is kept.
    const std::uint32_t Budget = std::uint32_t(MaxExifValueBytesPerRead);
    struct TCase {
        std::size_t Entries;
        std::uint32_t Count;     // each entry's count
        std::uint32_t Present;   // bytes of the value in the block
        std::size_t Expected;    // bytes the last entry read
    };
    const TCase Cases[] = {
        {32, Budget / 32, Budget / 32, Budget / 32},                        // exactly the budget
        {33, Budget / 32, Budget / 32, 0},                                  // one entry past it reads nothing
        {32, Budget / 32 + 1, Budget / 32 + 1, Budget / 32 - 31},           // one byte more each: the last one is cut
        {32, 0x7FFFFFFF, Budget / 64, Budget / 64},                         // a huge count ends at the segment's end
    };
    for (const TCase& C : Cases) {
        const std::vector<TTestEntry> Entries(C.Entries, TTestEntry{270, 2, C.Count, {}, -1, ValueMark});
        const TBytes File = FileWithValueAtTheEnd(Entries, TBytes(C.Present, 'd'));
        ASSERT_FALSE(Read(File));
        EXPECT_EQ(Info.ImageDescription.size(), C.Expected) << C.Entries << " × " << C.Count << " of " << C.Present;
    }
}

TEST_F(ExifLimits, AFullIfdOfHugeValuesAtOneOffsetIsReadInBoundedTimeAndMemory)
{
    // As many UserComment entries as one APP1 segment holds beside a 16 KiB comment, each
    // claiming 2^31 - 1 bytes of it: unbounded, that would be 64 MB of text to build.
    const std::size_t CommentBytes = 16 * 1024;
    const std::size_t EntryCount = (MaxExifPayloadBytes - 6 - 8 - 2 - 4 - CommentBytes) / 12;
    std::vector<TTestEntry> Entries(EntryCount, TTestEntry{37510, 7, 0x7FFFFFFF, {}, -1, ValueMark});
    TBytes Comment = ToBytes(std::string("ASCII\0\0\0", 8));
    Comment.resize(CommentBytes, 'c');
    const TBytes File = FileWithValueAtTheEnd(Entries, Comment);

    // CPU time: the machine may be shared, and waiting for a core is not the reader's cost.
    const std::clock_t Start = std::clock();
    ASSERT_FALSE(Read(File));
    const double Seconds = double(std::clock() - Start) / CLOCKS_PER_SEC;
    std::size_t Total = 0;
    for (const std::string& Line : Info.UserComment) Total += Line.size() + 8;
    EXPECT_EQ(Total, std::size_t(MaxExifValueBytesPerRead));
    ASSERT_FALSE(Info.UserComment.empty());
    EXPECT_EQ(Info.UserComment.front(), std::string(CommentBytes - 8, 'c'));
    EXPECT_LT(Seconds, 2.0) << "a generous bound: it takes tens of milliseconds, a few hundred under the sanitizers";
}
