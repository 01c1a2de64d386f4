// CliPresetsTest.cpp: monoka-cli presets and convert --preset: the list a script reads, the same
// bytes as the preset's figures given to --weights, and the usage errors of a wrong name.
#include "TestSupport.h"
#include "platform/BitmapFile.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

using namespace monoka;
using namespace monoka::test;

namespace {

// Joins the quoted CLI path and Args with one space. Args is passed to the shell verbatim, so any
// path a caller adds must already be quoted.
std::string Cli(const std::string& Args) { return ShellQuote(CliPath()) + " " + Args; }

// One line of `presets` output, split at its first space: the name before it and the weights text
// after it.
struct TListed {
    std::string Name, Weights;
};

// Runs `presets` with stderr discarded and expects exit 0. It then splits stdout into lines. A
// line with no space becomes a Name holding the whole line with empty Weights, and the weights
// pattern in the listing test rejects that.
std::vector<TListed> ListedPresets()
{
    std::string Out;
    EXPECT_EQ(RunCommand(Cli("presets 2>/dev/null"), &Out), 0);
    std::vector<TListed> Presets;
    std::istringstream In(Out);
    for (std::string Line; std::getline(In, Line);) {
        const std::size_t Space = Line.find(' ');
        Presets.push_back({Line.substr(0, Space), Space == std::string::npos ? "" : Line.substr(Space + 1)});
    }
    return Presets;
}

}  // namespace

TEST(CliPresets, ListsTypeableNamesWithTheirWeightsStandardFirst)
{
    const std::vector<TListed> Presets = ListedPresets();
    // `standard`, `bt601` and `bt709` are three of them. Because names must be unique, at least
    // one more has to be listed.
    ASSERT_GE(Presets.size(), 4u);
    std::set<std::string> Names;
    for (const TListed& P : Presets) {
        // A name is lowercase letters, digits and hyphens, not starting with a hyphen. Weights are
        // exactly three integers, each optionally negative, joined by commas with no spaces.
        EXPECT_TRUE(std::regex_match(P.Name, std::regex("[a-z0-9][a-z0-9-]*"))) << P.Name;
        EXPECT_TRUE(std::regex_match(P.Weights, std::regex("-?[0-9]+,-?[0-9]+,-?[0-9]+"))) << P.Name << " " << P.Weights;
        // `set::insert` returns false in `.second` for a name already seen, so a duplicate fails
        // here.
        EXPECT_TRUE(Names.insert(P.Name).second) << "twice: " << P.Name;
    }
    EXPECT_EQ(Presets[0].Name, "standard");
    EXPECT_EQ(Presets[0].Weights, "289,586,114");
    // The video standards' luma in thousandths; BT.709's 0.2126, 0.7152, 0.0722 rounded.
    const std::map<std::string, std::string> Known = {{"bt601", "299,587,114"}, {"bt709", "213,715,72"}};
    for (const auto& Entry : Known) {
        const std::string& Name = Entry.first;
        // The known presets are found by name, so their place after `standard` does not matter.
        const auto Found = std::find_if(Presets.begin(), Presets.end(), [&](const TListed& P) { return P.Name == Name; });
        ASSERT_NE(Found, Presets.end()) << Name;
        EXPECT_EQ(Found->Weights, Entry.second);
    }
}

TEST(CliPresets, ConvertWithAPresetWritesTheBytesOfItsWeights)
{
    TTempDir Dir;
    const std::string In = Dir.File("in.bmp");
    TBitmap B;
    // Each channel varies with position, so each preset's weights give a different grey. For
    // example, pixel (2,3) has 58 in the top byte, 111 in the middle byte and 70 in the low byte.
    FillBitmap(B, 9, 7, [](int X, int Y) -> std::uint32_t { return (X * 29u) << 16 | (Y * 37u) << 8 | (X * Y * 5u + 40u); });
    B.SaveToFile(In);
    for (const TListed& P : ListedPresets()) {
        // Both a BMP and a JPEG output are made per preset, so the byte equality also covers the
        // JPEG encoder's output.
        for (const char* Extension : {".bmp", ".jpg"}) {
            const std::string ByName = Dir.File(P.Name + Extension), ByWeights = Dir.File(P.Name + "-w" + Extension);
            ASSERT_EQ(RunCommand(Cli("convert --preset " + P.Name + " -o " + ShellQuote(ByName) + " " + ShellQuote(In))), 0) << P.Name;
            ASSERT_EQ(RunCommand(Cli("convert --weights " + P.Weights + " -o " + ShellQuote(ByWeights) + " " + ShellQuote(In))), 0) << P.Name;
            // Byte equality means `--preset` must resolve to exactly the weights `presets` prints.
            // Any difference anywhere in the file fails.
            EXPECT_EQ(ReadWholeFile(ByName), ReadWholeFile(ByWeights)) << P.Name << Extension;
        }
    }
}

TEST(CliPresets, AWrongPresetIsAUsageErrorThatListsTheNames)
{
    TTempDir Dir;
    const std::string In = Dir.File("in.bmp");
    TBitmap B;
    FillBitmap(B, 2, 2, [](int, int) -> std::uint32_t { return 0x336699; });
    B.SaveToFile(In);
    const std::string Out = ShellQuote(Dir.File("x.bmp"));
    std::string Text;
    // "Red" holds an uppercase letter, so it matches no listed name. Exit 2 is the usage error,
    // and 2>&1 puts the message into Text.
    EXPECT_EQ(RunCommand(Cli("convert --preset Red -o " + Out + " " + ShellQuote(In) + " 2>&1"), &Text), 2);
    // `rfind(prefix, 0) == 0` checks that Text starts with the program prefix.
    EXPECT_EQ(Text.rfind("monoka-cli: ", 0), 0u) << Text;
    // The error text must contain every name the listing shows.
    for (const TListed& P : ListedPresets()) EXPECT_NE(Text.find(P.Name), std::string::npos) << P.Name << " missing in " << Text;
    // Each of these must also exit 2: `--preset` with `--weights` in either order, `--preset`
    // whose next word is `-o`, and `presets` with a surplus argument.
    for (const std::string& Args : {"convert --preset red --weights 1,2,3 -o " + Out + " " + ShellQuote(In),
                                    "convert --weights 1,2,3 --preset red -o " + Out + " " + ShellQuote(In),
                                    "convert --preset -o " + Out + " " + ShellQuote(In), std::string("presets extra")}) {
        EXPECT_EQ(RunCommand(Cli(Args + " 2>&1"), &Text), 2) << Args << "\n" << Text;
    }
    // None of the failing runs may leave the output file behind.
    EXPECT_FALSE(FileExists(Dir.File("x.bmp")));
}
