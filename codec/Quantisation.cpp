// Quantisation.cpp: the quantisation tables: T.81 Tables K.1 and K.2 scaled by the quality.
#include "codec/Tessel.h"

namespace monoka {

namespace {
[[noreturn]] void NotImplemented() { throw ETessel(TesselMessages::NotImplemented); }
}  // namespace

const std::array<std::int16_t, 64> LuminanceQuantBase{};
const std::array<std::int16_t, 64> ChrominanceQuantBase{};
double QualityScale(std::uint8_t) { NotImplemented(); }
std::int16_t ScaleQuantEntry(std::int16_t, double) { NotImplemented(); }
void TTessel::SetQuality(std::uint8_t Value) { FQuality = Value; MakeQuantTables(); }
void TTessel::MakeQuantTables() {}
void TTessel::SetQuantTable(std::int32_t, const TBlock&) { NotImplemented(); }
void TTessel::ClearQuantTables() { FQuantTables.clear(); }
const TQuantTable& TTessel::QuantTable(std::int32_t) const { NotImplemented(); }

}  // namespace monoka
