// CliEncodeTest.cpp: monoka-cli encode: a bitmap file in, the picture class's JPEG bytes out,
// read back by djpeg; failures leave no file and any old one as it was.
#include "TestSupport.h"
#include "codec/Tessel.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

using namespace monoka;
using namespace monoka::test;

namespace {

std::string Cli(const std::string& Args) { return ShellQuote(CliPath()) + " " + Args; }

void WriteSampleBitmap(const std::string& FileName)
{
    TBitmap B;
    FillBitmap(B, 37, 21, [](int X, int Y) -> std::uint32_t { return (X * 6u) << 16 | (Y * 12u) << 8 | ((X * Y) & 0xFF); });
    B.SaveToFile(FileName);
}

// What the picture class writes for the same bitmap file.
std::vector<std::uint8_t> InProcess(const std::string& Bmp, int Quality, bool Grey)
{
    TBitmap B;
    B.LoadFromFile(Bmp);
    TTessel T;
    T.Assign(&B);
    T.SetQuality(std::uint8_t(Quality));
    T.FGrayscale = Grey;
    TMemoryStream Out;
    T.SaveToStream(Out);
    return Out.Bytes();
}

}  // namespace

TEST(CliEncode, WritesThePictureClassBytesThatDjpegReads)
{
    TTempDir Dir;
    const std::string In = Dir.File("in.bmp");
    WriteSampleBitmap(In);
    struct TCase {
        const char* Options;
        int Quality;
        bool Grey;
    };
    for (const TCase& C : {TCase{"", 75, false}, TCase{"--quality 90", 90, false}, TCase{"--grey --quality 50", 50, true}}) {
        SCOPED_TRACE(C.Options);
        const std::string Out = Dir.File("out.jpg");
        std::string Output;
        ASSERT_EQ(RunCommand(Cli("encode " + std::string(C.Options) + " " + ShellQuote(In) + " " + ShellQuote(Out)), &Output), 0)
            << Output;
        EXPECT_EQ(Output, "");
        EXPECT_EQ(ReadWholeFile(Out), InProcess(In, C.Quality, C.Grey));
        // djpeg says nothing on a clean file, and writes a PNM of the picture's size.
        ASSERT_EQ(RunCommand("djpeg " + ShellQuote(Out) + " > " + ShellQuote(Dir.File("back.pnm")), &Output), 0) << Output;
        EXPECT_EQ(Output, "");
        const auto Pnm = ReadWholeFile(Dir.File("back.pnm"));
        EXPECT_EQ(std::string(Pnm.begin(), Pnm.begin() + 9), C.Grey ? "P5\n37 21\n" : "P6\n37 21\n");
    }
}

TEST(CliEncode, FailuresNameTheFileAndLeaveOldFilesAlone)
{
    TTempDir Dir;
    const std::string In = Dir.File("in.bmp");
    WriteSampleBitmap(In);
    const std::string Old = Dir.File("old.jpg");
    WriteWholeFile(Old, {1, 2, 3});
    std::string Output;
    // A missing input: its open error names it, once.
    EXPECT_EQ(RunCommand(Cli("encode " + ShellQuote(Dir.File("none.bmp")) + " " + ShellQuote(Old)), &Output), 1);
    EXPECT_EQ(Output, "monoka-cli: " + FormatMessage(PlatformMessages::FOpen, {Dir.File("none.bmp"), PlatformMessages::NoSuchFile}) + "\n");
    // Quality 0 has no scale: the encoding fails.
    EXPECT_EQ(RunCommand(Cli("encode --quality 0 " + ShellQuote(In) + " " + ShellQuote(Old)), &Output), 1);
    EXPECT_EQ(Output.rfind("monoka-cli: " + Old + ": ", 0), 0u) << Output;
    // A file that is not a bitmap.
    EXPECT_EQ(RunCommand(Cli("encode " + ShellQuote(Old) + " " + ShellQuote(Dir.File("x.jpg"))), &Output), 1);
    EXPECT_FALSE(FileExists(Dir.File("x.jpg")));
    EXPECT_EQ(ReadWholeFile(Old), (std::vector<std::uint8_t>{1, 2, 3}));
    // Usage errors.
    EXPECT_EQ(RunCommand(Cli("encode " + ShellQuote(In)), &Output), 2);
    EXPECT_EQ(RunCommand(Cli("encode --quality 101 " + ShellQuote(In) + " x.jpg"), &Output), 2);
}
