// InstallTest.cpp: `cmake --install` of this build into a fresh prefix: both programs, the desktop
// entry (valid by desktop-file-validate, starting the installed program with the file to open),
// the icon it names and the manual pages (formatted by man without a warning), where desktops and
// man look for them; and the Debian package `cpack -G DEB` makes of the same files.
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
    EXPECT_NE(Output.find("使い方:"), std::string::npos) << Output;

    // man finds the pages under the prefix and formats them without a warning.
    for (const std::string Page : {"monoka", "monoka-cli"}) {
        ASSERT_TRUE(FileExists(Prefix.File("share/man/man1/" + Page + ".1.gz"))) << Page;
        ASSERT_EQ(RunCommand("command -v man"), 0) << "man is not installed (scripts/setup --test-tools installs man-db)";
        const std::string Man = "MANWIDTH=80 man --warnings -M " + ShellQuote(Prefix.File("share/man")) + " 1 " + Page;
        EXPECT_EQ(RunCommand("(" + Man + " 2>&1 >/dev/null)", &Output), 0) << Page;
        EXPECT_EQ(Output, "") << Page;
        EXPECT_EQ(RunCommand(Man + " 2>/dev/null | head -4", &Output), 0) << Page;
        EXPECT_NE(Output.find("NAME\n       " + Page + " "), std::string::npos) << Output;
    }

    if (RunCommand("command -v desktop-file-validate") != 0) GTEST_SKIP() << "desktop-file-validate is not installed";
    EXPECT_EQ(RunCommand("desktop-file-validate " + ShellQuote(Desktop), &Output), 0) << Output;
    EXPECT_EQ(Output, "");
}

// A packager builds the programs alone: with BUILD_TESTING off the project configures without
// GoogleTest and Google Benchmark (as if neither were installed) and has no test or benchmark target.
TEST(Install, APackagersBuildNeedsNeitherGoogleTestNorGoogleBenchmark)
{
    const std::filesystem::path Source = std::filesystem::path(MONOKA_TEST_DATA).parent_path().parent_path();
    TTempDir Build;
    std::string Output;
    ASSERT_EQ(RunCommand("cmake -S " + ShellQuote(Source.string()) + " -B " + ShellQuote(Build.Path()) +
                             " -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"
                             " -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON 2>&1",
                         &Output),
              0)
        << Output;
    ASSERT_EQ(RunCommand("cmake --build " + ShellQuote(Build.Path()) + " --target help", &Output), 0) << Output;
    EXPECT_NE(Output.find("... monoka-cli"), std::string::npos) << Output;
    EXPECT_NE(Output.find("... monoka\n"), std::string::npos) << Output;
    EXPECT_EQ(Output.find("_tests"), std::string::npos) << Output;
    EXPECT_EQ(Output.find("monoka_bench"), std::string::npos) << Output;
}

TEST(Install, TheDebianPackageHoldsTheInstalledFilesAndNamesTheRuntimePackages)
{
    const std::filesystem::path Build = std::filesystem::path(CliPath()).parent_path().parent_path();
    TTempDir Out;
    std::string Output;
    ASSERT_EQ(RunCommand("cpack -G DEB --config " + ShellQuote((Build / "CPackConfig.cmake").string()) + " -B " + ShellQuote(Out.Path()), &Output), 0)
        << Output;
    std::string Deb;
    for (const auto& Entry : std::filesystem::directory_iterator(Out.Path())) {
        if (Entry.path().extension() == ".deb") Deb = Entry.path().string();
    }
    ASSERT_EQ(std::filesystem::path(Deb).filename().string(), "monoka_" + ProjectVersion() + "_amd64.deb") << Output;

    ASSERT_EQ(RunCommand("dpkg-deb -c " + ShellQuote(Deb), &Output), 0) << Output;
    for (const std::string File : {"./usr/bin/monoka", "./usr/bin/monoka-cli", "./usr/share/applications/monoka.desktop",
                                   "./usr/share/icons/hicolor/scalable/apps/monoka.svg", "./usr/share/man/man1/monoka.1.gz",
                                   "./usr/share/man/man1/monoka-cli.1.gz"}) {
        EXPECT_NE(Output.find(" " + File + "\n"), std::string::npos) << File << "\n" << Output;
    }
    // The libraries by their Debian packages (found by dpkg-shlibdeps), and what the desktop
    // program needs without linking it: a platform plugin to open a window, a Japanese font.
    ASSERT_EQ(RunCommand("dpkg-deb -f " + ShellQuote(Deb) + " Depends", &Output), 0) << Output;
    for (const std::string Package : {"libqt6widgets6 ", "libjpeg62-turbo ", "libpng16-16 ", "libc6 ", "qt6-qpa-plugins",
                                      "fonts-ipafont-gothic | fonts-noto-cjk"}) {
        EXPECT_NE(Output.find(Package), std::string::npos) << Package << " not in: " << Output;
    }
}
