// DecodeTest.cpp: the baseline decoder against libjpeg-turbo: the corpus and generated pictures
// pixel by pixel, our arithmetic on libjpeg's own coefficients, the fast entropy decoder against the
// plain one, and damaged files with the behaviour each fault must get.
#include "DecodeTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

using namespace monoka;
using namespace monoka::test;

namespace {

const std::string Invalid = TesselMessages::InvalidJpeg;

bool IsProgressive(const TBytes& File)
{
    for (const TSegment& S : Segments(File))
        if (S.Marker == 0xC2) return true;
    return false;
}

// The 16 x 16 (or MCU-sized) rectangle of MCU M equal in both pictures.
bool SameMcu(const TOurDecode& A, const TOurDecode& B, int Mcu, int McuWidth, int McuHeight)
{
    const int PerRow = (A.Width + McuWidth - 1) / McuWidth;
    const int X0 = (Mcu % PerRow) * McuWidth, Y0 = (Mcu / PerRow) * McuHeight;
    for (int Y = Y0; Y < std::min(Y0 + McuHeight, A.Height); ++Y)
        for (int X = X0; X < std::min(X0 + McuWidth, A.Width); ++X)
            for (int C = 0; C < 3; ++C) {
                const std::size_t I = (std::size_t(Y) * A.Width + X) * 3 + C;
                if (A.Bgr[I] != B.Bgr[I]) return false;
            }
    return true;
}

bool McuIsGrey(const TOurDecode& A, int Mcu, int McuWidth, int McuHeight)
{
    const int PerRow = (A.Width + McuWidth - 1) / McuWidth;
    const int X0 = (Mcu % PerRow) * McuWidth, Y0 = (Mcu / PerRow) * McuHeight;
    for (int Y = Y0; Y < std::min(Y0 + McuHeight, A.Height); ++Y)
        for (int X = X0; X < std::min(X0 + McuWidth, A.Width); ++X)
            for (int C = 0; C < 3; ++C)
                if (A.Bgr[(std::size_t(Y) * A.Width + X) * 3 + C] != 128) return false;
    return true;
}

void ExpectCloseToLibjpeg(const TBytes& File, const std::string& Name)
{
    const TOurDecode Ours = DecodeBytes(File);
    ASSERT_EQ(Ours.Message, "") << Name;
    TBytes Reference;
    int Width = 0, Height = 0;
    ASSERT_TRUE(LibjpegDecodeBgr(File, Reference, Width, Height)) << Name;
    ASSERT_EQ(Ours.Width, Width) << Name;
    ASSERT_EQ(Ours.Height, Height) << Name;
    const TDifference D = Compare(Ours.Bgr, Reference);
    std::printf("  %-36s %5d x %-5d largest difference %d, mean %.5f, PSNR %.2f dB\n", Name.c_str(), Width, Height,
                D.Max, D.Mean, D.Psnr);
    EXPECT_LE(D.Max, 3) << Name;
    EXPECT_LT(D.Mean, 0.01) << Name;
}

void ExpectExactFromCoefficients(const TBytes& File, const std::string& Name)
{
    TBytes Reference;
    std::string Error;
    ASSERT_TRUE(PixelsFromLibjpegCoefficients(File, Reference, Error)) << Name << ": " << Error;
    const TOurDecode Ours = DecodeBytes(File);
    ASSERT_EQ(Ours.Message, "") << Name;
    EXPECT_TRUE(Ours.Bgr == Reference) << Name << ": pixels differ from our arithmetic on libjpeg's coefficients";
}

std::string FirstDifference(const std::vector<std::string>& A, const std::vector<std::string>& B)
{
    for (std::size_t I = 0; I < std::max(A.size(), B.size()); ++I) {
        const std::string X = I < A.size() ? A[I] : "(none)", Y = I < B.size() ? B[I] : "(none)";
        if (X != Y) return "; report " + std::to_string(I) + ": " + X + " against " + Y;
    }
    return "";
}

// The plain decoder throughout (entropy decoding, transform, placement, colour output) is the oracle;
// the fast paths, alone and together, with the sample work on the caller's thread and on a second
// one, must give the same pixels, the same error and the same progress reports.
void ExpectFastEqualsPlain(const TBytes& File, const std::string& Name)
{
    TDecodeOptions Plain;
    Plain.PlainEntropyDecoder = true;
    Plain.PlainSamples = true;
    const TOurDecode B = DecodeBytes(File, Plain);
    struct TVariant {
        const char* Name;
        bool PlainEntropy;
        bool PlainSamples;
        int Threads;
        bool DecodingThreadTransforms = false;
    };
    for (const TVariant& V :
         {TVariant{"fast", false, false, 0}, TVariant{"fast, one thread", false, false, 1},
          TVariant{"fast, two threads", false, false, 2}, TVariant{"fast entropy", false, true, 0},
          TVariant{"fast samples", true, false, 2}, TVariant{"fast, decoding thread transforms", false, false, 2, true}}) {
        TDecodeOptions Options;
        Options.PlainEntropyDecoder = V.PlainEntropy;
        Options.PlainSamples = V.PlainSamples;
        Options.Threads = V.Threads;
        Options.DecodingThreadTransforms = V.DecodingThreadTransforms;
        const TOurDecode A = DecodeBytes(File, Options);
        EXPECT_EQ(A.Message, B.Message) << Name << ", " << V.Name;
        EXPECT_EQ(A.Warnings, B.Warnings) << Name << ", " << V.Name;
        EXPECT_EQ(A.Width, B.Width) << Name << ", " << V.Name;
        EXPECT_EQ(A.Height, B.Height) << Name << ", " << V.Name;
        EXPECT_TRUE(A.Bgr == B.Bgr) << Name << ", " << V.Name << ": different pixels from the plain decoder";
        EXPECT_TRUE(A.Progress == B.Progress) << Name << ", " << V.Name << ": different progress reports"
                                              << FirstDifference(A.Progress, B.Progress);
    }
}

TJpegLayout Layout(int Width, int Height, int Components, int H, int V)
{
    TJpegLayout S;
    S.Width = Width;
    S.Height = Height;
    S.Components = Components;
    S.LumaH = H;
    S.LumaV = V;
    return S;
}

TBytes Make(const TJpegLayout& S, unsigned Seed = 1) { return LibjpegMake(TestPicture(S.Width, S.Height, Seed), S); }

}  // namespace

TEST(Decode, CorpusMatchesLibjpegFloatDecode)
{
    std::printf("  our decode against libjpeg-turbo (float IDCT, no fancy upsampling; progressive: its default):\n");
    for (const std::string& Path : CorpusFiles()) {
        const TBytes File = ReadWholeFile(Path);
        if (IsProgressive(File)) {
            const TOurDecode Ours = DecodeBytes(File);
            ASSERT_EQ(Ours.Message, "") << Path;
            TBytes Reference;
            int Width = 0, Height = 0;
            ASSERT_TRUE(LibjpegDecodeBgr(File, Reference, Width, Height, true));
            EXPECT_EQ(Ours.Width, Width);
            EXPECT_TRUE(Ours.Bgr == Reference) << Path << ": a progressive file must be libjpeg's own decode";
            std::printf("  %-36s progressive, identical to libjpeg-turbo's decode\n", FileName(Path).c_str());
            continue;
        }
        ExpectCloseToLibjpeg(File, FileName(Path));
    }
}

TEST(Decode, CorpusPixelsAreOurArithmeticOnLibjpegCoefficients)
{
    for (const std::string& Path : CorpusFiles()) {
        const TBytes File = ReadWholeFile(Path);
        if (!IsProgressive(File)) ExpectExactFromCoefficients(File, FileName(Path));
    }
}

// Pictures the corpus lacks, made by libjpeg-turbo: every sampling layout, odd sizes, restart
// intervals, a comment, Huffman tables of the picture's own, and one scan per component.
TEST(Decode, GeneratedPicturesMatchLibjpeg)
{
    struct TCase {
        const char* Name;
        TJpegLayout Layout;
    };
    std::vector<TCase> Cases = {
        {"grey_1x1_factors", Layout(64, 48, 1, 1, 1)},
        {"grey_2x2_factors", Layout(61, 45, 1, 2, 2)},
        {"grey_2x1_factors", Layout(40, 23, 1, 2, 1)},
        {"ycc_444", Layout(64, 48, 3, 1, 1)},
        {"ycc_422", Layout(64, 48, 3, 2, 1)},
        {"ycc_420", Layout(64, 48, 3, 2, 2)},
        {"ycc_440", Layout(64, 48, 3, 1, 2)},
        {"size_1x1_420", Layout(1, 1, 3, 2, 2)},
        {"size_17x9_420", Layout(17, 9, 3, 2, 2)},
        {"size_8x17_422", Layout(8, 17, 3, 2, 1)},
        {"size_17x9_grey_2x2", Layout(17, 9, 1, 2, 2)},
    };
    for (int Restart : {1, 2, 7}) {
        TJpegLayout S = Layout(70, 50, 3, 2, 2);
        S.RestartMcus = Restart;
        Cases.push_back({Restart == 1 ? "restart_1_420" : Restart == 2 ? "restart_2_420" : "restart_7_420", S});
        TJpegLayout G = Layout(70, 50, 1, 1, 1);
        G.RestartMcus = Restart;
        Cases.push_back({Restart == 1 ? "restart_1_grey" : Restart == 2 ? "restart_2_grey" : "restart_7_grey", G});
    }
    TJpegLayout Commented = Layout(32, 32, 3, 2, 2);
    Commented.Comment = "a comment without a zero byte";
    Cases.push_back({"comment_segment", Commented});
    TJpegLayout Optimised = Layout(64, 48, 3, 2, 1);
    Optimised.OptimiseCoding = true;
    Cases.push_back({"picture_huffman_tables", Optimised});
    TJpegLayout PerComponent = Layout(45, 37, 3, 2, 2);
    PerComponent.ScanPerComponent = true;
    Cases.push_back({"scan_per_component_420", PerComponent});
    TJpegLayout PerComponentRestart = Layout(45, 37, 3, 1, 1);
    PerComponentRestart.ScanPerComponent = true;
    PerComponentRestart.RestartMcus = 3;
    Cases.push_back({"scan_per_component_restart_3", PerComponentRestart});

    for (const TCase& Case : Cases) {
        const TBytes File = Make(Case.Layout);
        ExpectCloseToLibjpeg(File, Case.Name);
        ExpectExactFromCoefficients(File, Case.Name);
        ExpectFastEqualsPlain(File, Case.Name);
    }
}

// Pictures of many MCU rows and thousands of blocks, so that the whole-MCU decoder, the sample
// thread's batches and the row-by-row colour conversion all run, intact and damaged in the ways
// that decide whether the MCU rows may become pixels as the scan passes them: cut (with and without
// EOI), random bytes for the scan data, a marker or a second scan after the first one's data, lost
// and wrong restart markers, a restart marker in a file without restart interval, bytes after EOI.
TEST(Decode, FastPathsEqualPlainOnLargerPicturesIntactAndDamaged)
{
    struct TCase {
        const char* Name;
        TJpegLayout Layout;
    };
    std::vector<TCase> Cases = {
        {"grey_1x1", Layout(203, 170, 1, 1, 1)},      {"grey_2x2", Layout(150, 97, 1, 2, 2)},
        {"ycc_444", Layout(161, 90, 3, 1, 1)},        {"ycc_422", Layout(250, 75, 3, 2, 1)},
        {"ycc_420", Layout(301, 133, 3, 2, 2)},       {"ycc_440", Layout(120, 140, 3, 1, 2)},
        {"one_mcu_row_420", Layout(900, 16, 3, 2, 2)}, {"one_column_420", Layout(16, 300, 3, 2, 2)},
    };
    TJpegLayout Restart = Layout(230, 120, 3, 2, 2);
    Restart.RestartMcus = 5;
    Cases.push_back({"restart_5_420", Restart});
    TJpegLayout RestartRow = Layout(230, 120, 3, 2, 1);
    RestartRow.RestartMcus = 15;
    Cases.push_back({"restart_row_422", RestartRow});
    TJpegLayout RestartGrey = Layout(100, 68, 1, 2, 2);
    RestartGrey.RestartMcus = 4;
    Cases.push_back({"restart_4_grey_2x2", RestartGrey});
    TJpegLayout PerComponent = Layout(190, 100, 3, 2, 2);
    PerComponent.ScanPerComponent = true;
    Cases.push_back({"scan_per_component_420", PerComponent});
    PerComponent.RestartMcus = 7;
    Cases.push_back({"scan_per_component_restart_7", PerComponent});
    TJpegLayout Extreme = Layout(170, 130, 3, 2, 2);
    Extreme.Quality = 100;
    Cases.push_back({"quality_100_420", Extreme});
    Extreme.Quality = 1;
    Cases.push_back({"quality_1_420", Extreme});

    std::mt19937 Random(31);
    for (const TCase& Case : Cases) {
        const TBytes File = Make(Case.Layout, 9);
        const std::size_t Scan = ScanStart(File);
        const std::size_t Data = File.size() - 2 - Scan;
        const auto Within = [&](std::size_t Lo, std::size_t Hi) { return Scan + Lo + Random() % (Hi - Lo); };
        std::vector<std::pair<std::string, TBytes>> Variants = {{"intact", File}};
        for (int Trial = 0; Trial < 2; ++Trial) {
            TBytes Cut(File.begin(), File.begin() + std::ptrdiff_t(Within(0, Data)));
            Variants.push_back({"cut", Cut});
            Cut.insert(Cut.end(), {0xFF, 0xD9});
            Variants.push_back({"cut, EOI", Cut});
        }
        TBytes Noise = File;
        for (std::size_t I = Scan; I < File.size() - 2; ++I) Noise[I] = std::uint8_t(Random() % 5 == 0 ? 0xFF : Random());
        Variants.push_back({"random scan data", Noise});
        TBytes Marker = File;
        Marker.insert(Marker.begin() + std::ptrdiff_t(Within(Data / 4, Data / 2)), {0xFF, 0xFE, 0x00, 0x04, 'a', 'b'});
        Variants.push_back({"comment inside the scan", Marker});
        TBytes Twice(File.begin(), File.begin() + std::ptrdiff_t(Within(Data / 3, Data / 2)));
        for (std::size_t I = Scan; I-- > 0;) {
            if (File[I] == 0xFF && File[I + 1] == 0xDA) {  // the scan again, from its header
                Twice.insert(Twice.end(), File.begin() + std::ptrdiff_t(I), File.end());
                break;
            }
        }
        Variants.push_back({"scan header after half a scan", Twice});
        TBytes Trailing = File;
        Trailing.insert(Trailing.end(), {0x12, 0xFF, 0xDA, 0x00});
        Variants.push_back({"bytes after EOI", Trailing});
        // After the first scan's data: a restart marker, then bytes that the walk reads as a
        // segment whose length passes over an EOI, and the file's next segments behind it (for one
        // scan per component, the next scans).
        std::size_t End = Scan;
        while (End + 1 < File.size() && !(File[End] == 0xFF && File[End + 1] != 0x00 && (File[End + 1] & 0xF8) != 0xD0))
            ++End;
        TBytes Skipped(File.begin(), File.begin() + std::ptrdiff_t(End));
        Skipped.insert(Skipped.end(), {0xFF, 0xD0, 0x12, 0x34, 0x00, 0x04, 0xFF, 0xD9});
        Skipped.insert(Skipped.end(), File.begin() + std::ptrdiff_t(End), File.end());
        Variants.push_back({"EOI inside a segment after the first scan", Skipped});
        const auto Markers = RestartMarkers(File);
        if (Markers.empty()) {
            // Without a restart interval a restart marker sends the scan back to its first MCU.
            TBytes Back = File;
            std::size_t At = Within(Data / 2, Data - 2);
            while (Back[At - 1] == 0xFF) ++At;
            Back.insert(Back.begin() + std::ptrdiff_t(At), {0xFF, 0xD3});
            Variants.push_back({"restart marker without an interval", Back});
        } else {
            TBytes Lost = File;
            const std::size_t At = Markers[Markers.size() / 2];
            Lost.erase(Lost.begin() + std::ptrdiff_t(At), Lost.begin() + std::ptrdiff_t(At + 2));
            Variants.push_back({"lost restart marker", Lost});
            TBytes Wrong = File;
            Wrong[Markers[Markers.size() / 3] + 1] = 0xD7;
            Variants.push_back({"wrong restart number", Wrong});
            // Bytes taken out before a marker, so that it comes inside a block: at some of the cuts
            // while the block's DC difference is decoded (the block is then placed with what the
            // previous block left in the working block).
            for (std::size_t Cut = 1; Cut <= 24; ++Cut) {
                TBytes Early = File;
                const std::size_t To = Markers[Cut % Markers.size()];
                std::size_t From = To - std::min(Cut, To - Scan);
                while (From > Scan && Early[From - 1] == 0xFF) --From;
                Early.erase(Early.begin() + std::ptrdiff_t(From), Early.begin() + std::ptrdiff_t(To));
                Variants.push_back({"restart marker " + std::to_string(Cut) + " bytes early", Early});
            }
        }
        for (const auto& [What, Bytes] : Variants) ExpectFastEqualsPlain(Bytes, std::string(Case.Name) + ", " + What);
    }
}

TEST(Decode, CommentIsReadUpToTheSegmentEnd)
{
    TJpegLayout S = Layout(16, 16, 3, 2, 2);
    S.Comment = "Monoka";
    TMemoryStream Source;
    const TBytes File = Make(S);
    Source.WriteBuffer(File.data(), std::int64_t(File.size()));
    Source.SetPosition(0);
    TTessel T;
    T.LoadFromStream(Source);
    T.Decode();
    EXPECT_EQ(T.FComment, "Monoka");
}

// ---- files from other writers: header markers after SOI, component identifiers, fill bytes,
// tables redefined between scans ----

namespace {

// Every marker segment of File with its offset, the scans' entropy-coded data passed over (T.81
// B.1.1.5: FF 00 and RSTn belong to the data). RST markers and EOI are listed with size 2.
std::vector<TSegment> AllSegments(const TBytes& File)
{
    std::vector<TSegment> List;
    std::size_t I = 2;
    while (I + 1 < File.size() && File[I] == 0xFF) {
        const std::uint8_t M = File[I + 1];
        if (M == 0xD9) {
            List.push_back({I, M, 2});
            break;
        }
        const std::size_t Size = 2 + (std::size_t(File[I + 2]) << 8 | File[I + 3]);
        List.push_back({I, M, Size});
        I += Size;
        if (M != 0xDA) continue;
        while (I + 1 < File.size()) {
            if (File[I] == 0xFF && File[I + 1] != 0x00) {
                if (File[I + 1] < 0xD0 || File[I + 1] > 0xD7) break;
                List.push_back({I, File[I + 1], 2});
                I += 2;
                continue;
            }
            I += File[I] == 0xFF ? 2 : 1;
        }
    }
    return List;
}

// File with Count fill bytes 0xFF inserted before each byte offset in Offsets.
TBytes WithFill(const TBytes& File, std::vector<std::size_t> Offsets, int Count = 2)
{
    TBytes Out = File;
    std::sort(Offsets.rbegin(), Offsets.rend());
    for (const std::size_t At : Offsets) Out.insert(Out.begin() + std::ptrdiff_t(At), std::size_t(Count), 0xFF);
    return Out;
}

// Segment S of File cut out and put at offset 2, right after SOI.
TBytes MovedToFront(const TBytes& File, const TSegment& S)
{
    TBytes Out = File;
    const TBytes Segment(File.begin() + std::ptrdiff_t(S.Offset), File.begin() + std::ptrdiff_t(S.Offset + S.Size));
    Out.erase(Out.begin() + std::ptrdiff_t(S.Offset), Out.begin() + std::ptrdiff_t(S.Offset + S.Size));
    Out.insert(Out.begin() + 2, Segment.begin(), Segment.end());
    return Out;
}

TSegment First(const std::vector<TSegment>& List, std::uint8_t Marker)
{
    return *std::find_if(List.begin(), List.end(), [&](const TSegment& S) { return S.Marker == Marker; });
}

// File with its frame's component identifiers and every scan's selectors renamed: Ids[i] for i + 1.
TBytes WithComponentIds(const TBytes& File, const std::array<std::uint8_t, 3>& Ids)
{
    TBytes Out = File;
    for (const TSegment& S : AllSegments(File)) {
        if (S.Marker == 0xC0)
            for (int C = 0; C < File[S.Offset + 9]; ++C) Out[S.Offset + 10 + 3 * C] = Ids[File[S.Offset + 10 + 3 * C] - 1u];
        if (S.Marker == 0xDA)
            for (int C = 0; C < File[S.Offset + 4]; ++C) Out[S.Offset + 5 + 2 * C] = Ids[File[S.Offset + 5 + 2 * C] - 1u];
    }
    return Out;
}

// The picture of Original (a file libjpeg wrote, which our decoder gives exactly as our arithmetic
// on libjpeg's coefficients), from both decoders and all their fast paths; with LibjpegToo, File's
// own coefficients as libjpeg reads them give it too.
void ExpectSamePictureAs(const TBytes& File, const TBytes& Original, const std::string& Name, bool LibjpegToo = true)
{
    ExpectExactFromCoefficients(Original, Name + ", original");
    if (LibjpegToo) ExpectExactFromCoefficients(File, Name);
    const TOurDecode Ours = DecodeBytes(File), Theirs = DecodeBytes(Original);
    EXPECT_EQ(Ours.Message, "") << Name;
    EXPECT_TRUE(Ours.Bgr == Theirs.Bgr) << Name << ": another picture than the original file's";
    ExpectFastEqualsPlain(File, Name);
}

}  // namespace

TEST(Decode, AnyHeaderMarkerMayFollowStartOfImage)
{
    TJpegLayout S = Layout(40, 24, 3, 2, 2);
    S.RestartMcus = 2;
    const TBytes File = Make(S);
    const TBytes Bare = WithoutSegments(File, 0xE0);  // as exiftool -all= leaves it: SOI DQT ...
    const std::vector<TSegment> List = Segments(Bare);
    TBytes CommentFirst = Bare;
    const TBytes Comment = {0xFF, 0xFE, 0x00, 0x05, 'a', 'b', 'c'};
    CommentFirst.insert(CommentFirst.begin() + 2, Comment.begin(), Comment.end());
    const struct {
        const char* Name;
        TBytes Bytes;
    } Cases[] = {{"DQT first", Bare},
                 {"COM first", CommentFirst},
                 {"DHT first", MovedToFront(Bare, First(List, 0xC4))},
                 {"SOF0 first", MovedToFront(Bare, First(List, 0xC0))},
                 {"DRI first", MovedToFront(Bare, First(List, 0xDD))}};
    for (const auto& Case : Cases) {
        TBytes Source = {0x12, 0x34};
        Source.insert(Source.end(), Case.Bytes.begin(), Case.Bytes.end());
        Source.push_back(0x56);
        TMemoryStream Stream;
        Stream.WriteBuffer(Source.data(), std::int64_t(Source.size()));
        Stream.SetPosition(0);
        TTessel T;
        T.LoadFromStream(Stream);
        EXPECT_TRUE(T.FData->Bytes() == Case.Bytes) << Case.Name << ": not captured from SOI to EOI";
        EXPECT_EQ(T.GetWidth(), 40) << Case.Name;
        ExpectSamePictureAs(Case.Bytes, File, Case.Name);
    }

    // What cannot begin a header is still no JPEG stream: EOI, SOS, the reserved JPG, TEM, RST0,
    // a byte that is not a marker.
    for (const TBytes& After : {TBytes{0xFF, 0xD9}, TBytes{0xFF, 0xDA}, TBytes{0xFF, 0xC8}, TBytes{0xFF, 0x01},
                                TBytes{0xFF, 0xD0}, TBytes{0x00, 0xFF}}) {
        TBytes Bytes = {0xFF, 0xD8};
        Bytes.insert(Bytes.end(), After.begin(), After.end());
        Bytes.insert(Bytes.end(), Bare.begin() + 2, Bare.end());
        TMemoryStream Stream;
        Stream.WriteBuffer(Bytes.data(), std::int64_t(Bytes.size()));
        Stream.SetPosition(0);
        TTessel T;
        try {
            T.LoadFromStream(Stream);
            ADD_FAILURE() << "SOI followed by " << int(After[0]) << " " << int(After[1]) << " captured";
        } catch (const ETessel& E) {
            EXPECT_STREQ(E.what(), TesselMessages::OpenFailed);
        }
        EXPECT_EQ(DecodeBytes(Bytes).Message, TesselMessages::OpenFailed);
    }
}

// Components are the frame header's, in its order, whatever their identifiers; scans select them
// by identifier. 3, 2, 1 once took the third component for luminance.
TEST(Decode, ComponentsAreTakenInFrameOrderAndScansMatchedByIdentifier)
{
    TJpegLayout PerScan = Layout(48, 40, 3, 2, 1);
    PerScan.ScanPerComponent = true;
    TJpegLayout Grey = Layout(24, 16, 1, 1, 1);
    for (const TJpegLayout& L : {Layout(40, 24, 3, 2, 2), PerScan, Grey}) {
        const TBytes File = Make(L);
        const std::string Shape = std::to_string(L.Components) + (L.ScanPerComponent ? " scans" : " components");
        for (const std::array<std::uint8_t, 3>& Ids : {std::array<std::uint8_t, 3>{0, 1, 2}, std::array<std::uint8_t, 3>{3, 2, 1},
                                                       std::array<std::uint8_t, 3>{200, 7, 255}}) {
            const std::string Name = Shape + ", ids " + std::to_string(Ids[0]) + "," + std::to_string(Ids[1]) + "," + std::to_string(Ids[2]);
            // libjpeg-turbo mismatches non-interleaved scans of components not numbered 1, 2, 3
            // (a warning, or "Invalid component ID"), so it is the oracle for interleaved ones only.
            ExpectSamePictureAs(WithComponentIds(File, Ids), File, Name, !L.ScanPerComponent);
        }
    }

    // Not decoded as YCbCr, and not decodable at all: an RGB frame ("R", "G", "B"), two components
    // of one identifier, a scan selecting a component the frame does not have.
    const TBytes File = Make(Layout(16, 16, 3, 1, 1));
    const TBytes Rgb = WithComponentIds(File, {'R', 'G', 'B'});
    TBytes Twice = File;
    const TSegment Sof = First(Segments(File), 0xC0);
    Twice[Sof.Offset + 13] = 1;  // the second component's identifier: 1 again
    TBytes Stranger = File;
    Stranger[First(Segments(File), 0xDA).Offset + 7] = 9;  // the second selector
    for (const TBytes& Bytes : {Rgb, Twice, Stranger}) {
        EXPECT_EQ(DecodeBytes(Bytes).Message, Invalid);
        ExpectFastEqualsPlain(Bytes, "refused identifiers");
    }
}

// T.81 B.1.1.2: any number of 0xFF may stand before any marker: in the header, before restart
// markers, between scans and before EOI. They change nothing in the picture, for libjpeg either.
TEST(Decode, FillBytesBeforeMarkersChangeNothing)
{
    TJpegLayout Restarts = Layout(64, 48, 3, 2, 2);
    Restarts.RestartMcus = 1;
    TJpegLayout PerScan = Layout(48, 40, 3, 2, 2);
    PerScan.ScanPerComponent = true;
    for (const TJpegLayout& L : {Restarts, PerScan}) {
        const TBytes File = Make(L);
        const std::vector<TSegment> List = AllSegments(File);
        std::vector<std::size_t> Header, Rst, Between, Eoi;
        bool ScanSeen = false;
        for (const TSegment& S : List) {
            if (S.Marker >= 0xD0 && S.Marker <= 0xD7)
                Rst.push_back(S.Offset);
            else if (S.Marker == 0xD9)
                Eoi.push_back(S.Offset);
            else
                (ScanSeen ? Between : Header).push_back(S.Offset);
            ScanSeen = ScanSeen || S.Marker == 0xDA;
        }
        std::vector<std::size_t> All;
        for (const auto* Part : {&Header, &Rst, &Between, &Eoi}) All.insert(All.end(), Part->begin(), Part->end());
        // A stuffed FF 00 after fill bytes is one data byte 0xFF, as libjpeg's marker reader takes it
        // (its fast Huffman path takes FF FF for a marker instead, so it is no oracle for this one).
        std::vector<std::size_t> Stuffed;
        for (std::size_t I = ScanStart(File); I + 1 < File.size() && Stuffed.empty(); ++I)
            if (File[I] == 0xFF && File[I + 1] == 0x00) Stuffed.push_back(I);
        ASSERT_FALSE(Stuffed.empty());
        const std::string Shape = L.ScanPerComponent ? "scan per component" : "restart every MCU";
        ASSERT_FALSE((L.ScanPerComponent ? Between : Rst).empty()) << Shape;
        const struct {
            const char* Name;
            TBytes Bytes;
        } Cases[] = {{"header", WithFill(File, Header, 3)}, {"restart markers", WithFill(File, Rst)},
                     {"between scans", WithFill(File, Between)}, {"EOI", WithFill(File, Eoi, 5)},
                     {"everywhere", WithFill(File, All, 1)}, {"stuffed byte", WithFill(File, Stuffed)}};
        TBytes Reference;
        int Width = 0, Height = 0;
        ASSERT_TRUE(LibjpegDecodeBgr(File, Reference, Width, Height));
        for (const auto& Case : Cases) {
            const std::string Name = Shape + ", fill before " + Case.Name;
            TBytes Source = Case.Bytes;
            Source.insert(Source.end(), {0x00, 0xFF, 0xD9});  // after EOI: not captured
            TMemoryStream Stream;
            Stream.WriteBuffer(Source.data(), std::int64_t(Source.size()));
            Stream.SetPosition(0);
            TTessel T;
            T.LoadFromStream(Stream);
            EXPECT_EQ(T.FData->Size(), std::int64_t(Case.Bytes.size())) << Name;
            const bool LibjpegToo = std::string(Case.Name) != "stuffed byte";
            ExpectSamePictureAs(Case.Bytes, File, Name, LibjpegToo);
            if (!LibjpegToo) continue;
            TBytes Theirs;
            ASSERT_TRUE(LibjpegDecodeBgr(Case.Bytes, Theirs, Width, Height)) << Name;
            EXPECT_TRUE(Theirs == Reference) << Name << ": the fixture is not what libjpeg reads as the same picture";
        }
    }
}

// Each scan decodes with the tables as they stand when it starts: libjpeg's optimised coding of one
// scan per component redefines the chrominance Huffman tables before the Cr scan, and a DQT put
// before that scan redefines the table that Cr is dequantised with.
TEST(Decode, TablesRedefinedBetweenScansApplyToTheScansAfterThem)
{
    TJpegLayout L = Layout(48, 32, 3, 2, 2);
    L.ScanPerComponent = true;
    L.OptimiseCoding = true;
    const TBytes Optimised = Make(L);
    int Redefined = 0;
    std::vector<std::uint8_t> Defined;
    for (const TSegment& S : AllSegments(Optimised))
        if (S.Marker == 0xC4) {
            const std::uint8_t Id = Optimised[S.Offset + 4];  // the first table's Tc/Th
            Redefined += std::count(Defined.begin(), Defined.end(), Id) > 0;
            Defined.push_back(Id);
        }
    ASSERT_GT(Redefined, 0) << "the fixture redefines no Huffman table";
    ExpectExactFromCoefficients(Optimised, "optimised scans");
    ExpectFastEqualsPlain(Optimised, "optimised scans");

    L.OptimiseCoding = false;
    const TBytes File = Make(L);
    std::vector<TSegment> Scans;
    for (const TSegment& S : AllSegments(File))
        if (S.Marker == 0xDA) Scans.push_back(S);
    ASSERT_EQ(Scans.size(), 3u);
    TBytes Dqt = {0xFF, 0xDB, 0x00, 0x43, 0x01};  // table 1, 8-bit entries
    for (int K = 0; K < 64; ++K) Dqt.push_back(std::uint8_t(1 + K % 13));
    TBytes Requantised = File;
    Requantised.insert(Requantised.begin() + std::ptrdiff_t(Scans[2].Offset), Dqt.begin(), Dqt.end());
    ExpectExactFromCoefficients(Requantised, "DQT before the Cr scan");
    ExpectFastEqualsPlain(Requantised, "DQT before the Cr scan");
    EXPECT_FALSE(DecodeBytes(Requantised).Bgr == DecodeBytes(File).Bgr) << "the new table changed nothing";
}

// Two departures from the standard that libjpeg-turbo decodes with a warning: bytes between header
// segments where a marker is due, which it passes over to the next marker ("Corrupt JPEG data: N
// extraneous bytes before marker"), and a scan header whose Ss, Se, Ah, Al are not the sequential
// 0, 63, 0, 0, which it decodes as a sequential scan all the same ("Invalid SOS parameters for
// sequential JPEG"). Both give libjpeg's picture, which is the intact file's, and a warning. The
// bytes after a DQT or DHT segment are the case where reading tables up to the next 0xFF would
// take them for one more table.
TEST(Decode, StrayHeaderBytesAndScanParametersDecodeAsLibjpegDoesWithAWarning)
{
    TJpegLayout Restarts = Layout(40, 24, 3, 2, 2);
    Restarts.RestartMcus = 2;
    TJpegLayout PerScan = Layout(48, 32, 3, 2, 1);
    PerScan.ScanPerComponent = true;
    const std::vector<std::string> Stray = {TesselMessages::WarnBytesBeforeMarker};
    const std::vector<std::string> Parameters = {TesselMessages::WarnScanParameters};
    for (const TJpegLayout& L : {Restarts, PerScan}) {
        const TBytes File = Make(L);
        const std::vector<TSegment> List = AllSegments(File);
        const auto Before = [&](std::size_t At, const TBytes& Bytes) {
            TBytes F = File;
            F.insert(F.begin() + std::ptrdiff_t(At), Bytes.begin(), Bytes.end());
            return F;
        };
        // Ss, Se and Ah/Al of the scan header at Sos.
        const auto Spectral = [&](const TSegment& Sos, std::uint8_t Ss, std::uint8_t Se, std::uint8_t AhAl) {
            TBytes F = File;
            const std::size_t At = Sos.Offset + 5 + 2 * std::size_t(File[Sos.Offset + 4]);
            F[At] = Ss;
            F[At + 1] = Se;
            F[At + 2] = AhAl;
            return F;
        };
        // A later scan's header that follows another header segment (a DHT), not the scan before.
        std::size_t Later = 0;
        bool ScanSeen = false;
        for (std::size_t I = 1; I < List.size(); ++I) {
            ScanSeen = ScanSeen || List[I - 1].Marker == 0xDA;
            if (ScanSeen && List[I].Marker == 0xDA && List[I - 1].Marker != 0xDA) Later = I;
        }
        struct TCase {
            std::string Name;
            TBytes Bytes;
            std::vector<std::string> Warnings;
            const char* Libjpeg;  // the start of libjpeg-turbo's first warning
        };
        std::vector<TCase> Cases = {
            {"bytes after a DQT segment", Before(First(List, 0xC0).Offset, {0x00, 0x11, 0x22}), Stray,
             "Corrupt JPEG data: 3 extraneous bytes before marker 0xc0"},
            {"bytes after the frame header", Before(First(List, 0xC4).Offset, {0x01, 0x02, 0x03, 0x04, 0x05}), Stray,
             "Corrupt JPEG data: 5 extraneous bytes before marker 0xc4"},
            {"bytes and a stuffed zero after a DHT segment", Before(First(List, 0xDA).Offset, {0x10, 0xFF, 0x00, 0x20}), Stray,
             "Corrupt JPEG data: 4 extraneous bytes before marker 0xda"},
            {"scan parameters all zero", Spectral(First(List, 0xDA), 0, 0, 0), Parameters, "Invalid SOS parameters for sequential JPEG"},
            {"a spectral band of a progressive scan", Spectral(First(List, 0xDA), 1, 5, 0), Parameters, "Invalid SOS parameters for sequential JPEG"},
            {"a point transform", Spectral(First(List, 0xDA), 0, 63, 0x01), Parameters, "Invalid SOS parameters for sequential JPEG"},
        };
        if (L.RestartMcus > 0) {
            Cases.push_back({"bytes before DRI", Before(First(List, 0xDD).Offset, {0x42}), Stray,
                             "Corrupt JPEG data: 1 extraneous bytes before marker 0xdd"});
        } else {
            ASSERT_NE(Later, 0u) << "no header segments between the scans";
            Cases.push_back({"bytes between header segments after a scan", Before(List[Later].Offset, {0x42, 0x43}), Stray,
                             "Corrupt JPEG data: 2 extraneous bytes before marker 0xda"});
            Cases.push_back({"a later scan's parameters", Spectral(List[Later], 0, 0, 0), Parameters, "Invalid SOS parameters for sequential JPEG"});
        }
        TBytes Intact;
        int Width = 0, Height = 0;
        ASSERT_TRUE(LibjpegDecodeBgr(File, Intact, Width, Height));
        for (const TCase& Case : Cases) {
            const std::string Name = std::string(L.RestartMcus > 0 ? "restart intervals" : "scan per component") + ", " + Case.Name;
            const TOurDecode Ours = DecodeBytes(Case.Bytes);
            EXPECT_EQ(Ours.Message, "") << Name;
            EXPECT_EQ(Ours.Warnings, Case.Warnings) << Name;
            TLibjpegPicture Theirs;
            std::string Error;
            ASSERT_TRUE(LibjpegDecode(Case.Bytes, Theirs, Error, true)) << Name << ": " << Error;
            EXPECT_EQ(Theirs.FirstWarning.rfind(Case.Libjpeg, 0), 0u) << Name << ": libjpeg-turbo says " << Theirs.FirstWarning;
            EXPECT_TRUE(Theirs.Bgr == Intact) << Name << ": libjpeg-turbo gives another picture than the intact file's";
            ExpectSamePictureAs(Case.Bytes, File, Name);
        }
    }
}

// The fast entropy decoder reads ahead; whatever the damage, it must act exactly as the plain one.
TEST(Decode, FastEntropyDecoderEqualsPlainOnCorpusAndDamagedFiles)
{
    std::mt19937 Random(20240607);
    for (const std::string& Path : CorpusFiles()) {
        const TBytes File = ReadWholeFile(Path);
        ExpectFastEqualsPlain(File, FileName(Path));
        if (File.size() > 60000 || IsProgressive(File)) continue;
        const std::size_t Scan = ScanStart(File);
        for (int Trial = 0; Trial < 6; ++Trial) {
            TBytes Damaged = File;
            std::uniform_int_distribution<std::size_t> At(Scan, File.size() - 3);
            switch (Trial % 3) {
            case 0:  // cut off
                Damaged.resize(At(Random));
                break;
            case 1:  // bytes overwritten, markers among them
                for (int N = 0; N < 8; ++N) Damaged[At(Random)] = std::uint8_t(Random() % 2 ? 0xFF : Random());
                break;
            default: {  // bytes taken out
                const std::size_t From = At(Random);
                Damaged.erase(Damaged.begin() + std::ptrdiff_t(From), Damaged.begin() + std::ptrdiff_t(From + 1 + Random() % 3));
                break;
            }
            }
            ExpectFastEqualsPlain(Damaged, FileName(Path) + " damaged " + std::to_string(Trial));
        }
    }
}

TEST(Decode, FastEntropyDecoderEqualsPlainOnDamagedRestartFiles)
{
    std::mt19937 Random(7);
    TJpegLayout S = Layout(80, 48, 3, 2, 2);
    S.RestartMcus = 2;
    const TBytes File = Make(S, 3);
    const auto Markers = RestartMarkers(File);
    ASSERT_GE(Markers.size(), 4u);
    for (int Trial = 0; Trial < 60; ++Trial) {
        TBytes Damaged = File;
        const std::size_t Marker = Markers[Random() % Markers.size()];
        switch (Trial % 4) {
        case 0: Damaged.erase(Damaged.begin() + std::ptrdiff_t(Marker), Damaged.begin() + std::ptrdiff_t(Marker + 2)); break;
        case 1: Damaged[Marker + 1] = std::uint8_t(0xD0 + Random() % 8); break;
        case 2: Damaged.erase(Damaged.begin() + std::ptrdiff_t(Marker - 1 - Random() % 6), Damaged.begin() + std::ptrdiff_t(Marker)); break;
        default: Damaged.insert(Damaged.begin() + std::ptrdiff_t(Marker), {0xFF, 0xFF, std::uint8_t(Random())}); break;
        }
        ExpectFastEqualsPlain(Damaged, "restart damage " + std::to_string(Trial));
    }
}

// A file whose only Huffman code of its length is all 1 bits sends the fast decoder's table
// preparation to the plain lookup; the result is still the plain decoder's.
TEST(Decode, AllOnesCodeTablesDecodeThroughThePlainLookup)
{
    TBytes File = Make(Layout(16, 16, 1, 1, 1));
    // The luminance DC table: counts 0 1 5 1 1 1 1 1 1 0 ... give 12 codes; claiming two codes of
    // length 1 and none longer leaves "0" and "1", so "1" is all ones.
    for (const TSegment& S : Segments(File)) {
        if (S.Marker != 0xC4 || File[S.Offset + 4] != 0x00) continue;
        TBytes Table = {0xFF, 0xC4, 0x00, 0x15, 0x00, 0x02};
        for (int I = 1; I < 16; ++I) Table.push_back(0);
        Table.push_back(0x00);
        Table.push_back(0x01);
        TBytes Patched(File.begin(), File.begin() + std::ptrdiff_t(S.Offset));
        Patched.insert(Patched.end(), Table.begin(), Table.end());
        // Keep the file's other tables of that segment out: libjpeg writes one table per segment.
        Patched.insert(Patched.end(), File.begin() + std::ptrdiff_t(S.Offset + S.Size), File.end());
        File = Patched;
        break;
    }
    ExpectFastEqualsPlain(File, "all-ones DC code");
}

// A one-component frame whose header says 2 x 2 is still one block per MCU over the component's
// own grid (a non-interleaved scan); decoding it as 2 x 2 MCUs scrambled the picture.
TEST(Decode, GreyFrameWithTwoByTwoFactorsIsNotScrambled)
{
    const TJpegLayout S = Layout(48, 40, 1, 2, 2);
    const TBytes File = Make(S, 5);
    TBytes Reference;
    int Width = 0, Height = 0;
    ASSERT_TRUE(LibjpegDecodeBgr(File, Reference, Width, Height));
    const TOurDecode Ours = DecodeBytes(File);
    ASSERT_EQ(Ours.Message, "");
    EXPECT_LE(Compare(Ours.Bgr, Reference).Max, 3);
    for (std::size_t I = 0; I < Ours.Bgr.size(); I += 3) {
        ASSERT_EQ(Ours.Bgr[I], Ours.Bgr[I + 1]);
        ASSERT_EQ(Ours.Bgr[I], Ours.Bgr[I + 2]);
    }
}

TEST(Decode, CutInTheScanIsInvalidAndKeepsWhatWasDecoded)
{
    const TJpegLayout S = Layout(64, 64, 3, 2, 2);
    const TBytes File = Make(S, 2);
    const TOurDecode Whole = DecodeBytes(File);
    ASSERT_EQ(Whole.Message, "");
    const std::size_t Scan = ScanStart(File);
    const TBytes Cut(File.begin(), File.begin() + std::ptrdiff_t(Scan + (File.size() - Scan) / 2));
    const TOurDecode Part = DecodeBytes(Cut);
    EXPECT_EQ(Part.Message, Invalid);
    ASSERT_EQ(Part.Width, 64);
    ASSERT_EQ(Part.Height, 64);
    EXPECT_TRUE(SameMcu(Part, Whole, 0, 16, 16)) << "the first MCU was decoded before the cut";
    EXPECT_TRUE(McuIsGrey(Part, 15, 16, 16)) << "the last MCU keeps the planes' mid grey";
}

TEST(Decode, UnsupportedFramesAndMissingTablesAreInvalidImages)
{
    const TBytes File = Make(Layout(32, 32, 3, 2, 2));
    const auto SofAt = [&](const TBytes& F) {
        for (const TSegment& S : Segments(F))
            if (S.Marker == 0xC0) return S.Offset;
        return std::size_t(0);
    };
    struct TCase {
        const char* Name;
        TBytes Bytes;
    };
    std::vector<TCase> Cases;
    TBytes FourComponents = File;
    FourComponents[SofAt(File) + 9] = 4;
    Cases.push_back({"four_components", FourComponents});
    Cases.push_back({"no_dht", WithoutSegments(File, 0xC4)});
    TBytes NoTable = File;
    for (const TSegment& S : Segments(File))
        if (S.Marker == 0xDA) NoTable[S.Offset + 6] = 0x22;  // the first scan component asks for tables 2 and 2
    Cases.push_back({"scan_table_missing", NoTable});
    TBytes ComponentZero = File;
    ComponentZero[SofAt(File) + 10] = 0;
    Cases.push_back({"component_id_0", ComponentZero});
    TBytes ComponentFour = File;
    ComponentFour[SofAt(File) + 13] = 4;
    Cases.push_back({"component_id_4", ComponentFour});
    TBytes ZeroFactor = File;
    ZeroFactor[SofAt(File) + 11] = 0x02;  // luminance 0 x 2
    Cases.push_back({"zero_sampling_factor", ZeroFactor});
    TBytes ZeroHeight = File;
    ZeroHeight[SofAt(File) + 5] = 0;
    ZeroHeight[SofAt(File) + 6] = 0;
    Cases.push_back({"height_0", ZeroHeight});
    TBytes QuantMissing = File;
    QuantMissing[SofAt(File) + 12] = 7;  // luminance uses table 7
    Cases.push_back({"quant_table_missing", QuantMissing});
    for (const TCase& Case : Cases) {
        const TOurDecode Ours = DecodeBytes(Case.Bytes);
        EXPECT_EQ(Ours.Message, Invalid) << Case.Name;
        ExpectFastEqualsPlain(Case.Bytes, Case.Name);
    }

    // The frame reader itself refuses with the unsupported-format error.
    TMemoryStream Header;
    const TBytes Sof = {12, 0, 8, 0, 8, 1, 1, 0x11, 0};
    Header.WriteBuffer(Sof.data(), std::int64_t(Sof.size()));
    Header.SetPosition(0);
    TTessel T;
    try {
        T.ReadFrameHeader(Header);
        ADD_FAILURE() << "12-bit precision accepted";
    } catch (const ETessel& E) {
        EXPECT_STREQ(E.what(), TesselMessages::Unsupported);
    }
}

// A file cut inside a DHT or DQT segment is refused when it is captured (the header walk reads past
// the end); held data that ends there, as another TTessel can hand over, is an invalid image.
TEST(Decode, SegmentsRunningOffTheEndAreRefused)
{
    const TBytes File = Make(Layout(32, 32, 3, 2, 2));
    for (const std::uint8_t Marker : {std::uint8_t(0xC4), std::uint8_t(0xDB)}) {
        for (const TSegment& S : Segments(File)) {
            if (S.Marker != Marker) continue;
            const TBytes Cut(File.begin(), File.begin() + std::ptrdiff_t(S.Offset + S.Size / 2));
            EXPECT_EQ(DecodeBytes(Cut).Message, PlatformMessages::StreamRead) << int(Marker);
            TTessel T;
            T.FData = std::make_unique<TMemoryStream>();
            T.FData->WriteBuffer(Cut.data(), std::int64_t(Cut.size()));
            try {
                T.Decode();
                ADD_FAILURE() << int(Marker);
            } catch (const ETessel& E) {
                EXPECT_STREQ(E.what(), TesselMessages::InvalidJpeg);
            }
            break;
        }
    }
}

TEST(Decode, DcSymbolAboveSixteenIsInvalid)
{
    TBytes File = Make(Layout(16, 16, 1, 1, 1));
    for (const TSegment& S : Segments(File)) {
        if (S.Marker == 0xC4 && File[S.Offset + 4] == 0x00) {
            File[S.Offset + 4 + 17] = 17;  // the first symbol of the luminance DC table
            break;
        }
    }
    EXPECT_EQ(DecodeBytes(File).Message, Invalid);
}

// A 65535 x 65535 frame in a 200-byte file is refused at frame set-up, before its planes exist.
TEST(Decode, HugeFrameInATinyFileIsRefusedQuickly)
{
    TBytes File = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    TBytes Dqt = {0xFF, 0xDB, 0x00, 0x43, 0x00};
    for (int I = 0; I < 64; ++I) Dqt.push_back(1);
    File.insert(File.end(), Dqt.begin(), Dqt.end());
    const TBytes Sof = {0xFF, 0xC0, 0x00, 0x0B, 8, 0xFF, 0xFF, 0xFF, 0xFF, 1, 1, 0x11, 0};
    File.insert(File.end(), Sof.begin(), Sof.end());
    // One-code tables: DC category 0 and AC end of block, both coded "0".
    const TBytes Dht = {0xFF, 0xC4, 0x00, 0x26, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00,
                        0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
    File.insert(File.end(), Dht.begin(), Dht.end());
    const TBytes Sos = {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 0, 63, 0};
    File.insert(File.end(), Sos.begin(), Sos.end());
    while (File.size() < 198) File.push_back(0x00);
    File.push_back(0xFF);
    File.push_back(0xD9);
    ASSERT_EQ(File.size(), 200u);

    const auto Start = std::chrono::steady_clock::now();
    const TOurDecode Ours = DecodeBytes(File);
    const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    EXPECT_EQ(Ours.Message, Invalid);
    EXPECT_EQ(Ours.Width, 0) << "nothing is converted from a frame that was never set up";
    EXPECT_LT(Seconds, 0.5);

    // The same file with a small frame decodes: what refused it was the size alone.
    File[File.size() - 200 + 20 + 69 + 5] = 0;
    File[File.size() - 200 + 20 + 69 + 6] = 16;
    File[File.size() - 200 + 20 + 69 + 7] = 0;
    File[File.size() - 200 + 20 + 69 + 8] = 16;
    const TOurDecode Small = DecodeBytes(File);
    EXPECT_EQ(Small.Message, "");
    EXPECT_EQ(Small.Width, 16);

    // A lower limit refuses a frame the default limit allows.
    TDecodeOptions Tight;
    Tight.MaxPixels = 255;
    EXPECT_EQ(DecodeBytes(File, Tight).Message, Invalid);
}

// 4 x 3 MCUs of 4:2:0 with a restart marker after every two.
static TBytes RestartEveryTwoMcus()
{
    TJpegLayout S = Layout(64, 48, 3, 2, 2);
    S.RestartMcus = 2;
    return Make(S, 4);
}

TEST(Decode, RestartMarkerMetInsideAnMcuResumesAtTheNextInterval)
{
    const TBytes File = RestartEveryTwoMcus();
    const TOurDecode Whole = DecodeBytes(File);
    ASSERT_EQ(Whole.Message, "");
    const auto Markers = RestartMarkers(File);
    ASSERT_EQ(Markers.size(), 5u);
    // Take bytes out of the second MCU of the first interval: its marker comes while it is decoded.
    TBytes Damaged = File;
    const std::size_t Cut = std::min<std::size_t>(12, (Markers[0] - ScanStart(File)) / 3);
    Damaged.erase(Damaged.begin() + std::ptrdiff_t(Markers[0] - Cut), Damaged.begin() + std::ptrdiff_t(Markers[0]));
    const TOurDecode Ours = DecodeBytes(Damaged);
    EXPECT_EQ(Ours.Message, "");
    EXPECT_TRUE(SameMcu(Ours, Whole, 0, 16, 16));
    for (int Mcu = 2; Mcu < 12; ++Mcu) EXPECT_TRUE(SameMcu(Ours, Whole, Mcu, 16, 16)) << "MCU " << Mcu;
    ExpectFastEqualsPlain(Damaged, "restart inside an MCU");
}

TEST(Decode, LostRestartMarkerKeepsTheLaterMcusInPlace)
{
    TJpegLayout S = Layout(64, 48, 3, 2, 2);
    S.RestartMcus = 2;
    const TBytes File = Make(S, 4);
    const TOurDecode Whole = DecodeBytes(File);
    const auto Markers = RestartMarkers(File);
    ASSERT_EQ(Markers.size(), 5u);
    // Without FF D1 the data of MCUs 4 and 5 follows MCU 3 unmarked; the decoder finds FF D2 next
    // and must put the MCU after it at 6, where D2 belongs.
    TBytes Damaged = File;
    Damaged.erase(Damaged.begin() + std::ptrdiff_t(Markers[1]), Damaged.begin() + std::ptrdiff_t(Markers[1] + 2));
    const TOurDecode Ours = DecodeBytes(Damaged);
    EXPECT_EQ(Ours.Message, "");
    for (int Mcu : {0, 1, 2, 3, 6, 7, 8, 9, 10, 11}) EXPECT_TRUE(SameMcu(Ours, Whole, Mcu, 16, 16)) << "MCU " << Mcu;
    EXPECT_TRUE(McuIsGrey(Ours, 4, 16, 16));
    EXPECT_TRUE(McuIsGrey(Ours, 5, 16, 16));
    ExpectFastEqualsPlain(Damaged, "lost restart marker");
}

// A scan cut short and closed with EOI (a common way for a file to be damaged) is a cut file like
// one without EOI: an invalid image, whose bitmap holds what was decoded before the cut.
TEST(Decode, EndOfImageInsideTheScanIsACutScan)
{
    const TBytes File = Make(Layout(64, 64, 3, 2, 2), 6);
    const TOurDecode Whole = DecodeBytes(File);
    const std::size_t Scan = ScanStart(File);
    TBytes Damaged(File.begin(), File.begin() + std::ptrdiff_t(Scan + (File.size() - Scan) / 2));
    const TOurDecode Cut = DecodeBytes(Damaged);
    Damaged.push_back(0xFF);
    Damaged.push_back(0xD9);
    const TOurDecode Ours = DecodeBytes(Damaged);
    EXPECT_EQ(Ours.Message, Invalid);
    EXPECT_EQ(Cut.Message, Invalid);
    EXPECT_TRUE(SameMcu(Ours, Whole, 0, 16, 16));
    EXPECT_TRUE(McuIsGrey(Ours, 15, 16, 16));
    ExpectFastEqualsPlain(Damaged, "EOI inside the scan");
}

// Damaged entropy-coded data never gives a picture without a word: where restart markers allow,
// the damaged interval is lost and the rest decoded, with a warning; a scan cut short is an
// invalid image; a complete picture with something wrong after it opens with a warning.
TEST(Decode, DamagedDataIsRecoveredOrRefusedAndAlwaysSaid)
{
    const TBytes File = RestartEveryTwoMcus();
    const TOurDecode Whole = DecodeBytes(File);
    ASSERT_EQ(Whole.Message, "");
    ASSERT_TRUE(Whole.Warnings.empty());
    const auto Markers = RestartMarkers(File);
    ASSERT_EQ(Markers.size(), 5u);
    const std::size_t Scan = ScanStart(File), End = File.size() - 2;
    // A place well inside the interval that ends at marker M, not between FF and its stuffed 00.
    const auto Inside = [&](std::size_t M) {
        std::size_t At = (M == 0 ? Scan : Markers[M - 1] + 2) + (Markers[M] - (M == 0 ? Scan : Markers[M - 1] + 2)) / 2;
        while (File[At - 1] == 0xFF) ++At;
        return At;
    };
    const auto Erased = [&](std::size_t From, std::size_t To) {
        TBytes F = File;
        F.erase(F.begin() + std::ptrdiff_t(From), F.begin() + std::ptrdiff_t(To));
        return F;
    };
    const auto Inserted = [&](std::size_t At, const TBytes& Bytes) {
        TBytes F = File;
        F.insert(F.begin() + std::ptrdiff_t(At), Bytes.begin(), Bytes.end());
        return F;
    };
    const std::vector<std::string> Damaged = {TesselMessages::WarnDamagedData};
    const std::vector<int> All = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    struct TCase {
        const char* Name;
        TBytes Bytes;
        std::string Message;
        std::vector<std::string> Warnings;
        std::vector<int> SameMcus;  // MCUs that must come out as from the intact file
    };
    TBytes WrongNumber = File;
    WrongNumber[Markers[1] + 1] = 0xD2;
    const std::vector<TCase> Cases = {
        {"bytes lost inside an interval", Erased(Inside(2), Inside(2) + 5), "", Damaged, {0, 1, 2, 3, 6, 7, 8, 9, 10, 11}},
        {"a marker code no encoder writes inside an interval", Inserted(Inside(3), {0xFF, 0x05}), "", Damaged,
         {0, 1, 2, 3, 4, 5, 8, 9, 10, 11}},
        {"restart marker lost", Erased(Markers[1], Markers[1] + 2), "", Damaged, {0, 1, 2, 3, 6, 7, 8, 9, 10, 11}},
        // Its number says three intervals were lost: the scan is at its end, and the data of the
        // intervals after it stand before EOI.
        {"restart marker with the wrong number", WrongNumber, "", {TesselMessages::WarnDamagedData, TesselMessages::WarnExtraData}, {0, 1, 2, 3}},
        {"cut inside the scan", TBytes(File.begin(), File.begin() + std::ptrdiff_t(Inside(3))), Invalid, {}, {0, 1, 2, 3}},
        {"cut inside the scan, EOI after", Inserted(Inside(3), {0xFF, 0xD9}), Invalid, {}, {0, 1, 2, 3}},
        {"EOI missing", TBytes(File.begin(), File.begin() + std::ptrdiff_t(End)), "", {TesselMessages::WarnNoEndMarker}, All},
        {"bytes between the scan and EOI", Inserted(End, {0x12, 0x34, 0x56}), "", {TesselMessages::WarnExtraData}, All},
        {"bytes after the scan and no EOI", Erased(End, End + 1), "", {TesselMessages::WarnExtraData, TesselMessages::WarnNoEndMarker}, All},
    };
    for (const TCase& Case : Cases) {
        const TOurDecode Ours = DecodeBytes(Case.Bytes);
        EXPECT_EQ(Ours.Message, Case.Message) << Case.Name;
        if (Case.Message.empty()) {
            EXPECT_EQ(Ours.Warnings, Case.Warnings) << Case.Name;
        }
        ASSERT_EQ(Ours.Width, 64) << Case.Name;
        for (const int Mcu : Case.SameMcus) EXPECT_TRUE(SameMcu(Ours, Whole, Mcu, 16, 16)) << Case.Name << ", MCU " << Mcu;
        ExpectFastEqualsPlain(Case.Bytes, Case.Name);
    }
}

// A corrupt interval is lost and the rest of the picture is right: outside the damaged interval our
// pixels are libjpeg-turbo's wherever they are on the intact file (libjpeg resynchronises at the
// next restart marker too; inside the interval it fills in differently).
TEST(Decode, DamagedIntervalRecoversAsLibjpegDoes)
{
    TJpegLayout S = Layout(96, 64, 3, 2, 2);  // 6 x 4 MCUs, a restart interval per MCU row
    S.RestartMcus = 6;
    const TBytes File = Make(S, 8);
    const auto Markers = RestartMarkers(File);
    ASSERT_EQ(Markers.size(), 3u);
    // Damage in MCU row 1 that both decoders notice: bytes overwritten in its middle with a run of
    // 1 bits (no code of the tables), or its last bytes lost (its marker comes inside an MCU).
    // (Damage inside an interval can also go unnoticed, by libjpeg-turbo too: the codes after it
    // may end the block where the lost ones would have.)
    for (const bool Overwrite : {false, true}) {
        TBytes Damaged = File;
        if (Overwrite) {
            std::size_t At = (Markers[0] + Markers[1]) / 2;
            while (Damaged[At - 1] == 0xFF) ++At;
            for (int I = 0; I < 6; ++I) Damaged[At + I] = 0xFE;
        } else {
            std::size_t From = Markers[1] - 7;
            while (Damaged[From - 1] == 0xFF) --From;
            Damaged.erase(Damaged.begin() + std::ptrdiff_t(From), Damaged.begin() + std::ptrdiff_t(Markers[1]));
        }
        TBytes Ours0, Lib0, Lib1;
        int Width = 0, Height = 0;
        const TOurDecode Intact = DecodeBytes(File), Ours = DecodeBytes(Damaged);
        ASSERT_TRUE(LibjpegDecodeBgr(File, Lib0, Width, Height));
        ASSERT_TRUE(LibjpegDecodeBgr(Damaged, Lib1, Width, Height));
        ASSERT_EQ(Ours.Message, "");
        EXPECT_EQ(Ours.Warnings, std::vector<std::string>{TesselMessages::WarnDamagedData}) << Overwrite;
        std::size_t Compared = 0, Differ = 0;
        for (int Y = 0; Y < Height; ++Y) {
            if (Y >= 16 && Y < 32) continue;
            for (std::size_t I = std::size_t(Y) * Width * 3; I < std::size_t(Y + 1) * Width * 3; ++I) {
                if (Intact.Bgr[I] != Lib0[I]) continue;
                ++Compared;
                if (Ours.Bgr[I] != Lib1[I]) ++Differ;
            }
        }
        EXPECT_GT(Compared, std::size_t(Width) * 48 * 3 / 2);
        EXPECT_EQ(Differ, 0u) << Overwrite;
        ExpectFastEqualsPlain(Damaged, Overwrite ? "overwritten interval" : "shortened interval");
    }
}

TEST(Decode, WithoutQuantisationTablesTheObjectsOwnAreUsed)
{
    TTessel Defaults;  // quality 75
    TJpegLayout S = Layout(32, 32, 3, 2, 2);
    for (int T = 0; T < 2; ++T) {
        std::array<std::uint16_t, 64> Natural{};
        for (int I = 0; I < 64; ++I) Natural[ZigZag[std::size_t(I)]] = std::uint16_t(Defaults.QuantTable(T)[std::size_t(I)]);
        S.QuantTables.push_back(Natural);
    }
    const TBytes File = Make(S);
    const TOurDecode With = DecodeBytes(File);
    const TOurDecode Without = DecodeBytes(WithoutSegments(File, 0xDB));
    EXPECT_EQ(Without.Message, "");
    EXPECT_TRUE(With.Bgr == Without.Bgr);
}

TEST(Decode, ProgressReportsAndChangeNotification)
{
    const TBytes File = Make(Layout(32, 32, 3, 2, 2));
    TMemoryStream Source;
    Source.WriteBuffer(File.data(), std::int64_t(File.size()));
    Source.SetPosition(0);
    TTessel T;
    T.LoadFromStream(Source);
    std::vector<std::pair<TProgressStage, std::string>> Reports;
    int LastPercent = -1;
    bool Monotonic = true;
    T.OnProgress = [&](TGraphic*, TProgressStage Stage, int Percent, bool, const TRect&, const std::string& Message) {
        Reports.emplace_back(Stage, Message);
        if (Percent < LastPercent) Monotonic = false;
        LastPercent = Percent;
    };
    int Changes = 0;
    T.OnChange = [&](TGraphic*) { ++Changes; };
    T.Decode();
    ASSERT_GE(Reports.size(), 3u);
    EXPECT_EQ(Reports.front(), std::make_pair(TProgressStage::psStarting, std::string("初期化中")));
    EXPECT_EQ(Reports.back(), std::make_pair(TProgressStage::psEnding, std::string()));
    EXPECT_EQ(LastPercent, 100);
    EXPECT_TRUE(Monotonic);
    const auto Count = [&](const char* Message) {
        return std::count_if(Reports.begin(), Reports.end(), [&](const auto& R) { return R.second == Message; });
    };
    EXPECT_GE(Count("解析中"), 5);      // APP0, DQT, SOF0, DHT ..., SOS
    EXPECT_EQ(Count("デコード中"), 4);  // one per MCU
    EXPECT_EQ(Changes, 1);

    // A failed run reports its end too, and no change.
    TTessel Broken;
    TBytes Cut(File.begin(), File.begin() + std::ptrdiff_t(ScanStart(File) + 10));
    TMemoryStream CutSource;
    CutSource.WriteBuffer(Cut.data(), std::int64_t(Cut.size()));
    CutSource.SetPosition(0);
    Broken.LoadFromStream(CutSource);
    bool Ended = false;
    Broken.OnProgress = [&](TGraphic*, TProgressStage Stage, int, bool, const TRect&, const std::string&) {
        Ended = Stage == TProgressStage::psEnding;
    };
    int BrokenChanges = 0;
    Broken.OnChange = [&](TGraphic*) { ++BrokenChanges; };
    EXPECT_THROW(Broken.Decode(), ETessel);
    EXPECT_TRUE(Ended);
    EXPECT_EQ(BrokenChanges, 0);
}

TEST(Decode, DataThatIsNoJpegStream)
{
    TTessel Empty;
    try {
        Empty.Decode();
        ADD_FAILURE();
    } catch (const ETessel& E) {
        EXPECT_STREQ(E.what(), TesselMessages::NoJpegImage);
    }
    for (const TBytes& Bytes : {TBytes{0xFF, 0xD8, 0xFF, 0xDB, 0, 4, 0, 0}, TBytes{0xFF, 0xD8}, TBytes{0x00, 0xD8, 0xFF, 0xE0}}) {
        TTessel T;
        T.FData = std::make_unique<TMemoryStream>();
        T.FData->WriteBuffer(Bytes.data(), std::int64_t(Bytes.size()));
        try {
            T.Decode();
            ADD_FAILURE();
        } catch (const ETessel& E) {
            EXPECT_STREQ(E.what(), TesselMessages::InvalidJpeg);
        }
    }
}

// Small malformed inputs kept from fuzzing the decoder (the smallest of the minimised corpus; the
// fuzzing found no fault): each must give the system's error or a picture, the same from both
// entropy decoders, without any sanitizer report in a sanitizer build.
TEST(Decode, MalformedInputsFromFuzzingStayHarmless)
{
    int Count = 0;
    for (const auto& Entry : std::filesystem::directory_iterator(TestDataDir() + "/codec/decode_malformed")) {
        const TBytes File = ReadWholeFile(Entry.path().string());
        ExpectFastEqualsPlain(File, Entry.path().filename().string());
        ++Count;
    }
    EXPECT_GE(Count, 20);
}
