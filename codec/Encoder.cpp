// Encoder.cpp: baseline sequential encoding (ITU T.81 Annex F.1) of the 24-bit bitmap: JFIF colour
// conversion with 4:2:0 averaging, forward DCT, quantisation, Huffman coding of one interleaved scan.
#include "codec/Tessel.h"

namespace monoka {

namespace {
[[noreturn]] void NotImplemented() { throw ETessel(TesselMessages::NotImplemented); }
}  // namespace

void TTessel::Encode() { NotImplemented(); }
void TTessel::ConvertToYcc(TBitmap&, TYccPlanes&) { NotImplemented(); }
void TTessel::EncodeMcuRow(TEncodeRun&) { NotImplemented(); }
void TTessel::FlushBits() { NotImplemented(); }

}  // namespace monoka
