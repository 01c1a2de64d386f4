// BatchTest.cpp: the desktop program's batch conversion on two jobs: each file as convert makes it,
// each failure in our words, two inputs of one name, and a stop that leaves no partial file.
#include "TestSupport.h"
#include "app/Batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

using namespace monoka;
using namespace monoka::test;

namespace {

std::vector<std::uint8_t> Converted(const std::string& Input, const TTempDir& Dir)
{
    static int Made = 0;
    const std::string Out = Dir.File("reference-" + std::to_string(++Made) + std::filesystem::path(Input).extension().string());
    ConvertFile(Input, Out, TConvertSettings{});
    return ReadWholeFile(Out);
}

}  // namespace

TEST(Batch, EachFileAsConvertMakesItAndEachFailureSaid)
{
    TTempDir In, Other, Out, Reference;
    const std::vector<std::string> Photos = CorpusFiles("exif-org");
    ASSERT_GE(Photos.size(), 3u);
    std::vector<std::string> Inputs = {Photos[0], Photos[1], Photos[2]};
    WriteWholeFile(In.File("broken.jpg"), {0xFF, 0xD8, 0xFF, 0xDB, 0, 4, 0, 0});
    Inputs.push_back(In.File("broken.jpg"));
    // Another file of the first photo's name: the first keeps the name.
    const std::string Twin = Other.File(std::filesystem::path(Photos[0]).filename().string());
    WriteWholeFile(Twin, ReadWholeFile(Photos[1]));
    Inputs.push_back(Twin);

    TConvertSettings Settings;
    TBatchRun Run(Inputs, Out.Path(), Settings, 2);
    Run.Start();
    Run.Wait();
    ASSERT_TRUE(Run.Finished());
    EXPECT_EQ(Run.Done(), Inputs.size());
    const std::vector<TBatchResult>& R = Run.Results();
    for (int I = 0; I < 3; ++I) {
        EXPECT_EQ(R[I].Status, TBatchResult::TStatus::Converted) << R[I].Input << ": " << R[I].Message;
        EXPECT_EQ(R[I].Output, Out.File(std::filesystem::path(Photos[I]).filename().string()));
        EXPECT_TRUE(ReadWholeFile(R[I].Output) == Converted(Photos[I], Reference)) << R[I].Input;
    }
    EXPECT_EQ(R[3].Status, TBatchResult::TStatus::Failed);
    try {
        ConvertFile(Inputs[3], Reference.File("broken.jpg"), TConvertSettings{});
        ADD_FAILURE() << "the broken file converted";
    } catch (const Exception& E) {
        EXPECT_EQ(R[3].Message, E.Message());
    }
    EXPECT_EQ(R[4].Status, TBatchResult::TStatus::Failed);
    EXPECT_EQ(R[4].Message, FormatMessage(BatchSameOutputMessage, {R[4].Output}));
    EXPECT_EQ(FolderContent(Out.Path()).size(), 3u);  // no output for the failures, no temporary file
}

// A stop leaves each file converted whole or not at all, and no temporary file behind.
TEST(Batch, StopLeavesWholeFilesOnly)
{
    TTempDir In, Out, Reference;
    const std::string Photo = CorpusDir() + "/large/canon_sx60.jpg";
    const std::vector<std::uint8_t> Whole = Converted(Photo, Reference);
    std::vector<std::string> Inputs;
    for (int I = 0; I < 8; ++I) {
        Inputs.push_back(In.File("photo" + std::to_string(I) + ".jpg"));
        WriteWholeFile(Inputs.back(), ReadWholeFile(Photo));
    }
    for (const int Delay : {0, 40}) {
        TTempDir Folder;
        TBatchRun Run(Inputs, Folder.Path(), TConvertSettings{}, 2);
        Run.Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(Delay));
        Run.Stop();
        Run.Wait();
        ASSERT_TRUE(Run.Finished());
        std::size_t Made = 0;
        for (const TBatchResult& R : Run.Results()) {
            EXPECT_NE(R.Status, TBatchResult::TStatus::Waiting);
            EXPECT_NE(R.Status, TBatchResult::TStatus::Failed) << R.Message;
            if (R.Status == TBatchResult::TStatus::Converted) {
                ++Made;
                EXPECT_TRUE(ReadWholeFile(R.Output) == Whole) << R.Output;
            }
        }
        EXPECT_LT(Made, Inputs.size()) << "stopped after " << Delay << " ms, yet every file was converted";
        EXPECT_EQ(FolderContent(Folder.Path()).size(), Made);  // nothing half written, no temporary file
    }
}
