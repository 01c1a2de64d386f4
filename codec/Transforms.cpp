// Transforms.cpp: the 8x8 DCT pair (ITU T.81 A.3.3) as direct floating-point sums over a cosine table.
#include "codec/Tessel.h"

namespace monoka {

namespace {
[[noreturn]] void NotImplemented() { throw ETessel(TesselMessages::NotImplemented); }
}  // namespace

const std::array<double, 64> DCTScale{};
void InitCosTable() {}
const TCosTable& CosTable() { NotImplemented(); }
void PlainForwardDct(TBlock&) { NotImplemented(); }
void PlainInverseDct(TBlock&) { NotImplemented(); }
void FastForwardDct(TBlock&) { NotImplemented(); }
void FastInverseDct(TBlock&) { NotImplemented(); }
void TTessel::ForwardDCT() { NotImplemented(); }
void TTessel::InverseDCT() { NotImplemented(); }

}  // namespace monoka
