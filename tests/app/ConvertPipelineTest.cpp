// ConvertPipelineTest.cpp: convert's pipeline (the decoder's rows made grey and encoded at once)
// against the open, "Mono" and save steps one after the other: the same bytes, progress reports,
// warnings and failures, on the corpus and on cjpeg's files of every sampling, odd sizes, restart
// intervals and damage, with the work on one thread and on two.
#include "TestSupport.h"
#include "app/Convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

using namespace monoka;
using namespace monoka::test;

namespace {

struct TOutcome {
    std::vector<std::uint8_t> Bytes;
    std::vector<std::pair<int, std::string>> Progress;
    std::vector<std::string> Warnings;
    std::string Failure;  // the exception's class and text
};

TOutcome Convert(const std::string& Input, const std::string& Output, bool Pipeline, int Threads,
                 const TFixedWeights& Weights = TFixedWeights(DefaultRedWeight, DefaultGreenWeight, DefaultBlueWeight))
{
    TOutcome R;
    TConvertSettings S;
    S.Weights = Weights;
    S.Overwrite = true;
    S.Pipeline = Pipeline;
    S.Threads = Threads;
    S.OnProgress = [&R](int Percent, const std::string& Message) { R.Progress.emplace_back(Percent, Message); };
    S.OnWarning = [&R](const std::string& Warning) { R.Warnings.push_back(Warning); };
    try {
        ConvertFile(Input, Output, S);
        R.Bytes = ReadWholeFile(Output);
    } catch (const Exception& E) {
        R.Failure = std::string(typeid(E).name()) + ": " + E.Message();
    }
    return R;
}

// Every way the pipeline runs gives what the steps give.
void ExpectPipelineEqualsSteps(const std::string& Input, const TTempDir& Dir,
                               const TFixedWeights& Weights = TFixedWeights(DefaultRedWeight, DefaultGreenWeight, DefaultBlueWeight))
{
    const TOutcome Steps = Convert(Input, Dir.File("steps.jpg"), false, 1, Weights);
    for (const int Threads : {1, 2}) {
        SCOPED_TRACE(Input + ", threads " + std::to_string(Threads));
        const TOutcome Piped = Convert(Input, Dir.File("piped.jpg"), true, Threads, Weights);
        EXPECT_EQ(Piped.Failure, Steps.Failure);
        EXPECT_TRUE(Piped.Bytes == Steps.Bytes) << "the saved files differ";
        EXPECT_EQ(Piped.Warnings, Steps.Warnings);
        EXPECT_TRUE(Piped.Progress == Steps.Progress) << "progress: " << Piped.Progress.size() << " reports against "
                                                      << Steps.Progress.size();
    }
}

// A colourful picture of Width x Height as a PPM file.
std::string WritePpm(const TTempDir& Dir, int Width, int Height)
{
    const std::string Header = "P6\n" + std::to_string(Width) + " " + std::to_string(Height) + "\n255\n";
    std::vector<std::uint8_t> Ppm(Header.begin(), Header.end());
    std::uint32_t Noise = 12345;
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X) {
            Noise = Noise * 1103515245u + 12345u;
            const int N = int(Noise >> 27);  // texture, so that blocks carry high frequencies
            Ppm.push_back(std::uint8_t((X * 255 / std::max(1, Width - 1) + N) & 255));
            Ppm.push_back(std::uint8_t((Y * 255 / std::max(1, Height - 1) + 2 * N) & 255));
            Ppm.push_back(std::uint8_t(((X + Y) * 3 + 4 * N) & 255));
        }
    const std::string Path = Dir.File("picture_" + std::to_string(Width) + "x" + std::to_string(Height) + ".ppm");
    WriteWholeFile(Path, Ppm);
    return Path;
}

std::string Cjpeg(const TTempDir& Dir, const std::string& Ppm, const std::string& Options, const std::string& Name)
{
    const std::string Out = Dir.File(Name);
    std::string Output;
    EXPECT_EQ(RunCommand("cjpeg " + Options + " -outfile " + ShellQuote(Out) + " " + ShellQuote(Ppm), &Output), 0) << Output;
    return Out;
}

}  // namespace

TEST(ConvertPipeline, TheCorpusGivesWhatTheStepsGive)
{
    TTempDir Dir;
    const std::vector<std::string> Files = CorpusFiles();
    ASSERT_FALSE(Files.empty());
    for (const std::string& File : Files) {
        if (File.find("/large/") != std::string::npos) continue;  // the same paths as the small photos, slower
        ExpectPipelineEqualsSteps(File, Dir);
    }
}

// Sizes that are not whole MCUs make the encoder read samples of rows far above the MCU row it
// codes (rows below the averaged chroma rows, columns past the averaged ones), which the pipeline
// must have kept; the samplings give bands of 8, 16 and 32 rows against the encoder's 16.
TEST(ConvertPipeline, EverySamplingSizeAndRestartIntervalGivesWhatTheStepsGive)
{
    TTempDir Dir;
    struct TCase {
        int Width, Height;
        const char* Options;
    };
    const TCase Cases[] = {
        {1001, 777, "-quality 90"},                  // 4:2:0, neither side whole MCUs
        {1001, 777, "-sample 1x1 -quality 95"},      // 4:4:4: bands of 8 rows
        {998, 203, "-sample 2x1"},                   // 4:2:2
        {517, 300, "-sample 1x2"},
        {333, 250, "-sample 4x2"},                   // bands of 16 rows, MCUs 32 wide
        {250, 333, "-sample 2x4"},                   // bands of 32 rows
        {640, 480, "-grayscale"},                    // one component
        {1, 1, ""},
        {17, 9, "-sample 1x1"},
        {31, 33, ""},
        {640, 483, "-restart 1"},                    // a restart marker after every MCU row
        {640, 480, "-restart 7B"},                   // intervals that end inside MCU rows
        {1000, 17, "-optimize"},                     // tables made for the picture
        {600, 401, "-optimize -progressive"},        // not streamed: the decoder's bitmap goes on
    };
    for (const TCase& C : Cases) {
        const std::string Ppm = WritePpm(Dir, C.Width, C.Height);
        ExpectPipelineEqualsSteps(Cjpeg(Dir, Ppm, C.Options, "case.jpg"), Dir);
    }
}

// A file with several scans of the baseline frame, a damaged one that still gives a picture with
// warnings, a file cut short inside its scan, and weights the conversion refuses (the colour
// picture is saved).
TEST(ConvertPipeline, DamageScansAndRefusedWeightsGiveWhatTheStepsGive)
{
    TTempDir Dir;
    const std::string Ppm = WritePpm(Dir, 400, 300);
    // One scan per component: the first scan does not end the data, so nothing streams.
    const std::string Scans = Dir.File("scans.txt");
    WriteWholeFile(Scans, std::vector<std::uint8_t>{'0', ';', '1', ';', '2', ';', '\n'});
    ExpectPipelineEqualsSteps(Cjpeg(Dir, Ppm, "-scans " + ShellQuote(Scans), "scans.jpg"), Dir);

    const std::string Restarts = Cjpeg(Dir, Ppm, "-restart 2B", "restarts.jpg");
    std::vector<std::uint8_t> Bytes = ReadWholeFile(Restarts);
    // Bytes in the middle of the scan data replaced: the interval they hit is lost, the rest decodes.
    for (std::size_t I = Bytes.size() / 2; I < Bytes.size() / 2 + 40; ++I)
        if (Bytes[I] != 0xFF && Bytes[I - 1] != 0xFF) Bytes[I] = std::uint8_t(Bytes[I] ^ 0x5A);
    const std::string Damaged = Dir.File("damaged.jpg");
    WriteWholeFile(Damaged, Bytes);
    const TOutcome Steps = Convert(Damaged, Dir.File("steps.jpg"), false, 1);
    EXPECT_FALSE(Steps.Warnings.empty()) << "the fixture should be damaged but readable";
    ExpectPipelineEqualsSteps(Damaged, Dir);

    std::vector<std::uint8_t> Cut = ReadWholeFile(Restarts);
    Cut.resize(Cut.size() * 2 / 3);
    const std::string Short = Dir.File("short.jpg");
    WriteWholeFile(Short, Cut);
    ExpectPipelineEqualsSteps(Short, Dir);

    const std::string Photo = CorpusFiles("camera").front();
    ExpectPipelineEqualsSteps(Photo, Dir, TFixedWeights("0", "0", "0"));
    ExpectPipelineEqualsSteps(Photo, Dir, TFixedWeights("1", "x", "2"));
    ExpectPipelineEqualsSteps(Photo, Dir, TFixedWeights("-500", "1000", "700"));
}

// Files the decoder reads with a warning before the scan: unknown bytes before SOI, stray bytes
// before the frame header (so that the size is found past them), a scan header with other Ss, Se,
// Ah, Al. The pipeline takes them as the steps do.
TEST(ConvertPipeline, HeaderDeparturesGiveWhatTheStepsGive)
{
    TTempDir Dir;
    const std::vector<std::uint8_t> Photo = ReadWholeFile(Cjpeg(Dir, WritePpm(Dir, 200, 120), "", "photo.jpg"));
    std::size_t Sof = 0, Sos = 0;
    for (std::size_t P = 2; P + 4 <= Photo.size() && Photo[P] == 0xFF && Sos == 0; P += 2 + (Photo[P + 2] << 8 | Photo[P + 3])) {
        if (Photo[P + 1] == 0xC0) Sof = P;
        if (Photo[P + 1] == 0xDA) Sos = P;
    }
    ASSERT_TRUE(Sof != 0 && Sos != 0);
    std::vector<std::uint8_t> Headed = Photo, Stray = Photo, Zeros = Photo;
    Headed.insert(Headed.begin(), 30, 0x33);
    Stray.insert(Stray.begin() + std::ptrdiff_t(Sof), {0x01, 0x02, 0x03});
    std::fill_n(Zeros.begin() + std::ptrdiff_t(Sos + 5 + 2 * std::size_t(Photo[Sos + 4])), 3, 0);
    for (const auto& [Name, Bytes] : {std::pair{"headed.jpg", Headed}, std::pair{"stray.jpg", Stray}, std::pair{"zeros.jpg", Zeros}}) {
        const std::string File = Dir.File(Name);
        WriteWholeFile(File, Bytes);
        EXPECT_EQ(Convert(File, Dir.File("steps.jpg"), false, 1).Warnings.size(), 1u) << Name;
        ExpectPipelineEqualsSteps(File, Dir);
    }
}
