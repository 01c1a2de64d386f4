// CliHelpTest.cpp: monoka-cli's help and version as GNU tools give them: on stdout with status 0,
// the whole help or one command's, every option it lists known to that command, lines that fit a
// terminal by their display width (Japanese characters take two columns); usage errors stay 2.
#include "TestSupport.h"
#include "cli/CliMessages.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <sstream>

using namespace monoka::test;

namespace {

const char* const Commands[] = {"convert", "decode", "encode", "info", "presets"};

// Runs monoka-cli; stdout in Out, stderr in Err.
int RunCli(const std::string& Args, std::string& Out, std::string& Err)
{
    TTempDir Dir;
    const std::string Command = ShellQuote(CliPath()) + " " + Args;
    const int Status = RunCommand("(" + Command + " 2>" + ShellQuote(Dir.File("err")) + ")", &Out);
    const auto Bytes = ReadWholeFile(Dir.File("err"));
    Err.assign(Bytes.begin(), Bytes.end());
    return Status;
}

std::vector<std::string> Lines(const std::string& Text)
{
    std::vector<std::string> Out;
    std::istringstream In(Text);
    for (std::string Line; std::getline(In, Line);) Out.push_back(Line);
    return Out;
}

// Columns a UTF-8 line takes on a terminal, by the C library's wcwidth.
int DisplayWidth(const std::string& Line)
{
    std::wstring Wide(Line.size() + 1, L'\0');
    const std::size_t N = std::mbstowcs(Wide.data(), Line.c_str(), Wide.size());
    if (N == std::size_t(-1)) return 1000;  // not UTF-8: fails the check
    Wide.resize(N);
    return wcswidth(Wide.c_str(), Wide.size());
}

}  // namespace

TEST(CliHelp, HelpGoesToStdoutWithStatusZeroAndCoversEveryCommand)
{
    std::string Whole, Err;
    ASSERT_EQ(RunCli("--help", Whole, Err), 0) << Err;
    EXPECT_EQ(Err, "");
    for (const char* Same : {"-h", "help"}) {
        std::string Out;
        EXPECT_EQ(RunCli(Same, Out, Err), 0) << Same;
        EXPECT_EQ(Out, Whole) << Same;
    }
    for (const std::string Command : Commands) {
        // The synopsis line: options and operands after the name, or the name alone.
        const std::string Synopsis = "\n  monoka-cli " + Command;
        EXPECT_TRUE(Whole.find(Synopsis + " ") != std::string::npos || Whole.find(Synopsis + "\n") != std::string::npos) << Command;
        // The command's own help: asked in three ways, also amid a half-written command line.
        std::string Own;
        ASSERT_EQ(RunCli(Command + " --help", Own, Err), 0) << Command << Err;
        EXPECT_EQ(Own.rfind("使い方:" + Synopsis, 0), 0u) << Own;
        for (const std::string& Same : {"help " + Command, Command + " -h", Command + " --quality 5 x --help"}) {
            std::string Out;
            EXPECT_EQ(RunCli(Same, Out, Err), 0) << Same;
            EXPECT_EQ(Out, Own) << Same;
        }
        // Every option the command's help lists is one the command knows.
        for (const std::string& Line : Lines(Own)) {
            if (Line.rfind("  -", 0) != 0) continue;
            // "  -0, --null": each name of the option.
            std::istringstream Names(Line);
            for (std::string Option; Names >> Option && Option[0] == '-';) {
                if (Option.back() == ',') Option.pop_back();
                std::string Out;
                RunCli(Command + " " + Option + " 1", Out, Err);
                EXPECT_EQ(Err.find(monoka::FormatMessage(monoka::cli::CliMessages::UnknownOption, {Option, Command})), std::string::npos)
                    << Command << " " << Option << ": " << Err;
            }
        }
    }
}

TEST(CliHelp, VersionIsTheProjectsAndUsageErrorsStayTwo)
{
    std::string Out, Err;
    EXPECT_EQ(RunCli("--version", Out, Err), 0);
    EXPECT_EQ(Out, "monoka-cli " + ProjectVersion() + "\n");
    EXPECT_EQ(Err, "");
    for (const char* Args : {"", "frobnicate", "help frobnicate", "help convert decode", "--version 2", "--helps", "convert --help-me"}) {
        EXPECT_EQ(RunCli(Args, Out, Err), 2) << Args;
        EXPECT_EQ(Out, "") << Args;
        EXPECT_EQ(Err.rfind("monoka-cli: ", 0), 0u) << Args << ": " << Err;
    }
    // An argument after "--" is a file name, even one called --help.
    EXPECT_EQ(RunCli("info -- --help", Out, Err), 1) << Err;
}

TEST(CliHelp, LinesFitEightyColumnsAndNoneStartsWithClosingPunctuation)
{
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    std::vector<std::string> Args = {"--help"};
    for (const std::string Command : Commands) Args.push_back(Command + " --help");
    for (const std::string& A : Args) {
        std::string Out, Err;
        ASSERT_EQ(RunCli(A, Out, Err), 0) << A;
        for (const std::string& Line : Lines(Out)) {
            EXPECT_LE(DisplayWidth(Line), 79) << A << ": " << Line;
            const std::size_t Text = Line.find_first_not_of(' ');
            if (Text == std::string::npos) continue;
            for (const char* Closing : {"、", "。", "）", "」"}) {
                EXPECT_NE(Line.compare(Text, std::strlen(Closing), Closing), 0) << A << ": " << Line;
            }
            EXPECT_NE(Line.back(), ' ') << A << ": " << Line;
        }
    }
}
