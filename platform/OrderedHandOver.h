// OrderedHandOver.h: TOrderedHandOver, the one way work passes between two threads here: items
// numbered 0, 1, 2 ... are made into a ring of slots and taken in their order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace monoka {

// The steps of a hand-over, for the tests' fault hook.
enum class THandOverStep { Claim, Publish, Take, Release };

// Called at every step of every hand-over, on the thread taking the step, with the item's number;
// an exception it throws is that step's failure. Null (the default) outside the tests, which set
// it to prove that a failure at any step, on either thread, ends the work cleanly.
using THandOverFaultHook = void (*)(THandOverStep Step, std::int64_t Item);
void SetHandOverFaultHook(THandOverFaultHook Hook);
THandOverFaultHook HandOverFaultHook();

// Item N is made into slot N mod K once item N - K has been released, and is taken once it has
// been published: the taker sees the items in their order, whoever made them, and at most K are
// made ahead of it. Makers claim items by number (one maker in order, or several through
// ClaimNext); the taker takes and releases them in order.
//
// A failure on either side ends the hand-over: Fail records the first failure only, every wait is
// woken, and every later step (and every wait in progress) raises that first failure, so that it
// is reported once, by whoever reports the thread's end, and nothing made or taken after it is
// used. Close ends it without a failure: waits for items that will never come return null.
template <class T>
class TOrderedHandOver {
public:
    explicit TOrderedHandOver(std::size_t Slots) : FSlots(Slots), FStates(Slots, Empty) {}
    TOrderedHandOver(const TOrderedHandOver&) = delete;
    TOrderedHandOver& operator=(const TOrderedHandOver&) = delete;

    std::size_t Slots() const { return FSlots.size(); }

    // ---- the makers' side ----

    // Waits until item N's slot is free and gives it; null once closed.
    T* Claim(std::int64_t N)
    {
        return ClaimUnless(N, [] { return false; });
    }
    // The same wait that also ends, giving null, whenever Other() is true (it is asked under the
    // hand-over's lock, at the start and at every wake): for a maker with other work to do while it
    // waits, whose arrival Wake announces. Null too once closed (Closed tells).
    template <class F>
    T* ClaimUnless(std::int64_t N, F&& Other)
    {
        Step(THandOverStep::Claim, N);
        std::unique_lock<std::mutex> Lock(FMutex);
        FChanged.wait(Lock, [&] { return FFailure || FClosed || Free(N) || Other(); });
        if (FFailure) std::rethrow_exception(FFailure);
        if (FClosed || !Free(N)) return nullptr;
        FStates[Index(N)] = Claimed;
        return &FSlots[Index(N)];
    }
    // Item N's slot when it is free now, without waiting; null otherwise.
    T* TryClaim(std::int64_t N)
    {
        Step(THandOverStep::Claim, N);
        std::lock_guard<std::mutex> Lock(FMutex);
        if (FFailure) std::rethrow_exception(FFailure);
        if (FClosed || !Free(N)) return nullptr;
        FStates[Index(N)] = Claimed;
        return &FSlots[Index(N)];
    }
    // For several makers: the next item below Count that nobody has claimed, with its slot, once
    // that slot is free (Wait), or only if it is free now; false when every item is claimed, the
    // hand-over is closed, or (without Wait) the slot is not free yet.
    bool ClaimNext(std::int64_t Count, bool Wait, std::int64_t& N, T*& Slot)
    {
        std::unique_lock<std::mutex> Lock(FMutex);
        const auto Ready = [&] { return FFailure || FClosed || FNextClaim >= Count || Free(FNextClaim); };
        if (Wait)
            FChanged.wait(Lock, Ready);
        else if (!Ready())
            return false;
        if (FFailure) std::rethrow_exception(FFailure);
        if (FClosed || FNextClaim >= Count) return false;
        N = FNextClaim++;
        Lock.unlock();
        Step(THandOverStep::Claim, N);
        Lock.lock();
        if (FFailure) std::rethrow_exception(FFailure);
        FStates[Index(N)] = Claimed;
        Slot = &FSlots[Index(N)];
        return true;
    }
    // Item N is made: the taker may have it.
    void Publish(std::int64_t N)
    {
        Step(THandOverStep::Publish, N);
        {
            std::lock_guard<std::mutex> Lock(FMutex);
            if (FFailure) std::rethrow_exception(FFailure);
            FStates[Index(N)] = N;
            FPublished.fetch_add(1, std::memory_order_relaxed);
        }
        FChanged.notify_all();
    }

    // ---- the taker's side ----

    // Waits until item N is published and gives it; null once closed without it.
    T* Take(std::int64_t N)
    {
        Step(THandOverStep::Take, N);
        std::unique_lock<std::mutex> Lock(FMutex);
        FChanged.wait(Lock, [&] { return FFailure || FClosed || FStates[Index(N)] == N; });
        if (FFailure) std::rethrow_exception(FFailure);
        if (FStates[Index(N)] != N) return nullptr;
        return &FSlots[Index(N)];
    }
    // Item N when it is published already; null otherwise.
    T* TryTake(std::int64_t N)
    {
        Step(THandOverStep::Take, N);
        std::lock_guard<std::mutex> Lock(FMutex);
        if (FFailure) std::rethrow_exception(FFailure);
        return FStates[Index(N)] == N ? &FSlots[Index(N)] : nullptr;
    }
    // The taker's wait for item N that lends the makers a hand: while N is not made, Make(M, Slot)
    // is called on this thread for each next unclaimed item M below Count whose slot is free, and
    // M is published after it. Gives item N.
    template <class F>
    T& TakeHelping(std::int64_t N, std::int64_t Count, F&& Make)
    {
        for (;;) {
            if (T* Item = TryTake(N)) return *Item;
            std::int64_t M = 0;
            T* Slot = nullptr;
            if (ClaimNext(Count, false, M, Slot)) {
                Guarded([&] { Make(M, *Slot); });
                Publish(M);
                continue;
            }
            std::unique_lock<std::mutex> Lock(FMutex);
            FChanged.wait(Lock, [&] {
                return FFailure || FClosed || FStates[Index(N)] == N || (FNextClaim < Count && Free(FNextClaim));
            });
            if (FFailure) std::rethrow_exception(FFailure);
            if (FClosed && FStates[Index(N)] != N) throw std::logic_error("hand-over closed while an item was awaited");
        }
    }
    // Item N is used: its slot may take item N + K.
    void Release(std::int64_t N)
    {
        Step(THandOverStep::Release, N);
        {
            std::lock_guard<std::mutex> Lock(FMutex);
            if (FFailure) std::rethrow_exception(FFailure);
            FStates[Index(N)] = Empty;
            FReleased = N + 1;
            FReleasedCount.fetch_add(1, std::memory_order_relaxed);
        }
        FChanged.notify_all();
    }
    // Waits until every published item is released (or the hand-over failed or closed).
    void WaitReleased()
    {
        std::unique_lock<std::mutex> Lock(FMutex);
        FChanged.wait(Lock, [&] { return FFailure || FClosed || FReleasedCount.load(std::memory_order_relaxed) == FPublished.load(std::memory_order_relaxed); });
        if (FFailure) std::rethrow_exception(FFailure);
    }
    // Items published and not yet released: a look without the lock, for deciding whether to help.
    std::int64_t Pending() const
    {
        return FPublished.load(std::memory_order_relaxed) - FReleasedCount.load(std::memory_order_relaxed);
    }

    // ---- either side ----

    // Ends the hand-over with Failure, unless it failed before: the first failure is the one kept.
    void Fail(std::exception_ptr Failure) noexcept
    {
        {
            std::lock_guard<std::mutex> Lock(FMutex);
            if (!FFailure) FFailure = Failure;
        }
        FChanged.notify_all();
    }
    // Wakes every wait to look at its conditions again: ClaimUnless's Other has become true. The
    // lock taken first makes sure that a wait that has just found Other false is asleep by then.
    void Wake() noexcept
    {
        { std::lock_guard<std::mutex> Lock(FMutex); }
        FChanged.notify_all();
    }
    bool Closed() const
    {
        std::lock_guard<std::mutex> Lock(FMutex);
        return FClosed;
    }
    // Ends the hand-over without a failure (the work is over, or given up).
    void Close() noexcept
    {
        {
            std::lock_guard<std::mutex> Lock(FMutex);
            FClosed = true;
        }
        FChanged.notify_all();
    }
    std::exception_ptr Failure() const
    {
        std::lock_guard<std::mutex> Lock(FMutex);
        return FFailure;
    }
    // Runs Work; a failure inside it ends the hand-over (as Fail) and is raised.
    template <class F>
    void Guarded(F&& Work)
    {
        try {
            Work();
        } catch (...) {
            Fail(std::current_exception());
            throw;
        }
    }

private:
    static constexpr std::int64_t Empty = -1, Claimed = -2;

    std::size_t Index(std::int64_t N) const { return std::size_t(N % std::int64_t(FSlots.size())); }
    // Item N's slot is free: the item K before it (if any) was released, and nobody holds it.
    bool Free(std::int64_t N) const { return N - std::int64_t(FSlots.size()) < FReleased && FStates[Index(N)] == Empty; }
    void Step(THandOverStep S, std::int64_t N)
    {
        if (const THandOverFaultHook Hook = HandOverFaultHook()) Guarded([&] { Hook(S, N); });
    }

    std::vector<T> FSlots;
    std::vector<std::int64_t> FStates;        // per slot: the published item, Empty or Claimed
    std::int64_t FNextClaim = 0;              // ClaimNext's next item
    std::int64_t FReleased = 0;               // items before this one were released
    std::atomic<std::int64_t> FPublished{0}, FReleasedCount{0};
    bool FClosed = false;
    std::exception_ptr FFailure;
    mutable std::mutex FMutex;
    std::condition_variable FChanged;
};

}  // namespace monoka
