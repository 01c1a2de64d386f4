// CliJpegTest.cpp: monoka-cli convert with JPEG files: the block of empty fields for a bitmap input,
// the quality option, damaged inputs and failed saves, inputs sharing an output name, a save over
// the input itself, and the progress bar on a terminal.
#include "E2eSupport.h"
#include "TestSupport.h"
#include "cli/CliMessages.h"
#include "codec/TesselMessages.h"
#include "exif/ExifInfo.h"
#include "platform/BitmapFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace monoka;
using namespace monoka::test;

namespace {

// Args must arrive already shell-quoted, since the whole string goes to the shell as it stands.
std::string Cli(const std::string& Args) { return ShellQuote(CliPath()) + " " + Args; }

// Copies a corpus file into Dir under Name. Name may contain a subfolder, which must exist first.
// copy_file with default options throws if the target already exists.
std::string Photo(const TTempDir& Dir, const std::string& CorpusName, const std::string& Name)
{
    const std::string File = Dir.File(Name);
    std::filesystem::copy_file(CorpusDir() + "/" + CorpusName, File);
    return File;
}

void WriteSampleBitmap(const std::string& FileName, int Width, int Height)
{
    TBitmap B;
    // Packs three fields built from X and Y into each pixel, so the picture is not uniform and
    // carries colour for the conversion to remove.
    FillBitmap(B, Width, Height, [](int X, int Y) -> std::uint32_t { return (X * 9u) << 16 | (Y * 11u) << 8 | ((X ^ Y) * 5u & 0xFF); });
    B.SaveToFile(FileName);
}

}  // namespace

TEST(CliJpeg, BitmapInputGetsTheBlockOfEmptyFieldsAtTheQualityAsked)
{
    TTempDir Dir;
    WriteSampleBitmap(Dir.File("in.bmp"), 37, 21);
    for (const int Quality : {80, 95}) {
        SCOPED_TRACE(Quality);
        const std::string Out = Dir.File("out" + std::to_string(Quality) + ".jpg");
        // The 80 run passes no --quality, so it checks that the default gives the tables of
        // quality 80; the 95 run checks the option.
        const std::string Option = Quality == 80 ? "" : " --quality " + std::to_string(Quality);
        std::string Output;
        ASSERT_EQ(RunCommand(Cli("convert" + Option + " -o " + ShellQuote(Out) + " " + ShellQuote(Dir.File("in.bmp"))), &Output), 0)
            << Output;
        const TBytes File = ReadWholeFile(Out);
        // A bitmap has no metadata, so the block must equal what an empty TExifInfo builds for the
        // 37 x 21 size.
        EXPECT_EQ(ExifPayloadAfterSoi(File), TExifInfo().BuildExifPayload(37, 21));
        TLibjpegPicture Ours, Theirs;
        std::string Error;
        ASSERT_TRUE(LibjpegDecodeClean(File, Ours, Error)) << Error;
        // Our decoded pixels are re-encoded only to get libjpeg-turbo's tables for this quality;
        // the pixels never affect the comparison.
        ASSERT_TRUE(LibjpegDecodeClean(LibjpegEncode(Ours.Bgr, 37, 21, Quality), Theirs, Error)) << Error;
        EXPECT_EQ(Ours.QuantTables, Theirs.QuantTables);
    }
}

TEST(CliJpeg, DamagedInputsAndFailedSavesGiveOneLineEachAndLeaveNothing)
{
    TTempDir Dir;
    const std::string Good = Photo(Dir, "exif-org/canon-ixus.jpg", "good.jpg");
    const TBytes Bytes = ReadWholeFile(Good);
    const std::string Text = Dir.File("text.jpg");
    WriteWholeFile(Text, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'h', 'o', 't', 'o'});
    const std::string Cut = Dir.File("cut.jpg");
    // The first half of a real photo; its message is not pinned below, only that the line names
    // the file.
    WriteWholeFile(Cut, TBytes(Bytes.begin(), Bytes.begin() + std::ptrdiff_t(Bytes.size() / 2)));
    std::filesystem::create_directory(Dir.File("out"));

    std::string Output;
    const int Status = RunCommand(Cli("convert --jobs 2 --out-dir " + ShellQuote(Dir.File("out")) + " " + ShellQuote(Text) + " " +
                                      ShellQuote(Good) + " " + ShellQuote(Cut)),
                                  &Output);
    EXPECT_EQ(Status, 1);
    EXPECT_NE(Output.find("monoka-cli: " + Text + ": " + TesselMessages::OpenFailed + "\n"), std::string::npos) << Output;
    EXPECT_NE(Output.find("monoka-cli: " + Cut + ": "), std::string::npos) << Output;
    // Two error lines, one each for text.jpg and cut.jpg, plus the summary line. The folder check
    // after it shows a failed input leaves no partial output.
    EXPECT_EQ(std::count(Output.begin(), Output.end(), '\n'), 3) << Output;  // and the summary
    EXPECT_EQ(FolderContent(Dir.File("out")), std::vector<std::string>{"good.jpg"});

    // A save into a folder that does not exist names the output.
    const std::string Missing = Dir.File("missing/grey.jpg");
    // The folder is never created, and the error line starts with the input's name but also names
    // the output path.
    EXPECT_EQ(RunCommand(Cli("convert -o " + ShellQuote(Missing) + " " + ShellQuote(Good)), &Output), 1);
    EXPECT_EQ(Output.rfind("monoka-cli: " + Good + ": ", 0), 0u) << Output;
    EXPECT_NE(Output.find(Missing), std::string::npos) << Output;
    EXPECT_FALSE(FileExists(Dir.File("missing")));
}

TEST(CliJpeg, SavedOverItsInputWithTheMetadataReadBefore)
{
    TTempDir Dir;
    const std::string File = Photo(Dir, "camera/Konica_Minolta_DiMAGE_Z3.jpg", "photo.jpg");
    TExifInfo Before;
    Before.SetImageFileName(File);
    std::string Output;
    // Without --overwrite, an output naming an existing file is refused with status 1, even when
    // it is the input itself.
    ASSERT_EQ(RunCommand(Cli("convert -o " + ShellQuote(File) + " " + ShellQuote(File)), &Output), 1);  // never without asking
    ASSERT_EQ(RunCommand(Cli("convert --overwrite -o " + ShellQuote(File) + " " + ShellQuote(File)), &Output), 0) << Output;
    const TBytes Saved = ReadWholeFile(File);
    // Before was read from the file before it was overwritten, so this shows the metadata is taken
    // before the save. 70 x 100 is the size of the picture this photo is saved as.
    EXPECT_EQ(ExifPayloadAfterSoi(Saved), Before.BuildExifPayload(70, 100));
    TLibjpegPicture Picture;
    std::string Error;
    ASSERT_TRUE(LibjpegDecodeClean(Saved, Picture, Error)) << Error;
    EXPECT_LT(MeanChannelSpread(Picture.Bgr), 2.0);
    // Only photo.jpg remains, so no temporary file from the save over the input is left behind.
    EXPECT_EQ(FolderContent(Dir.Path()), std::vector<std::string>{"photo.jpg"});
}

TEST(CliJpeg, InputsSharingAnOutputNameRunInTheirOrderWhateverTheJobs)
{
    TTempDir Dir;
    std::filesystem::create_directories(Dir.File("a"));
    std::filesystem::create_directories(Dir.File("b"));
    std::filesystem::create_directories(Dir.File("out"));
    const std::string A = Photo(Dir, "exif-org/canon-ixus.jpg", "a/photo.jpg");
    const std::string B = Photo(Dir, "exif-org/sanyo-vpcg250.jpg", "b/photo.jpg");
    const std::string Other = Photo(Dir, "camera/Canon_40D.jpg", "a/other.jpg");
    const std::string Inputs = ShellQuote(A) + " " + ShellQuote(Other) + " " + ShellQuote(B);

    // The first input writes the name and the second finds it taken, every time.
    std::string Output;
    // The reference: A converted on its own, which out/photo.jpg must match when A wins the shared
    // name.
    ASSERT_EQ(RunCommand(Cli("convert --jobs 3 -o " + ShellQuote(Dir.File("alone.jpg")) + " " + ShellQuote(A))), 0);
    for (int Run = 0; Run < 3; ++Run) {
        // A fresh out folder each run, so the name is free at the start. Three runs, because the
        // finishing order of three jobs can differ between runs.
        std::filesystem::remove_all(Dir.File("out"));
        std::filesystem::create_directory(Dir.File("out"));
        EXPECT_EQ(RunCommand(Cli("convert --jobs 3 --out-dir " + ShellQuote(Dir.File("out")) + " " + Inputs), &Output), 1);
        // B's error line comes first, and the file holds A's picture. So B, the later input, is
        // the one refused, even though Other sits between them.
        EXPECT_EQ(Output.rfind("monoka-cli: " + B + ": ", 0), 0u) << Output;
        EXPECT_EQ(ReadWholeFile(Dir.File("out/photo.jpg")), ReadWholeFile(Dir.File("alone.jpg")));
    }
    // With --overwrite the last one stays.
    ASSERT_EQ(RunCommand(Cli("convert -o " + ShellQuote(Dir.File("alone.jpg")) + " --overwrite " + ShellQuote(B))), 0);
    // The unnumbered command before this line rewrote alone.jpg from B. With --overwrite, A writes
    // photo.jpg and B then replaces it, so the file must match B's conversion.
    EXPECT_EQ(RunCommand(Cli("convert --jobs 3 --overwrite --out-dir " + ShellQuote(Dir.File("out")) + " " + Inputs), &Output), 0)
        << Output;
    EXPECT_EQ(ReadWholeFile(Dir.File("out/photo.jpg")), ReadWholeFile(Dir.File("alone.jpg")));
}

TEST(CliJpeg, ProgressBarOnlyOnATerminal)
{
    TTempDir Dir;
    const std::string Good = Photo(Dir, "exif-org/canon-ixus.jpg", "good.jpg");
    const std::string Text = Dir.File("text.jpg");
    WriteWholeFile(Text, {'n', 'o', 't'});
    std::filesystem::create_directory(Dir.File("out"));
    const std::string Args = "convert --progress --jobs 1 --out-dir " + ShellQuote(Dir.File("out")) + " " + ShellQuote(Good) + " " + ShellQuote(Text);

    // Not a terminal: the error line and the summary alone.
    std::string Output;
    // --jobs 1 keeps the order, good.jpg first and then text.jpg, which the expected output prefix
    // depends on.
    EXPECT_EQ(RunCommand(Cli(Args), &Output), 1);
    EXPECT_EQ(Output.rfind("monoka-cli: " + Text + ": " + TesselMessages::OpenFailed + "\n" + SummaryStart(1, 0, 1), 0), 0u) << Output;
    EXPECT_EQ(std::count(Output.begin(), Output.end(), '\n'), 2) << Output;

    // On a terminal (script gives the program one): the bar up to all files done, with the time
    // left once a file is done, and the error line on a line of its own.
    if (RunCommand("command -v script") != 0) GTEST_SKIP() << "no script command to provide a terminal";
    // The first run already wrote good.jpg, and without --overwrite a second convert would find
    // the name taken.
    std::filesystem::remove(Dir.File("out/good.jpg"));
    // script -qec runs the command on a pseudo-terminal and prints what it wrote. Its exit status
    // is not checked; only the text is.
    RunCommand("script -qec " + ShellQuote(Cli(Args)) + " /dev/null", &Output);
    EXPECT_NE(Output.find("100%  2/2"), std::string::npos) << Output;
    // After the first of the two files, the bar shows a time left.
    EXPECT_NE(Output.find("  1/2  " + FormatMessage(cli::CliMessages::TimeLeft, {"0:0"})), std::string::npos) << Output;
    // Carriage return and erase-to-end-of-line clear the bar first, so the error line starts on a
    // clean line.
    EXPECT_NE(Output.find("\r\033[Kmonoka-cli: " + Text + ": "), std::string::npos) << Output;
    EXPECT_TRUE(FileExists(Dir.File("out/good.jpg")));
}
