// CliMessagesTest.cpp: monoka-cli speaks one language: its usage errors and the system's errors
// are Japanese lines that name a file once, with the exit statuses scripts rely on.
#include "E2eSupport.h"
#include "TestSupport.h"
#include "cli/CliMessages.h"
#include "platform/BitmapFile.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace monoka;
using namespace monoka::test;

namespace {

// Joins the quoted path of the built CLI with Args, which go in as they are, so each caller quotes
// any path it passes.
std::string Cli(const std::string& Args) { return ShellQuote(CliPath()) + " " + Args; }

// When Text has no newline, find gives npos and substr keeps the whole text, so a one-line message
// with no newline is still its first line.
std::string FirstLine(const std::string& Text) { return Text.substr(0, Text.find('\n')); }

std::size_t Occurrences(const std::string& Text, const std::string& Part)
{
    std::size_t Count = 0;
    // Each search resumes just past the previous match, so matches never overlap: "aaaa" holds
    // "aa" twice, not three times.
    for (std::size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + Part.size())) ++Count;
    return Count;
}

}  // namespace

// Every refusal of a command line, before any work: exit status 2, one Japanese line (the usage
// follows some), no English word besides the options, commands and names it quotes, and no file
// written.
TEST(CliMessages, UsageErrorsAreJapanese)
{
    TTempDir Dir;
    // Out is named by every case but never written, which lets the end of the loop prove that no
    // case created it.
    const std::string In = Dir.File("in.bmp"), List = Dir.File("two.txt"), Out = Dir.File("x.bmp");
    TBitmap B;
    // A real 6 × 5 bitmap gives the commands a readable input. The pixel at X 1, Y 2 is 40 + 18000
    // = 18040.
    FillBitmap(B, 6, 5, [](int X, int Y) -> std::uint32_t { return std::uint32_t(X * 40 + Y * 9000); });
    B.SaveToFile(In);
    // The list names two entries, a and b, so --files-from together with -o fails with
    // OutputOfSeveral and the count "2".
    WriteWholeFile(List, {'a', '\n', 'b', '\n'});
    // O carries a space on each side so it can sit between words, as in "convert" + O + I.
    const std::string I = ShellQuote(In), O = " -o " + ShellQuote(Out) + " ";
    const struct {
        std::string Args;
        // An empty Expected applies only the general checks below. Those cases are the non-numeric
        // weight, the all-zero weights and 2147483648, which is one past the largest 32-bit signed
        // int.
        std::string Expected;  // the message, when the case shows one of ours exactly
    } Cases[] = {
        {"", cli::CliMessages::NoCommand},
        {"frobnicate x", FormatMessage(cli::CliMessages::UnknownCommand, {"frobnicate"})},
        {"help frobnicate", FormatMessage(cli::CliMessages::UnknownCommand, {"frobnicate"})},
        {"help convert decode", FormatMessage(cli::CliMessages::HelpTakesOneCommand, {"help"})},
        {"--version 2", cli::CliMessages::VersionTakesNothing},
        {"convert --frobnicate" + O + I, FormatMessage(cli::CliMessages::UnknownOption, {"--frobnicate", "convert"})},
        {"info --weights 1,2,3 " + I, FormatMessage(cli::CliMessages::UnknownOption, {"--weights", "info"})},
        {"convert " + I + " -o", FormatMessage(cli::CliMessages::OptionNeedsValue, {"-o"})},
        {"convert --weights 1,2" + O + I, FormatMessage(cli::CliMessages::WeightsNotThree, {"1,2"})},
        {"convert --weights a,2,3" + O + I, ""},
        {"convert --weights 0,0,0" + O + I, ""},
        {"convert --weights 2147483648,0,0" + O + I, ""},
        {"convert --quality 101" + O + I, FormatMessage(cli::CliMessages::NumberOutOfRange, {"--quality", "101", "0", "100"})},
        {"convert --jobs 0 --out-dir " + ShellQuote(Dir.Path()) + " " + I, FormatMessage(cli::CliMessages::NumberOutOfRange, {"--jobs", "0", "1", "256"})},
        {"convert" + O, cli::CliMessages::ConvertNeedsInput},
        {"convert " + I, cli::CliMessages::ConvertNeedsOneOutput},
        {"convert --out-dir " + ShellQuote(Dir.Path()) + O + I, cli::CliMessages::ConvertNeedsOneOutput},
        {"convert" + O + I + " " + I, FormatMessage(cli::CliMessages::OutputOfSeveral, {"2"})},
        {"convert --files-from " + ShellQuote(List) + O, FormatMessage(cli::CliMessages::OutputOfSeveral, {"2"})},
        {"convert -0" + O + I, cli::CliMessages::NullWithoutList},
        {"convert --files-from " + ShellQuote(Dir.File("none.txt")) + O,
         FormatMessage(cli::CliMessages::ListUnreadable, {Dir.File("none.txt"), PlatformMessages::NoSuchFile})},
        {"convert --report " + ShellQuote(Dir.Path()) + O + I, FormatMessage(cli::CliMessages::ReportUnusable, {Dir.Path(), PlatformMessages::IsFolderReason})},
        {"decode " + I, FormatMessage(cli::CliMessages::NeedsInputAndOutput, {"decode"})},
        {"info", cli::CliMessages::InfoNeedsOneInput},
    };
    for (const auto& Case : Cases) {
        std::string Output;
        // Each case runs with Dir as the working directory, and each must exit with status 2.
        EXPECT_EQ(RunCommand("cd " + ShellQuote(Dir.Path()) + " && " + Cli(Case.Args), &Output), 2) << Case.Args << "\n" << Output;
        const std::string Line = FirstLine(Output);
        if (!Case.Expected.empty()) {
            EXPECT_EQ(Line, "monoka-cli: " + Case.Expected) << Case.Args;
        }
        // rfind with position 0 can only match at the start, so this checks that the line begins
        // with the prefix.
        EXPECT_EQ(Line.rfind("monoka-cli: ", 0), 0u) << Line;
        // A byte of 0x80 or above cannot be ASCII, so at least one such byte shows that the line
        // holds Japanese in UTF-8.
        EXPECT_TRUE(std::any_of(Line.begin(), Line.end(), [](char C) { return static_cast<unsigned char>(C) >= 0x80; })) << Line;
        // The quoted paths, the unknown command and the bad weight text are left out of the
        // English-word search, since the messages repeat them as given.
        EXPECT_EQ(EnglishWords(Line, {In, Out, List, Dir.File("none.txt"), Dir.Path(), "frobnicate", "a,2,3"}), std::vector<std::string>{}) << Line;
        EXPECT_FALSE(FileExists(Out)) << Case.Args;
    }
}

// The system's errors a user meets most: a missing input, an output folder that is a file, and
// an output the disk will not take (a file size limit, and a read-only file system where a test
// may mount one). Each is one Japanese line that names the file concerned once, with the
// system's reason in Japanese, never strerror's English.
TEST(CliMessages, SystemErrorsNameTheFileOnceInJapanese)
{
    TTempDir Dir;
    const std::string Photo = CorpusDir() + "/camera/Canon_40D.jpg";
    const std::string Missing = Dir.File("missing.jpg"), Out = Dir.File("grey.jpg"), NotAFolder = Dir.File("file");
    // A one-byte regular file stands where a folder is expected, for the --out-dir case.
    WriteWholeFile(NotAFolder, {'x'});
    // The whole output must equal the expected line and one newline, so no usage text or second
    // line may follow. The named file must appear exactly once.
    const auto Check = [&](const std::string& Args, int Status, const std::string& Expected, const std::string& Named) {
        std::string Output;
        EXPECT_EQ(RunCommand(Cli(Args), &Output), Status) << Args << "\n" << Output;
        EXPECT_EQ(Output, Expected + "\n") << Args;
        EXPECT_EQ(Occurrences(Output, Named), 1u) << Output;
        EXPECT_EQ(EnglishWords(Output, {Photo, Named}), std::vector<std::string>{}) << Output;
        EXPECT_FALSE(FileExists(Out));
    };
    // A missing input is an error met while working, so the status is 1, not the usage status 2.
    Check("convert -o " + ShellQuote(Out) + " " + ShellQuote(Missing), 1,
          "monoka-cli: " + FormatMessage(PlatformMessages::FOpen, {Missing, PlatformMessages::NoSuchFile}), Missing);
    // An --out-dir that is a file is refused before any work, so the status is 2.
    Check("convert --out-dir " + ShellQuote(NotAFolder) + " " + ShellQuote(Photo), 2,
          "monoka-cli: " + FormatMessage(cli::CliMessages::OutDirUnusable, {NotAFolder, cli::CliMessages::NotAFolder}), NotAFolder);
    {
        // The limit holds only inside this block. The message first names the input photo and then
        // the write error, which names Out.
        const TFileSizeLimit Limited(1000);
        Check("convert -o " + ShellQuote(Out) + " " + ShellQuote(Photo), 1,
              "monoka-cli: " + Photo + ": " + FormatMessage(PlatformMessages::FWrite, {Out, PlatformMessages::FileTooLarge}), Out);
    }

    // Without mount namespaces the read-only case cannot be built, so the test skips it.
    if (RunCommand("command -v unshare >/dev/null && unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "mount namespaces are not available to this user (unshare -m; root in CI), for the read-only file system";
    const std::string Mount = Dir.File("ro");
    std::filesystem::create_directory(Mount);
    std::string Output;
    // The inner shell exits with 99 when the mount fails, which keeps a setup failure apart from
    // the CLI's own status of 1. The tmpfs is mounted read-only, so creating grey.jpg inside it
    // fails.
    const int Status = RunCommand("unshare -m sh -c " + ShellQuote("mount -t tmpfs -o ro,size=64k tmpfs " + ShellQuote(Mount) + " || exit 99; " +
                                                                   Cli("convert -o " + ShellQuote(Mount + "/grey.jpg") + " " + ShellQuote(Photo))),
                                  &Output);
    if (Status == 99) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << Output;
    EXPECT_EQ(Status, 1) << Output;
    EXPECT_EQ(Output, "monoka-cli: " + Photo + ": " +
                          FormatMessage(PlatformMessages::FCreate, {Mount + "/grey.jpg", PlatformMessages::ReadOnlyFileSystem}) + "\n");
}
