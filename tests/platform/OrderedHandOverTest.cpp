// OrderedHandOverTest.cpp: the hand-over between threads: items taken in their order whoever made
// them, never more than K made ahead, the taker lending a hand, and a failure on either side,
// at any step, ending every further use with the first failure and never a hang. Run under
// ThreadSanitizer by scripts/tsan.
#include "platform/Exceptions.h"
#include "platform/OrderedHandOver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace monoka {
namespace {

using namespace std::chrono_literals;

// Runs Work on its own thread and requires it to end within a few seconds: a hang fails the test
// instead of stopping the run.
template <class F>
void EndsSoon(F&& Work, const char* What)
{
    auto Done = std::async(std::launch::async, std::forward<F>(Work));
    ASSERT_EQ(Done.wait_for(20s), std::future_status::ready) << What << " hangs";
    Done.get();
}

TEST(OrderedHandOver, TheTakerSeesEveryItemInOrderAndNoMakerGetsMoreThanTheSlotsAhead)
{
    for (const std::size_t Slots : {std::size_t(1), std::size_t(3), std::size_t(16)}) {
        constexpr std::int64_t Count = 2000;
        TOrderedHandOver<std::int64_t> HandOver(Slots);
        std::atomic<std::int64_t> Taken{0}, MaxAhead{0};
        const auto Maker = [&] {
            std::int64_t N = 0;
            std::int64_t* Slot = nullptr;
            while (HandOver.ClaimNext(Count, true, N, Slot)) {
                const std::int64_t Ahead = N - Taken.load();
                std::int64_t Seen = MaxAhead.load();
                while (Ahead > Seen && !MaxAhead.compare_exchange_weak(Seen, Ahead)) {
                }
                *Slot = N * 7;
                HandOver.Publish(N);
            }
        };
        std::thread A(Maker), B(Maker);
        std::vector<std::int64_t> Got;
        for (std::int64_t N = 0; N < Count; ++N) {
            Got.push_back(*HandOver.Take(N));
            HandOver.Release(N);
            Taken = N + 1;
        }
        A.join();
        B.join();
        for (std::int64_t N = 0; N < Count; ++N) ASSERT_EQ(Got[std::size_t(N)], N * 7) << Slots;
        EXPECT_LE(MaxAhead.load(), std::int64_t(Slots)) << Slots;
        EXPECT_EQ(HandOver.Pending(), 0);
    }
}

TEST(OrderedHandOver, TheTakerMakesWhatNobodyHasClaimedWhileItWaits)
{
    // No other maker: the taker makes every item itself, in order.
    TOrderedHandOver<int> HandOver(4);
    std::vector<std::int64_t> Made;
    for (std::int64_t N = 0; N < 10; ++N) {
        const int Item = HandOver.TakeHelping(N, 10, [&](std::int64_t M, int& Slot) {
            Made.push_back(M);
            Slot = int(M) + 100;
        });
        EXPECT_EQ(Item, N + 100);
        HandOver.Release(N);
    }
    EXPECT_EQ(Made, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    // With a slow maker beside it, the items still come in order and each is made once.
    TOrderedHandOver<int> Shared(3);
    std::atomic<int> MadeTimes[200] = {};
    std::thread Slow([&] {
        std::int64_t N = 0;
        int* Slot = nullptr;
        while (Shared.ClaimNext(200, true, N, Slot)) {
            std::this_thread::sleep_for(50us);
            ++MadeTimes[N];
            *Slot = int(N);
            Shared.Publish(N);
        }
    });
    for (std::int64_t N = 0; N < 200; ++N) {
        EXPECT_EQ(Shared.TakeHelping(N, 200, [&](std::int64_t M, int& Slot) {
            ++MadeTimes[M];
            Slot = int(M);
        }),
                  N);
        Shared.Release(N);
    }
    Shared.Close();
    Slow.join();
    for (int N = 0; N < 200; ++N) EXPECT_EQ(MadeTimes[N].load(), 1) << N;
}

// The hook's fault: thrown once, at one step of one item.
std::atomic<int> FaultStep{-1};
std::atomic<std::int64_t> FaultItem{-1};
void ThrowAtTheChosenStep(THandOverStep Step, std::int64_t Item)
{
    int Expected = int(Step);
    if (Item == FaultItem.load() && FaultStep.compare_exchange_strong(Expected, -1)) throw EWriteError("injected");
}

TEST(OrderedHandOver, AFailureAtAnyStepOnEitherSideEndsBothThreadsWithThatFailure)
{
    constexpr std::int64_t Count = 12;
    for (const THandOverStep Step : {THandOverStep::Claim, THandOverStep::Publish, THandOverStep::Take, THandOverStep::Release})
        for (const std::int64_t Item : {0, 1, 5, 11}) {
            SCOPED_TRACE(::testing::Message() << "step " << int(Step) << ", item " << Item);
            TOrderedHandOver<std::int64_t> HandOver(3);
            FaultItem = Item;
            FaultStep = int(Step);
            SetHandOverFaultHook(&ThrowAtTheChosenStep);
            std::exception_ptr MakerFailure, TakerFailure;
            std::int64_t TakenUpTo = 0;
            EndsSoon(
                [&] {
                    std::thread Maker([&] {
                        try {
                            for (std::int64_t N = 0; N < Count; ++N) {
                                std::int64_t* Slot = HandOver.Claim(N);
                                ASSERT_NE(Slot, nullptr);
                                *Slot = N;
                                HandOver.Publish(N);
                            }
                        } catch (...) {
                            MakerFailure = std::current_exception();
                        }
                    });
                    try {
                        for (; TakenUpTo < Count; ++TakenUpTo) {
                            ASSERT_EQ(*HandOver.Take(TakenUpTo), TakenUpTo);
                            HandOver.Release(TakenUpTo);
                        }
                    } catch (...) {
                        TakerFailure = std::current_exception();
                    }
                    Maker.join();
                },
                "the hand-over after a failure");
            SetHandOverFaultHook(nullptr);
            // The failure reached the taker, whichever side it struck: nothing after it was taken.
            ASSERT_TRUE(TakerFailure);
            EXPECT_LE(TakenUpTo, Item);
            EXPECT_EQ(TakerFailure, HandOver.Failure());
            // The maker ended with that same failure, or had made every item before it struck.
            if (MakerFailure) {
                EXPECT_EQ(MakerFailure, TakerFailure);
            }
            // Every later step raises it again.
            EXPECT_THROW(HandOver.TryTake(0), EWriteError);
            EXPECT_THROW(HandOver.Claim(Count), EWriteError);
            // A later failure does not replace the first.
            HandOver.Fail(std::make_exception_ptr(std::runtime_error("second")));
            EXPECT_EQ(HandOver.Failure(), TakerFailure);
        }
}

TEST(OrderedHandOver, ClosingEndsTheWaitsWithoutAFailure)
{
    TOrderedHandOver<int> HandOver(2);
    std::thread Closer([&] {
        std::this_thread::sleep_for(20ms);
        HandOver.Close();
    });
    EndsSoon([&] { EXPECT_EQ(HandOver.Take(0), nullptr); }, "the taker's wait");
    Closer.join();
    std::int64_t N = 0;
    int* Slot = nullptr;
    EXPECT_FALSE(HandOver.ClaimNext(5, true, N, Slot));
    EXPECT_EQ(HandOver.Claim(0), nullptr);
    EXPECT_FALSE(HandOver.Failure());
}

// A maker's wait that also ends when it has other work: ClaimUnless gives the slot once it is free,
// and null (without the slot) as soon as its other condition holds, which Wake makes it look at.
TEST(OrderedHandOver, AMakersWaitEndsForItsOtherWork)
{
    TOrderedHandOver<int> HandOver(1);
    *HandOver.Claim(0) = 1;
    HandOver.Publish(0);
    std::atomic<bool> Other{false};
    EXPECT_EQ(HandOver.TryClaim(1), nullptr);
    std::thread Waker([&] {
        std::this_thread::sleep_for(20ms);
        Other = true;
        HandOver.Wake();
    });
    EndsSoon([&] { EXPECT_EQ(HandOver.ClaimUnless(1, [&] { return Other.load(); }), nullptr); }, "the wait for other work");
    Waker.join();
    EXPECT_FALSE(HandOver.Closed());
    // With the other work done, the wait lasts until the slot is free.
    Other = false;
    std::thread Taker([&] {
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(*HandOver.Take(0), 1);
        HandOver.Release(0);
    });
    EndsSoon([&] { EXPECT_NE(HandOver.ClaimUnless(1, [&] { return Other.load(); }), nullptr); }, "the wait for the slot");
    Taker.join();
    HandOver.Close();
    EXPECT_EQ(HandOver.ClaimUnless(2, [] { return false; }), nullptr);
    EXPECT_TRUE(HandOver.Closed());
}

}  // namespace
}  // namespace monoka
