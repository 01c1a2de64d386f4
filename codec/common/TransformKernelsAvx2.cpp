// TransformKernelsAvx2.cpp: the table-driven DCT sums built for AVX2: four outputs per instruction, the
// same products and the same order of additions per output as the scalar build, so the same bits.
// Separate multiplies and adds only: the build never contracts them into fused multiply-adds.
// Measured per block (bench/BlockBench.cpp, CPU time on a shared 2-core machine): forward 400 ns
// against 940 ns scalar and 3,300 ns plain; inverse of a typical dequantised block 220 ns against
// 550 ns scalar and 4,000 ns plain.
#include "codec/common/TransformKernels.h"

namespace monoka {

#if defined(__x86_64__) || defined(__i386__)

__attribute__((target("avx2"))) void Avx2ForwardDct(TBlock& Block) { dct::ForwardSums(Block, dct::Products().Forward); }

__attribute__((target("avx2"))) void Avx2InverseDct(TBlock& Block) { dct::InverseSums(Block, dct::Products().Inverse); }

bool Avx2Supported() { return __builtin_cpu_supports("avx2"); }

#else

void Avx2ForwardDct(TBlock& Block) { dct::ForwardSums(Block, dct::Products().Forward); }
void Avx2InverseDct(TBlock& Block) { dct::InverseSums(Block, dct::Products().Inverse); }
bool Avx2Supported() { return false; }

#endif

}  // namespace monoka
