// SamplePlanes.cpp: decoded blocks into full-resolution Y, Cb, Cr planes (chrominance repeated over
// the pixels it covers) and the planes into the 24-bit bitmap (JFIF YCbCr to RGB).
#include "codec/Tessel.h"

namespace monoka {

namespace {
[[noreturn]] void NotImplemented() { throw ETessel(TesselMessages::NotImplemented); }
}  // namespace

void YccToBgr(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t*) { NotImplemented(); }
void TTessel::PlaceBlock(const TDecodeRun&, std::int32_t, std::uint8_t) { NotImplemented(); }
void TTessel::YccToBitmap(const TYccPlanes&, TBitmap&, std::int32_t) { NotImplemented(); }

}  // namespace monoka
