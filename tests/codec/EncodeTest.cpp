// EncodeTest.cpp: the encoder's known answers (scan bytes of small pictures, the codes of
// coefficients, progress notifications), its colour conversion and chroma averaging, the
// refusals, and the packed coder against the plain one.
#include "EncodeTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace monoka {
namespace {

using test::TBytes;

std::uint32_t Noise(int X, int Y)
{
    std::uint32_t H = std::uint32_t(X) * 73856093u ^ std::uint32_t(Y) * 19349663u;
    H ^= H >> 13;
    H *= 0x5bd1e995u;
    return (H ^ (H >> 15)) & 0xFFFFFF;
}

// Bits given as text, padded with 1 bits to whole bytes, with a 0x00 after every 0xFF.
TBytes StuffedBytes(std::string Bits)
{
    while (Bits.size() % 8) Bits += '1';
    TBytes Out;
    for (std::size_t I = 0; I < Bits.size(); I += 8) {
        const auto Byte = std::uint8_t(std::stoul(Bits.substr(I, 8), nullptr, 2));
        Out.push_back(Byte);
        if (Byte == 0xFF) Out.push_back(0x00);
    }
    return Out;
}

// The plain machinery (whole planes, the bit-string coder) and the fast one.
const bool Coders[] = {true, false};
const char* CoderName(bool Plain) { return Plain ? "plain" : "fast"; }

TEncodeOptions WithCoder(bool Plain)
{
    TEncodeOptions Options;
    Options.PlainEntropyCoder = Plain;
    Options.WholePlanes = Plain;
    return Options;
}

TEST(Encode, ScanBytesOfSmallPictures)
{
    struct TCase {
        const char* Name;
        int Width, Height;
        std::uint8_t Level;
        std::int32_t RestartRows;
        const char* Scan;
    };
    const TCase Cases[] = {
        // Four Y blocks of zero DC difference and end of block (00 1010), two chroma blocks (00 00).
        {"grey 16x16", 16, 16, 128, 0, "28 A2 8A 00"},
        {"grey 8x8, padded with 128", 8, 8, 128, 0, "28 A2 8A 00"},
        {"grey 32x16", 32, 16, 128, 0, "28 A2 8A 00 28 A2 8A 00"},
        // DC -1024 / 6 = -171: category 8 (111110) and 01010100, end of block; four 1 bits fill.
        {"black 16x16", 16, 16, 0, 0, "F9 52 8A 28 A0 0F"},
        {"grey 16x32, restart every row", 16, 32, 128, 1, "28 A2 8A 00 FF D0 28 A2 8A 00"},
    };
    for (const TCase& C : Cases)
        for (const bool Plain : Coders) {
            SCOPED_TRACE(std::string(C.Name) + ", " + CoderName(Plain));
            TTessel T;
            T.SetQuality(80);
            TBitmap Picture;
            test::FillSolid(Picture, C.Width, C.Height, C.Level, C.Level, C.Level);
            test::GiveBitmap(T, Picture);
            T.FRestartRows = C.RestartRows;
            EXPECT_EQ(test::HexText(test::ScanBytes(test::EncodeToBytes(T, WithCoder(Plain)))), C.Scan);
            EXPECT_EQ(T.FBitBuffer->Size(), 0);
        }
}

TEST(Encode, GreyModeCodesComponentZeroAlone)
{
    for (const bool Plain : Coders) {
        SCOPED_TRACE(CoderName(Plain));
        TTessel T;
        T.SetQuality(80);
        TBitmap Picture;
        test::FillSolid(Picture, 16, 16, 128, 128, 128);
        test::GiveBitmap(T, Picture);
        T.FGrayscale = true;
        // Four blocks of 00 1010 fill three bytes exactly.
        EXPECT_EQ(test::HexText(test::ScanBytes(test::EncodeToBytes(T, WithCoder(Plain)))), "28 A2 8A");

        // 24 x 8: three blocks on the component's grid, where the MCU grid has eight.
        test::FillSolid(Picture, 24, 8, 128, 128, 128);
        test::GiveBitmap(T, Picture);
        EXPECT_EQ(test::HexText(test::ScanBytes(test::EncodeToBytes(T, WithCoder(Plain)))), "28 A2 BF");
        // 40 x 24 with restarts every MCU row (3 MCUs of 16 pixels): the scan's 5 x 3 blocks get
        // a marker after every third block, wherever it falls in a block row.
        test::FillSolid(Picture, 40, 24, 128, 128, 128);
        test::GiveBitmap(T, Picture);
        T.FRestartRows = 1;
        EXPECT_EQ(test::HexText(test::ScanBytes(test::EncodeToBytes(T, WithCoder(Plain)))),
                  "28 A2 BF FF D0 28 A2 BF FF D1 28 A2 BF FF D2 28 A2 BF FF D3 28 A2 BF");
    }
}

// One MCU of three 1 x 1 components, coded straight from a row buffer.
struct TOneMcu {
    TTessel T;
    TEncodeRun Run;
    explicit TOneMcu(bool Plain)
    {
        for (auto& C : T.FComponents) C.HSampling = C.VSampling = 1;
        T.PrepareHuffmanTables(true);
        T.FData = std::make_unique<TMemoryStream>();
        Run.McusPerRow = 1;
        Run.PlainEntropyCoder = Plain;
        Run.RowBuffer.assign(3 * 64, 0);
    }
    // What is out: the bytes written and the bits still waiting.
    std::string Written() { return test::HexText(T.FData->Bytes()); }
    std::string Waiting()
    {
        if (Run.PlainEntropyCoder) return T.FBitBuffer->ToText();
        std::string Bits;
        for (int I = Run.BitCount - 1; I >= 0; --I) Bits += char('0' + ((Run.BitAccumulator >> I) & 1));
        return Bits;
    }
};

TEST(Encode, CoefficientCodesRunsAndStuffing)
{
    for (const bool Plain : Coders) {
        SCOPED_TRACE(CoderName(Plain));
        TOneMcu M(Plain);
        std::int16_t* Y = M.Run.RowBuffer.data();
        Y[0] = 0;     // DC difference 0: 00
        Y[1] = -5;    // category 3 (100), bits 010
        Y[2] = 5;     // 100, 101
        Y[3] = -1;    // category 1 (00), bit 0
        Y[21] = 1;    // 17 zeros before it: sixteen zeros (1111111110010000), then run 1 (1111000), bit 1
        Y[37] = 600;  // 15 zeros: run 15, category 10 (1111111111111110), bits 1001011000
        // The rest are zeros: end of block (1010). Each chroma block: DC 00, end of block 00.
        const std::string Bits = std::string("00") + "100" + "010" + "100" + "101" + "00" + "0" + "1111111110010000" +
                                 "1111000" + "1" + "1111111111111110" + "1001011000" + "1010" + "0000" + "0000";
        M.T.EncodeMcuRow(M.Run);
        const std::size_t Whole = Bits.size() / 8 * 8;
        // The run of fifteen 1 bits holds a whole 0xFF byte, which is followed by 0x00.
        const TBytes Bytes = StuffedBytes(Bits.substr(0, Whole));
        EXPECT_NE(std::find(Bytes.begin(), Bytes.end(), 0xFF), Bytes.end());
        EXPECT_EQ(M.Written(), test::HexText(Bytes));
        EXPECT_EQ(M.Waiting(), Bits.substr(Whole));
        if (Plain) {
            // The last byte is filled with 1 bits.
            M.T.FlushBits();
            EXPECT_EQ(M.Written(), test::HexText(StuffedBytes(Bits)));
            EXPECT_EQ(M.T.FBitBuffer->Size(), 0);
        }
    }
}

TEST(Encode, DcDifferencesFollowThePredictorPerComponent)
{
    for (const bool Plain : Coders) {
        SCOPED_TRACE(CoderName(Plain));
        TOneMcu M(Plain);
        M.Run.Pred = {10, 0, -3};
        M.Run.RowBuffer[0] = 8;         // -2: category 2 (011), bits 01
        M.Run.RowBuffer[64] = 1;        // 1: chrominance category 1 (01), bit 1
        M.Run.RowBuffer[128] = -3;      // 0: chrominance 00
        M.T.EncodeMcuRow(M.Run);
        // Y: 011 01, end of block 1010; Cb: 01 1, 00; Cr: 00, 00.
        const std::string Bits = "011011010" "01100" "0000";
        EXPECT_EQ(M.Written(), test::HexText(StuffedBytes(Bits.substr(0, 16))));
        EXPECT_EQ(M.Waiting(), Bits.substr(16));
        EXPECT_EQ(M.Run.Pred[0], 8);
        EXPECT_EQ(M.Run.Pred[1], 1);
        EXPECT_EQ(M.Run.Pred[2], -3);
    }
}

// A luminance AC table read from a file, with the codes given: (run, category, code text).
void ReplaceLuminanceAC(TTessel& T, std::initializer_list<std::tuple<int, int, const char*>> Entries)
{
    THaffmanTable& Table = T.FHuffmanTables->Tables(T.FComponents[0].ACIndex);
    Table.Clear();
    for (const auto& [Run, Category, Code] : Entries)
        Table.AddCode(THaffmanTable::CodeFromText(Code), std::uint8_t(Run), std::uint8_t(Category),
                      std::uint8_t(std::string(Code).size()));
}

TEST(Encode, MissingHuffmanCodesAreRefusedNotReplaced)
{
    for (const bool Plain : Coders) {
        SCOPED_TRACE(CoderName(Plain));
        {
            // Category 1 holds runs 0 and 2: asked for run 1, the group's guess is run 2's code.
            TOneMcu M(Plain);
            ReplaceLuminanceAC(M.T, {{0, 0, "00"}, {0, 1, "01"}, {2, 1, "10"}, {15, 0, "110"}});
            M.Run.RowBuffer[2] = 1;
            EXPECT_THROW(
                {
                    try {
                        M.T.EncodeMcuRow(M.Run);
                    } catch (const ETessel& E) {
                        EXPECT_STREQ(E.what(), TesselMessages::HuffmanCodeMissing);
                        throw;
                    }
                },
                ETessel);
        }
        {
            // Runs 0 and 5: run 5 lies beyond the guess's position in a group of two; it is there.
            TOneMcu M(Plain);
            ReplaceLuminanceAC(M.T, {{0, 0, "00"}, {0, 1, "01"}, {5, 1, "10"}, {15, 0, "110"}});
            M.Run.RowBuffer[6] = -1;
            M.T.EncodeMcuRow(M.Run);
            // DC 00, run 5 category 1 (10) and bit 0, end of block 00; chroma 00 00 twice.
            EXPECT_EQ(M.Written() + "|" + M.Waiting(), "20|0000000");
        }
        {
            // No end of block: the index kept from before points at another symbol.
            TOneMcu M(Plain);
            ReplaceLuminanceAC(M.T, {{0, 1, "00"}, {0, 2, "01"}, {0, 3, "100"}, {0, 4, "101"}, {15, 0, "110"}});
            ASSERT_EQ(M.T.FHuffmanTables->Tables(M.T.FComponents[0].ACIndex).FEobIndex, 3);
            EXPECT_THROW(M.T.EncodeMcuRow(M.Run), ETessel);
        }
        {
            // No sixteen-zero symbol.
            TOneMcu M(Plain);
            ReplaceLuminanceAC(M.T, {{0, 0, "00"}, {0, 1, "01"}, {1, 1, "10"}});
            M.Run.RowBuffer[20] = 1;
            EXPECT_THROW(M.T.EncodeMcuRow(M.Run), ETessel);
        }
    }
}

struct TProgressRecord {
    TProgressStage Stage;
    int Percent;
    bool Redraw;
    TRect R;
    std::string Message;
};

TEST(Encode, ProgressNotificationsInOrder)
{
    for (const bool Grey : {false, true}) {
        TTessel T;
        std::vector<TProgressRecord> Seen;
        T.OnProgress = [&](TGraphic* Sender, TProgressStage Stage, int Percent, bool Redraw, const TRect& R,
                           const std::string& Msg) {
            EXPECT_EQ(Sender, &T);
            Seen.push_back({Stage, Percent, Redraw, R, Msg});
        };
        TBitmap Picture;
        test::FillSolid(Picture, 48, 32, 1, 2, 3);  // 3 x 2 MCUs
        test::GiveBitmap(T, Picture);
        T.FGrayscale = Grey;
        T.Encode();
        ASSERT_EQ(Seen.size(), 8u);
        EXPECT_EQ(Seen[0].Stage, TProgressStage::psStarting);
        EXPECT_EQ(Seen[0].Percent, 0);
        EXPECT_EQ(Seen[0].Message, "初期化中");
        const int Percents[] = {0, 16, 33, 50, 66, 83};
        for (int I = 0; I < 6; ++I) {
            EXPECT_EQ(Seen[1 + I].Stage, TProgressStage::psRunning);
            EXPECT_EQ(Seen[1 + I].Percent, Percents[I]);
            EXPECT_EQ(Seen[1 + I].Message, "エンコード中");
        }
        EXPECT_EQ(Seen[7].Stage, TProgressStage::psEnding);
        EXPECT_EQ(Seen[7].Percent, 100);
        EXPECT_EQ(Seen[7].Message, "");
        for (const auto& S : Seen) {
            EXPECT_FALSE(S.Redraw);
            EXPECT_EQ(S.R.Left | S.R.Top | S.R.Right | S.R.Bottom, 0);
        }
    }
}

TEST(Encode, RefusedPicturesLeaveTheObjectAsItWas)
{
    struct TCase {
        int Width, Height;
        const char* Message;
    };
    const TCase Cases[] = {
        {0, 0, TesselMessages::NoPixels},
        {7, 0, TesselMessages::NoPixels},
        {0, 7, TesselMessages::NoPixels},
        {65536, 1, TesselMessages::TooLargeToSave},
        {1, 65536, TesselMessages::TooLargeToSave},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(std::to_string(C.Width) + " x " + std::to_string(C.Height));
        TTessel T;
        int Notifications = 0;
        T.OnProgress = [&](TGraphic*, TProgressStage, int, bool, const TRect&, const std::string&) { ++Notifications; };
        T.FBitmap = std::make_unique<TBitmap>();
        T.FBitmap->SetSize(C.Width, C.Height);
        try {
            T.Encode();
            ADD_FAILURE() << "no error";
        } catch (const ETessel& E) {
            EXPECT_STREQ(E.what(), C.Message);
        }
        EXPECT_FALSE(T.FData);
        EXPECT_EQ(Notifications, 0);
        // Saving reports the same error and writes nothing.
        TMemoryStream Out;
        EXPECT_THROW(T.SaveToStream(Out), ETessel);
        EXPECT_EQ(Out.Size(), 0);
    }
    // No bitmap at all: nothing happens.
    TTessel T;
    T.Encode();
    EXPECT_FALSE(T.FData);

    // The largest sides a frame holds are taken.
    TBitmap Picture;
    test::FillSolid(Picture, 65535, 1, 128, 128, 128);
    test::GiveBitmap(T, Picture);
    const TBytes File = test::EncodeToBytes(T);
    // SOF0 follows SOI, APP0 and DQT: 2 + 18 + 134 bytes.
    ASSERT_GT(File.size(), 163u);
    EXPECT_EQ(test::HexText(TBytes(File.begin() + 154, File.begin() + 163)), "FF C0 00 11 08 00 01 FF FF");
}

TEST(Encode, AFailedRunKeepsNoPartialFile)
{
    // Every luminance AC symbol but end of block and sixteen zeros is missing.
    TTessel T;
    TBitmap Picture;
    test::FillSolid(Picture, 16, 16, 0, 0, 0);
    Picture.ScanLine(3)[9] = 255;
    test::GiveBitmap(T, Picture);
    T.PrepareHuffmanTables(true);
    ReplaceLuminanceAC(T, {{0, 0, "0"}, {15, 0, "10"}});
    std::vector<TProgressStage> Stages;
    T.OnProgress = [&](TGraphic*, TProgressStage Stage, int, bool, const TRect&, const std::string&) { Stages.push_back(Stage); };
    for (const bool Plain : Coders) {
        Stages.clear();
        EXPECT_THROW(T.Encode(WithCoder(Plain)), ETessel);
        EXPECT_FALSE(T.FData);
        ASSERT_FALSE(Stages.empty());
        EXPECT_EQ(Stages.back(), TProgressStage::psEnding);
        TMemoryStream Out;
        EXPECT_THROW(T.SaveToStream(Out), ETessel);
        EXPECT_EQ(Out.Size(), 0);
    }
    // With the built-in tables back the same object saves.
    T.FHuffmanTables.reset();
    TMemoryStream Out;
    T.SaveToStream(Out);
    EXPECT_GT(Out.Size(), 607);

    // Quality 0 fails while the tables are made; no bytes stay behind either.
    TTessel Q;
    test::GiveBitmap(Q, Picture);
    EXPECT_THROW(Q.SetQuality(0), EZeroDivide);
    EXPECT_THROW(Q.Encode(), EZeroDivide);
    EXPECT_FALSE(Q.FData);
}

// Sampling factors of a file read before that no baseline scan can be built from.
TEST(Encode, UnusableSamplingIsRefused)
{
    struct TLayout {
        int H0, V0, H1, V1;
    };
    // Chroma finer than luma, a ratio that is not whole, twelve blocks in an MCU, a zero, a five.
    const TLayout Layouts[] = {{1, 1, 2, 1}, {3, 1, 2, 1}, {4, 2, 2, 1}, {2, 2, 0, 1}, {5, 1, 1, 1}};
    for (const TLayout& L : Layouts) {
        TTessel T;
        TBitmap Picture;
        test::FillSolid(Picture, 20, 20, 1, 2, 3);
        test::GiveBitmap(T, Picture);
        T.FComponents[0].HSampling = std::uint8_t(L.H0);
        T.FComponents[0].VSampling = std::uint8_t(L.V0);
        T.FComponents[1].HSampling = T.FComponents[2].HSampling = std::uint8_t(L.H1);
        T.FComponents[1].VSampling = T.FComponents[2].VSampling = std::uint8_t(L.V1);
        try {
            T.Encode();
            ADD_FAILURE() << L.H0 << "x" << L.V0 << " " << L.H1 << "x" << L.V1;
        } catch (const ETessel& E) {
            EXPECT_STREQ(E.what(), TesselMessages::Unsupported);
        }
        EXPECT_FALSE(T.FData);
    }
}

// ---- colour conversion and chroma averaging ----


TEST(Encode, ColourConversionRoundsHalvesToEvenAndClamps)
{
    TTessel T;
    for (auto& C : T.FComponents) C.HSampling = C.VSampling = 1;
    TBitmap Picture;
    // Red: Y 76.245, Cb -43.03, Cr exactly 127.5, which goes to 128 and is cut to 255 after the 128.
    test::FillSolid(Picture, 3, 2, 0, 0, 255);
    TYccPlanes Planes;
    T.ConvertToYcc(Picture, Planes);
    ASSERT_EQ(Planes[0].size(), 8u * 8u);
    EXPECT_EQ(Planes[0][0], 76);
    EXPECT_EQ(Planes[1][0], 85);
    EXPECT_EQ(Planes[2][0], 255);
    // Outside the picture every plane keeps 128.
    EXPECT_EQ(Planes[0][3], 128);
    EXPECT_EQ(Planes[1][8 * 2], 128);
    // White and black.
    test::FillSolid(Picture, 1, 1, 255, 255, 255);
    T.ConvertToYcc(Picture, Planes);
    EXPECT_EQ(Planes[0][0], 255);
    EXPECT_EQ(Planes[1][0], 128);
    EXPECT_EQ(Planes[2][0], 128);
}

// The quotient in double gives the nearest integer of the extended-precision quotient for every
// coefficient and every step of an 8-bit table, and for the largest steps.
TEST(Encode, QuantisationOfEveryCoefficient)
{
    int Mismatches = 0;
    for (int Step = 1; Step <= 32767; Step = Step < 255 ? Step + 1 : Step * 2 + 1)
        for (int C = -32768; C <= 32767; ++C) {
            const long long Expected = std::llrint(static_cast<long double>(C) / static_cast<long double>(Step));
            if (QuantiseCoefficient(std::int16_t(C), std::int16_t(Step)) != Expected && Mismatches++ < 5)
                ADD_FAILURE() << C << " / " << Step;
        }
    EXPECT_EQ(Mismatches, 0);
    EXPECT_EQ(QuantiseCoefficient(-171 * 6 - 3, 6), -172);  // -171.5: even neighbour
    EXPECT_EQ(QuantiseCoefficient(15, 10), 2);               // 1.5
    EXPECT_EQ(QuantiseCoefficient(25, 10), 2);               // 2.5
}

// Every colour a pixel can have, against the sums written out with the library's rounding.
TEST(Encode, ColourConversionOfEveryColour)
{
    TTessel T;
    for (auto& C : T.FComponents) C.HSampling = C.VSampling = 1;
    TBitmap Picture;
    TYccPlanes Planes;
    int Mismatches = 0;
    for (int R = 0; R < 256; ++R) {
        test::FillColourSlice(Picture, R);
        T.ConvertToYcc(Picture, Planes);
        for (int G = 0; G < 256; ++G)
            for (int B = 0; B < 256; ++B) {
                const long double LR = R, LG = G, LB = B;
                const long long Y = std::llrint((0.299L * LR + 0.587L * LG) + 0.114L * LB);
                const long long Cb = std::llrint((-0.16874L * LR - 0.33126L * LG) + 0.5L * LB) + 128;
                const long long Cr = std::llrint((0.5L * LR - 0.41869L * LG) - 0.08131L * LB) + 128;
                const std::size_t I = std::size_t(G) * 256 + B;
                const auto Clamp = [](long long V) { return V < 0 ? 0 : V > 255 ? 255 : V; };
                if ((Planes[0][I] != Clamp(Y) || Planes[1][I] != Clamp(Cb) || Planes[2][I] != Clamp(Cr)) && Mismatches++ < 5)
                    ADD_FAILURE() << "R " << R << " G " << G << " B " << B;
            }
    }
    EXPECT_EQ(Mismatches, 0);
}

// Every chroma sample of 2 x 2 averaging, pixels beyond the last column and row taken from them:
// ((a + b) div 2 + (c + d) div 2) div 2 of the full-resolution samples.
TEST(Encode, ChromaAveragingRepeatsTheLastColumnAndRow)
{
    const int Sizes[][2] = {{16, 16}, {32, 18}, {1, 1}, {3, 3}, {17, 15}, {15, 17}, {5, 2}, {2, 5}, {33, 1}, {1, 33}};
    for (const auto& Size : Sizes) {
        const int W = Size[0], H = Size[1];
        SCOPED_TRACE(std::to_string(W) + " x " + std::to_string(H));
        TBitmap Picture;
        test::FillBitmap(Picture, W, H, Noise);
        TTessel Full;
        for (auto& C : Full.FComponents) C.HSampling = C.VSampling = 2;  // no subsampling, same padding
        TYccPlanes Samples, Averaged;
        Full.ConvertToYcc(Picture, Samples);
        TTessel T;
        T.ConvertToYcc(Picture, Averaged);
        const int PW = (W + 15) / 16 * 16;
        ASSERT_EQ(Averaged[1].size(), Samples[1].size());
        EXPECT_EQ(Averaged[0], Samples[0]);
        for (int C = 1; C < 3; ++C) {
            const auto At = [&](int X, int Y) { return int(Samples[C][std::size_t(std::min(Y, H - 1)) * PW + std::min(X, W - 1)]); };
            for (int J = 0; J < (H + 1) / 2; ++J)
                for (int I = 0; I < (W + 1) / 2; ++I) {
                    const int Expected = ((At(2 * I, 2 * J) + At(2 * I + 1, 2 * J)) / 2 +
                                          (At(2 * I, 2 * J + 1) + At(2 * I + 1, 2 * J + 1)) / 2) / 2;
                    ASSERT_EQ(int(Averaged[C][std::size_t(J) * PW + I]), Expected) << "component " << C << " at " << I << ", " << J;
                }
        }
    }
}

// Other averaging ratios of files read before: 4:2:2 (2 x 1) and 4:4:0 (1 x 2), odd sizes.
TEST(Encode, ChromaAveragingByOneAxis)
{
    for (const bool Horizontal : {true, false}) {
        const int W = 7, H = 5;
        TBitmap Picture;
        test::FillBitmap(Picture, W, H, Noise);
        TTessel Full, T;
        Full.FComponents[0].HSampling = T.FComponents[0].HSampling = Horizontal ? 2 : 1;
        Full.FComponents[0].VSampling = T.FComponents[0].VSampling = Horizontal ? 1 : 2;
        for (int C = 1; C < 3; ++C) {
            Full.FComponents[C] = Full.FComponents[0];
            T.FComponents[C].HSampling = T.FComponents[C].VSampling = 1;
        }
        TYccPlanes Samples, Averaged;
        Full.ConvertToYcc(Picture, Samples);
        T.ConvertToYcc(Picture, Averaged);
        const int PW = Horizontal ? 16 : 8;
        for (int C = 1; C < 3; ++C) {
            const auto At = [&](int X, int Y) { return int(Samples[C][std::size_t(std::min(Y, H - 1)) * PW + std::min(X, W - 1)]); };
            const int Columns = Horizontal ? (W + 1) / 2 : W;
            const int Rows = Horizontal ? H : (H + 1) / 2;
            for (int J = 0; J < Rows; ++J)
                for (int I = 0; I < Columns; ++I) {
                    const int Expected = Horizontal ? (At(2 * I, J) + At(2 * I + 1, J)) / 2 : (At(I, 2 * J) + At(I, 2 * J + 1)) / 2;
                    ASSERT_EQ(int(Averaged[C][std::size_t(J) * PW + I]), Expected) << Horizontal << " " << I << ", " << J;
                }
        }
    }
}

// ---- the fast machinery against the plain one ----

// One MCU row of planes at a time gives the whole planes' samples, for every sampling layout a
// file can bring and sizes that leave columns and rows of the MCU grid past the averaged ones.
TEST(Encode, StripsCodeWhatWholePlanesCode)
{
    struct TLayout {
        int H0, V0, H1, V1;
    };
    const TLayout Layouts[] = {{2, 2, 1, 1}, {2, 1, 1, 1}, {1, 2, 1, 1}, {1, 1, 1, 1}, {4, 1, 1, 1},
                               {2, 2, 2, 1}, {2, 2, 1, 2}, {4, 2, 1, 1}, {3, 1, 1, 1}, {1, 3, 1, 1}};
    const int Sizes[][2] = {{1, 1}, {7, 3}, {17, 15}, {40, 33}, {33, 70}, {64, 32}};
    for (const TLayout& L : Layouts)
        for (const auto& Size : Sizes)
            for (const bool Grey : {false, true}) {
                SCOPED_TRACE(std::to_string(L.H0) + "x" + std::to_string(L.V0) + " " + std::to_string(L.H1) + "x" +
                             std::to_string(L.V1) + " " + std::to_string(Size[0]) + " x " + std::to_string(Size[1]) +
                             (Grey ? " grey" : ""));
                TBitmap Picture;
                test::FillBitmap(Picture, Size[0], Size[1], Noise);
                TTessel T;
                test::GiveBitmap(T, Picture);
                test::SetSampling(T, L.H0, L.V0, L.H1, L.V1);
                T.FGrayscale = Grey;
                TEncodeOptions Whole;
                Whole.WholePlanes = true;
                const TBytes Expected = test::EncodeToBytes(T, Whole);
                ASSERT_FALSE(Expected.empty());
                ASSERT_EQ(test::EncodeToBytes(T), Expected);
            }
}


// Every 16-bit value as an AC coefficient and as a DC difference, with tables that hold a code for
// every category up to 15: the packed coder's additional bits and categories (-32768 among them,
// whose v - 1 wraps to 32767) and its runs give the plain coder's bits.
TEST(Encode, PackedCoderCodesEveryValueAsThePlainCoder)
{
    std::string Written[2], Waiting[2];
    for (const bool Plain : Coders) {
        TOneMcu M(Plain);
        THaffmanTable& AC = M.T.FHuffmanTables->Tables(M.T.FComponents[0].ACIndex);
        AC.Clear();
        int Code = 0;
        const auto Text = [](int Value, int Length) {
            std::string T;
            for (int I = Length - 1; I >= 0; --I) T += char('0' + ((Value >> I) & 1));
            return T;
        };
        for (int Run = 0; Run < 16; ++Run)
            for (int Category = Run == 0 || Run == 15 ? 0 : 1; Category <= 15; ++Category, ++Code)
                AC.AddCode(THaffmanTable::CodeFromText(Text(Code, 8)), std::uint8_t(Run), std::uint8_t(Category), 8);
        THaffmanTable& DC = M.T.FHuffmanTables->Tables(M.T.FComponents[0].DCIndex);
        DC.Clear();
        for (int Category = 0; Category <= 15; ++Category)
            DC.AddCode(THaffmanTable::CodeFromText(Text(Category, 4)), 0, std::uint8_t(Category), 4);
        // 21 values per luminance block, two zeros before each; the DC steps through the 16-bit
        // range so that its differences wrap as well.
        const int Blocks = 65536 / 21 + 1;
        M.Run.McusPerRow = Blocks;
        M.Run.RowBuffer.assign(std::size_t(Blocks) * 3 * 64, 0);
        for (int B = 0; B < Blocks; ++B) {
            std::int16_t* Y = M.Run.RowBuffer.data() + std::size_t(B) * 3 * 64;
            Y[0] = std::int16_t(B * 12345);
            for (int J = 0; J < 21; ++J) Y[3 * J + 3] = std::int16_t(-32768 + B * 21 + J);
        }
        M.T.EncodeMcuRow(M.Run);
        Written[Plain] = M.Written();
        Waiting[Plain] = M.Waiting();
    }
    EXPECT_GT(Written[0].size(), 3 * 150000u);  // hex text, three characters a byte
    EXPECT_TRUE(Written[0] == Written[1]);
    EXPECT_EQ(Waiting[0], Waiting[1]);
}

TEST(Encode, PackedCoderWritesThePlainCodersBytes)
{
    std::mt19937 Random(20240611);
    const int Sizes[][2] = {{1, 1}, {6, 5}, {17, 9}, {33, 47}, {64, 16}};
    int Files = 0;
    for (const auto& Size : Sizes) {
        TBitmap Picture;
        Picture.SetSize(Size[0], Size[1]);
        // Half noise (large coefficients, 0xFF bytes), half smooth (long zero runs).
        for (int Y = 0; Y < Size[1]; ++Y)
            for (int X = 0; X < Size[0] * 3; ++X)
                Picture.ScanLine(Y)[X] = X < Size[0] * 3 / 2 ? std::uint8_t(Random()) : std::uint8_t((X * 7 + Y * 3) & 0xFF);
        for (const int Quality : {1, 50, 80, 100})
            for (const bool Grey : {false, true})
                for (const int RestartRows : {0, 1, 2}) {
                    SCOPED_TRACE(std::to_string(Size[0]) + " x " + std::to_string(Size[1]) + " q" + std::to_string(Quality) +
                                 (Grey ? " grey" : "") + " restart " + std::to_string(RestartRows));
                    TTessel T;
                    test::GiveBitmap(T, Picture);
                    T.SetQuality(std::uint8_t(Quality));
                    T.FGrayscale = Grey;
                    T.FRestartRows = RestartRows;
                    const TBytes Plain = test::EncodeToBytes(T, WithCoder(true));
                    const TBytes Packed = test::EncodeToBytes(T, WithCoder(false));
                    ASSERT_FALSE(Plain.empty());
                    ASSERT_EQ(Plain, Packed);
                    ++Files;
                }
    }
    EXPECT_EQ(Files, 5 * 4 * 2 * 3);
}

}  // namespace
}  // namespace monoka
