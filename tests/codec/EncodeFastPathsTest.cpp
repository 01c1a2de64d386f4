// EncodeFastPathsTest.cpp: the encoder's faster machinery held to the plain one: the separable forward
// DCT and its quantisation against the direct sums, the integer colour conversion against
// ConvertToYcc on every colour, and whole encodings (bytes, progress notifications, failures) of
// the corpus and of random pictures, on one thread and on two.
#include "EncodeTestSupport.h"
#include "TestSupport.h"
#include "VectorBuilds.h"

#include "codec/encoder/ForwardTransform.h"
#include "codec/encoder/YccConvert.h"
#include "codec/RowEncoder.h"
#include "platform/BitmapFile.h"
#include "platform/JPEGImage.h"
#include "platform/Streams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

namespace monoka {
namespace {

using test::TBuildNeeds;
using test::TBuildTest;
using test::TBuildTestName;
using test::TBytes;

// The builds, one test each: a build the processor lacks is a skipped test that says so.
constexpr const char* Avx512Needs = "AVX-512 (F, BW, VL, DQ)";

struct TSeparableBuild : TBuildNeeds {
    bool (*Forward)(const std::uint8_t*, std::ptrdiff_t, TBlock&);
};

const TSeparableBuild SeparableBuilds[] = {
    {{"scalar"}, &ScalarSeparableForwardDct},
    {{"chosen"}, &SeparableForwardDct},
    {{"avx2", &Avx2Supported, "AVX2 and FMA"}, &Avx2SeparableForwardDct},
    {{"avx512", &Avx512Supported, Avx512Needs}, &Avx512SeparableForwardDct},
};

class SeparableBuild : public TBuildTest<TSeparableBuild> {};
INSTANTIATE_TEST_SUITE_P(EncodeFastPaths, SeparableBuild, ::testing::ValuesIn(SeparableBuilds), TBuildTestName());

// ForwardAndQuantise as chosen, then each build's separable form with quantisation.
struct TQuantiseBuild : TBuildNeeds {
    void (*Quantise)(const std::uint8_t*, std::ptrdiff_t, const TQuantSteps&, std::int16_t*);
};

const TQuantiseBuild QuantiseBuilds[] = {
    {{"chosen"}, &ForwardAndQuantise},
    {{"scalar"},
     [](const std::uint8_t* S, std::ptrdiff_t R, const TQuantSteps& Q, std::int16_t* O) { ASSERT_TRUE(ScalarSeparableQuantise(S, R, Q, O)); }},
    {{"avx2", &Avx2Supported, "AVX2 and FMA"},
     [](const std::uint8_t* S, std::ptrdiff_t R, const TQuantSteps& Q, std::int16_t* O) { ASSERT_TRUE(Avx2SeparableQuantise(S, R, Q, O)); }},
    {{"avx512", &Avx512Supported, Avx512Needs},
     [](const std::uint8_t* S, std::ptrdiff_t R, const TQuantSteps& Q, std::int16_t* O) { ASSERT_TRUE(Avx512SeparableQuantise(S, R, Q, O)); }},
};

class QuantiseBuild : public TBuildTest<TQuantiseBuild> {};
INSTANTIATE_TEST_SUITE_P(EncodeFastPaths, QuantiseBuild, ::testing::ValuesIn(QuantiseBuilds), TBuildTestName());

// The builds of the integer colour conversion.
struct TYccBuildCase : TBuildNeeds {
    TYccBuild Build;
};

template <TYccBuild Build> bool YccRuns() { return YccBuildSupported(Build); }

const TYccBuildCase YccBuilds[] = {
    {{"scalar"}, TYccBuild::Scalar},
    {{"avx2", &YccRuns<TYccBuild::Avx2>, "AVX2"}, TYccBuild::Avx2},
    {{"avx512", &YccRuns<TYccBuild::Avx512>, "AVX-512 (F, BW, VL, DQ, VBMI)"}, TYccBuild::Avx512},
};

class YccBuild : public TBuildTest<TYccBuildCase> {};
INSTANTIATE_TEST_SUITE_P(EncodeFastPaths, YccBuild, ::testing::ValuesIn(YccBuilds), TBuildTestName());

// A quantisation table as the encoder keeps it (zig-zag order) and as ForwardAndQuantise takes it.
struct TSteps {
    TQuantTable ZigZagOrder;
    TQuantSteps Steps;
};

TSteps StepsOf(const TQuantTable& Table) { return {Table, QuantStepsOf(Table)}; }

// The luminance and chrominance tables of qualities 1, 50, 80 and 100, in that order.
std::vector<TSteps> QualityTables()
{
    std::vector<TSteps> Tables;
    for (const int Quality : {1, 50, 80, 100}) {
        TTessel T;
        T.SetQuality(std::uint8_t(Quality));
        Tables.push_back(StepsOf(T.QuantTable(0)));
        Tables.push_back(StepsOf(T.QuantTable(1)));
    }
    return Tables;
}

// Sample blocks where the rounding is tight or the shapes are extreme: constant blocks of every
// value (DC on exact halves for odd values), all-0 and all-255, checkerboards and stripes of two
// values (the coefficient u = v = 4 on exact halves), single bright samples, ramps, and noise
// both wide and narrow.
std::vector<std::array<std::uint8_t, 64>> HardBlocks()
{
    std::vector<std::array<std::uint8_t, 64>> Blocks;
    std::array<std::uint8_t, 64> B;
    for (int V = 0; V < 256; ++V) {
        B.fill(std::uint8_t(V));
        Blocks.push_back(B);
    }
    for (int A = 0; A < 256; A += 17)
        for (int C = 0; C < 256; C += 15) {
            for (int I = 0; I < 64; ++I) B[std::size_t(I)] = std::uint8_t(((I / 8 + I % 8) & 1) ? A : C);
            Blocks.push_back(B);
            for (int I = 0; I < 64; ++I) B[std::size_t(I)] = std::uint8_t((I % 8) < 4 ? A : C);
            Blocks.push_back(B);
            for (int I = 0; I < 64; ++I) B[std::size_t(I)] = std::uint8_t(((I / 8) & 2) ? A : C);
            Blocks.push_back(B);
        }
    for (int P = 0; P < 64; ++P) {
        B.fill(0);
        B[std::size_t(P)] = 255;
        Blocks.push_back(B);
        B.fill(255);
        B[std::size_t(P)] = 0;
        Blocks.push_back(B);
    }
    for (int Step = 1; Step <= 32; ++Step) {
        for (int I = 0; I < 64; ++I) B[std::size_t(I)] = std::uint8_t(std::min(255, (I % 8) * Step + (I / 8) * 3));
        Blocks.push_back(B);
    }
    std::mt19937 Random(7);
    for (int N = 0; N < 100000; ++N) {
        const int Base = int(Random() % 256), Spread = N % 2 ? 256 : 1 + int(Random() % 12);
        for (auto& S : B) S = std::uint8_t(std::clamp(Base + int(Random() % unsigned(Spread)) - Spread / 2, 0, 255));
        Blocks.push_back(B);
    }
    return Blocks;
}

TEST_P(SeparableBuild, ForwardDctEqualsTheDirectSums)
{
    InitCosTable();
    const auto Blocks = HardBlocks();
    int Mismatches = 0;
    for (const auto& Samples : Blocks) {
        TBlock Expected;
        for (std::size_t I = 0; I < 64; ++I) Expected[I] = Samples[I];
        PlainForwardDct(Expected);
        TBlock Got;
        ASSERT_TRUE(GetParam().Forward(Samples.data(), 8, Got));
        if (Got != Expected && Mismatches++ < 5) ADD_FAILURE() << "block " << (&Samples - Blocks.data());
    }
    EXPECT_EQ(Mismatches, 0);
}

// The blocks read from a plane with its own row length, as the encoder reads them: random samples,
// and a flat block among random neighbours, once whole and once with one sample of its last row
// changed (a flat block takes a shorter way).
TEST_P(SeparableBuild, ForwardDctReadsRowsByStride)
{
    std::vector<std::uint8_t> Plane(40 * 8);
    std::mt19937 Random(3);
    for (auto& S : Plane) S = std::uint8_t(Random());
    const auto Check = [&](const char* What) {
        TBlock Expected;
        for (int R = 0; R < 8; ++R)
            for (int K = 0; K < 8; ++K) Expected[std::size_t(R * 8 + K)] = Plane[std::size_t(R * 40 + 13 + K)];
        PlainForwardDct(Expected);
        TBlock Got;
        ASSERT_TRUE(GetParam().Forward(Plane.data() + 13, 40, Got));
        EXPECT_EQ(Got, Expected) << What;
    };
    Check("random");
    for (int R = 0; R < 8; ++R) std::memset(Plane.data() + R * 40 + 13, 77, 8);
    Check("flat");
    Plane[7 * 40 + 13 + 7] = 78;
    Check("flat but for its last sample");
}

// Transform and quantisation together, against the direct sums and one division per coefficient,
// with the tables of the extreme qualities 1 and 100 and of 50 and 80 (luminance and chrominance),
// and a table holding every step 1 .. 255 somewhere.
TEST_P(QuantiseBuild, ForwardAndQuantiseEqualsThePlainSteps)
{
    std::vector<TSteps> Tables = QualityTables();
    for (int First = 1; First <= 255; First += 64) {
        TQuantTable Every;
        for (std::size_t I = 0; I < 64; ++I) Every[I] = std::int16_t(std::min<int>(255, First + int(I)));
        Tables.push_back(StepsOf(Every));
    }
    const auto Blocks = HardBlocks();
    const TQuantiseBuild& Build = GetParam();
    int Mismatches = 0;
    for (std::size_t N = 0; N < Blocks.size(); ++N) {
        TBlock Coefficients;
        for (std::size_t I = 0; I < 64; ++I) Coefficients[I] = Blocks[N][I];
        PlainForwardDct(Coefficients);
        // The shaped blocks with every table (constant blocks meet exact halves of the DC steps),
        // the random ones with one each.
        const std::size_t First = N < 4096 ? 0 : N % Tables.size(), Last = N < 4096 ? Tables.size() : First + 1;
        for (std::size_t Table = First; Table < Last; ++Table) {
            std::int16_t Got[64];
            Build.Quantise(Blocks[N].data(), 8, Tables[Table].Steps, Got);
            for (std::size_t I = 0; I < 64; ++I)
                if (Got[I] != QuantiseCoefficient(Coefficients[ZigZag[I]], Tables[Table].ZigZagOrder[I]) && Mismatches++ < 5)
                    ADD_FAILURE() << "block " << N << " table " << Table << " zig-zag position " << I;
        }
    }
    EXPECT_EQ(Mismatches, 0);
}

// The AVX2 build's single-precision first step decides most blocks and leaves the rest to the
// double-precision one: every block it takes must equal the plain steps, with the tables of
// qualities 1, 50, 80 and 100 (quality 100's steps are all 1: any coefficient its bound leaves
// near a half is refused) and one of steps 1, 5, 9 .. 253. A table with a step beyond 255 is
// refused whole.
TEST(EncodeFastPaths, SinglePrecisionQuantisationEqualsThePlainStepsWhereItDecides)
{
    if (!Avx2Supported()) GTEST_SKIP() << "needs AVX2 and FMA";
    std::vector<TSteps> Tables = QualityTables();
    TQuantTable Every;
    for (std::size_t I = 0; I < 64; ++I) Every[I] = std::int16_t(1 + 4 * I);
    Tables.push_back(StepsOf(Every));
    const auto Blocks = HardBlocks();
    std::vector<long> Taken(Tables.size()), Refused(Tables.size());
    int Mismatches = 0;
    for (std::size_t N = 0; N < Blocks.size(); ++N) {
        TBlock Coefficients;
        for (std::size_t I = 0; I < 64; ++I) Coefficients[I] = Blocks[N][I];
        PlainForwardDct(Coefficients);
        for (std::size_t Table = 0; Table < Tables.size(); ++Table) {
            std::int16_t Got[64];
            if (!Avx2FloatQuantise(Blocks[N].data(), 8, Tables[Table].Steps, Got)) {
                ++Refused[Table];
                continue;
            }
            ++Taken[Table];
            for (std::size_t I = 0; I < 64; ++I)
                if (Got[I] != QuantiseCoefficient(Coefficients[ZigZag[I]], Tables[Table].ZigZagOrder[I]) && Mismatches++ < 5)
                    ADD_FAILURE() << "block " << N << " table " << Table << " zig-zag position " << I;
        }
    }
    EXPECT_EQ(Mismatches, 0);
    // Quality 80's luminance table: the encoder's usual case.
    EXPECT_GT(Taken[4], 9 * Refused[4]);
    EXPECT_GT(Refused[6], 0);

    TQuantTable Large = Tables[4].ZigZagOrder;
    Large[63] = 256;
    std::int16_t Got[64];
    EXPECT_FALSE(Avx2FloatQuantise(Blocks.back().data(), 8, QuantStepsOf(Large), Got));
}

// Every colour through the integer conversion against ConvertToYcc.
TEST_P(YccBuild, IntegerColourConversionOfEveryColour)
{
    TTessel T;
    for (auto& C : T.FComponents) C.HSampling = C.VSampling = 1;
    TBitmap Picture;
    const TYccBuild Build = GetParam().Build;
    TYccPlanes Planes;
    std::vector<std::uint8_t> Y(256), Cb(256), Cr(256);
    int Mismatches = 0;
    for (int R = 0; R < 256; ++R) {
        test::FillColourSlice(Picture, R);
        T.ConvertToYcc(Picture, Planes);
        for (int G = 0; G < 256; ++G) {
            IntegerYccRow(Picture.ConstScanLine(G), 256, Y.data(), Cb.data(), Cr.data(), Build);
            for (int B = 0; B < 256; ++B) {
                const std::size_t I = std::size_t(G) * 256 + B;
                if ((Y[B] != Planes[0][I] || Cb[B] != Planes[1][I] || Cr[B] != Planes[2][I]) && Mismatches++ < 5)
                    ADD_FAILURE() << "R " << R << " G " << G << " B " << B;
            }
        }
    }
    EXPECT_EQ(Mismatches, 0);
    // Grey rows, which take a shorter way: every value, then the same with one coloured pixel
    // late in each group of 64 (so that the shorter way must be refused).
    for (const bool Spoilt : {false, true}) {
        for (int X = 0; X < 256; ++X) {
            std::uint8_t* Pixel = Picture.ScanLine(0) + 3 * X;
            Pixel[0] = Pixel[1] = Pixel[2] = std::uint8_t(X);
            if (Spoilt && X % 64 == 61) Pixel[2] = std::uint8_t(X ^ 1);
        }
        for (int Row = 1; Row < 256; ++Row) std::memcpy(Picture.ScanLine(Row), Picture.ConstScanLine(0), 3 * 256);
        T.ConvertToYcc(Picture, Planes);
        IntegerYccRow(Picture.ConstScanLine(0), 256, Y.data(), Cb.data(), Cr.data(), Build);
        for (int X = 0; X < 256; ++X)
            EXPECT_TRUE(Y[X] == Planes[0][X] && Cb[X] == Planes[1][X] && Cr[X] == Planes[2][X]) << X << (Spoilt ? " spoilt" : "");
    }
}

// The pixels ConvertToGrey writes (blue = green, red within one of green) take their samples from
// a table when a whole chunk of 64 holds nothing else. Every such pixel, in rows that end inside a
// chunk, then chunks spoilt by one pixel that misses the form by as little as possible (at the
// first, a middle and the last place of a chunk, so that both the cheap test of the first pixel and
// the test of the whole chunk must refuse), each against ConvertToYcc.
TEST_P(YccBuild, NearGreyPixelsConvertAsThePlainConversion)
{
    TTessel T;
    for (auto& C : T.FComponents) C.HSampling = C.VSampling = 1;
    std::vector<std::array<std::uint8_t, 3>> Kinds;  // blue, green, red
    for (int G = 0; G < 256; ++G)
        for (int R = std::max(0, G - 1); R <= std::min(255, G + 1); ++R) Kinds.push_back({std::uint8_t(G), std::uint8_t(G), std::uint8_t(R)});
    const int Width = int(Kinds.size());  // 766: eleven whole chunks and 62 pixels
    // Near misses: blue one off green, red two off, and differences that wrap around in 8 bits.
    const std::array<std::uint8_t, 3> Misses[] = {{101, 100, 100}, {99, 100, 101}, {100, 100, 102}, {100, 100, 98},
                                                  {255, 255, 0},   {0, 0, 255},    {1, 0, 0},       {254, 255, 255}};
    const TYccBuild Build = GetParam().Build;
    TBitmap Picture;
    TYccPlanes Planes;
    std::vector<std::uint8_t> Y(Kinds.size()), Cb(Kinds.size()), Cr(Kinds.size()), Luma(Kinds.size());
    // The whole conversion in the build named, and (in the machine's build) a grey encoding's
    // conversion of Y alone.
    const auto Check = [&](const std::string& What) {
        for (int Row = 0; Row < Picture.GetHeight(); ++Row) {
            const int Count = Picture.GetWidth();
            IntegerYccRow(Picture.ConstScanLine(Row), Count, Y.data(), Cb.data(), Cr.data(), Build);
            detail::ConvertLumaRowFast(Picture.ConstScanLine(Row), 0, Count, Luma.data());
            const std::size_t Line = std::size_t(Row) * std::size_t((Count + 7) / 8 * 8);  // planes are whole MCUs wide
            for (int X = 0; X < Count; ++X)
                if (Y[X] != Planes[0][Line + X] || Cb[X] != Planes[1][Line + X] || Cr[X] != Planes[2][Line + X] ||
                    Luma[X] != Planes[0][Line + X]) {
                    ADD_FAILURE() << What << " row " << Row << " pixel " << X;
                    return;
                }
        }
    };
    // Row K starts K pixels into the list, so that each pixel meets every place of a chunk.
    Picture.SetSize(Width, 64);
    for (int Row = 0; Row < 64; ++Row)
        for (int X = 0; X < Width; ++X) std::memcpy(Picture.ScanLine(Row) + 3 * X, Kinds[std::size_t((X + Row) % Width)].data(), 3);
    T.ConvertToYcc(Picture, Planes);
    Check("every near-grey pixel");
    for (const auto& Miss : Misses)
        for (const int Place : {0, 1, 31, 32, 63}) {
            for (int Row = 0; Row < 64; ++Row)
                for (int X = Place; X < Width; X += 64) std::memcpy(Picture.ScanLine(Row) + 3 * X, Miss.data(), 3);
            T.ConvertToYcc(Picture, Planes);
            Check("miss " + std::to_string(Miss[0]) + " " + std::to_string(Miss[1]) + " " + std::to_string(Miss[2]) + " at " +
                  std::to_string(Place));
            for (int Row = 0; Row < 64; ++Row)
                for (int X = Place; X < Width; X += 64) std::memcpy(Picture.ScanLine(Row) + 3 * X, Kinds[std::size_t((X + Row) % Width)].data(), 3);
        }
    // Every width up to three chunks: the last chunk cut short anywhere.
    for (int W = 1; W <= 192; ++W) {
        Picture.SetSize(W, 2);
        for (int Row = 0; Row < 2; ++Row)
            for (int X = 0; X < W; ++X) std::memcpy(Picture.ScanLine(Row) + 3 * X, Kinds[std::size_t((7 * X + 300 * Row) % Width)].data(), 3);
        T.ConvertToYcc(Picture, Planes);
        Check("width " + std::to_string(W));
    }
}

struct TRun {
    TBytes Bytes;
    std::vector<std::string> Progress;  // stage, percent and message of every notification
    std::string Failure;
};

// A progress event that records each notification's stage, percent and message in Run.
TProgressEvent Recorder(TRun& Run)
{
    return [&Run](TGraphic*, TProgressStage Stage, int Percent, bool Redraw, const TRect& R, const std::string& Msg) {
        Run.Progress.push_back(std::to_string(int(Stage)) + " " + std::to_string(Percent) + " " + Msg + (Redraw ? " redraw" : "") +
                               (R.Left | R.Top | R.Right | R.Bottom ? " rect" : ""));
    };
}

TRun EncodeRecorded(TTessel& T, const TEncodeOptions& Options)
{
    TRun Run;
    T.OnProgress = Recorder(Run);
    try {
        Run.Bytes = test::EncodeToBytes(T, Options);
    } catch (const Exception& E) {
        Run.Failure = E.what();
    }
    T.OnProgress = nullptr;
    return Run;
}

TEncodeOptions PlainOptions()
{
    TEncodeOptions O;
    O.PlainEntropyCoder = true;
    O.WholePlanes = true;
    return O;
}

TEncodeOptions FastOptions(int Threads)
{
    TEncodeOptions O;
    O.Threads = Threads;
    return O;
}

void ExpectSameRuns(const TRun& Plain, const TRun& Fast)
{
    EXPECT_EQ(Fast.Failure, Plain.Failure);
    EXPECT_TRUE(Fast.Bytes == Plain.Bytes);
    EXPECT_EQ(Fast.Progress, Plain.Progress);
}

// T coded by the plain machinery, then by the faster one on one thread and on two: the same bytes
// and notifications. A large photograph's plain run would take long with the bit-string coder;
// its oracle there is the whole planes with the packed coder, itself held to the plain coder
// elsewhere.
void ExpectFastCodesAsPlain(TTessel& T, bool Large)
{
    TEncodeOptions Oracle = PlainOptions();
    if (Large) Oracle.PlainEntropyCoder = false;
    const TRun Plain = EncodeRecorded(T, Oracle);
    ASSERT_TRUE(Plain.Failure.empty()) << Plain.Failure;
    ExpectSameRuns(Plain, EncodeRecorded(T, FastOptions(1)));
    ExpectSameRuns(Plain, EncodeRecorded(T, FastOptions(2)));
}

// Every corpus photograph as libjpeg-turbo decodes it, at quality 80 (in colour and grey) and at
// the extreme qualities: the faster machinery on one thread and on two writes the plain bytes and
// sends the plain notifications.
TEST(EncodeFastPaths, CorpusPicturesCodeAsThePlainMachineryCodes)
{
    int Files = 0;
    for (const char* Folder : {"camera", "exif-org", "orientation", "large"})
        for (const std::string& File : test::CorpusFiles(Folder)) {
            SCOPED_TRACE(File);
            TJPEGImage Jpeg;
            Jpeg.LoadFromFile(File);
            const bool Large = std::string(Folder) == "large";
            struct TCase {
                int Quality;
                bool Grey;
            };
            const std::vector<TCase> Cases = Large ? std::vector<TCase>{{80, false}} : std::vector<TCase>{{80, false}, {80, true}, {1, false}, {100, false}};
            for (const TCase& C : Cases) {
                SCOPED_TRACE("quality " + std::to_string(C.Quality) + (C.Grey ? " grey" : ""));
                TTessel T;
                test::GiveBitmap(T, Jpeg.Bitmap());
                T.SetQuality(std::uint8_t(C.Quality));
                T.FGrayscale = C.Grey;
                ExpectFastCodesAsPlain(T, Large);
            }
            ++Files;
        }
    EXPECT_GE(Files, 20);
}

// The grey pictures monoka-cli convert makes of the corpus photographs (the pixels the encoder meets
// inside convert, nearly all of the near-grey form) code as the plain machinery codes them.
TEST(EncodeFastPaths, ConvertsGreyPicturesCodeAsThePlainMachineryCodes)
{
    test::TTempDir Dir;
    int Files = 0;
    for (const char* Folder : {"camera", "exif-org", "orientation", "large"})
        for (const std::string& File : test::CorpusFiles(Folder)) {
            SCOPED_TRACE(File);
            const std::string Grey = Dir.File("grey.bmp");
            std::string Output;
            ASSERT_EQ(test::RunCommand(test::ShellQuote(test::CliPath()) + " convert --overwrite -o " + test::ShellQuote(Grey) + " " +
                                           test::ShellQuote(File),
                                       &Output),
                      0)
                << Output;
            TBitmap Picture;
            {
                TFileStream Stream(Grey, TFileMode::fmOpenRead);
                ReadBitmapFile(Stream, Picture);
            }
            TTessel T;
            test::GiveBitmap(T, Picture);
            T.SetQuality(80);
            ExpectFastCodesAsPlain(T, std::string(Folder) == "large");
            ++Files;
        }
    EXPECT_GE(Files, 20);
}

// Random pictures of every sampling layout and of sizes around the MCU, noise and smooth, with
// restart markers and in grey, on two threads (a worker even for the smallest).
TEST(EncodeFastPaths, RandomPicturesCodeAsThePlainMachineryCodes)
{
    struct TLayout {
        int H0, V0, H1, V1;
    };
    const TLayout Layouts[] = {{2, 2, 1, 1}, {2, 1, 1, 1}, {1, 1, 1, 1}, {4, 1, 1, 1}, {2, 2, 2, 1}, {1, 3, 1, 1}, {4, 2, 1, 1}};
    const int Sizes[][2] = {{1, 1}, {9, 17}, {31, 47}, {64, 64}, {100, 37}, {16, 150}};
    std::mt19937 Random(11);
    int Case = 0;
    for (const TLayout& L : Layouts)
        for (const auto& Size : Sizes) {
            const bool Grey = Case % 3 == 1;
            const int RestartRows = Case % 4 == 2 ? 1 + Case % 3 : 0;
            const int Quality = Case % 5 == 0 ? 100 : Case % 5 == 1 ? 1 : 80;
            ++Case;
            SCOPED_TRACE(std::to_string(L.H0) + "x" + std::to_string(L.V0) + " " + std::to_string(L.H1) + "x" + std::to_string(L.V1) + " " +
                         std::to_string(Size[0]) + " x " + std::to_string(Size[1]) + " q" + std::to_string(Quality) + (Grey ? " grey" : "") +
                         " restart " + std::to_string(RestartRows));
            TBitmap Picture;
            Picture.SetSize(Size[0], Size[1]);
            for (int Y = 0; Y < Size[1]; ++Y)
                for (int X = 0; X < Size[0] * 3; ++X)
                    Picture.ScanLine(Y)[X] = Case % 2 ? std::uint8_t(Random()) : std::uint8_t((X * 5 + Y * 3 + int(Random() % 4)) & 0xFF);
            TTessel T;
            test::GiveBitmap(T, Picture);
            test::SetSampling(T, L.H0, L.V0, L.H1, L.V1);
            T.SetQuality(std::uint8_t(Quality));
            T.FGrayscale = Grey;
            T.FRestartRows = RestartRows;
            if (RestartRows > 0) T.FRestartInterval = std::uint16_t(RestartRows * ((Size[0] + 8 * L.H0 - 1) / (8 * L.H0)));
            const TRun Plain = EncodeRecorded(T, PlainOptions());
            ASSERT_TRUE(Plain.Failure.empty()) << Plain.Failure;
            ExpectSameRuns(Plain, EncodeRecorded(T, FastOptions(1)));
            ExpectSameRuns(Plain, EncodeRecorded(T, FastOptions(2)));
        }
}

// The row encoder (convert's pipeline) given the picture in bands of ever other sizes, on one thread
// and handing the made rows over (coded by its turns, by Rows when the slots are full, and by
// Finish), and writing to a stream as it goes: the plain bytes and notifications for every layout,
// size, grey picture and restart interval. Bands that end inside MCU rows make it gather rows;
// sizes that are not whole MCUs make it keep samples of rows above the MCU row it codes.
TEST(EncodeFastPaths, RowEncoderCodesAsThePlainMachineryCodes)
{
    struct TLayout {
        int H0, V0, H1, V1;
    };
    const TLayout Layouts[] = {{2, 2, 1, 1}, {2, 1, 1, 1}, {1, 1, 1, 1}, {1, 2, 1, 1}, {4, 2, 1, 1}, {2, 4, 1, 1}, {2, 2, 2, 1}};
    const int Sizes[][2] = {{1, 1}, {9, 17}, {31, 47}, {100, 37}, {33, 150}};
    const int Bands[][4] = {{1000, 0, 0, 0}, {1, 0, 0, 0}, {16, 0, 0, 0}, {5, 11, 32, 3}, {8, 24, 7, 40}};
    std::mt19937 Random(12);
    int Case = 0;
    for (const TLayout& L : Layouts)
        for (const auto& Size : Sizes) {
            const bool Grey = Case % 4 == 1;
            const int RestartRows = Case % 3 == 2 ? 1 + Case % 2 : 0;
            ++Case;
            SCOPED_TRACE(std::to_string(L.H0) + "x" + std::to_string(L.V0) + " " + std::to_string(L.H1) + "x" + std::to_string(L.V1) + " " +
                         std::to_string(Size[0]) + " x " + std::to_string(Size[1]) + (Grey ? " grey" : "") + " restart " +
                         std::to_string(RestartRows));
            TBitmap Picture;
            Picture.SetSize(Size[0], Size[1]);
            for (int Y = 0; Y < Size[1]; ++Y)
                for (int X = 0; X < Size[0] * 3; ++X)
                    Picture.ScanLine(Y)[X] = std::uint8_t((X * 7 + Y * 5 + int(Random() % 8)) & 0xFF);
            TTessel T;
            test::GiveBitmap(T, Picture);
            test::SetSampling(T, L.H0, L.V0, L.H1, L.V1);
            T.SetQuality(85);
            T.FGrayscale = Grey;
            T.FRestartRows = RestartRows;
            if (RestartRows > 0) T.FRestartInterval = std::uint16_t(RestartRows * ((Size[0] + 8 * L.H0 - 1) / (8 * L.H0)));
            const TRun Plain = EncodeRecorded(T, PlainOptions());
            ASSERT_TRUE(Plain.Failure.empty()) << Plain.Failure;
            for (const auto& Band : Bands)
                for (const int Threads : {1, 2})
                    for (const bool Streamed : {false, true}) {
                        SCOPED_TRACE("bands " + std::to_string(Band[0]) + ", threads " + std::to_string(Threads) +
                                     (Streamed ? ", streamed" : ""));
                        TRun Rows;
                        T.OnProgress = Recorder(Rows);
                        TMemoryStream Out;
                        {
                            TRowEncoder Encoder(T, Size[0], Size[1], Threads);
                            if (Streamed) {
                                const std::uint8_t Soi[2] = {0xFF, 0xD8};
                                Out.WriteBuffer(Soi, 2);
                                Encoder.WriteTo(Out);
                            }
                            int Y = 0;
                            for (int I = 0; Y < Size[1]; ++I) {
                                const int Count = std::min(Size[1] - Y, Band[I % 4] > 0 ? Band[I % 4] : Band[0]);
                                Encoder.Rows(Picture.ScanLine(Y), std::ptrdiff_t(Picture.RowBytes()), Count);
                                if (I % 3 == 0) Encoder.CodeReady();
                                Y += Count;
                            }
                            Encoder.Finish();
                        }
                        T.OnProgress = nullptr;
                        if (Streamed) {
                            Rows.Bytes = Out.Bytes();
                            EXPECT_EQ(T.FData->Size(), 0) << "the streamed bytes stay in FData";
                        } else {
                            Rows.Bytes = T.FData->Bytes();
                        }
                        ExpectSameRuns(Plain, Rows);
                    }
        }
}

// Rows made on one thread while another takes pieces of their transforms (the decoding thread's
// help in convert's pipeline) code as the plain machinery codes them, in colour and grey: the
// pieces land where the making thread would have put them, whoever made each.
TEST(EncodeFastPaths, RowsWhoseTransformsAnotherThreadHelpsMakeCodeAsThePlainMachineryCodes)
{
    constexpr int Width = 1000, Height = 300;  // 63 MCUs to a row: pieces of 4, the last of 3
    TBitmap Picture;
    Picture.SetSize(Width, Height);
    std::mt19937 Random(9);
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width * 3; ++X) Picture.ScanLine(Y)[X] = std::uint8_t((X / 3 * 5 + Y * 3 + int(Random() % 16)) & 0xFF);
    for (const bool Grey : {false, true}) {
        SCOPED_TRACE(Grey ? "grey" : "colour");
        TTessel T;
        test::GiveBitmap(T, Picture);
        T.SetQuality(80);
        T.FGrayscale = Grey;
        const TRun Plain = EncodeRecorded(T, PlainOptions());
        ASSERT_TRUE(Plain.Failure.empty()) << Plain.Failure;
        TRun Rows;
        T.OnProgress = Recorder(Rows);
        std::atomic<int> Wakes{0};
        int Helped = 0;
        {
            TRowEncoder Encoder(T, Width, Height, 2);
            Encoder.SetHelperWake([&] { ++Wakes; });
            std::atomic<bool> Given{false};
            std::thread Maker([&] {
                for (int Y = 0; Y < Height; Y += 8) Encoder.Rows(Picture.ScanLine(Y), std::ptrdiff_t(Picture.RowBytes()), 8);
                Given = true;
            });
            while (!Given) {
                if (Encoder.CanHelp() && Encoder.Help()) ++Helped;
                Encoder.CodeReady();
            }
            Maker.join();
            EXPECT_FALSE(Encoder.CanHelp());
            EXPECT_FALSE(Encoder.Help()) << "a piece left after the last row";
            Encoder.SetHelperWake({});
            Encoder.Finish();
        }
        T.OnProgress = nullptr;
        Rows.Bytes = T.FData->Bytes();
        ExpectSameRuns(Plain, Rows);
        EXPECT_GT(Wakes.load(), 0);
        RecordProperty(Grey ? "grey pieces helped" : "colour pieces helped", Helped);
    }
}

// A picture as wide as a frame allows, with more MCU rows than its rows' coefficients leave room to
// make ahead (fewer than for a common photograph), codes as the plain machinery codes it.
TEST(EncodeFastPaths, WidePicturesCodeAsThePlainMachineryCodes)
{
    TBitmap Picture;
    Picture.SetSize(65500, 100);
    std::mt19937 Random(5);
    for (int Y = 0; Y < 100; ++Y)
        for (int X = 0; X < 65500 * 3; ++X)
            Picture.ScanLine(Y)[X] = X % 3000 < 1500 ? std::uint8_t(Random()) : std::uint8_t((X / 7 + Y * 3) & 0xFF);
    TTessel T;
    test::GiveBitmap(T, Picture);
    T.SetQuality(80);
    TEncodeOptions Oracle = PlainOptions();
    Oracle.PlainEntropyCoder = false;  // the packed coder is held to the plain one elsewhere
    const TRun Plain = EncodeRecorded(T, Oracle);
    ASSERT_TRUE(Plain.Failure.empty()) << Plain.Failure;
    // A slow coder lets the worker make every row it may ahead.
    TEncodeOptions Slow = FastOptions(2);
    Slow.OnMcuRow = [](const TEncodeRun&, std::int32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
    ExpectSameRuns(Plain, EncodeRecorded(T, Slow));
}

// A coder failure in the middle of a picture (a table without the code a coefficient needs) stops
// the faster machinery where it stops the plain one: the same notifications up to the failure,
// the ending one after it, the same message and no encoded data kept. So does a progress handler
// that throws.
TEST(EncodeFastPaths, FailuresStopWhereThePlainMachineryStops)
{
    TBitmap Picture;
    Picture.SetSize(96, 200);
    for (int Y = 0; Y < 200; ++Y)
        for (int X = 0; X < 96 * 3; ++X)
            Picture.ScanLine(Y)[X] = Y < 120 ? std::uint8_t(128) : std::uint8_t((X * 37 + Y * 11) & 0xFF);  // flat above, busy below
    const auto RunBoth = [&](const std::function<void(TTessel&)>& Prepare, const TEncodeOptions& Options) {
        TTessel T;
        test::GiveBitmap(T, Picture);
        Prepare(T);
        TRun Result = EncodeRecorded(T, Options);
        EXPECT_FALSE(T.FData);
        return Result;
    };
    // Only the flat rows' symbols: the luminance AC table keeps end of block and nothing else.
    const auto NoAcCodes = [](TTessel& T) {
        T.PrepareHuffmanTables(true);
        THaffmanTable& AC = T.FHuffmanTables->Tables(T.FComponents[0].ACIndex);
        AC.Clear();
        AC.AddCode(THaffmanTable::CodeFromText("00"), 0, 0, 2);
        AC.AddCode(THaffmanTable::CodeFromText("01"), 15, 0, 2);
    };
    // A progress handler that gives up half-way.
    const auto Impatient = [](TTessel& T) {
        T.OnProgress = [](TGraphic*, TProgressStage Stage, int Percent, bool, const TRect&, const std::string&) {
            if (Stage == TProgressStage::psRunning && Percent == 50) throw EWriteError("enough");
        };
    };
    for (const int Threads : {1, 2}) {
        SCOPED_TRACE(Threads);
        const TRun Plain = RunBoth(NoAcCodes, PlainOptions());
        EXPECT_EQ(Plain.Failure, TesselMessages::HuffmanCodeMissing);
        EXPECT_GT(Plain.Progress.size(), 20u);
        ExpectSameRuns(Plain, RunBoth(NoAcCodes, FastOptions(Threads)));
        int Seen = 0;
        TTessel T;
        test::GiveBitmap(T, Picture);
        Impatient(T);
        const auto Count = T.OnProgress;
        T.OnProgress = [&](TGraphic* G, TProgressStage Stage, int Percent, bool Redraw, const TRect& R, const std::string& Msg) {
            ++Seen;
            Count(G, Stage, Percent, Redraw, R, Msg);
        };
        EXPECT_THROW(T.Encode(FastOptions(Threads)), EWriteError);
        EXPECT_FALSE(T.FData);
        TTessel Oracle;
        test::GiveBitmap(Oracle, Picture);
        int OracleSeen = 0;
        Oracle.OnProgress = [&](TGraphic*, TProgressStage Stage, int Percent, bool, const TRect&, const std::string&) {
            ++OracleSeen;
            if (Stage == TProgressStage::psRunning && Percent == 50) throw EWriteError("enough");
        };
        EXPECT_THROW(Oracle.Encode(PlainOptions()), EWriteError);
        EXPECT_EQ(Seen, OracleSeen);
    }
}

}  // namespace
}  // namespace monoka
