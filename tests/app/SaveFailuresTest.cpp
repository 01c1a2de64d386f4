// SaveFailuresTest.cpp: convert's saves when the output cannot be written whole or the process is
// killed in the middle: every way of saving (the pipeline on one thread and on two, the plain
// steps, all metadata kept, PNG and bitmap files) fails with the write error that names the output
// and the reason, and leaves the old output as it was and no other file.
#include "TestSupport.h"
#include "app/Convert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace monoka;
using namespace monoka::test;

namespace {

struct TSaveWay {
    const char* Name;
    const char* Output;  // the name in the test's folder; its extension chooses the format
    bool Pipeline;
    bool KeepMetadata;
    int Threads;
};

const TSaveWay SaveWays[] = {
    {"pipeline, one thread", "grey.jpg", true, false, 1},
    {"pipeline, two threads", "grey.jpg", true, false, 2},
    {"plain steps", "grey.jpg", false, false, 1},
    {"all metadata kept", "grey.jpg", true, true, 2},
    {"PNG", "grey.png", true, false, 1},
    {"bitmap", "grey.bmp", true, false, 1},
};

TConvertSettings SettingsFor(const TSaveWay& Way)
{
    TConvertSettings S;
    S.Overwrite = true;
    S.Pipeline = Way.Pipeline;
    S.KeepMetadata = Way.KeepMetadata;
    S.Threads = Way.Threads;
    return S;
}

// Each way, with the output's writes failing after N bytes (a file size limit, EFBIG) for every N
// below 24 and then through the whole file, over an old file and with none by turns.
void ExpectEveryFailurePointLosesNothing(const std::string& Input, const TSaveWay& Way, int& Points)
{
    SCOPED_TRACE(std::string(Way.Name) + ", " + Input);
    TTempDir Dir;
    const std::string Output = Dir.File(Way.Output);
    ConvertFile(Input, Output, SettingsFor(Way));
    const std::uint64_t Size = ReadWholeFile(Output).size();
    const std::vector<std::uint8_t> Old = {'o', 'l', 'd'};
    const std::string Want = FormatMessage(PlatformMessages::FWrite, {Output, PlatformMessages::FileTooLarge});
    for (std::uint64_t N = 0; N < Size; N = N < 24 ? N + 1 : N * 5 / 4) {
        const bool Replacing = N % 2 == 0;
        if (Replacing) WriteWholeFile(Output, Old);
        else std::remove(Output.c_str());
        try {
            const TFileSizeLimit Limit(N);
            ConvertFile(Input, Output, SettingsFor(Way));
            ADD_FAILURE() << "no failure at " << N;
        } catch (const EWriteError& E) {
            EXPECT_EQ(E.Message(), Want) << N;
        } catch (const Exception& E) {
            ADD_FAILURE() << N << ": " << E.Message();
        }
        ++Points;
        ASSERT_EQ(FolderContent(Dir.Path()), Replacing ? std::vector<std::string>{Way.Output} : std::vector<std::string>{}) << N;
        if (Replacing) {
            ASSERT_EQ(ReadWholeFile(Output), Old) << N;
        }
    }
}

}  // namespace

TEST(SaveFailures, AWriteFailingAfterAnyNumberOfBytesNamesTheOutputAndLosesNothing)
{
    int Points = 0;
    for (const TSaveWay& Way : SaveWays) ExpectEveryFailurePointLosesNothing(CorpusDir() + "/camera/Canon_PowerShot_S40.jpg", Way, Points);
    EXPECT_GT(Points, 300);
}

// A photo of three megapixels, whose coded rows the pipeline hands over in many pieces.
TEST(SaveFailures, ALargePhotosPipelineFailingOnOneThreadLosesNothing)
{
    int Points = 0;
    ExpectEveryFailurePointLosesNothing(CorpusDir() + "/large/canon_sx60.jpg", SaveWays[0], Points);
    EXPECT_GT(Points, 50);
}

// The same with the rows coded on the decoding thread as well as on the converting one.
TEST(SaveFailures, ALargePhotosPipelineFailingOnTwoThreadsLosesNothing)
{
    int Points = 0;
    ExpectEveryFailurePointLosesNothing(CorpusDir() + "/large/canon_sx60.jpg", SaveWays[1], Points);
    EXPECT_GT(Points, 50);
}

// A conversion killed (SIGKILL) in the middle of its save, while the encoder's progress is past
// three quarters: part of the file is written (the pipeline writes as it encodes), and nothing of
// it, or of a temporary file, is left; the old output is as it was.
TEST(SaveFailures, AConversionKilledWhileSavingLeavesOnlyTheOldOutput)
{
    TTempDir Dir;
    const std::vector<std::uint8_t> Old = {'o', 'l', 'd'};
    for (const TSaveWay& Way : SaveWays) {
        SCOPED_TRACE(Way.Name);
        const std::string Target = Dir.File(Way.Output);
        WriteWholeFile(Target, Old);
        const char Stopped = KillInTheMiddle([&](const auto& Stop) {
            TConvertSettings S = SettingsFor(Way);
            S.OnProgress = [&Stop](int Percent, const std::string&) {
                if (Percent >= 75) Stop('k');
            };
            ConvertFile(CorpusDir() + "/large/canon_sx60.jpg", Target, S);
        });
        EXPECT_EQ(Stopped, 'k') << "the conversion ended before three quarters";
        EXPECT_EQ(FolderContent(Dir.Path()), std::vector<std::string>{Way.Output});
        EXPECT_EQ(ReadWholeFile(Target), Old);
        std::remove(Target.c_str());
    }
}
