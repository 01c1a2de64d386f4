// StreamWriter.cpp: writes the header segments of a baseline JPEG file, SOI to SOS
// (ITU T.81 B.2, JFIF 1.02 APP0), byte-exact.
#include "codec/Tessel.h"

namespace monoka {

namespace {
[[noreturn]] void NotImplemented() { throw ETessel(TesselMessages::NotImplemented); }
}  // namespace

void TTessel::WriteHeaders(TStream&) { NotImplemented(); }
void TTessel::WriteByte(TStream&, std::uint8_t) { NotImplemented(); }
void TTessel::WriteWord(TStream&, std::uint16_t, bool) { NotImplemented(); }
void TTessel::WriteText(TStream&, const std::string&) { NotImplemented(); }

}  // namespace monoka
