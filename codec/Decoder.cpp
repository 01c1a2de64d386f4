// Decoder.cpp: baseline sequential decoding (ITU T.81 Annex F.2) of the held JPEG data into the
// 24-bit bitmap: marker walk, Huffman decoding of the interleaved scan, restarts, progress.
#include "codec/Tessel.h"

namespace monoka {

namespace {
[[noreturn]] void NotImplemented() { throw ETessel(TesselMessages::NotImplemented); }
}  // namespace

void TTessel::Decode() { NotImplemented(); }
void TTessel::SetUpFrame(TDecodeRun&) { NotImplemented(); }
void TTessel::FetchByte(TDecodeRun&) { NotImplemented(); }
void TTessel::HandleRestart(TDecodeRun&, int, bool) { NotImplemented(); }
void TTessel::ResetInterval(TDecodeRun&, bool) { NotImplemented(); }
std::int32_t TTessel::FindCode(const THaffmanTable&) const { NotImplemented(); }
std::int16_t TTessel::DecodeValue(TDecodeRun&, const THaffmanTable&, std::int32_t) { NotImplemented(); }
void TTessel::ClearBlock() { NotImplemented(); }

}  // namespace monoka
