// CliInputTest.cpp: monoka-cli on input that is not what it claims: names that are not regular files
// (a FIFO, a socket, a folder, devices), a photo whose SOI is damaged, a PNG named .jpg, a JPEG
// behind a header of its own. Every command runs under timeout(1), so that one that waits fails.
#include "E2eSupport.h"
#include "TestSupport.h"
#include "codec/TesselMessages.h"
#include "platform/BitmapFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace monoka;
using namespace monoka::test;

namespace {

std::string Cli(const std::string& Args) { return "timeout 30 " + ShellQuote(CliPath()) + " " + Args; }

std::string Line(const std::string& File, const std::string& Message) { return "monoka-cli: " + File + ": " + Message + "\n"; }
// The line of a message that names its file: the file is not put in front of it again.
std::string Line(const std::string& Message) { return "monoka-cli: " + Message + "\n"; }

}  // namespace

// A FIFO blocked the open for ever, and with it a batch whose other files were done; /dev/zero never
// ended. Each is refused at once with one line and exit status 1; the batch's other input is
// converted.
TEST(CliInput, WhatIsNotARegularFileFailsAtOnceAndTheBatchGoesOn)
{
    TTempDir Dir;
    const std::vector<TNotAFile> Inputs = NotRegularFiles(Dir, ".jpg");
    const std::string Photo = Dir.File("photo.jpg"), Out = Dir.File("out");
    std::filesystem::copy_file(CorpusDir() + "/camera/Canon_40D.jpg", Photo);
    std::filesystem::create_directory(Out);
    std::string Names = ShellQuote(Photo);
    for (const TNotAFile& Input : Inputs) Names.append(" ").append(ShellQuote(Input.Path));

    std::string Output;
    EXPECT_EQ(RunCommand(Cli("convert --out-dir " + ShellQuote(Out) + " " + Names), &Output), 1) << Output;
    for (const TNotAFile& Input : Inputs)
        EXPECT_NE(Output.find(Line(Input.Message)), std::string::npos) << Input.Kind << "\n" << Output;
    EXPECT_EQ(std::size_t(std::count(Output.begin(), Output.end(), '\n')), Inputs.size() + 1) << Output;  // and the summary
    EXPECT_NE(Output.find(SummaryStart(1, 0, Inputs.size())), std::string::npos) << Output;
    EXPECT_TRUE(FileExists(Dir.File("out/photo.jpg")));

    for (const TNotAFile& Input : Inputs) {
        for (const std::string& Command : {"decode " + ShellQuote(Input.Path) + " " + ShellQuote(Dir.File("out.bmp")),
                                          "info " + ShellQuote(Input.Path), "info --json " + ShellQuote(Input.Path)}) {
            EXPECT_EQ(RunCommand(Cli(Command), &Output), 1) << Command;
            EXPECT_EQ(Output, Line(Input.Message)) << Command;
        }
        EXPECT_FALSE(FileExists(Dir.File("out.bmp")));
    }
}

// The capture looked for the first SOI in the file: a photo whose own SOI is damaged opened as the
// thumbnail in its EXIF block, a PNG named .jpg as the JPEG it carries, with exit status 0, and
// convert replaced the photo by the thumbnail's grey version. Both are refused, as djpeg refuses
// them. Unknown bytes before a whole JPEG are a header of the file's own: the picture is decoded,
// with a warning that counts them.
TEST(CliInput, AnotherFilesJpegIsRefusedAndAHeaderIsSaid)
{
    TTempDir Dir;
    const std::string Original = CorpusDir() + "/camera/Canon_PowerShot_S40.jpg";
    const std::vector<std::uint8_t> Photo = ReadWholeFile(Original);
    std::vector<std::uint8_t> Damaged = Photo;
    Damaged[0] = Damaged[1] = 0x00;
    const std::vector<std::uint8_t> Thumbnail(std::search(Photo.begin() + 2, Photo.end(), Photo.begin(), Photo.begin() + 2), Photo.end());
    WriteWholeFile(Dir.File("damaged.jpg"), Damaged);
    WriteWholeFile(Dir.File("png.jpg"), PngCarrying(Thumbnail));
    std::string Output;
    ASSERT_EQ(RunCommand("identify -format '%m %wx%h' " + ShellQuote(Dir.File("png.jpg")), &Output), 0) << Output;
    EXPECT_EQ(Output, "PNG 4x4") << "the fixture is no PNG file";
    for (const char* Name : {"damaged.jpg", "png.jpg"}) {
        const std::string File = Dir.File(Name);
        EXPECT_EQ(RunCommand(Cli("decode " + ShellQuote(File) + " " + ShellQuote(Dir.File("out.bmp"))), &Output), 1) << Name;
        EXPECT_EQ(Output, Line(File, TesselMessages::OpenFailed)) << Name;
        EXPECT_EQ(RunCommand(Cli("convert --overwrite -o " + ShellQuote(File) + " " + ShellQuote(File)), &Output), 1) << Name;
        EXPECT_EQ(Output, Line(File, TesselMessages::OpenFailed)) << Name;
        EXPECT_FALSE(FileExists(Dir.File("out.bmp"))) << Name;
        EXPECT_NE(RunCommand("djpeg -outfile /dev/null " + ShellQuote(File), &Output), 0) << Name << ": djpeg decodes it";
    }
    EXPECT_TRUE(ReadWholeFile(Dir.File("damaged.jpg")) == Damaged) << "the damaged photo was replaced";

    std::vector<std::uint8_t> Headed = Photo;
    Headed.insert(Headed.begin(), 100, 0x5A);
    const std::string File = Dir.File("headed.jpg");
    WriteWholeFile(File, Headed);
    const std::string Warning = Line(File, std::string("警告: ") + FormatMessage(TesselMessages::WarnBytesBeforeData, {"100"}));
    EXPECT_EQ(RunCommand(Cli("decode " + ShellQuote(File) + " " + ShellQuote(Dir.File("headed.bmp"))), &Output), 0);
    EXPECT_EQ(Output, Warning);
    EXPECT_EQ(RunCommand(Cli("decode " + ShellQuote(Original) + " " + ShellQuote(Dir.File("photo.bmp"))), &Output), 0) << Output;
    EXPECT_TRUE(ReadWholeFile(Dir.File("headed.bmp")) == ReadWholeFile(Dir.File("photo.bmp"))) << "another picture than the photo's";
    EXPECT_EQ(RunCommand(Cli("convert -o " + ShellQuote(Dir.File("grey.jpg")) + " " + ShellQuote(File)), &Output), 0);
    EXPECT_EQ(Output, Warning);
    EXPECT_TRUE(FileExists(Dir.File("grey.jpg")));
}
