// PictureFileCases.cpp: the cases the bitmap and PNG file formats share: good files read to
// ImageMagick's own decode, malformed files refused with the format's invalid-picture error,
// every cut and random damage refused, and the files we write read back and by ImageMagick.
#include "PictureFileCases.h"
#include "PixelCompare.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <tuple>

namespace monoka::test {
namespace {

// Runs the checks the bitmap and PNG formats share over each format's description. Each
// parameterized suite is instantiated once per entry of Formats, and the read-comparison suite
// once per format-and-file pair. Good files must load to the same pixels as the PPM stored beside
// them. Malformed, cut and randomly damaged bytes go through a memory stream and may only end in
// the picture errors. Writing is checked by saving a seeded pattern, reading it back, having
// ImageMagick identify and convert it, and refusing an empty picture.
const TPictureFormat* const Formats[] = {&BitmapFileFormat, &PngFileFormat};

class PictureFile : public ::testing::TestWithParam<const TPictureFormat*> {};
// Death tests run first, before other tests have started threads.
using PictureFileDeathTest = PictureFile;

// Names each instance by the format's Name, for example "Png".
std::string FormatName(const ::testing::TestParamInfo<const TPictureFormat*>& Info) { return Info.param->Name; }

// One good file of one format.
using TReadable = std::tuple<const TPictureFormat*, const char*>;

class PictureFileRead : public ::testing::TestWithParam<TReadable> {};

// Pairs every format with each of its Readable names in order, so that each good file gets its own
// test.
std::vector<TReadable> ReadableFiles()
{
    std::vector<TReadable> Files;
    for (const TPictureFormat* Format : Formats) {
        for (const char* Name : Format->Readable) Files.emplace_back(Format, Name);
    }
    return Files;
}

std::string ReadableName(const ::testing::TestParamInfo<TReadable>& Info)
{
    // For example "Png_rgb_8bit".
    return std::string(std::get<0>(Info.param)->Name) + "_" + std::get<1>(Info.param);
}

void ReadBytes(const TPictureFormat& Format, const std::vector<std::uint8_t>& Bytes, TBitmap& Into)
{
    TMemoryStream Stream;
    Stream.WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
    Stream.SetPosition(0);
    Format.Read(Stream, Into);
}

// Folder is both the folder and the extension: Folder "png" with Name "palette" gives
// "png/palette.png" under the platform data.
std::string GoodFile(const TPictureFormat& Format, const std::string& Name)
{
    return PlatformData(std::string(Format.Folder) + "/" + Name + "." + Format.Folder);
}

std::string SizeText(int Width, int Height) { return std::to_string(Width) + "x" + std::to_string(Height); }

// ---- files written by other tools ----

TEST_P(PictureFileRead, MatchesTheOtherToolsDecode)
{
    const TPictureFormat& Format = *std::get<0>(GetParam());
    const std::string Name = std::get<1>(GetParam());
    TBitmap Expected;
    ReadPpm(PlatformData(std::string(Format.Folder) + "/" + Name + ".ppm"), Expected);
    // ReadPpm leaves the bitmap empty when the file cannot be read, so this stops the test instead
    // of comparing against nothing.
    ASSERT_FALSE(Expected.GetEmpty()) << "missing fixture " << Name << ".ppm";
    const std::unique_ptr<TBitmap> Got = Format.NewPicture();
    Got->LoadFromFile(GoodFile(Format, Name));
    EXPECT_TRUE(SamePixels(*Got, Expected));
}

INSTANTIATE_TEST_SUITE_P(Files, PictureFileRead, ::testing::ValuesIn(ReadableFiles()), ReadableName);

// ---- malformed files ----

TEST_P(PictureFile, EachMalformedFileGivesTheInvalidPictureErrorAndLeavesTheTargetAlone)
{
    const TPictureFormat& Format = *GetParam();
    for (const TMalformed& Case : Format.Malformed) {
        SCOPED_TRACE(Case.File);
        const std::unique_ptr<TBitmap> Target = Format.NewPicture();
        // A 2x2 pattern with seed 7 is copied into Before, so the check after the try shows
        // whether a refused load disturbed Target.
        FillPattern(*Target, 2, 2, 7);
        TBitmap Before;
        Before.Assign(Target.get());
        try {
            Target->LoadFromFile(PlatformData(std::string("malformed/") + Case.File));
            ADD_FAILURE() << "read without error";
        } catch (const EInvalidGraphic& E) {
            const std::string Message = E.Message();
            // rfind from position 0 returns 0 only when Message starts with InvalidMessage
            // followed by ": ".
            EXPECT_EQ(Message.rfind(std::string(Format.InvalidMessage) + ": ", 0), 0u) << Message;
            EXPECT_NE(Message.find(Case.Reason), std::string::npos) << Message;
        }
        EXPECT_TRUE(Target->SharesPixelsWith(Before));
    }
}

#if !defined(MONOKA_WITH_ASAN)
// 16000 x 16000 pixels (768 MB) claimed on a few hundred bytes (in bitmap rows, in cut
// run-length codes, in PNG data): refused within 64 MB of memory.
TEST_P(PictureFileDeathTest, ASizeBeyondTheDataIsRefusedBeforeAllocating)
{
    const TPictureFormat& Format = *GetParam();
    for (const char* Name : Format.SizeBeyondData) {
        // Each file is read in a child process allowed 64 << 20 bytes (67108864) beyond its
        // current use; the child exits 0 only when the read raised EInvalidGraphic.
        EXPECT_EXIT(ReadUnderMemoryLimit(64 << 20, [&Format, Name] {
                        const std::unique_ptr<TBitmap> Got = Format.NewPicture();
                        Got->LoadFromFile(PlatformData(std::string("malformed/") + Name));
                    }),
                    ::testing::ExitedWithCode(0), "")
            << Name;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PictureFileDeathTest, ::testing::ValuesIn(Formats), FormatName);
#endif

// Every prefix of a good file is a truncated file, whatever field the cut falls in.
TEST_P(PictureFile, EveryCutOfAGoodFileIsRefused)
{
    const TPictureFormat& Format = *GetParam();
    for (const char* Name : Format.Cut) {
        SCOPED_TRACE(Name);
        const std::vector<std::uint8_t> File = ReadWholeFile(GoodFile(Format, Name));
        ASSERT_FALSE(File.empty());
        // Length runs from 0 to size - 1, so the empty input and every proper prefix are tried,
        // never the whole file.
        for (std::size_t Length = 0; Length < File.size(); ++Length) {
            const std::vector<std::uint8_t> Cut(File.begin(), File.begin() + static_cast<std::ptrdiff_t>(Length));
            TBitmap Got;
            EXPECT_THROW(ReadBytes(Format, Cut, Got), EInvalidGraphic) << "length " << Length;
        }
    }
}

// Random damage: the reader either reads a picture or refuses with the platform's picture
// errors; anything else (another exception, a crash, a sanitizer report in a sanitizer build)
// fails. The formats' tables say where the damage goes and why.
TEST_P(PictureFile, RandomDamageNeverEscapesThePictureErrors)
{
    const TPictureFormat& Format = *GetParam();
    for (const TDamage& Case : Format.Damage.Files) {
        SCOPED_TRACE(Case.Name);
        const std::vector<std::uint8_t> File = ReadWholeFile(GoodFile(Format, Case.Name));
        ASSERT_GT(File.size(), Format.Damage.Smallest);
        std::int64_t From = Case.From;
        std::size_t To = Case.To;
        // A From below 0 is read from bytes 10 to 13 as a little-endian 32-bit value; for example
        // 0x8A, 0, 0, 0 gives 138.
        if (From < 0) From = File[10] | File[11] << 8 | File[12] << 16 | File[13] << 24;
        if (To == 0) To = File.size();
        ASSERT_LT(static_cast<std::size_t>(From), To);
        std::uint32_t State = Case.Seed;
        // Uses the same multiplier and increment as FillPattern, seeded per file, so every run
        // damages the same bytes.
        auto Next = [&] { return State = State * 1664525u + 1013904223u; };
        for (int Round = 0; Round < Format.Damage.Rounds; ++Round) {
            std::vector<std::uint8_t> Damaged = File;
            // With MostBytes 3, a round changes 1 to 3 bytes.
            const int Changes = 1 + Next() % Format.Damage.MostBytes;
            for (int I = 0; I < Changes; ++I)
                Damaged[From + (Next() >> 8) % (To - From)] = static_cast<std::uint8_t>(Next() >> 24);
            TBitmap Got;
            // Any other exception type leaves the test body and fails it.
            try {
                ReadBytes(Format, Damaged, Got);
            } catch (const EInvalidGraphic&) {
            } catch (const EOutOfResources&) {
            }
        }
    }
}

// ---- writing ----

TEST_P(PictureFile, RoundTripOverSizes)
{
    const TPictureFormat& Format = *GetParam();
    unsigned Seed = Format.RoundTrip.Seed;
    for (const auto& [Width, Height] : Format.RoundTrip.Sizes) {
        SCOPED_TRACE(SizeText(Width, Height));
        const std::unique_ptr<TBitmap> Picture = Format.NewPicture(), Back = Format.NewPicture();
        // Seed rises by one per size, so the pictures of different sizes hold different patterns.
        FillPattern(*Picture, Width, Height, Seed++);
        TMemoryStream Stream;
        Picture->SaveToStream(Stream);
        // A null FileSize skips the size check for formats whose size depends on compression.
        if (Format.RoundTrip.FileSize) {
            EXPECT_EQ(Stream.Size(), Format.RoundTrip.FileSize(Width, Height));
        }
        Stream.SetPosition(0);
        Back->LoadFromStream(Stream);
        EXPECT_TRUE(SamePixels(*Back, *Picture));
        // The read must end exactly where the written data ends.
        EXPECT_EQ(Stream.Position(), Stream.Size());
    }
}

TEST_P(PictureFile, ImageMagickReadsWhatWeWrite)
{
    if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick convert is not installed";
    const TPictureFormat& Format = *GetParam();
    TTempDir Dir;
    const TImageMagickCheck& Check = Format.ImageMagick;
    for (const auto& [Width, Height] : Check.Sizes) {
        SCOPED_TRACE(SizeText(Width, Height));
        const std::unique_ptr<TBitmap> Picture = Format.NewPicture();
        FillPattern(*Picture, Width, Height, Check.Seed);
        // Both paths are the same for every size, so each size overwrites the previous files.
        const std::string File = Dir.File(std::string("written.") + Format.Folder), Ppm = Dir.File("written.ppm");
        Picture->SaveToFile(File);
        std::string Output;
        // The expected output is Kind, width, height, then Identified; for the PNG description
        // that is "PNG 17 9 8 2 (Truecolor)".
        ASSERT_EQ(RunCommand(std::string("identify -format '%m %w %h ") + Check.Properties + "' " + ShellQuote(File),
                             &Output), 0) << Output;
        EXPECT_EQ(Output, std::string(Check.Kind) + " " + std::to_string(Width) + " " + std::to_string(Height) + " " +
                              Check.Identified);
        ASSERT_EQ(RunCommand("convert " + ShellQuote(File) + " ppm:" + ShellQuote(Ppm), &Output), 0) << Output;
        EXPECT_EQ(Output, "");  // no warnings either
        TBitmap Decoded;
        ReadPpm(Ppm, Decoded);
        EXPECT_TRUE(SamePixels(Decoded, *Picture));
    }
}

TEST_P(PictureFile, AnEmptyPictureIsRefusedAndNothingIsWritten)
{
    const TPictureFormat& Format = *GetParam();
    const std::unique_ptr<TBitmap> Empty = Format.NewPicture();
    TMemoryStream Stream;
    // Calls Write directly on a picture that was never sized; the size check below shows that
    // nothing reached the stream before the refusal.
    EXPECT_THROW(Format.Write(Stream, *Empty), EInvalidGraphic);
    EXPECT_EQ(Stream.Size(), 0);
}

// Instantiates the plain suite, which holds the malformed, cut, damage, round-trip, ImageMagick
// and empty-picture tests, once per format.
INSTANTIATE_TEST_SUITE_P(Formats, PictureFile, ::testing::ValuesIn(Formats), FormatName);

}  // namespace
}  // namespace monoka::test
