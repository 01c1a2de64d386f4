// InstallTest.cpp: `cmake --install` of this build into a fresh prefix: both programs, the desktop
// entry (valid by desktop-file-validate, starting the installed program with the file to open)
// and the icon it names, where desktops look for them.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace monoka::test;

TEST(Install, PutsBothProgramsTheDesktopEntryAndTheIconInTheirPlaces)
{
    // The build folder holds cli/monoka-cli.
    const std::filesystem::path Build = std::filesystem::path(CliPath()).parent_path().parent_path();
    TTempDir Prefix;
    std::string Output;
    ASSERT_EQ(RunCommand("cmake --install " + ShellQuote(Build.string()) + " --prefix " + ShellQuote(Prefix.Path()), &Output), 0)
        << Output;

    const std::string Desktop = Prefix.File("share/applications/monoka.desktop");
    for (const std::string Program : {"bin/monoka", "bin/monoka-cli"}) {
        const auto Permissions = std::filesystem::status(Prefix.File(Program)).permissions();
        EXPECT_NE(Permissions & std::filesystem::perms::owner_exec, std::filesystem::perms::none) << Program;
    }
    EXPECT_TRUE(FileExists(Prefix.File("share/icons/hicolor/scalable/apps/monoka.svg")));
    ASSERT_TRUE(FileExists(Desktop));

    // The entry starts the installed program with the chosen file and names the installed icon.
    std::ifstream In(Desktop);
    std::vector<std::string> Lines;
    for (std::string Line; std::getline(In, Line);) Lines.push_back(Line);
    const auto Has = [&](const std::string& Line) { return std::find(Lines.begin(), Lines.end(), Line) != Lines.end(); };
    EXPECT_TRUE(Has("Exec=monoka %f"));
    EXPECT_TRUE(Has("Icon=monoka"));
    EXPECT_TRUE(Has("MimeType=image/jpeg;image/bmp;image/png;"));

    // The installed command-line program runs: without arguments it prints its usage.
    EXPECT_EQ(RunCommand(ShellQuote(Prefix.File("bin/monoka-cli")), &Output), 2);
    EXPECT_NE(Output.find("usage:"), std::string::npos) << Output;

    if (RunCommand("command -v desktop-file-validate") != 0) GTEST_SKIP() << "desktop-file-validate is not installed";
    EXPECT_EQ(RunCommand("desktop-file-validate " + ShellQuote(Desktop), &Output), 0) << Output;
    EXPECT_EQ(Output, "");
}
