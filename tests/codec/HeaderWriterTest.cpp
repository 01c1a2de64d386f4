// HeaderWriterTest.cpp: the header segments, byte for byte: the 607 bytes a fresh object writes at
// quality 80, and what the comment, the density, grey mode, 16-bit tables, restarts and the
// sampling factors change.
#include "EncodeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace monoka {
namespace {

using test::TBytes;

TBytes Concat(std::initializer_list<TBytes> Parts)
{
    TBytes All;
    for (const TBytes& P : Parts) All.insert(All.end(), P.begin(), P.end());
    return All;
}

// Quality 80 tables in natural order, as the quality's worked example gives them.
const int Luminance80[64] = {6,  4,  4,  6,  10, 16, 20, 24, 5,  5,  6,  8,  10, 23, 24, 22,
                             6,  5,  6,  10, 16, 23, 28, 22, 6,  7,  9,  12, 20, 35, 32, 25,
                             7,  9,  15, 22, 27, 44, 41, 31, 10, 14, 22, 26, 32, 42, 45, 37,
                             20, 26, 31, 35, 41, 48, 48, 40, 29, 37, 38, 39, 45, 40, 41, 40};
const int Chrominance80[64] = {7,  7,  10, 19, 40, 40, 40, 40, 7,  8,  10, 26, 40, 40, 40, 40,
                               10, 10, 22, 40, 40, 40, 40, 40, 19, 26, 40, 40, 40, 40, 40, 40,
                               40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40,
                               40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40};
// T.81 Figure A.6.
const int ZigZagOrder[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

TBytes QuantTableBytes(std::uint8_t Byte, const int (&Natural)[64])
{
    TBytes Out{Byte};
    for (int I = 0; I < 64; ++I) Out.push_back(std::uint8_t(Natural[ZigZagOrder[I]]));
    return Out;
}

// Symbols of run R with categories 1 to 10.
void AppendRun(TBytes& Out, int Run)
{
    // Run 1 gives 0x11 to 0x1A.
    for (int Category = 1; Category <= 10; ++Category) Out.push_back(std::uint8_t(Run << 4 | Category));
}

// Id byte, then the 16 code-length counts, then the symbols. A DC table has 12 symbols (categories
// 0 to 11), so it is 1 + 16 + 12 = 29 bytes; an AC table has 162 symbols and 179 bytes. Two of
// each plus the length field give the DHT length 0x1A2 = 418.
TBytes HuffmanTableBytes(std::uint8_t Id)
{
    TBytes Out{Id};
    if (Id == 0x00 || Id == 0x01) {
        const TBytes Counts = Id == 0x00 ? TBytes{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}
                                         : TBytes{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
        Out.insert(Out.end(), Counts.begin(), Counts.end());
        for (int S = 0; S <= 11; ++S) Out.push_back(std::uint8_t(S));
        return Out;
    }
    TBytes Symbols;
    if (Id == 0x10) {
        // 01 02 03 00, then 04 .. 0A, runs 1 to 4, F0, runs 5 to 15.
        Symbols = {0x01, 0x02, 0x03, 0x00};
        for (int S = 4; S <= 10; ++S) Symbols.push_back(std::uint8_t(S));
        for (int R = 1; R <= 4; ++R) AppendRun(Symbols, R);
        Symbols.push_back(0xF0);
        for (int R = 5; R <= 15; ++R) AppendRun(Symbols, R);
        const TBytes Counts{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 125};  // Table K.5
        Out.insert(Out.end(), Counts.begin(), Counts.end());
    } else {
        // 00, then 01 .. 0A, runs 1 and 2, F0, runs 3 to 15.
        Symbols = {0x00};
        for (int S = 1; S <= 10; ++S) Symbols.push_back(std::uint8_t(S));
        for (int R = 1; R <= 2; ++R) AppendRun(Symbols, R);
        Symbols.push_back(0xF0);
        for (int R = 3; R <= 15; ++R) AppendRun(Symbols, R);
        const TBytes Counts{0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 119};  // Table K.6
        Out.insert(Out.end(), Counts.begin(), Counts.end());
    }
    // 162 symbols: 16 runs of 10 categories, plus end of block (00) and the zero run (F0).
    EXPECT_EQ(Symbols.size(), 162u);
    Out.insert(Out.end(), Symbols.begin(), Symbols.end());
    return Out;
}

// Big-endian: 300 gives 01 2C.
TBytes Word(int Value) { return {std::uint8_t(Value >> 8), std::uint8_t(Value & 0xFF)}; }

const TBytes Soi{0xFF, 0xD8};
// 18 bytes, so with SOI's 2 the next segment starts at offset 20.
const TBytes App0 = test::HexBytes("FF E0 00 10 4A 46 49 46 00 01 01 00 00 00 00 00 00 00");

// Every segment a fresh object writes at quality 80 for a Width x Height picture.
TBytes FreshHeaders(int Width, int Height)
{
    const TBytes Dqt = Concat({test::HexBytes("FF DB 00 84"), QuantTableBytes(0x00, Luminance80), QuantTableBytes(0x01, Chrominance80)});
    // Length 17 = 2 length bytes + precision + two size words + component count + 3 components of
    // 3 bytes. The sampling byte holds H above V, so the first component's 22 is 2 x 2 and the
    // others' 11 is 1 x 1.
    const TBytes Sof = Concat({test::HexBytes("FF C0 00 11 08"), Word(Height), Word(Width), test::HexBytes("03 01 22 00 02 11 01 03 11 01")});
    const TBytes Dht = Concat({test::HexBytes("FF C4 01 A2"), HuffmanTableBytes(0x00), HuffmanTableBytes(0x01),
                              HuffmanTableBytes(0x10), HuffmanTableBytes(0x11)});
    const TBytes Sos = test::HexBytes("FF DA 00 0C 03 01 00 02 11 03 11 00 3F 00");
    // 2 + 18 + 134 + 19 + 420 + 14 = 607 bytes.
    return Concat({Soi, App0, Dqt, Sof, Dht, Sos});
}

TBytes Headers(TTessel& T)
{
    TMemoryStream Stream;
    T.WriteHeaders(Stream);
    return Stream.Bytes();
}

bool Contains(const TBytes& Haystack, const TBytes& Needle)
{
    return std::search(Haystack.begin(), Haystack.end(), Needle.begin(), Needle.end()) != Haystack.end();
}

std::size_t Find(const TBytes& Haystack, const TBytes& Needle)
{
    // Returns Haystack.size() when Needle is absent, so callers compare against the size before
    // using the position.
    return std::size_t(std::search(Haystack.begin(), Haystack.end(), Needle.begin(), Needle.end()) - Haystack.begin());
}

TEST(StreamWriter, WritesBytesWordsAndTexts)
{
    TMemoryStream Stream;
    TTessel::WriteByte(Stream, 0xAB);
    TTessel::WriteWord(Stream, 0x1234);
    // The flag writes the low byte first; WriteText ends each text with a zero byte, so the empty
    // text writes 00 alone.
    TTessel::WriteWord(Stream, 0x1234, true);
    TTessel::WriteText(Stream, "JFIF");
    TTessel::WriteText(Stream, "");
    EXPECT_EQ(test::HexText(Stream.Bytes()), "AB 12 34 34 12 4A 46 49 46 00 00");
}

TEST(StreamWriter, FreshObjectAtQuality80WritesThe607HeaderBytes)
{
    TTessel T;
    T.SetQuality(80);
    TBitmap Picture;
    // Width 300 and height 200 reach SOF as 01 2C and 00 C8.
    test::FillSolid(Picture, 300, 200, 1, 2, 3);
    test::GiveBitmap(T, Picture);
    const TBytes Expected = FreshHeaders(300, 200);
    ASSERT_EQ(Expected.size(), 607u);
    EXPECT_EQ(test::HexText(Headers(T)), test::HexText(Expected));

    // The whole file as the encoder writes it starts with the same bytes.
    const TBytes File = test::EncodeToBytes(T);
    // More than the 607 header bytes plus EOI's two, so at least one scan byte was written.
    ASSERT_GT(File.size(), 609u);
    EXPECT_EQ(TBytes(File.begin(), File.begin() + 607), Expected);
    EXPECT_EQ(test::HexText(TBytes(File.end() - 2, File.end())), "FF D9");
}

TEST(StreamWriter, CommentDensityAndSamplingFromTheObject)
{
    TBitmap Picture;
    test::FillSolid(Picture, 16, 16, 0, 0, 0);
    {
        TTessel T;
        test::GiveBitmap(T, Picture);
        T.FComment = "abc";
        // Comment segment length 6 = two length bytes + "abc" + WriteText's terminating zero.
        const TBytes Bytes = Headers(T);
        // Directly after APP0, before DQT.
        EXPECT_EQ(test::HexText(TBytes(Bytes.begin() + 20, Bytes.begin() + 30)), "FF FE 00 06 61 62 63 00 FF DB");
    }
    {
        TTessel T;
        test::GiveBitmap(T, Picture);
        T.FDensityUnit = 1;
        T.FXDensity = 72;
        T.FYDensity = 72;
        const TBytes Bytes = Headers(T);
        // Bytes 2 to 19 are APP0; the unit and both densities land inside it, with 72 written as
        // the word 00 48.
        EXPECT_EQ(test::HexText(TBytes(Bytes.begin() + 2, Bytes.begin() + 20)),
                  "FF E0 00 10 4A 46 49 46 00 01 01 01 00 48 00 48 00 00");
    }
    {
        TTessel T;
        test::GiveBitmap(T, Picture);
        T.FComponents[0].HSampling = 1;
        T.FComponents[0].VSampling = 1;
        // With 1 x 1 luminance, the first component's sampling byte reads 11 instead of 22.
        EXPECT_TRUE(Contains(Headers(T), test::HexBytes("FF C0 00 11 08 00 10 00 10 03 01 11 00 02 11 01 03 11 01")));
    }
}

TEST(StreamWriter, GreyModeWritesOneComponent)
{
    TTessel T;
    T.SetQuality(80);
    TBitmap Picture;
    test::FillSolid(Picture, 40, 24, 9, 9, 9);
    test::GiveBitmap(T, Picture);
    T.FGrayscale = true;
    // One component each: DQT 0x43 = 2 + 65, SOF 0x0B = 2 + 6 + 3, DHT 0xD2 = 2 + 29 + 179, SOS 8
    // = 2 + 1 + 2 + 3. Height 24 is 00 18 and width 40 is 00 28.
    const TBytes Expected = Concat({Soi, App0, test::HexBytes("FF DB 00 43"), QuantTableBytes(0x00, Luminance80),
                                    test::HexBytes("FF C0 00 0B 08 00 18 00 28 01 01 22 00"),
                                    test::HexBytes("FF C4 00 D2"), HuffmanTableBytes(0x00), HuffmanTableBytes(0x10),
                                    test::HexBytes("FF DA 00 08 01 01 00 00 3F 00")});
    EXPECT_EQ(test::HexText(Headers(T)), test::HexText(Expected));
}

TEST(StreamWriter, SixteenBitTableIsWrittenHighByteFirst)
{
    TTessel T;
    T.SetQuality(80);
    TBitmap Picture;
    test::FillSolid(Picture, 8, 8, 0, 0, 0);
    test::GiveBitmap(T, Picture);
    // Precision 1 makes the table's first byte 0x10 and writes each value as two bytes, high
    // first; the first zigzag value, 0x0123, needs both.
    T.FQuantPrecision[0] = 1;
    (*T.FQuantTables[0])[0] = 0x0123;
    const TBytes Bytes = Headers(T);
    TBytes Table0{0x10};
    for (int I = 0; I < 64; ++I) {
        const int Value = I == 0 ? 0x0123 : Luminance80[ZigZagOrder[I]];
        Table0.push_back(std::uint8_t(Value >> 8));
        Table0.push_back(std::uint8_t(Value & 0xFF));
    }
    // Length 0xC4 = 196 = 2 + 129 + 65.
    const TBytes Dqt = Concat({test::HexBytes("FF DB 00 C4"), Table0, QuantTableBytes(0x01, Chrominance80)});
    EXPECT_EQ(test::HexText(TBytes(Bytes.begin() + 20, Bytes.begin() + 20 + std::ptrdiff_t(Dqt.size()))), test::HexText(Dqt));

    // Grey mode writes table 0 alone, 3 + 128 bytes long.
    T.FGrayscale = true;
    EXPECT_TRUE(Contains(Headers(T), Concat({test::HexBytes("FF DB 00 83"), Table0, test::HexBytes("FF C0")})));
}

TEST(StreamWriter, RestartRowsWriteTheIntervalInMcus)
{
    TTessel T;
    TBitmap Picture;
    test::FillSolid(Picture, 100, 20, 0, 0, 0);
    test::GiveBitmap(T, Picture);
    T.FRestartRows = 2;
    const TBytes Bytes = Headers(T);
    // Seven MCUs of 16 pixels per row, two rows: between DHT and SOS.
    const std::size_t Dri = Find(Bytes, test::HexBytes("FF DD 00 04 00 0E"));
    ASSERT_LT(Dri, Bytes.size());
    // DRI directly follows the DHT segment: its 2 marker bytes plus the 418 bytes its length
    // counts.
    EXPECT_EQ(Dri, Find(Bytes, test::HexBytes("FF C4")) + 2 + 0x1A2);
    EXPECT_EQ(Dri + 6, Find(Bytes, test::HexBytes("FF DA")));
    // After writing, FRestartInterval holds the 14 MCUs the DRI carries (7 per row x 2 rows).
    EXPECT_EQ(T.FRestartInterval, 14);

    T.FRestartRows = 0;
    // Zero rows write no DRI segment at all.
    EXPECT_FALSE(Contains(Headers(T), test::HexBytes("FF DD")));
}

}  // namespace
}  // namespace monoka
