// InstallTest.cpp: `cmake --install` of this build into a fresh prefix: both programs, the desktop
// entry (valid by desktop-file-validate, starting the installed program with the file to open),
// the icon it names and the manual pages (formatted by man without a warning), where desktops and
// man look for them; and the Debian package `cpack -G DEB` makes of the same files, judged by
// Debian's own tools: dpkg's changelog parser, lintian and hardening-check.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace monoka::test;

namespace {

const std::filesystem::path& BuildDir()
{
    // The build folder holds cli/monoka-cli.
    static const std::filesystem::path Build = std::filesystem::path(CliPath()).parent_path().parent_path();
    return Build;
}

const std::filesystem::path& SourceDir()
{
    static const std::filesystem::path Source = std::filesystem::path(MONOKA_TEST_DATA).parent_path().parent_path();
    return Source;
}

// Makes the Debian package of this build into Out, as the README says (cpack -G DEB), and sets
// Deb to its path. Under umask 002, as systems with a group per user set it: the package must
// not take the folders' permissions from whoever makes it. One cpack at a time: each first builds
// the build folder's targets, and two makes in one build folder trip over each other.
void MakeDebianPackage(const TTempDir& Out, std::string& Deb)
{
    std::string Output;
    const std::string Lock = (BuildDir() / "CMakeFiles" / "monoka-cpack.lock").string();
    ASSERT_EQ(RunCommand("umask 002 && flock " + ShellQuote(Lock) + " cpack -G DEB --config " +
                             ShellQuote((BuildDir() / "CPackConfig.cmake").string()) + " -B " + ShellQuote(Out.Path()),
                         &Output),
              0)
        << Output;
    for (const auto& Entry : std::filesystem::directory_iterator(Out.Path())) {
        if (Entry.path().extension() == ".deb") Deb = Entry.path().string();
    }
    ASSERT_FALSE(Deb.empty()) << Output;
}

// One field of the package's control file.
std::string ControlField(const std::string& Deb, const std::string& Field)
{
    std::string Value;
    EXPECT_EQ(RunCommand("dpkg-deb -f " + ShellQuote(Deb) + " " + Field, &Value), 0) << Value;
    while (!Value.empty() && Value.back() == '\n') Value.pop_back();
    return Value;
}

// The lines of Text that begin with Prefix.
std::vector<std::string> LinesStartingWith(const std::string& Text, const std::string& Prefix)
{
    std::vector<std::string> Lines;
    std::istringstream In(Text);
    for (std::string Line; std::getline(In, Line);) {
        if (Line.rfind(Prefix, 0) == 0) Lines.push_back(Line);
    }
    return Lines;
}

}  // namespace

TEST(Install, PutsBothProgramsTheDesktopEntryAndTheIconInTheirPlaces)
{
    const std::filesystem::path& Build = BuildDir();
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
    EXPECT_TRUE(FileExists(Prefix.File("share/doc/monoka/copyright")));
    EXPECT_TRUE(FileExists(Prefix.File("share/doc/monoka/changelog.Debian.gz")));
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
        // In a UTF-8 locale whatever the environment's: the pages hold the menus' Japanese names,
        // which man cannot write for an ASCII terminal (a warning for each character).
        const std::string Man = "LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -M " + ShellQuote(Prefix.File("share/man")) + " 1 " + Page;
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
    const std::filesystem::path& Source = SourceDir();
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
    TTempDir Out;
    std::string Deb;
    ASSERT_NO_FATAL_FAILURE(MakeDebianPackage(Out, Deb));
    // The programs' version with the revision of the Debian changelog's newest entry.
    const std::string Version = ControlField(Deb, "Version");
    ASSERT_EQ(Version.rfind(ProjectVersion() + "-", 0), 0u) << Version;
    EXPECT_EQ(std::filesystem::path(Deb).filename().string(), "monoka_" + Version + "_amd64.deb");

    std::string Output;
    ASSERT_EQ(RunCommand("dpkg-deb -c " + ShellQuote(Deb), &Output), 0) << Output;
    for (const std::string File : {"./usr/bin/monoka", "./usr/bin/monoka-cli", "./usr/share/applications/monoka.desktop",
                                   "./usr/share/icons/hicolor/scalable/apps/monoka.svg", "./usr/share/man/man1/monoka.1.gz",
                                   "./usr/share/man/man1/monoka-cli.1.gz", "./usr/share/doc/monoka/copyright",
                                   "./usr/share/doc/monoka/changelog.Debian.gz"}) {
        EXPECT_NE(Output.find(" " + File + "\n"), std::string::npos) << File << "\n" << Output;
    }
    // The libraries by their Debian packages (found by dpkg-shlibdeps), and what the desktop
    // program needs without linking it: a platform plugin to open a window, a Japanese font.
    const std::string Depends = ControlField(Deb, "Depends");
    for (const std::string Package : {"libqt6widgets6 ", "libjpeg62-turbo ", "libpng16-16 ", "libheif1 ", "libwebp7 ", "libwebpdemux2 ",
                                      "libtiff6 ", "libc6 ", "qt6-qpa-plugins",
                                      "fonts-ipafont-gothic | fonts-noto-cjk"}) {
        EXPECT_NE(Depends.find(Package), std::string::npos) << Package << " not in: " << Depends;
    }

    const TTempDir Root;
    ASSERT_EQ(RunCommand("dpkg-deb -x " + ShellQuote(Deb) + " " + ShellQuote(Root.Path()), &Output), 0) << Output;
    const std::string Doc = Root.File("usr/share/doc/monoka/");
    // dpkg's own parser reads the changelog's newest entry as the package's version.
    ASSERT_EQ(RunCommand("gzip -dc " + ShellQuote(Doc + "changelog.Debian.gz") + " > " + ShellQuote(Out.File("changelog")), &Output), 0) << Output;
    ASSERT_EQ(RunCommand("dpkg-parsechangelog -l " + ShellQuote(Out.File("changelog")) + " -S Version", &Output), 0) << Output;
    EXPECT_EQ(Output, Version + "\n");
    // The copyright file's licence is LICENSE's text, line by line (" ." for an empty line).
    std::ifstream Copyright(Doc + "copyright"), License(SourceDir() / "LICENSE");
    std::string Line, Text, Expected;
    bool InLicence = false;
    while (std::getline(Copyright, Line)) {
        if (Line == "License: Expat") InLicence = true;
        else if (InLicence) Text += (Line == " ." ? "" : Line.substr(1)) + "\n";
    }
    while (std::getline(License, Line)) {
        if (Line.rfind("Permission is hereby granted", 0) == 0 || !Expected.empty()) Expected += Line + "\n";
    }
    EXPECT_FALSE(Expected.empty());
    EXPECT_EQ(Text, Expected);
}

// lintian, Debian's checker of packages, finds neither an error nor a warning (tags that are wrong
// for a package built outside Debian's archive are overridden in the package, each with its reason).
TEST(Install, LintianFindsNothingWrongInTheDebianPackage)
{
    if (RunCommand("command -v lintian") != 0) GTEST_SKIP() << "lintian is not installed (scripts/setup --test-tools installs it)";
    TTempDir Out;
    std::string Deb, Output;
    ASSERT_NO_FATAL_FAILURE(MakeDebianPackage(Out, Deb));
    // Its exit status tells a run that failed, which prints no tag either.
    EXPECT_EQ(RunCommand("lintian " + ShellQuote(Deb), &Output), 0) << Output;
    EXPECT_EQ(LinesStartingWith(Output, "E: "), std::vector<std::string>{}) << Output;
    EXPECT_EQ(LinesStartingWith(Output, "W: "), std::vector<std::string>{}) << Output;
}

// Both packaged programs are built as Debian builds its own: position-independent, with stack
// canaries, fortified libc calls, read-only relocations and immediate binding. Control-flow
// protection is not asked for: Debian 12's C library startup files carry no CET marks, so no
// program linked there can be marked, and Debian 12's own build flags do not ask for it either.
TEST(Install, BothProgramsInTheDebianPackagePassHardeningCheck)
{
    if (RunCommand("command -v hardening-check") != 0)
        GTEST_SKIP() << "hardening-check is not installed (scripts/setup --test-tools installs devscripts)";
    TTempDir Out, Root;
    std::string Deb, Output;
    ASSERT_NO_FATAL_FAILURE(MakeDebianPackage(Out, Deb));
    ASSERT_EQ(RunCommand("dpkg-deb -x " + ShellQuote(Deb) + " " + ShellQuote(Root.Path()), &Output), 0) << Output;
    for (const std::string Program : {"usr/bin/monoka", "usr/bin/monoka-cli"}) {
        EXPECT_EQ(RunCommand("hardening-check --nocfprotection " + ShellQuote(Root.File(Program)), &Output), 0) << Output;
        // A "yes" for each, where the exit status lets "unknown" (nothing found to judge by) pass.
        for (const std::string Check : {"Position Independent Executable", "Stack protected", "Fortify Source functions",
                                        "Read-only relocations", "Immediate binding"}) {
            EXPECT_NE(Output.find("\n " + Check + ": yes"), std::string::npos) << Check << "\n" << Output;
        }
    }
}
