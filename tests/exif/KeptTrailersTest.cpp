// KeptTrailersTest.cpp: where a JPEG's data ends, and which trailers after it are kept, on files
// whose every byte the test decides: a trailer is kept only whole, after the EOI, and ending the
// file; lengths and offsets that point outside it keep nothing.
#include "ExifTestSupport.h"
#include "TestSupport.h"
#include "exif/KeptTrailers.h"

#include <gtest/gtest.h>

using namespace monoka;
using namespace monoka::test;

namespace {

TBytes Cat(std::initializer_list<TBytes> Parts)
{
    TBytes Out;
    for (const TBytes& P : Parts) Out.insert(Out.end(), P.begin(), P.end());
    return Out;
}

TBytes Big(std::uint32_t V) { return {std::uint8_t(V >> 24), std::uint8_t(V >> 16), std::uint8_t(V >> 8), std::uint8_t(V)}; }
TBytes Little(std::uint32_t V) { return {std::uint8_t(V), std::uint8_t(V >> 8), std::uint8_t(V >> 16), std::uint8_t(V >> 24)}; }

// SOI, an APP1 segment holding FF D9, SOS, entropy data with a stuffed FF and a restart marker,
// EOI: 26 bytes.
const TBytes Jpeg = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x04, 0xFF, 0xD9, 0xFF, 0xDA, 0x00, 0x02, 0x12,
                     0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xFF, 0xD9};

TBytes PhotoMechanic(const TBytes& Records, std::uint32_t Length) { return Cat({Records, Big(Length), ToBytes("cbipcbbl")}); }

}  // namespace

TEST(KeptTrailers, TheJpegEndsAtTheEoiAfterItsScansWhateverItsSegmentsHold)
{
    EXPECT_EQ(JpegDataEnd(Jpeg.data(), Jpeg.size()), Jpeg.size());
    const TBytes Longer = Cat({Jpeg, ToBytes("more")});
    EXPECT_EQ(JpegDataEnd(Longer.data(), Longer.size()), Jpeg.size());
    for (std::size_t Cut : {std::size_t(1), std::size_t(5), std::size_t(9), std::size_t(14), Jpeg.size() - 1}) {
        EXPECT_EQ(JpegDataEnd(Jpeg.data(), Cut), 0u) << Cut;
    }
    TBytes NoMarker = Jpeg;
    NoMarker[8] = 0x00;  // where the SOS marker stands
    EXPECT_EQ(JpegDataEnd(NoMarker.data(), NoMarker.size()), 0u);
}

TEST(KeptTrailers, EachKnownTrailerIsKeptWholeAndOnlyWhenItLiesWhollyAfterTheEoi)
{
    const TBytes Records = {0x1C, 0x02, 0xDF, 0x00, 0x04, 0, 0, 0, 4};
    const TBytes Fotostation = Cat({ToBytes("data"), {0x00, 0x01}, Big(14), Big(0xA1B2C3D4u)});
    const TBytes Sefh = Cat({ToBytes("SEFH"), Little(101), Little(1), {0, 0, 1, 0x0A}, Little(12), Little(12)});
    const TBytes Samsung = Cat({{0, 0, 1, 0x0A}, Little(0), ToBytes("abcd"), Sefh, Little(std::uint32_t(Sefh.size())), ToBytes("SEFT")});
    struct TCase {
        const char* Name;
        TBytes After;        // the bytes after the JPEG
        std::size_t Kept;    // how many of the last bytes are kept
        std::size_t Count;   // trailers
    } Cases[] = {
        {"photo mechanic", PhotoMechanic(Records, 9), 21, 1},
        {"after other data", Cat({ToBytes("preview"), PhotoMechanic(Records, 9)}), 21, 1},
        {"length into the jpeg", PhotoMechanic(Records, 30), 0, 0},
        {"length past the file's start", PhotoMechanic(Records, 0x7FFFFFFF), 0, 0},
        {"length with the top bit", PhotoMechanic(Records, 0x80000009u), 0, 0},
        {"fotostation", Fotostation, 14, 1},
        {"fotostation record shorter than its footer", Cat({ToBytes("da"), {0x00, 0x01}, Big(9), Big(0xA1B2C3D4u)}), 0, 0},
        {"two trailers", Cat({Fotostation, PhotoMechanic(Records, 9)}), 35, 2},
        {"samsung", Samsung, Samsung.size(), 1},
        {"something else at the end", Cat({PhotoMechanic(Records, 9), ToBytes("x")}), 0, 0},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TBytes File = Cat({Jpeg, C.After});
        const TKeptTrailers Kept = FindKeptTrailers(File.data(), File.size(), JpegDataEnd(File.data(), File.size()));
        EXPECT_EQ(Kept.Trailers.size(), C.Count);
        EXPECT_EQ(Kept.Bytes, TBytes(File.end() - std::ptrdiff_t(C.Kept), File.end()));
        if (C.Kept) {
            EXPECT_EQ(Kept.First, File.size() - C.Kept);
        }
    }
}

TEST(KeptTrailers, AfcpOffsetsMoveWithTheTrailerAndAFooterPointingElsewhereKeepsNothing)
{
    // Header (signature, version, one entry, checksum), the entry (tag, size, file offset), the
    // data, footer (signature, the header's file offset, checksum); little-endian ("AXS*").
    const std::uint32_t At = std::uint32_t(Jpeg.size());
    const TBytes Afcp = Cat({ToBytes("AXS*"), {1, 0, 1, 0}, Little(0), ToBytes("TEXT"), Little(3), Little(At + 24), ToBytes("abc"),
                             ToBytes("AXS*"), Little(At), Little(0)});
    const TBytes File = Cat({Jpeg, Afcp});
    const TKeptTrailers Kept = FindKeptTrailers(File.data(), File.size(), Jpeg.size());
    ASSERT_EQ(Kept.Trailers.size(), 1u);
    const TBytes Placed = PlacedTrailers(Kept, 1000);
    const TBytes Expected = Cat({ToBytes("AXS*"), {1, 0, 1, 0}, Little(0), ToBytes("TEXT"), Little(3), Little(1024), ToBytes("abc"),
                                 ToBytes("AXS*"), Little(1000), Little(0)});
    EXPECT_EQ(Placed, Expected);

    TBytes Elsewhere = File;
    Elsewhere[Elsewhere.size() - 8] = 3;  // the footer's offset no longer at the header
    EXPECT_TRUE(FindKeptTrailers(Elsewhere.data(), Elsewhere.size(), Jpeg.size()).Trailers.empty());
}
