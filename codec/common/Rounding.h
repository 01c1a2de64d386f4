// Rounding.h: the nearest integer of a double with ties to even, as one instruction; internal to the codec.
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace monoka {

// cvtsd2si rounds by the current rounding mode, which is round to nearest with ties to even
// throughout the program, so it gives what std::llrint gives; std::llrint itself is a library
// call here (it may set errno), which costs more than the transform's arithmetic. Values stay
// far inside the 64-bit range.
[[gnu::always_inline]] inline std::int64_t RoundHalfEven(double Value)
{
#if defined(__SSE2__) && defined(__x86_64__)
    return _mm_cvtsd_si64(_mm_set_sd(Value));
#else
    return std::llrint(Value);
#endif
}

}  // namespace monoka
