// TransformKernelsAvx2.cpp: the table-driven DCT sums built for AVX2: four outputs per instruction, the
// same products and the same order of additions per output as the scalar build, so the same bits.
// Separate multiplies and adds only: the build never contracts them into fused multiply-adds.
// About twice as fast as the scalar build (bench/BlockBench.cpp; the figures in bench/README.md).
#include "codec/common/TransformKernels.h"

namespace monoka {

#if defined(__x86_64__) || defined(__i386__)

__attribute__((target("avx2"))) void Avx2ForwardDct(TBlock& Block) { dct::ForwardSums(Block, dct::Products().Forward); }

__attribute__((target("avx2"))) void Avx2InverseDct(TBlock& Block) { dct::InverseSums(Block, dct::Products().Inverse); }

bool Avx2Supported() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }

#else

void Avx2ForwardDct(TBlock& Block) { dct::ForwardSums(Block, dct::Products().Forward); }
void Avx2InverseDct(TBlock& Block) { dct::InverseSums(Block, dct::Products().Inverse); }
bool Avx2Supported() { return false; }

#endif

}  // namespace monoka
