// CliDecodeTest.cpp: monoka-cli decode from the outside: JPEG files in, 24-bit bitmap files out,
// checked against djpeg (libjpeg-turbo's own program) on the same files.
#include "TestSupport.h"
#include "codec/TesselMessages.h"
#include "platform/BitmapFile.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace monoka;
using namespace monoka::test;

namespace {

std::string Cli(const std::string& Args) { return ShellQuote(CliPath()) + " " + Args; }

std::vector<std::uint8_t> Pixels(const std::string& BmpFile, int& Width, int& Height)
{
    TBitmap B;
    B.LoadFromFile(BmpFile);
    Width = B.GetWidth();
    Height = B.GetHeight();
    std::vector<std::uint8_t> Bgr;
    for (int Y = 0; Y < Height; ++Y) Bgr.insert(Bgr.end(), B.ConstScanLine(Y), B.ConstScanLine(Y) + B.RowBytes());
    return Bgr;
}

}  // namespace

// A baseline file within the decoder's limits of djpeg's float decode without fancy upsampling,
// a progressive one exactly as djpeg decodes it by default.
TEST(CliDecode, WritesWhatDjpegDecodes)
{
    TTempDir Dir;
    struct TCase {
        std::string File;
        std::string DjpegOptions;
        int MaxDifference;
    };
    const TCase Cases[] = {{CorpusDir() + "/camera/Fujifilm_FinePix6900ZOOM.jpg", "-dct float -nosmooth", 3},
                           {CorpusDir() + "/exif-org/nikon-e950.jpg", "-dct float -nosmooth", 3},
                           {CorpusDir() + "/progressive/nikon_d300.jpg", "", 0}};
    for (const TCase& Case : Cases) {
        const std::string Ours = Dir.File("ours.bmp"), Theirs = Dir.File("djpeg.bmp");
        std::string Output;
        ASSERT_EQ(RunCommand(Cli("decode " + ShellQuote(Case.File) + " " + ShellQuote(Ours)), &Output), 0) << Output;
        EXPECT_EQ(Output, "");
        ASSERT_EQ(RunCommand("djpeg " + Case.DjpegOptions + " -bmp -outfile " + ShellQuote(Theirs) + " " + ShellQuote(Case.File)), 0);
        int W1 = 0, H1 = 0, W2 = 0, H2 = 0;
        const auto A = Pixels(Ours, W1, H1);
        const auto B = Pixels(Theirs, W2, H2);
        ASSERT_EQ(W1, W2);
        ASSERT_EQ(H1, H2);
        int Max = 0;
        for (std::size_t I = 0; I < A.size(); ++I) Max = std::max(Max, std::abs(int(A[I]) - int(B[I])));
        EXPECT_LE(Max, Case.MaxDifference) << Case.File;
        std::remove(Ours.c_str());
    }
}

TEST(CliDecode, FailuresNameTheFileAndWriteNothing)
{
    TTempDir Dir;
    const std::string NotJpeg = Dir.File("text.jpg");
    WriteWholeFile(NotJpeg, {'h', 'e', 'l', 'l', 'o'});
    auto Cut = ReadWholeFile(CorpusDir() + "/exif-org/nikon-e950.jpg");
    Cut.resize(Cut.size() - 50000);  // inside the entropy-coded data
    const std::string Truncated = Dir.File("cut.jpg");
    WriteWholeFile(Truncated, Cut);
    const struct {
        std::string File;
        std::string Message;
    } Cases[] = {{NotJpeg, "Tessel: オープンに失敗しました"},
                 {Truncated, "Tessel: JPEGイメージが不正です"},
                 {Dir.File("missing.jpg"), ""}};
    for (const auto& Case : Cases) {
        const std::string Out = Dir.File("out.bmp");
        std::string Output;
        EXPECT_EQ(RunCommand(Cli("decode " + ShellQuote(Case.File) + " " + ShellQuote(Out)), &Output), 1) << Case.File;
        // The open error names the file itself, and the line names it once.
        const std::string Line = Case.Message.empty()
                                     ? "monoka-cli: " + FormatMessage(PlatformMessages::FOpen, {Case.File, PlatformMessages::NoSuchFile})
                                     : "monoka-cli: " + Case.File + ": " + Case.Message;
        EXPECT_EQ(Output, Line + "\n");
        EXPECT_FALSE(FileExists(Out));
    }
    std::string Output;
    EXPECT_EQ(RunCommand(Cli("decode " + ShellQuote(NotJpeg)), &Output), 2) << Output;
}

// A damaged file that still gives a picture: the picture is written, the exit status is 0, and one
// line on stderr says what was wrong; convert says the same and writes its file.
TEST(CliDecode, DamagedFileGivesThePictureAndAWarning)
{
    TTempDir Dir;
    const std::string Ppm = Dir.File("photo.ppm"), Restart = Dir.File("restart.jpg");
    ASSERT_EQ(RunCommand("djpeg -outfile " + ShellQuote(Ppm) + " " + ShellQuote(CorpusDir() + "/exif-org/nikon-e950.jpg")), 0);
    ASSERT_EQ(RunCommand("cjpeg -restart 1 -outfile " + ShellQuote(Restart) + " " + ShellQuote(Ppm)), 0);
    auto Bytes = ReadWholeFile(Restart);
    std::vector<std::size_t> Markers;
    for (std::size_t I = 0; I + 1 < Bytes.size(); ++I)
        if (Bytes[I] == 0xFF && Bytes[I + 1] >= 0xD0 && Bytes[I + 1] <= 0xD7) Markers.push_back(I);
    ASSERT_GE(Markers.size(), 2u);
    // The interval before the second marker loses its last bytes: the marker comes inside an MCU.
    // (Damage inside an interval can also go unnoticed, by libjpeg-turbo too: the codes that follow
    // may end the block where the lost ones would have.)
    std::size_t From = Markers[1] - 5;
    while (Bytes[From - 1] == 0xFF) --From;
    Bytes.erase(Bytes.begin() + std::ptrdiff_t(From), Bytes.begin() + std::ptrdiff_t(Markers[1]));
    const std::string Damaged = Dir.File("damaged.jpg");
    WriteWholeFile(Damaged, Bytes);
    const std::string Warning = "monoka-cli: " + Damaged + ": 警告: " + TesselMessages::WarnDamagedData + "\n";

    std::string Output;
    EXPECT_EQ(RunCommand(Cli("decode " + ShellQuote(Damaged) + " " + ShellQuote(Dir.File("out.bmp"))), &Output), 0);
    EXPECT_EQ(Output, Warning);
    EXPECT_TRUE(FileExists(Dir.File("out.bmp")));
    EXPECT_EQ(RunCommand(Cli("convert -o " + ShellQuote(Dir.File("grey.jpg")) + " " + ShellQuote(Damaged)), &Output), 0);
    EXPECT_EQ(Output, Warning);
    EXPECT_TRUE(FileExists(Dir.File("grey.jpg")));
}

// Two departures that djpeg decodes with a warning: bytes between two header segments (it passes
// over them to the marker) and a scan header whose Ss, Se, Ah, Al are not 0, 63, 0, 0 (it decodes
// the scan as sequential). decode gives djpeg's picture and says what was wrong.
TEST(CliDecode, StrayHeaderBytesAndScanParametersGiveDjpegsPictureAndAWarning)
{
    TTempDir Dir;
    const std::vector<std::uint8_t> Photo = ReadWholeFile(CorpusDir() + "/camera/Fujifilm_FinePix6900ZOOM.jpg");
    // The segments by their lengths, up to the first scan's header.
    std::size_t Dht = 0, Sos = 0;
    for (std::size_t P = 2; P + 4 <= Photo.size() && Photo[P] == 0xFF && Sos == 0; P += 2 + (Photo[P + 2] << 8 | Photo[P + 3])) {
        if (Photo[P + 1] == 0xC4 && Dht == 0) Dht = P;
        if (Photo[P + 1] == 0xDA) Sos = P;
    }
    ASSERT_TRUE(Dht != 0 && Sos != 0);
    std::vector<std::uint8_t> Stray = Photo;
    Stray.insert(Stray.begin() + std::ptrdiff_t(Dht), {0x01, 0x02, 0x03, 0x04, 0x05});
    std::vector<std::uint8_t> Zeros = Photo;
    const std::size_t Spectral = Sos + 5 + 2 * std::size_t(Photo[Sos + 4]);
    Zeros[Spectral] = Zeros[Spectral + 1] = Zeros[Spectral + 2] = 0;
    const struct {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
        const char* Warning;
        std::string Djpeg;
    } Cases[] = {{"stray.jpg", Stray, TesselMessages::WarnBytesBeforeMarker, "Corrupt JPEG data: 5 extraneous bytes before marker 0xc4"},
                 {"zeros.jpg", Zeros, TesselMessages::WarnScanParameters, "Invalid SOS parameters for sequential JPEG"}};
    for (const auto& Case : Cases) {
        const std::string File = Dir.File(Case.Name), Ours = Dir.File("ours.bmp"), Theirs = Dir.File("djpeg.bmp");
        WriteWholeFile(File, Case.Bytes);
        std::string Output;
        EXPECT_EQ(RunCommand(Cli("decode " + ShellQuote(File) + " " + ShellQuote(Ours)), &Output), 0) << Case.Name;
        EXPECT_EQ(Output, "monoka-cli: " + File + ": 警告: " + Case.Warning + "\n");
        EXPECT_EQ(RunCommand("djpeg -dct float -nosmooth -bmp -outfile " + ShellQuote(Theirs) + " " + ShellQuote(File), &Output), 2)
            << Case.Name << ": djpeg warns with status 2";
        EXPECT_NE(Output.find(Case.Djpeg), std::string::npos) << Case.Name << ": " << Output;
        int W1 = 0, H1 = 0, W2 = 0, H2 = 0;
        const auto A = Pixels(Ours, W1, H1);
        const auto B = Pixels(Theirs, W2, H2);
        ASSERT_EQ(W1, W2) << Case.Name;
        ASSERT_EQ(H1, H2) << Case.Name;
        int Max = 0;
        for (std::size_t I = 0; I < A.size(); ++I) Max = std::max(Max, std::abs(int(A[I]) - int(B[I])));
        EXPECT_LE(Max, 3) << Case.Name;
        std::remove(Ours.c_str());
    }
}
