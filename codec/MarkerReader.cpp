// MarkerReader.cpp: takes JPEG data in: captures one stream from SOI to EOI, finds the frame size
// without decoding, and reads the marker segments (ITU T.81 B.2, JFIF APP0) into the picture's fields.
#include "codec/Tessel.h"

namespace monoka {

namespace {
[[noreturn]] void NotImplemented() { throw ETessel(TesselMessages::NotImplemented); }
}  // namespace

std::uint16_t TTessel::ReadWord(TStream&) { NotImplemented(); }
void TTessel::ReadText(TStream&, std::string&) { NotImplemented(); }
void TTessel::ReadStream(TStream&) { NotImplemented(); }
void TTessel::ReadSizeFromHeader() { NotImplemented(); }
void TTessel::ReadJfifHeader(TStream&, std::uint16_t, std::uint16_t) { NotImplemented(); }
void TTessel::ReadComment(TStream&) { NotImplemented(); }
void TTessel::ReadHuffmanTables(TStream&) { NotImplemented(); }
void TTessel::ReadQuantTables(TStream&) { NotImplemented(); }
void TTessel::ReadFrameHeader(TStream&) { NotImplemented(); }
void TTessel::ReadProgressiveFrame(TStream&) { NotImplemented(); }
void TTessel::ReadScanHeader(TStream&) { NotImplemented(); }
void TTessel::ReadRestartInterval(TStream&, std::int32_t) { NotImplemented(); }

}  // namespace monoka
