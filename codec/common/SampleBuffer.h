// SampleBuffer.h: TSampleBuffer, sample memory of both directions' fast paths that is not filled
// when it is allocated. Internal to the codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace monoka {

// Samples in memory that is not filled when it is allocated (every sample read is written first),
// aligned for huge pages where the system offers them: page faults cost a large share of a decode.
class TSampleBuffer {
public:
    void Allocate(std::size_t Bytes);
    std::uint8_t* Data() const { return FData.get(); }

private:
    struct TFree {
        void operator()(std::uint8_t* P) const { std::free(P); }
    };
    std::unique_ptr<std::uint8_t, TFree> FData;
};

}  // namespace monoka
