// CliPhotoFormatsTest.cpp: HEIC, AVIF, WebP and TIFF photos made at test time by their own tools
// (heif-enc, cwebp, ImageMagick) and given camera fields by exiftool: each converts to the pixels
// of the same picture decoded first by the format's reference decoder (heif-convert, dwebp,
// ImageMagick, tiff2rgba) and given as PNG, with Make, Model and DateTimeOriginal carried as
// exiftool reads them; --keep-metadata carries XMP and the ICC profile; bad files get our message.
#include "E2eSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace monoka;
using namespace monoka::test;

namespace {

std::string Cli(const std::string& Args) { return ShellQuote(CliPath()) + " " + Args; }

void RunTool(const std::string& Command)
{
    std::string Log;
    ASSERT_EQ(RunCommand(Command, &Log), 0) << Command << "\n" << Log;
}

// The grey JPEG's pixels as libjpeg-turbo decodes them.
TBytes GreyPixels(const std::string& Jpeg)
{
    TLibjpegPicture Picture;
    std::string Error;
    EXPECT_TRUE(LibjpegDecodeClean(ReadWholeFile(Jpeg), Picture, Error)) << Jpeg << ": " << Error;
    return Picture.Bgr;
}

// 8- and 16-bit RGB pictures with detail in every channel.
void MakeSources(const TTempDir& Dir)
{
    RunTool("convert -size 67x45 gradient:red-blue -swirl 120 -depth 8 " + ShellQuote(Dir.File("src8.png")));
    RunTool("convert -size 67x45 gradient:yellow-navy -swirl 200 -depth 16 " + ShellQuote(Dir.File("src16.png")));
}

struct TFormat {
    const char* Name;     // the file's name
    const char* Make;     // the command that makes it from {SRC8} or {SRC16} into {OUT}
    const char* Decode;   // the reference decoder's command from {IN} to {REF} (a PNG)
    bool Upright;         // the decoder turns the picture: Orientation written as 1
};

const TFormat Formats[] = {
    {"photo.heic", "heif-enc -q 90 {SRC8} -o {OUT}", "heif-convert {IN} {REF}", true},
    {"deep.heic", "heif-enc -q 90 {SRC16} -o {OUT}", "heif-convert {IN} {REF}", true},
    {"photo.avif", "heif-enc -A -q 80 {SRC8} -o {OUT}", "heif-convert {IN} {REF}", true},
    {"photo.webp", "cwebp -quiet -q 85 {SRC8} -o {OUT}", "dwebp -quiet {IN} -o {REF}", false},
    {"lossless.webp", "cwebp -quiet -lossless {SRC8} -o {OUT}", "dwebp -quiet {IN} -o {REF}", false},
    {"photo.tif", "convert {SRC8} {OUT}", "convert {IN} {REF}", false},
    {"deep.tiff", "convert {SRC16} -depth 16 {OUT}", "convert {IN} {REF}", false},
    {"palette.tif", "convert {SRC8} -colors 50 -type Palette {OUT}", "tiff2rgba {IN} {REF}.tif && convert {REF}.tif -alpha off {REF}", false},
    {"grey.tif", "convert {SRC8} -colorspace Gray {OUT}", "convert {IN} {REF}", false},
    {"cmyk.tif", "convert {SRC8} -colorspace CMYK {OUT}", "tiff2rgba {IN} {REF}.tif && convert {REF}.tif -alpha off {REF}", false},
    {"lzw-tiles.tif", "convert {SRC8} -compress LZW -define tiff:tile-geometry=16x16 {OUT}", "convert {IN} {REF}", false},
};

std::string Fill(std::string Command, const TTempDir& Dir, const std::string& In, const std::string& Out)
{
    const std::pair<std::string, std::string> Names[] = {{"{SRC8}", Dir.File("src8.png")}, {"{SRC16}", Dir.File("src16.png")},
                                                         {"{OUT}", Out}, {"{IN}", In}, {"{REF}", Out}};
    for (const auto& [Key, Value] : Names) {
        const std::string Quoted = ShellQuote(Value);
        for (std::size_t At = Command.find(Key); At != std::string::npos; At = Command.find(Key, At + Quoted.size())) {
            Command.replace(At, Key.size(), Quoted);
        }
    }
    return Command;
}

}  // namespace

TEST(CliPhotoFormats, EachFormatGivesThePixelsOfItsReferenceDecodeAndCarriesTheCameraFields)
{
    TTempDir Dir;
    MakeSources(Dir);
    for (const TFormat& F : Formats) {
        SCOPED_TRACE(F.Name);
        const std::string Photo = Dir.File(F.Name), Reference = Dir.File(std::string(F.Name) + ".ref.png");
        RunTool(Fill(F.Make, Dir, "", Photo));
        RunTool(Fill(F.Decode, Dir, Photo, Reference));
        RunTool("exiftool -q -overwrite_original -Make=Monoka -Model='Test 1' '-DateTimeOriginal=2024:05:06 07:08:09' -Orientation#=6 " +
            ShellQuote(Photo));
        const std::string Out = Dir.File(std::string(F.Name) + ".jpg"), RefOut = Dir.File(std::string(F.Name) + ".ref.jpg");
        RunTool(Cli("convert -o " + ShellQuote(Out) + " " + ShellQuote(Photo)));
        RunTool(Cli("convert -o " + ShellQuote(RefOut) + " " + ShellQuote(Reference)));
        EXPECT_EQ(GreyPixels(Out), GreyPixels(RefOut));

        const TExiftoolObject Tags = RunExiftoolJson("-n -G1 -s", {Out}).at(0);
        EXPECT_EQ(Tags.at("IFD0:Make"), "Monoka");
        EXPECT_EQ(Tags.at("IFD0:Model"), "Test 1");
        EXPECT_EQ(Tags.at("ExifIFD:DateTimeOriginal"), "2024:05:06 07:08:09");
        EXPECT_EQ(Tags.at("IFD0:Orientation"), F.Upright ? "1" : "6");

        // info reads the same fields and the picture's size.
        std::string Info;
        ASSERT_EQ(RunCommand(Cli("info " + ShellQuote(Photo)), &Info), 0) << Info;
        EXPECT_NE(Info.find("Make: Monoka\n"), std::string::npos) << Info;
        EXPECT_NE(Info.find("Frame: 67 x 45\n"), std::string::npos) << Info;
    }
}

TEST(CliPhotoFormats, TheFileIsReadByItsSignatureWhateverItsName)
{
    TTempDir Dir;
    MakeSources(Dir);
    const std::pair<const char*, const char*> Misnamed[] = {{"heif-enc -q 90 {SRC8} -o {OUT}", "phone.jpg"}, {"cwebp -quiet {SRC8} -o {OUT}", "web.bmp"},
                                                            {"convert {SRC8} {OUT}", "scan.png"}};
    for (const auto& [Make, Name] : Misnamed) {
        SCOPED_TRACE(Name);
        const std::string Right = Dir.File(std::string("right.") + (Make[0] == 'h' ? "heic" : Make[0] == 'c' && Make[1] == 'w' ? "webp" : "tif"));
        RunTool(Fill(Make, Dir, "", Right));
        std::filesystem::copy_file(Right, Dir.File(Name));
        RunTool(Cli("convert --overwrite -o " + ShellQuote(Dir.File("a.jpg")) + " " + ShellQuote(Right)));
        RunTool(Cli("convert --overwrite -o " + ShellQuote(Dir.File("b.jpg")) + " " + ShellQuote(Dir.File(Name))));
        EXPECT_EQ(ReadWholeFile(Dir.File("a.jpg")), ReadWholeFile(Dir.File("b.jpg")));
    }
}

TEST(CliPhotoFormats, KeepingMetadataCarriesExifXmpAndTheIccProfile)
{
    TTempDir Dir;
    MakeSources(Dir);
    WriteWholeFile(Dir.File("profile.icc"), SmallIccProfile());
    for (const char* Name : {"photo.heic", "photo.webp", "photo.tif"}) {
        SCOPED_TRACE(Name);
        const std::string Photo = Dir.File(Name), Out = Dir.File(std::string(Name) + ".jpg");
        const std::string Make = std::string(Name).ends_with("heic") ? "heif-enc -q 90 {SRC8} -o {OUT}" : std::string(Name).ends_with("webp") ? "cwebp -quiet {SRC8} -o {OUT}" : "convert {SRC8} {OUT}";
        RunTool(Fill(Make, Dir, "", Photo));
        RunTool("exiftool -q -overwrite_original -Make=Monoka -Orientation#=8 -XMP-dc:Title=灰色 '-ICC_Profile<=" + Dir.File("profile.icc") + "' " +
            ShellQuote(Photo));
        RunTool(Cli("convert --keep-metadata -o " + ShellQuote(Out) + " " + ShellQuote(Photo)));
        const auto Tags = RunExiftoolJson("-n -G1 -s", {Photo, Out});
        EXPECT_EQ(Tags[1].at("IFD0:Make"), "Monoka");
        EXPECT_EQ(Tags[1].at("IFD0:Orientation"), std::string(Name).ends_with("heic") ? "1" : "8");
        EXPECT_EQ(Tags[1].at("XMP-dc:Title"), "灰色");
        // exiftool writes no colour profile into a HEIF file.
        for (const char* Tag : {"-ICC_Profile", "-XMP"}) {
            if (std::string(Name).ends_with("heic") && Tag[1] == 'I') continue;
            std::string Before, After;
            RunCommand("exiftool -q -q -b " + std::string(Tag) + " " + ShellQuote(Photo), &Before);
            RunCommand("exiftool -q -q -b " + std::string(Tag) + " " + ShellQuote(Out), &After);
            EXPECT_FALSE(Before.empty()) << Tag;
            EXPECT_EQ(After, Before) << Tag;
        }
        const auto Checks = RunExiftoolJson("-validate -warning -a", {Out}).at(0);
        EXPECT_EQ(Checks.count("ExifTool:Warning"), 0u) << Checks.at("ExifTool:Warning");
    }
}

TEST(CliPhotoFormats, BadFilesGetOurMessageAndNoLibraryText)
{
    TTempDir Dir;
    MakeSources(Dir);
    RunTool("heif-enc -q 90 " + ShellQuote(Dir.File("src8.png")) + " -o " + ShellQuote(Dir.File("ok.heic")));
    RunTool("cwebp -quiet " + ShellQuote(Dir.File("src8.png")) + " -o " + ShellQuote(Dir.File("ok.webp")));
    RunTool("heif-enc -q 90 " + ShellQuote(Dir.File("src16.png")) + " -o " + ShellQuote(Dir.File("grid.heic")));
    RunTool("convert " + ShellQuote(Dir.File("src8.png")) + " " + ShellQuote(Dir.File("ok.tif")));
    RunTool("cwebp -quiet -q 20 " + ShellQuote(Dir.File("src16.png")) + " -o " + ShellQuote(Dir.File("other.webp")));
    RunTool("img2webp -loop 0 -d 100 " + ShellQuote(Dir.File("ok.webp")) + " " + ShellQuote(Dir.File("other.webp")) + " -o " +
        ShellQuote(Dir.File("anim.webp")) + " > /dev/null 2>&1");
    const auto Cut = [&](const char* From, const char* To, std::size_t Keep) {
        TBytes B = ReadWholeFile(Dir.File(From));
        B.resize(std::min(B.size(), Keep));
        WriteWholeFile(Dir.File(To), B);
    };
    const auto Spoil = [&](const char* From, const char* To, std::size_t From2) {
        TBytes B = ReadWholeFile(Dir.File(From));
        for (std::size_t I = From2; I < B.size(); ++I) B[I] = std::uint8_t(I * 37);
        WriteWholeFile(Dir.File(To), B);
    };
    Cut("ok.heic", "cut.heic", 40);
    Cut("ok.heic", "half.heic", ReadWholeFile(Dir.File("ok.heic")).size() / 2);
    Cut("ok.webp", "cut.webp", 30);
    Spoil("ok.webp", "spoilt.webp", 40);
    Cut("ok.tif", "cut.tif", 200);
    Spoil("ok.tif", "spoilt.tif", 8);
    // A TIFF whose only IFD claims 100000 × 100000 grey pixels in one 1-byte strip.
    TBytes Huge = {'I', 'I', 42, 0, 8, 0, 0, 0, 6, 0};
    const auto Entry = [&Huge](std::uint16_t Tag, std::uint16_t Type, std::uint32_t Value) {
        for (std::uint32_t V : {std::uint32_t(Tag), std::uint32_t(Type)}) Huge.insert(Huge.end(), {std::uint8_t(V), std::uint8_t(V >> 8)});
        Huge.insert(Huge.end(), {1, 0, 0, 0, std::uint8_t(Value), std::uint8_t(Value >> 8), std::uint8_t(Value >> 16), std::uint8_t(Value >> 24)});
    };
    Entry(256, 4, 100000);
    Entry(257, 4, 100000);
    Entry(258, 3, 8);
    Entry(262, 3, 1);
    Entry(273, 4, 90);
    Entry(279, 4, 1);
    Huge.insert(Huge.end(), {0, 0, 0, 0, 0});
    WriteWholeFile(Dir.File("huge.tif"), Huge);
    // A grid (heif-enc's form of a 10-bit picture) whose descriptor in the idat box declares an
    // output of 28009 × 28005 while the item's own size is 67 × 45: libheif would allocate the
    // declared output (gigabytes) before it decodes a tile.
    TBytes Grid = ReadWholeFile(Dir.File("grid.heic"));
    const std::string Idat = "idat";
    const auto At = std::search(Grid.begin(), Grid.end(), Idat.begin(), Idat.end());
    ASSERT_NE(At, Grid.end());
    ASSERT_EQ(At[4 + 1] & 1, 0) << "16-bit sizes";
    const std::uint8_t Declared[4] = {0x6D, 0x69, 0x6D, 0x65};
    std::copy(Declared, Declared + 4, At + 4 + 4);
    WriteWholeFile(Dir.File("grid.heic"), Grid);
    // A raw file's preview page: the first page marked as a reduced image.
    RunTool("cp " + ShellQuote(Dir.File("ok.tif")) + " " + ShellQuote(Dir.File("preview.tif")) + " && tiffset -s 254 1 " +
            ShellQuote(Dir.File("preview.tif")));

    const std::pair<const char*, const char*> Cases[] = {
        {"cut.heic", "HEIF イメージが不正です"}, {"half.heic", "HEIF イメージが不正です"}, {"cut.webp", "WebP イメージが不正です"},
        {"spoilt.webp", "WebP イメージが不正です"}, {"anim.webp", "WebP: 未対応の形式です"}, {"cut.tif", "TIFF イメージが不正です"},
        {"spoilt.tif", "TIFF イメージが不正です"}, {"huge.tif", "画像が大きすぎます (100000 x 100000)"},
        {"preview.tif", "TIFF: 未対応の形式です"}, {"grid.heic", "HEIF イメージが不正です"},
    };
    for (const auto& [Name, Message] : Cases) {
        SCOPED_TRACE(Name);
        const std::string In = Dir.File(Name), Out = Dir.File(std::string(Name) + ".jpg");
        std::string Log;
        EXPECT_EQ(RunCommand(Cli("convert -o " + ShellQuote(Out) + " " + ShellQuote(In)) + " 2>&1", &Log), 1) << Log;
        const std::string First = Log.substr(0, Log.find('\n'));
        EXPECT_EQ(First, "monoka-cli: " + In + ": " + Message);
        EXPECT_TRUE(EnglishWords(Log, {In, "HEIF", "WebP", "TIFF"}).empty()) << Log;
        EXPECT_FALSE(std::filesystem::exists(Out));
    }
}

// Into a folder, a photo of a format only read here is saved as NAME.jpg: its own name would have
// made a bitmap file called .heic or .webp. JPEG, PNG and BMP inputs keep their names and kinds.
TEST(CliPhotoFormats, OutDirGivesPhotosAJpegName)
{
    TTempDir Dir, Out;
    MakeSources(Dir);
    RunTool(Fill("heif-enc -q 90 {SRC8} -o {OUT}", Dir, "", Dir.File("phone.heic")));
    RunTool(Fill("cwebp -quiet {SRC8} -o {OUT}", Dir, "", Dir.File("web.webp")));
    RunTool(Fill("convert {SRC8} {OUT}", Dir, "", Dir.File("scan.TIFF")));
    RunTool(Cli("convert --out-dir " + ShellQuote(Out.Path()) + " " + ShellQuote(Dir.File("phone.heic")) + " " + ShellQuote(Dir.File("web.webp")) +
                " " + ShellQuote(Dir.File("scan.TIFF")) + " " + ShellQuote(Dir.File("src8.png"))));
    EXPECT_EQ(FolderContent(Out.Path()), (std::vector<std::string>{"phone.jpg", "scan.jpg", "src8.png", "web.jpg"}));
    for (const char* Name : {"phone", "web", "scan"}) {
        RunTool(Cli("convert --overwrite -o " + ShellQuote(Dir.File("single.jpg")) + " " +
                    ShellQuote(Dir.File(std::string(Name) + (Name[0] == 'p' ? ".heic" : Name[0] == 'w' ? ".webp" : ".TIFF")))));
        EXPECT_EQ(ReadWholeFile(Out.File(std::string(Name) + ".jpg")), ReadWholeFile(Dir.File("single.jpg"))) << Name;
    }
}

// libheif is loaded only when a HEIC or AVIF file is met: where it cannot be loaded (here made an
// empty file in a mount namespace), such a photo is refused in our words, nothing is written, and
// every other kind still converts.
TEST(CliPhotoFormats, WithoutLibheifAHeicPhotoIsUnsupportedAndTheRestConverts)
{
    if (RunCommand("command -v unshare >/dev/null && unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "mount namespaces are not available to this user (unshare -m; root in CI)";
    TTempDir Dir, Out;
    MakeSources(Dir);
    const std::string Heic = Dir.File("phone.heic");
    RunTool(Fill("heif-enc -q 90 {SRC8} -o {OUT}", Dir, "", Heic));
    const std::string Script =
        "lib=$(readlink -f \"$(ldconfig -p | awk '/libheif\\.so\\.[0-9]+ /{print $NF; exit}')\"); [ -f \"$lib\" ] || exit 98; "
        "mount --bind /dev/null \"$lib\" || exit 99; " +
        Cli("convert -o " + ShellQuote(Out.File("phone.jpg")) + " " + ShellQuote(Heic)) + "; echo \"status $?\"; " +
        Cli("info " + ShellQuote(Heic)) + " > /dev/null; echo \"info $?\"; " +
        Cli("convert -o " + ShellQuote(Out.File("src8.jpg")) + " " + ShellQuote(Dir.File("src8.png"))) + "; echo \"png $?\"; ls -A " +
        ShellQuote(Out.Path());
    std::string Output;
    const int Status = RunCommand("unshare -m sh -c " + ShellQuote(Script) + " 2>&1", &Output);
    if (Status == 98 || Status == 99) GTEST_SKIP() << "libheif cannot be hidden here: " << Output;
    EXPECT_NE(Output.find("monoka-cli: " + Heic + ": HEIF: 未対応の形式です\nstatus 1\n"), std::string::npos) << Output;
    EXPECT_NE(Output.find("info 1\npng 0\nsrc8.jpg\n"), std::string::npos) << Output;
}
