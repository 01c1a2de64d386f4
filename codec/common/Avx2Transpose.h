// Avx2Transpose.h: an 8 x 8 block of floats, one row per AVX2 register, turned into its columns in
// place; shared by the single-precision forward and inverse transforms. Internal to the codec.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

namespace monoka {

// Pairs of rows interleaved, then pairs of pairs, then the two 128-bit halves exchanged.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void Avx2Transpose(__m256* R)
{
    const __m256 T0 = _mm256_unpacklo_ps(R[0], R[1]), T1 = _mm256_unpackhi_ps(R[0], R[1]);
    const __m256 T2 = _mm256_unpacklo_ps(R[2], R[3]), T3 = _mm256_unpackhi_ps(R[2], R[3]);
    const __m256 T4 = _mm256_unpacklo_ps(R[4], R[5]), T5 = _mm256_unpackhi_ps(R[4], R[5]);
    const __m256 T6 = _mm256_unpacklo_ps(R[6], R[7]), T7 = _mm256_unpackhi_ps(R[6], R[7]);
    const __m256 S0 = _mm256_shuffle_ps(T0, T2, 0x44), S1 = _mm256_shuffle_ps(T0, T2, 0xEE);
    const __m256 S2 = _mm256_shuffle_ps(T1, T3, 0x44), S3 = _mm256_shuffle_ps(T1, T3, 0xEE);
    const __m256 S4 = _mm256_shuffle_ps(T4, T6, 0x44), S5 = _mm256_shuffle_ps(T4, T6, 0xEE);
    const __m256 S6 = _mm256_shuffle_ps(T5, T7, 0x44), S7 = _mm256_shuffle_ps(T5, T7, 0xEE);
    R[0] = _mm256_permute2f128_ps(S0, S4, 0x20);
    R[1] = _mm256_permute2f128_ps(S1, S5, 0x20);
    R[2] = _mm256_permute2f128_ps(S2, S6, 0x20);
    R[3] = _mm256_permute2f128_ps(S3, S7, 0x20);
    R[4] = _mm256_permute2f128_ps(S0, S4, 0x31);
    R[5] = _mm256_permute2f128_ps(S1, S5, 0x31);
    R[6] = _mm256_permute2f128_ps(S2, S6, 0x31);
    R[7] = _mm256_permute2f128_ps(S3, S7, 0x31);
}

}  // namespace monoka
#endif
