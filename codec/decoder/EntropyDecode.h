// EntropyDecode.h: what the decoder's two entropy decoders share between Decoder.cpp (the plain one,
// the MCU loop, restarts) and FastEntropyDecode.{h,cpp} (the packed one). Internal to the codec.
#pragma once

#include "codec/Tessel.h"

#include <cstdint>

namespace monoka::detail {

// The invalid-image error (Decoder.cpp).
[[noreturn]] void Invalid();

// The first offset from From on whose byte is not a fill byte 0xFF; Size when the data end first.
inline std::int64_t FillEnd(const std::uint8_t* Data, std::int64_t Size, std::int64_t From)
{
    while (From < Size && Data[From] == 0xFF) ++From;
    return From;
}

// Passes over a damaged interval of a restart file's scan after a marker code no encoder writes
// there, to the next restart marker or the marker that ends the scan (Decoder.cpp).
void ResyncAfterBadMarker(TTessel& S, TDecodeRun& Run);

// One Huffman code found at the front of the bits, with what its entry says.
struct TCode {
    std::int32_t Index = -1;
    std::uint8_t Length = 0;
    std::uint8_t Run = 0;
    std::uint8_t Category = 0;
    const THaffmanTable* Table = nullptr;
};

}  // namespace monoka::detail
