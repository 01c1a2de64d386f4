// HandOverFaultTest.cpp: a fault at every step of every hand-over between the two threads of a
// decode, an encode and a conversion (the decoder's blocks to its sample thread, the encoder's rows
// made ahead of the coder, the row encoder's slots in convert's pipeline), on whichever thread
// takes that step. Each run must end, with a failure or with exactly the bytes it gives without
// the fault, and a failed conversion leaves no file behind: never a crash, a hang or another file.
// Run under ThreadSanitizer by scripts/tsan.
#include "TestSupport.h"
#include "app/Convert.h"
#include "codec/Tessel.h"
#include "platform/OrderedHandOver.h"
#include "platform/Streams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

using namespace monoka;
using namespace monoka::test;

namespace {

std::atomic<int> FaultStep{-1};
std::atomic<std::int64_t> FaultItem{-1};
std::atomic<bool> FaultThrown{false};

// Throws once, at the chosen step of the chosen item of whichever hand-over reaches it first.
void ThrowAtTheChosenStep(THandOverStep Step, std::int64_t Item)
{
    int Expected = int(Step);
    if (Item == FaultItem.load() && FaultStep.compare_exchange_strong(Expected, -1)) {
        FaultThrown = true;
        throw EWriteError("injected");
    }
}

// Every step of items at the start, the second, a few in and far in (past every ring's size).
// Returns how many of the runs met their fault: the test requires that the hand-overs were there
// to be struck.
template <class F>
int ForEveryFault(F&& Run)
{
    int Struck = 0;
    for (const THandOverStep Step : {THandOverStep::Claim, THandOverStep::Publish, THandOverStep::Take, THandOverStep::Release})
        for (const std::int64_t Item : {0, 1, 3, 20}) {
            SCOPED_TRACE(::testing::Message() << "fault at step " << int(Step) << " of item " << Item);
            FaultThrown = false;
            FaultItem = Item;
            FaultStep = int(Step);
            SetHandOverFaultHook(&ThrowAtTheChosenStep);
            auto Done = std::async(std::launch::async, Run);
            const bool Ended = Done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
            SetHandOverFaultHook(nullptr);
            EXPECT_TRUE(Ended) << "the run hangs";
            if (!Ended) std::abort();  // a thread still waits: nothing after this could be trusted
            Done.get();
            Struck += FaultThrown.load();
        }
    return Struck;
}

bool SamePixels(TBitmap& A, TBitmap& B)
{
    if (A.Width() != B.Width() || A.Height() != B.Height()) return false;
    for (int Y = 0; Y < A.Height(); ++Y)
        if (std::memcmp(A.ConstScanLine(Y), B.ConstScanLine(Y), 3 * std::size_t(A.Width())) != 0) return false;
    return true;
}

std::vector<std::uint8_t> SavedBytes(TTessel& Jpeg)
{
    TMemoryStream Stream;
    Jpeg.SaveToStream(Stream);
    return std::vector<std::uint8_t>(Stream.Memory(), Stream.Memory() + Stream.Size());
}

// A 640 x 480 camera photo or larger: enough MCU rows and blocks to fill every ring.
std::string Photo()
{
    for (const std::string& File : CorpusFiles("camera"))
        if (File.find("Canon_PowerShot_S40") != std::string::npos) return File;
    return CorpusFiles("camera").front();
}

TEST(HandOverFaults, ADecodeOnTwoThreadsFailsOrGivesThePixelsItGivesWithoutTheFault)
{
    TTessel Reference;
    Reference.LoadFromFile(Photo());
    TBitmap Expected;
    Expected.Assign(&Reference);
    EXPECT_GE(ForEveryFault([&] {
        TTessel Jpeg;
        Jpeg.LoadFromFile(Photo());
        TDecodeOptions Options;
        Options.Threads = 2;
        try {
            Jpeg.Decode(Options);
        } catch (const Exception&) {
            return;  // a failure: fine
        }
        TBitmap Got;
        Got.Assign(&Jpeg);
        EXPECT_TRUE(SamePixels(Got, Expected)) << "a fault gave other pixels";
        EXPECT_FALSE(FaultThrown.load()) << "a fault passed in silence";
    }),
              12);
}

TEST(HandOverFaults, AnEncodeOnTwoThreadsFailsOrGivesTheBytesItGivesWithoutTheFault)
{
    TTessel Source;
    Source.LoadFromFile(Photo());
    TBitmap Picture;
    Picture.Assign(&Source);
    TTessel Reference;
    Reference.Assign(&Picture);
    TEncodeOptions Options;
    Options.Threads = 2;
    Reference.Encode(Options);
    const std::vector<std::uint8_t> Expected = SavedBytes(Reference);
    EXPECT_GE(ForEveryFault([&] {
        TTessel Jpeg;
        Jpeg.Assign(&Picture);
        try {
            Jpeg.Encode(Options);
        } catch (const Exception&) {
            return;
        }
        EXPECT_TRUE(SavedBytes(Jpeg) == Expected) << "a fault gave other bytes";
        EXPECT_FALSE(FaultThrown.load()) << "a fault passed in silence";
    }),
              12);
}

TEST(HandOverFaults, AConversionFailsLeavingNoFileOrGivesTheFileItGivesWithoutTheFault)
{
    for (const bool Pipeline : {true, false}) {
        SCOPED_TRACE(Pipeline ? "pipeline" : "open, Mono and save steps");
        TTempDir Dir;
        TConvertSettings S;
        S.Pipeline = Pipeline;
        S.Threads = 2;
        S.Overwrite = true;
        ConvertFile(Photo(), Dir.File("reference.jpg"), S);
        const std::vector<std::uint8_t> Expected = ReadWholeFile(Dir.File("reference.jpg"));
        EXPECT_GE(ForEveryFault([&] {
            const std::string Output = Dir.File("out.jpg");
            try {
                ConvertFile(Photo(), Output, S);
            } catch (const Exception&) {
                std::vector<std::string> Left;
                for (const auto& Entry : std::filesystem::directory_iterator(Dir.Path()))
                    Left.push_back(Entry.path().filename().string());
                EXPECT_EQ(Left, std::vector<std::string>{"reference.jpg"}) << "a failed conversion left a file";
                return;
            }
            EXPECT_TRUE(ReadWholeFile(Output) == Expected) << "a fault gave another file";
            EXPECT_FALSE(FaultThrown.load()) << "a fault passed in silence";
            std::filesystem::remove(Output);
        }),
                  12);
    }
}

}  // namespace
