// DecodeOtherFramesTest.cpp: valid frames outside the baseline model, which libjpeg-turbo decodes for
// the codec (extended sequential, arithmetic coding, RGB, YCCK), made by cjpeg and ImageMagick at
// test time; the frames neither decodes; libjpeg's failures and warnings in our words.
#include "DecodeTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

using namespace monoka;
using namespace monoka::test;

namespace {

constexpr int PictureWidth = 45, PictureHeight = 30;

// TestPicture as a binary PPM (RGB) in Dir.
std::string WritePpm(const TTempDir& Dir)
{
    const TBytes Bgr = TestPicture(PictureWidth, PictureHeight, 4);
    const std::string Header = "P6\n" + std::to_string(PictureWidth) + " " + std::to_string(PictureHeight) + "\n255\n";
    TBytes Ppm(Header.begin(), Header.end());
    for (std::size_t I = 0; I < Bgr.size(); I += 3) Ppm.insert(Ppm.end(), {Bgr[I + 2], Bgr[I + 1], Bgr[I]});
    const std::string Path = Dir.File("picture.ppm");
    WriteWholeFile(Path, Ppm);
    return Path;
}

TBytes Cjpeg(const std::string& Options)
{
    TTempDir Dir;
    const std::string Ppm = WritePpm(Dir), Out = Dir.File("out.jpg");
    std::string Output;
    EXPECT_EQ(RunCommand("cjpeg " + Options + " -outfile " + ShellQuote(Out) + " " + ShellQuote(Ppm), &Output), 0) << Output;
    return ReadWholeFile(Out);
}

bool HasMarker(const TBytes& File, std::uint8_t Marker)
{
    for (const TSegment& S : Segments(File))
        if (S.Marker == Marker) return true;
    return false;
}

std::size_t OffsetOf(const TBytes& File, std::uint8_t Marker)
{
    for (const TSegment& S : Segments(File))
        if (S.Marker == Marker) return S.Offset;
    ADD_FAILURE() << "no marker " << int(Marker);
    return 0;
}

// File with the frame's and the scans' component identifiers replaced by Ids.
TBytes Renumbered(TBytes File, const std::array<std::uint8_t, 3>& Ids)
{
    for (const TSegment& S : Segments(File)) {
        if (S.Marker >= 0xC0 && S.Marker <= 0xC2)
            for (int C = 0; C < 3; ++C) File[S.Offset + 10 + 3 * C] = Ids[std::size_t(C)];
        if (S.Marker == 0xDA)
            for (int C = 0; C < File[S.Offset + 4]; ++C) File[S.Offset + 5 + 2 * C] = Ids[std::size_t(C)];
    }
    return File;
}

// File with the marker of the segment at Offset replaced (the segment stays where it is).
TBytes Remarked(TBytes File, std::uint8_t From, std::uint8_t To)
{
    File[OffsetOf(File, From) + 1] = To;
    return File;
}

}  // namespace

// Each file comes out exactly as libjpeg-turbo's own default decode gives it, without warnings.
TEST(DecodeOtherFrames, FramesLibjpegDecodesAreItsPictures)
{
    struct TCase {
        const char* Name;
        TBytes File;
        std::uint8_t Frame;
    };
    std::vector<TCase> Cases = {
        {"extended sequential (16-bit tables)", Cjpeg("-quality 5"), 0xC1},
        {"extended sequential, grey", Cjpeg("-quality 5 -grayscale"), 0xC1},
        {"arithmetic coding", Cjpeg("-arithmetic"), 0xC9},
        {"progressive arithmetic coding", Cjpeg("-arithmetic -progressive"), 0xCA},
        {"RGB: Adobe transform 0, identifiers R G B", Cjpeg("-rgb"), 0xC0},
    };
    // RGB told by one sign alone: the identifiers when the Adobe segment is another APPn, or the
    // Adobe segment with the identifiers 1, 2, 3.
    const TBytes Rgb = Cases.back().File;
    Cases.push_back({"RGB: identifiers R G B alone", Remarked(Rgb, 0xEE, 0xED), 0xC0});
    Cases.push_back({"RGB: Adobe transform 0 alone", Renumbered(Rgb, {1, 2, 3}), 0xC0});

    for (const TCase& Case : Cases) {
        ASSERT_TRUE(HasMarker(Case.File, Case.Frame)) << Case.Name << ": the fixture is not what it should be";
        TBytes Reference;
        int Width = 0, Height = 0;
        ASSERT_TRUE(LibjpegDecodeBgr(Case.File, Reference, Width, Height, true)) << Case.Name;
        const TOurDecode Ours = DecodeBytes(Case.File);
        EXPECT_EQ(Ours.Message, "") << Case.Name;
        EXPECT_TRUE(Ours.Warnings.empty()) << Case.Name;
        EXPECT_EQ(Ours.Width, PictureWidth) << Case.Name;
        EXPECT_EQ(Ours.Height, PictureHeight) << Case.Name;
        EXPECT_TRUE(Ours.Bgr == Reference) << Case.Name;
    }

    // The same RGB picture is far from what the YCbCr conversion makes of it: routing matters.
    const TOurDecode Ycc = DecodeBytes(Renumbered(Remarked(Rgb, 0xEE, 0xED), {1, 2, 3})), Right = DecodeBytes(Rgb);
    ASSERT_EQ(Ycc.Message, "");
    EXPECT_GT(Compare(Ycc.Bgr, Right.Bgr).Max, 60);
}

// Adobe's YCCK (ImageMagick writes a CMYK picture so) against ImageMagick's own conversion to RGB.
TEST(DecodeOtherFrames, YcckFileIsShownAsItsRgbPicture)
{
    TTempDir Dir;
    const std::string Ppm = WritePpm(Dir), Cmyk = Dir.File("cmyk.jpg"), Back = Dir.File("back.ppm");
    std::string Output;
    ASSERT_EQ(RunCommand("convert " + ShellQuote(Ppm) + " -colorspace CMYK -quality 95 " + ShellQuote(Cmyk), &Output), 0) << Output;
    ASSERT_EQ(RunCommand("convert " + ShellQuote(Cmyk) + " -colorspace sRGB " + ShellQuote(Back), &Output), 0) << Output;
    const TBytes File = ReadWholeFile(Cmyk);
    ASSERT_TRUE(HasMarker(File, 0xEE));
    ASSERT_EQ(File[OffsetOf(File, 0xC0) + 9], 4) << "four components";

    const TOurDecode Ours = DecodeBytes(File);
    ASSERT_EQ(Ours.Message, "");
    ASSERT_EQ(Ours.Width, PictureWidth);
    ASSERT_EQ(Ours.Height, PictureHeight);
    const TBytes Ppm8 = ReadWholeFile(Back);
    ASSERT_GE(Ppm8.size(), Ours.Bgr.size());
    TBytes Theirs;
    for (std::size_t I = Ppm8.size() - Ours.Bgr.size(); I < Ppm8.size(); I += 3) Theirs.insert(Theirs.end(), {Ppm8[I + 2], Ppm8[I + 1], Ppm8[I]});
    EXPECT_LE(Compare(Ours.Bgr, Theirs).Max, 2);
    // And near the picture put in: the colours did not turn into their inverses.
    EXPECT_GT(Compare(Ours.Bgr, TestPicture(PictureWidth, PictureHeight, 4)).Psnr, 25);
}

TEST(DecodeOtherFrames, TwelveBitLosslessAndHierarchicalFramesAreUnsupported)
{
    const TBytes Baseline = Cjpeg("-baseline"), Extended = Cjpeg("-quality 5"), Progressive = Cjpeg("-progressive");
    struct TCase {
        const char* Name;
        TBytes File;
    };
    std::vector<TCase> Cases;
    const auto Patched = [](TBytes File, std::uint8_t Frame, std::uint8_t NewFrame, int Precision) {
        const std::size_t At = OffsetOf(File, Frame);
        File[At + 1] = NewFrame;
        File[At + 4] = std::uint8_t(Precision);
        return File;
    };
    Cases.push_back({"baseline, 12-bit", Patched(Baseline, 0xC0, 0xC0, 12)});
    Cases.push_back({"extended sequential, 12-bit", Patched(Extended, 0xC1, 0xC1, 12)});
    Cases.push_back({"progressive, 12-bit", Patched(Progressive, 0xC2, 0xC2, 12)});
    Cases.push_back({"lossless", Patched(Baseline, 0xC0, 0xC3, 8)});
    Cases.push_back({"lossless, arithmetic", Patched(Baseline, 0xC0, 0xCB, 8)});
    Cases.push_back({"hierarchical", Patched(Baseline, 0xC0, 0xC5, 8)});
    Cases.push_back({"hierarchical, arithmetic", Patched(Baseline, 0xC0, 0xCF, 8)});
    for (const TCase& Case : Cases) EXPECT_EQ(DecodeBytes(Case.File).Message, TesselMessages::Unsupported) << Case.Name;
}

TEST(DecodeOtherFrames, LibjpegFailuresAndWarningsComeInOurWords)
{
    // A quantisation table the frame names is missing: libjpeg refuses the file in English; the
    // user reads ours.
    const TBytes Extended = Cjpeg("-quality 5");
    TBytes NoTable = Extended;
    NoTable[OffsetOf(Extended, 0xC1) + 12] = 3;
    EXPECT_EQ(DecodeBytes(NoTable).Message, TesselMessages::InvalidJpeg);

    // The size limit holds before libjpeg runs.
    TDecodeOptions Tight;
    Tight.MaxPixels = std::int64_t(PictureWidth) * PictureHeight - 1;
    const TOurDecode Refused = DecodeBytes(Extended, Tight);
    EXPECT_EQ(Refused.Message, TesselMessages::InvalidJpeg);
    EXPECT_EQ(Refused.Width, 0);
    Tight.MaxPixels += 1;
    EXPECT_EQ(DecodeBytes(Extended, Tight).Message, "");

    // A progressive file cut short: libjpeg gives what it has and warns; so do we, with the cause
    // alone (not libjpeg's further complaints about the end it made up).
    const TBytes Progressive = Cjpeg("-progressive");
    const TBytes Cut(Progressive.begin(), Progressive.begin() + std::ptrdiff_t(Progressive.size() * 2 / 3));
    const TOurDecode Ours = DecodeBytes(Cut);
    EXPECT_EQ(Ours.Message, "");
    EXPECT_EQ(Ours.Width, PictureWidth);
    EXPECT_EQ(Ours.Warnings, std::vector<std::string>{TesselMessages::WarnDataEndsEarly});
}

// Bytes between header segments of a frame libjpeg-turbo decodes: before its frame header, where our
// walk meets them, and after it, where only libjpeg reads; either way libjpeg's picture and our one
// warning for them, as for a baseline frame.
TEST(DecodeOtherFrames, BytesBetweenHeaderSegmentsAreSaidOnce)
{
    const TBytes Progressive = Cjpeg("-progressive");
    const TOurDecode Intact = DecodeBytes(Progressive);
    ASSERT_EQ(Intact.Message, "");
    const auto Inserted = [&](std::size_t At) {
        TBytes F = Progressive;
        F.insert(F.begin() + std::ptrdiff_t(At), {0x01, 0x02, 0x03});
        return F;
    };
    for (const std::uint8_t Marker : {0xC2, 0xC4}) {
        const TBytes File = Inserted(OffsetOf(Progressive, Marker));
        const TOurDecode Ours = DecodeBytes(File);
        EXPECT_EQ(Ours.Message, "") << int(Marker);
        EXPECT_EQ(Ours.Warnings, std::vector<std::string>{TesselMessages::WarnBytesBeforeMarker}) << int(Marker);
        EXPECT_TRUE(Ours.Bgr == Intact.Bgr) << int(Marker);
    }
}

// libjpeg's passes over a progressive file come as the decode's progress, rising, in our words;
// an exception raised by the handler inside libjpeg comes out of the decode as it was raised.
TEST(DecodeOtherFrames, ProgressiveFramesReportLibjpegsPasses)
{
    const TBytes File = Cjpeg("-progressive");
    ASSERT_TRUE(HasMarker(File, 0xC2));
    const auto Loaded = [&File](TTessel& T) {
        TMemoryStream Source;
        Source.WriteBuffer(File.data(), std::int64_t(File.size()));
        Source.SetPosition(0);
        T.LoadFromStream(Source);
    };
    TTessel T;
    Loaded(T);
    std::vector<int> Decoding;
    T.OnProgress = [&](TGraphic*, TProgressStage Stage, int Percent, bool, const TRect&, const std::string& Message) {
        if (Message == "デコード中") {
            EXPECT_EQ(Stage, TProgressStage::psRunning);
            Decoding.push_back(Percent);
        }
    };
    T.Decode();
    ASSERT_GE(Decoding.size(), 5u);  // ten scans and the output pass over two rows of MCUs
    EXPECT_TRUE(std::is_sorted(Decoding.begin(), Decoding.end()));
    EXPECT_EQ(std::adjacent_find(Decoding.begin(), Decoding.end()), Decoding.end());
    EXPECT_GE(Decoding.back(), 90);
    EXPECT_LE(Decoding.back(), 100);

    TTessel Stopped;
    Loaded(Stopped);
    int Calls = 0;
    Stopped.OnProgress = [&](TGraphic*, TProgressStage, int, bool, const TRect&, const std::string& Message) {
        if (Message == "デコード中" && ++Calls == 3) throw std::runtime_error("stop");
    };
    try {
        Stopped.Decode();
        ADD_FAILURE() << "the handler's exception was lost";
    } catch (const std::runtime_error& E) {
        EXPECT_STREQ(E.what(), "stop");
    }
    EXPECT_EQ(Calls, 3);
}
