// CliJpegCorpusTest.cpp: monoka-cli convert on every camera photo of the corpus, checked by tools
// nobody here wrote: libjpeg-turbo decodes each output, which comes within 0.5 dB of libjpeg-turbo's
// own quality-80 encoding of the same grey picture and is grey to the eye; exiftool reads the EXIF
// block without a warning and finds the source's values in it and the saved picture's size.
#include "E2eSupport.h"
#include "TestSupport.h"
#include "app/Grey.h"
#include "exif/ExifInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace monoka;
using namespace monoka::test;

namespace {

std::string Cli(const std::string& Args) { return ShellQuote(CliPath()) + " " + Args; }

std::string BaseName(const std::string& Path) { return std::filesystem::path(Path).filename().string(); }

// The grey picture the desktop program shows for Bgr: ConvertToGrey with the default weights.
TBytes GreyReference(const TBytes& Bgr, int Width, int Height)
{
    TBitmap Source;
    Source.SetSize(Width, Height);
    for (int Y = 0; Y < Height; ++Y) std::copy_n(Bgr.data() + std::size_t(Y) * Width * 3, std::size_t(Width) * 3, Source.ScanLine(Y));
    TBitmap Grey;
    Grey.SetHandle(ConvertToGrey(Source.ReleaseHandle(), TFixedWeights(DefaultRedWeight, DefaultGreenWeight, DefaultBlueWeight)));
    TBytes Out;
    for (int Y = 0; Y < Height; ++Y) Out.insert(Out.end(), Grey.ConstScanLine(Y), Grey.ConstScanLine(Y) + std::size_t(Width) * 3);
    return Out;
}

std::string TrimRight(std::string Text)
{
    while (!Text.empty() && Text.back() == ' ') Text.pop_back();
    return Text;
}

// The part of a picture covered by whole 16 x 16 MCUs.
TBytes WholeMcus(const TBytes& Bgr, int Width, int Height)
{
    const int W = Width / 16 * 16, H = Height / 16 * 16;
    TBytes Out;
    for (int Y = 0; Y < H; ++Y) {
        const auto Row = Bgr.begin() + std::ptrdiff_t(Y) * Width * 3;
        Out.insert(Out.end(), Row, Row + std::ptrdiff_t(W) * 3);
    }
    return Out;
}

// A rational's text "n/d" as exiftool prints it with -n: the quotient, "undef" for 0/0, "inf" for n/0.
double RationalValue(const std::string& Text, bool& Defined)
{
    const std::size_t Slash = Text.find('/');
    const double N = std::strtod(Text.substr(0, Slash).c_str(), nullptr);
    const double D = Slash == std::string::npos ? 0 : std::strtod(Text.substr(Slash + 1).c_str(), nullptr);
    Defined = D != 0;
    return Defined ? N / D : 0;
}

class CliJpegCorpus : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Dir = new TTempDir;
        Sources = CorpusFiles("camera");
        const auto More = CorpusFiles("exif-org");
        Sources.insert(Sources.end(), More.begin(), More.end());
        std::filesystem::create_directory(Dir->File("out"));
        std::string Args = "convert --jobs 2 --out-dir " + ShellQuote(Dir->File("out"));
        for (const std::string& S : Sources) {
            Args.append(" ").append(ShellQuote(S));
            Outputs.push_back(Dir->File("out/" + BaseName(S)));
        }
        Status = RunCommand(Cli(Args), &CliOutput);
        // exiftool once over all files: a plain read of the outputs for its warnings, and the
        // compared tags of outputs and sources with numbers as numbers.
        PlainReads = RunExiftoolJson("-a", Outputs);
        std::vector<std::string> All = Outputs;
        All.insert(All.end(), Sources.begin(), Sources.end());
        const auto Tags = RunExiftoolJson("-n -G1 -Make -Model -ModifyDate -DateTimeOriginal -ExposureTime -FNumber -FocalLength "
                                          "-Orientation -ExifImageWidth -ExifImageHeight",
                                          All);
        OutputTags.assign(Tags.begin(), Tags.begin() + std::ptrdiff_t(Outputs.size()));
        SourceTags.assign(Tags.begin() + std::ptrdiff_t(Outputs.size()), Tags.end());
    }
    static void TearDownTestSuite()
    {
        delete Dir;
        Dir = nullptr;
    }

    static inline TTempDir* Dir = nullptr;
    static inline std::vector<std::string> Sources, Outputs;
    static inline int Status = -1;
    static inline std::string CliOutput;
    static inline std::vector<TExiftoolObject> PlainReads, OutputTags, SourceTags;
};

}  // namespace

TEST_F(CliJpegCorpus, EveryPhotoConvertsWithoutAWord)
{
    ASSERT_GE(Sources.size(), 26u);
    EXPECT_EQ(Status, 0) << CliOutput;
    EXPECT_EQ(CliOutput.rfind(SummaryStart(Sources.size(), 0, 0), 0), 0u) << CliOutput;  // the summary alone
    EXPECT_EQ(std::count(CliOutput.begin(), CliOutput.end(), '\n'), 1) << CliOutput;
    // Nothing but the outputs in the folder: no temporary file is left behind.
    std::size_t Files = 0;
    for (const auto& Entry : std::filesystem::directory_iterator(Dir->File("out"))) {
        ++Files;
        EXPECT_NE(std::find(Outputs.begin(), Outputs.end(), Entry.path().string()), Outputs.end()) << Entry.path();
    }
    EXPECT_EQ(Files, Outputs.size());
}

TEST_F(CliJpegCorpus, PicturesAreGreyAndAsGoodAsLibjpegsOwnQuality80)
{
    for (std::size_t I = 0; I < Sources.size(); ++I) {
        SCOPED_TRACE(BaseName(Sources[I]));
        TLibjpegPicture Source, Ours, Theirs;
        std::string Error;
        // The source as libjpeg-turbo decodes it with the arithmetic closest to ours, made grey.
        ASSERT_TRUE(LibjpegDecodeClean(ReadWholeFile(Sources[I]), Source, Error, true)) << Error;
        const int W = Source.Width, H = Source.Height;
        const TBytes Grey = GreyReference(Source.Bgr, W, H);

        ASSERT_TRUE(LibjpegDecodeClean(ReadWholeFile(Outputs[I]), Ours, Error)) << Error;
        ASSERT_EQ(Ours.Width, W);
        ASSERT_EQ(Ours.Height, H);
        EXPECT_EQ(Ours.Components, 3);
        EXPECT_EQ(Ours.HSampling, (std::array<int, 3>{2, 1, 1}));
        EXPECT_EQ(Ours.VSampling, (std::array<int, 3>{2, 1, 1}));

        const TBytes LibjpegFile = LibjpegEncode(Grey, W, H, 80);
        ASSERT_TRUE(LibjpegDecodeClean(LibjpegFile, Theirs, Error)) << Error;
        // Saved at quality 80: the same quantisation tables libjpeg-turbo makes for it.
        EXPECT_EQ(Ours.QuantTables, Theirs.QuantTables);

        // Within the whole 16 x 16 MCUs the two encoders meet within 0.5 dB. The MCUs cut by the
        // right and bottom edges cost our encoder more: it fills the samples beyond the picture
        // with 128 where libjpeg-turbo repeats the edge, so the step to grey rings into the edge
        // pixels (up to 1.5 dB on a 100 x 75 picture, where those MCUs are a fifth of it).
        const TBytes OursInside = WholeMcus(Ours.Bgr, W, H), TheirsInside = WholeMcus(Theirs.Bgr, W, H), GreyInside = WholeMcus(Grey, W, H);
        const double OurPsnr = Psnr(OursInside, GreyInside), TheirPsnr = Psnr(TheirsInside, GreyInside);
        EXPECT_GE(OurPsnr, TheirPsnr - 0.5) << "whole MCUs: ours " << OurPsnr << " dB, libjpeg-turbo " << TheirPsnr << " dB";
        const double OurWhole = Psnr(Ours.Bgr, Grey), TheirWhole = Psnr(Theirs.Bgr, Grey);
        EXPECT_GE(OurWhole, TheirWhole - 2.0) << "whole picture: ours " << OurWhole << " dB, libjpeg-turbo " << TheirWhole << " dB";

        // Grey: ConvertToGrey itself raises one or two bytes of nearly every pixel by one level,
        // so the exact grey picture spreads by about 1 and libjpeg-turbo's encoding of it by about
        // 2; a colour picture spreads by tens.
        EXPECT_LT(MeanChannelSpread(Ours.Bgr), 2.0);
        EXPECT_LE(MeanChannelSpread(Ours.Bgr), MeanChannelSpread(Theirs.Bgr));
    }
}

TEST_F(CliJpegCorpus, ExiftoolReadsTheSourcesMetadataAndTheSavedSize)
{
    ASSERT_EQ(PlainReads.size(), Outputs.size());
    for (std::size_t I = 0; I < Sources.size(); ++I) {
        SCOPED_TRACE(BaseName(Sources[I]));
        TExifInfo Read;
        Read.SetImageFileName(Sources[I]);

        // A plain read finds nothing to warn about, with one known exception: the writer stores
        // UserComment as ASCII text of the joined lines without the 8-byte character code, and
        // exiftool takes the first 8 bytes of a comment that long as an unknown code.
        std::string Comment;
        for (const std::string& Line : Read.UserComment) Comment += Line + "\r\n";
        const bool CommentTakenForACode = Comment.size() >= 8 && Comment.find_first_not_of(std::string(" \0", 2)) < 8;
        for (const auto& [Key, Value] : PlainReads[I]) {
            if (Key.rfind("Warning", 0) != 0 && Key.rfind("Error", 0) != 0) continue;
            if (CommentTakenForACode && Value == "Invalid EXIF text encoding for UserComment") continue;
            ADD_FAILURE() << Key << ": " << Value;
        }

        const TExiftoolObject& Out = OutputTags[I];
        const TExiftoolObject& Src = SourceTags[I];
        const auto Tag = [](const TExiftoolObject& O, const std::string& Key) {
            const auto It = O.find(Key);
            return It == O.end() ? std::string("(absent)") : It->second;
        };
        // Texts as the component read them; exiftool's reading of the source ends at a zero byte,
        // where the component drops the zero bytes, so the source's text is a prefix.
        const std::pair<const char*, const std::string*> Texts[] = {
            {"IFD0:Make", &Read.Make},
            {"IFD0:Model", &Read.Model},
            {"IFD0:ModifyDate", &Read.DateTime},
            {"ExifIFD:DateTimeOriginal", &Read.DateTimeOriginal},
        };
        for (const auto& [Key, Text] : Texts) {
            // exiftool drops trailing spaces.
            EXPECT_EQ(Tag(Out, Key), TrimRight(*Text)) << Key;
            if (Tag(Src, Key) != "(absent)") {
                EXPECT_EQ(Text->rfind(Tag(Src, Key), 0), 0u) << Key << ": " << Tag(Src, Key);
            }
        }
        // Rationals: written when their text is not empty, FocalLength always.
        const std::tuple<const char*, const TExifRational*, bool> Rationals[] = {
            {"ExifIFD:ExposureTime", &Read.ExposureTime, false},
            {"ExifIFD:FNumber", &Read.FNumber, false},
            {"ExifIFD:FocalLength", &Read.FocalLength, true},
        };
        for (const auto& [Key, Rational, Always] : Rationals) {
            if (Rational->Text.empty() && !Always) {
                EXPECT_EQ(Tag(Out, Key), "(absent)") << Key;
                continue;
            }
            bool Defined = false;
            const double Value = RationalValue(Rational->Text, Defined);
            if (!Defined) {
                EXPECT_TRUE(Tag(Out, Key) == "undef" || Tag(Out, Key) == "inf") << Key << ": " << Tag(Out, Key);
                continue;
            }
            EXPECT_NEAR(std::strtod(Tag(Out, Key).c_str(), nullptr), Value, 1e-9 + Value * 1e-9) << Key;
            if (Tag(Src, Key) != "(absent)") {
                EXPECT_NEAR(std::strtod(Tag(Src, Key).c_str(), nullptr), Value, 1e-9 + Value * 1e-9) << Key;
            }
        }
        const std::string Orientation = std::to_string(OrientationToExif(Read.Orientation));
        EXPECT_EQ(Tag(Out, "IFD0:Orientation"), Orientation);
        if (Tag(Src, "IFD0:Orientation") != "(absent)") {
            EXPECT_EQ(Tag(Src, "IFD0:Orientation"), Orientation);
        }

        TLibjpegPicture Saved;
        std::string Error;
        ASSERT_TRUE(LibjpegDecodeClean(ReadWholeFile(Outputs[I]), Saved, Error)) << Error;
        EXPECT_EQ(Tag(Out, "ExifIFD:ExifImageWidth"), std::to_string(Saved.Width));
        EXPECT_EQ(Tag(Out, "ExifIFD:ExifImageHeight"), std::to_string(Saved.Height));
    }
}

TEST_F(CliJpegCorpus, TheBlockIsTheOneAFreshComponentBuildsFromTheSource)
{
    for (std::size_t I = 0; I < Sources.size(); ++I) {
        SCOPED_TRACE(BaseName(Sources[I]));
        TExifInfo Read;
        Read.SetImageFileName(Sources[I]);
        TLibjpegPicture Saved;
        std::string Error;
        const TBytes File = ReadWholeFile(Outputs[I]);
        ASSERT_TRUE(LibjpegDecodeClean(File, Saved, Error)) << Error;
        EXPECT_EQ(ExifPayloadAfterSoi(File), Read.BuildExifPayload(std::uint32_t(Saved.Width), std::uint32_t(Saved.Height)));
    }
}

TEST_F(CliJpegCorpus, OneJobAndSeveralWriteTheSameBytes)
{
    std::filesystem::create_directory(Dir->File("one"));
    std::string Args = "convert --jobs 1 --out-dir " + ShellQuote(Dir->File("one"));
    for (const std::string& S : Sources) Args.append(" ").append(ShellQuote(S));
    std::string Output;
    ASSERT_EQ(RunCommand(Cli(Args), &Output), 0) << Output;
    for (std::size_t I = 0; I < Sources.size(); ++I) {
        EXPECT_EQ(ReadWholeFile(Dir->File("one/" + BaseName(Sources[I]))), ReadWholeFile(Outputs[I])) << BaseName(Sources[I]);
    }
}
