// CliConvertTest.cpp: monoka-cli convert as a script uses it: options, errors, exit statuses.
#include "E2eSupport.h"
#include "TestSupport.h"
#include "app/Grey.h"
#include "platform/BitmapFile.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace monoka;
using namespace monoka::test;

namespace {

std::string Cli(const std::string& Args) { return ShellQuote(CliPath()) + " " + Args; }

// A 6×5 picture with distinct colours, written as a bitmap file.
void WriteSampleBitmap(const std::string& FileName)
{
    TBitmap B;
    FillBitmap(B, 6, 5, [](int X, int Y) -> std::uint32_t { return (X * 40u) << 16 | (Y * 50u) << 8 | (X + Y) * 20u; });
    B.SaveToFile(FileName);
}

}  // namespace

TEST(CliConvert, UsageErrorsExitWithTwoBeforeAnyWork)
{
    TTempDir Dir;
    const std::string In = Dir.File("in.bmp");
    WriteSampleBitmap(In);
    const std::string Cases[] = {
        "",
        "frobnicate x",
        "convert " + ShellQuote(In),                                        // neither -o nor --out-dir
        "convert -o a.bmp --out-dir " + ShellQuote(Dir.Path()) + " " + ShellQuote(In),
        "convert --weights 1,2 -o x.bmp " + ShellQuote(In),                 // two weights
        "convert --weights a,2,3 -o x.bmp " + ShellQuote(In),               // letters
        "convert --weights 1,000,2,3 -o x.bmp " + ShellQuote(In),           // thousands separator
        "convert --weights 0,0,0 -o x.bmp " + ShellQuote(In),               // zero sum
        "convert --weights 500,-500,0 -o x.bmp " + ShellQuote(In),          // zero sum
        "convert --weights -1000,43,957 -o x.bmp " + ShellQuote(In),        // sum rounds to a zero divisor
        "convert --weights 2147483648,0,0 -o x.bmp " + ShellQuote(In),      // beyond 32 bits
        "convert --quality 101 -o x.bmp " + ShellQuote(In),
    };
    for (const auto& Args : Cases) {
        std::string Out;
        EXPECT_EQ(RunCommand("cd " + ShellQuote(Dir.Path()) + " && " + Cli(Args), &Out), 2) << Args << "\n" << Out;
        EXPECT_EQ(Out.rfind("monoka-cli: ", 0), 0u) << Out;
        EXPECT_FALSE(FileExists(Dir.File("x.bmp")));
    }
}

TEST(CliConvert, WeightsInFullWidthOrWithSpacesGiveTheBytesOfTheirNumbers)
{
    TTempDir Dir;
    const std::string In = Dir.File("in.bmp");
    WriteSampleBitmap(In);
    const auto Convert = [&](const std::string& Weights, const std::string& Name) {
        const std::string Out = Dir.File(Name);
        EXPECT_EQ(RunCommand(Cli("convert --weights " + ShellQuote(Weights) + " -o " + ShellQuote(Out) + " " + ShellQuote(In))), 0) << Weights;
        return ReadWholeFile(Out);
    };
    EXPECT_EQ(Convert("２８９,５８６,１１４", "wide.bmp"), Convert("289,586,114", "plain.bmp"));
    EXPECT_EQ(Convert(" －５, ９００ ,300", "signed.bmp"), Convert("-5,900,300", "signed-plain.bmp"));
    // Refused as their plain forms are.
    for (const char* Weights : {"２８９,５８６,１ １４", "０,０,０"}) {
        EXPECT_EQ(RunCommand(Cli("convert --weights " + ShellQuote(Weights) + " -o x.bmp " + ShellQuote(In))), 2) << Weights;
    }
}

TEST(CliConvert, ConvertsBitmapsLikeTheGreyConversion)
{
    TTempDir Dir;
    const std::string In = Dir.File("in.bmp");
    WriteSampleBitmap(In);
    for (const char* Weights : {"289,586,114", "-200,900,300"}) {
        const std::string Out = Dir.File(std::string("out") + Weights + ".bmp");
        ASSERT_EQ(RunCommand(Cli("convert --weights " + std::string(Weights) + " -o " + ShellQuote(Out) + " " + ShellQuote(In))), 0);
        TBitmap Source, Result;
        Source.LoadFromFile(In);
        Result.LoadFromFile(Out);
        std::string W[3];
        std::string Ws = Weights;
        for (int I = 0, Start = 0; I < 3; ++I) {
            const std::size_t Comma = Ws.find(',', Start);
            W[I] = Ws.substr(Start, Comma - Start);
            Start = int(Comma + 1);
        }
        TBitmap Expected;
        Expected.SetHandle(ConvertToGrey(Source.ReleaseHandle(), TFixedWeights(W[0], W[1], W[2])));
        ASSERT_EQ(Result.GetWidth(), 6);
        ASSERT_EQ(Result.GetHeight(), 5);
        for (int Y = 0; Y < 5; ++Y)
            EXPECT_EQ(0, std::memcmp(Result.ConstScanLine(Y), Expected.ConstScanLine(Y), 18)) << Weights << " row " << Y;
    }
}

// libjpeg refuses frames wider than 65,500 pixels; a frame header holds up to 65,535, and the EXIF
// block's picture size is measured from the saved file without libjpeg.
TEST(CliConvert, PicturesUpTo65535PixelsWideSaveAsJpegWithTheirSize)
{
    TTempDir Dir;
    for (const int Width : {65501, 65535}) {
        const std::string In = Dir.File("wide.bmp"), Out = Dir.File("wide" + std::to_string(Width) + ".jpg");
        TBitmap B;
        FillBitmap(B, Width, 2, [](int X, int Y) -> std::uint32_t { return std::uint32_t(X & 255) << 16 | std::uint32_t(Y * 90) << 8 | 40u; });
        B.SaveToFile(In);
        std::string Text;
        ASSERT_EQ(RunCommand(Cli("convert -o " + ShellQuote(Out) + " " + ShellQuote(In)), &Text), 0) << Text;
        const auto Objects = RunExiftoolJson("-G1 -ExifImageWidth -ExifImageHeight -ImageWidth -ImageHeight", {Out});
        ASSERT_EQ(Objects.size(), 1u);
        EXPECT_EQ(Objects[0].at("ExifIFD:ExifImageWidth"), std::to_string(Width));
        EXPECT_EQ(Objects[0].at("ExifIFD:ExifImageHeight"), "2");
        EXPECT_EQ(Objects[0].at("File:ImageWidth"), std::to_string(Width));
    }
}

TEST(CliConvert, PngInAndOutByTheName)
{
    TTempDir Dir;
    WriteSampleBitmap(Dir.File("in.bmp"));
    ASSERT_EQ(RunCommand(Cli("convert -o " + ShellQuote(Dir.File("mid.png")) + " " + ShellQuote(Dir.File("in.bmp")))), 0);
    const auto Png = ReadWholeFile(Dir.File("mid.png"));
    ASSERT_GE(Png.size(), 8u);
    EXPECT_EQ(0, std::memcmp(Png.data(), "\x89PNG\r\n\x1a\n", 8));
    ASSERT_EQ(RunCommand(Cli("convert -o " + ShellQuote(Dir.File("back.bmp")) + " " + ShellQuote(Dir.File("mid.png")))), 0);
    const auto Bmp = ReadWholeFile(Dir.File("back.bmp"));
    ASSERT_GE(Bmp.size(), 2u);
    EXPECT_EQ(Bmp[0], 'B');
    EXPECT_EQ(Bmp[1], 'M');
}

TEST(CliConvert, FailedFilesAreReportedAndTheOthersStillConverted)
{
    TTempDir Dir;
    WriteSampleBitmap(Dir.File("a.bmp"));
    WriteSampleBitmap(Dir.File("c.bmp"));
    WriteWholeFile(Dir.File("b.bmp"), {'n', 'o', 't', ' ', 'a', ' ', 'b', 'm', 'p'});
    ASSERT_EQ(RunCommand("mkdir " + ShellQuote(Dir.File("out"))), 0);
    std::string Out;
    const int Status = RunCommand(Cli("convert --jobs 2 --out-dir " + ShellQuote(Dir.File("out")) + " " + ShellQuote(Dir.File("a.bmp")) +
                                      " " + ShellQuote(Dir.File("b.bmp")) + " " + ShellQuote(Dir.File("missing.bmp")) + " " +
                                      ShellQuote(Dir.File("c.bmp"))),
                                  &Out);
    EXPECT_EQ(Status, 1) << Out;
    EXPECT_NE(Out.find("monoka-cli: " + Dir.File("b.bmp") + ": "), std::string::npos) << Out;
    EXPECT_NE(Out.find("monoka-cli: " + FormatMessage(PlatformMessages::FOpen, {Dir.File("missing.bmp"), PlatformMessages::NoSuchFile}) + "\n"),
              std::string::npos)
        << Out;
    EXPECT_TRUE(FileExists(Dir.File("out/a.bmp")));
    EXPECT_TRUE(FileExists(Dir.File("out/c.bmp")));
    EXPECT_FALSE(FileExists(Dir.File("out/b.bmp")));
}

TEST(CliConvert, NeverOverwritesWithoutBeingAsked)
{
    TTempDir Dir;
    WriteSampleBitmap(Dir.File("in.bmp"));
    WriteWholeFile(Dir.File("out.bmp"), {'k', 'e', 'e', 'p'});
    std::string Out;
    EXPECT_EQ(RunCommand(Cli("convert -o " + ShellQuote(Dir.File("out.bmp")) + " " + ShellQuote(Dir.File("in.bmp"))), &Out), 1);
    EXPECT_EQ(ReadWholeFile(Dir.File("out.bmp")), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(RunCommand(Cli("convert --overwrite -o " + ShellQuote(Dir.File("out.bmp")) + " " + ShellQuote(Dir.File("in.bmp")))), 0);
    EXPECT_GT(ReadWholeFile(Dir.File("out.bmp")).size(), 54u);
}

// An output that the disk will not take whole (a file size limit on monoka-cli: its writes fail with
// EFBIG after so many bytes), through the pipeline (a JPEG to a JPEG) and the plain steps
// (--keep-metadata): the line names the input, as every line of convert does, and its message the
// output and the reason, once; the exit status is 1, and the folder holds the old output as it
// was, or nothing, and never a temporary file.
TEST(CliConvert, AnOutputTheDiskWillNotTakeIsNamedWithTheReasonAndNothingIsLost)
{
    TTempDir Dir;
    const std::string In = CorpusDir() + "/camera/Canon_PowerShot_S40.jpg", Out = Dir.File("grey.jpg");
    const std::vector<std::uint8_t> Old = {'o', 'l', 'd'};
    for (const std::string Options : {"", "--keep-metadata "}) {
        for (const std::uint64_t Limit : {0, 1, 700, 12000, 28000}) {
            for (const bool Replacing : {false, true}) {
                SCOPED_TRACE(Options + std::to_string(Limit) + (Replacing ? ", replacing" : ""));
                if (Replacing) WriteWholeFile(Out, Old);
                std::string Text;
                int Status;
                {
                    const TFileSizeLimit Limited(Limit);
                    Status = RunCommand(Cli("convert --overwrite " + Options + "-o " + ShellQuote(Out) + " " + ShellQuote(In)), &Text);
                }
                EXPECT_EQ(Status, 1) << Text;
                EXPECT_EQ(Text, "monoka-cli: " + In + ": ファイル " + Out + " に書き込めません: ファイルが大きすぎます\n");
                EXPECT_EQ(FolderContent(Dir.Path()), Replacing ? std::vector<std::string>{"grey.jpg"} : std::vector<std::string>{});
                if (Replacing) {
                    EXPECT_EQ(ReadWholeFile(Out), Old);
                    std::remove(Out.c_str());
                }
            }
        }
    }
}

// A real full disk: a file system of 256 KB (a tmpfs mounted in a mount namespace of the test's
// own, so nothing outside sees it) takes a part of the grey photo and then refuses the rest, while
// the pipeline's two threads hand the rows over. The run ends with exit status 1 and one line that
// names the output and the reason, and leaves nothing in the folder; a photo that fits still
// converts there.
TEST(CliConvert, AFullDiskEndsTheConversionWithItsReasonAndLeavesNothing)
{
    if (RunCommand("command -v unshare >/dev/null && unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "mount namespaces are not available to this user (unshare -m; root in CI)";
    TTempDir Dir;
    const std::string Mount = Dir.File("small");
    RunCommand("mkdir " + ShellQuote(Mount));
    const std::string Large = CorpusDir() + "/large/canon_sx60.jpg";
    const std::string Small = CorpusDir() + "/camera/Canon_PowerShot_S40.jpg";
    const std::string Script = "mount -t tmpfs -o size=256k tmpfs " + ShellQuote(Mount) + " || exit 99; " +
                               Cli("convert --jobs 1 -o " + ShellQuote(Mount + "/grey.jpg") + " " + ShellQuote(Large)) +
                               "; echo \"status $?\"; ls -A " + ShellQuote(Mount) + "; " +
                               Cli("convert -o " + ShellQuote(Mount + "/small.jpg") + " " + ShellQuote(Small)) +
                               "; echo \"small $?\"; ls -A " + ShellQuote(Mount);
    std::string Output;
    const int Status = RunCommand("unshare -m sh -c " + ShellQuote(Script), &Output);
    if (Status == 99) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << Output;
    EXPECT_NE(Output.find("monoka-cli: " + Large + ": ファイル " + Mount + "/grey.jpg に書き込めません: ディスクの空きが足りません\n"),
              std::string::npos)
        << Output;
    EXPECT_NE(Output.find("status 1\nsmall 0\nsmall.jpg\n"), std::string::npos) << Output;
}
