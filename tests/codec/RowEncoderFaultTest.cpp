// RowEncoderFaultTest.cpp: the row encoder handing its rows over between two threads, as convert's
// pipeline drives it (one thread gives and makes the rows, the other codes them in its turns),
// writing to a stream that fails after N bytes, for many N: the failure reaches both threads as
// the same error, nothing is coded after it, and both threads end. A full disk once crashed here.
// Run under ThreadSanitizer by scripts/tsan.
#include "codec/RowEncoder.h"
#include "codec/Tessel.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

namespace monoka {
namespace {

// Takes Limit bytes, then refuses every write, as a full disk does.
class TFailingStream : public TStream {
public:
    explicit TFailingStream(std::int64_t Limit) : FLimit(Limit) {}
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t Count) override
    {
        if (FWritten + Count > FLimit) return 0;
        FWritten += Count;
        return Count;
    }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return FWritten; }
    std::int64_t Written() const { return FWritten; }

private:
    const std::int64_t FLimit;
    std::int64_t FWritten = 0;
};

TEST(RowEncoderFaults, AStreamFailingAtAnyPointEndsBothThreadsWithItsError)
{
    constexpr int Width = 1024, Height = 768;
    std::vector<std::uint8_t> Pixels(std::size_t(Width) * Height * 3);
    std::uint32_t Noise = 1;
    for (std::uint8_t& P : Pixels) {
        Noise = Noise * 1103515245u + 12345u;
        P = std::uint8_t(Noise >> 24);  // noise codes to many bytes: every MCU row writes
    }
    // The whole file's size without a fault, then limits from the headers to its end.
    std::int64_t Whole = 0;
    {
        TTessel Jpeg;
        TRowEncoder Encoder(Jpeg, Width, Height, 2);
        TFailingStream Unlimited(INT64_MAX);
        Encoder.WriteTo(Unlimited);
        Encoder.Rows(Pixels.data(), 3 * Width, Height);
        Encoder.Finish();
        Whole = Unlimited.Written();
    }
    ASSERT_GT(Whole, 200000);
    int Failed = 0;
    for (std::int64_t Limit = 0; Limit < Whole; Limit += Whole / 41 + 1) {
        SCOPED_TRACE("the stream fails after " + std::to_string(Limit) + " bytes");
        TTessel Jpeg;
        TRowEncoder Encoder(Jpeg, Width, Height, 2);
        TFailingStream Out(Limit);
        std::exception_ptr MakerFailure, CoderFailure;
        std::atomic<bool> Given{false};
        try {
            Encoder.WriteTo(Out);
        } catch (const EWriteError&) {
            continue;  // the headers alone did not fit: no thread has started
        }
        std::thread Maker([&] {
            try {
                for (int Top = 0; Top < Height; Top += 8) Encoder.Rows(Pixels.data() + std::size_t(Top) * 3 * Width, 3 * Width, 8);
            } catch (...) {
                MakerFailure = std::current_exception();
            }
            Given = true;
        });
        // The coding thread's turns while the rows come, as the decoding thread takes them.
        while (!Given && !CoderFailure) {
            try {
                Encoder.CodeReady();
            } catch (...) {
                CoderFailure = std::current_exception();
            }
        }
        Maker.join();
        if (!CoderFailure && !MakerFailure) {
            try {
                Encoder.Finish();
            } catch (...) {
                CoderFailure = std::current_exception();
            }
        }
        ASSERT_TRUE(CoderFailure || MakerFailure) << "a write failure passed in silence";
        const std::exception_ptr First = CoderFailure ? CoderFailure : MakerFailure;
        EXPECT_THROW(std::rethrow_exception(First), EWriteError);
        if (CoderFailure && MakerFailure) {
            EXPECT_EQ(CoderFailure, MakerFailure) << "the two threads met different failures";
        }
        EXPECT_LE(Out.Written(), Limit);
        ++Failed;
    }
    EXPECT_GE(Failed, 40);
}

}  // namespace
}  // namespace monoka
