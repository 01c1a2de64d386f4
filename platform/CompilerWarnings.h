// CompilerWarnings.h: a warning silenced around the lines that need it, never for a whole file.
#pragma once

// GCC 12's AVX-512 conversion intrinsics start from a deliberately undefined register, and GCC
// then warns that it may be used uninitialized wherever such an intrinsic is inlined. Put
// MONOKA_AVX512_INTRINSICS_BEGIN before the functions that use them and MONOKA_AVX512_INTRINSICS_END
// after them; other compilers see nothing.
#if defined(__GNUC__) && !defined(__clang__)
#define MONOKA_AVX512_INTRINSICS_BEGIN \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define MONOKA_AVX512_INTRINSICS_END _Pragma("GCC diagnostic pop")
#else
#define MONOKA_AVX512_INTRINSICS_BEGIN
#define MONOKA_AVX512_INTRINSICS_END
#endif
