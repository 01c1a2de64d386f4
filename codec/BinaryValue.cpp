// BinaryValue.cpp: the bit string TBinaryValue and the conversion of coefficient additional bits
// (ITU T.81 F.1.2.1, F.2.2.1).
#include "codec/Tessel.h"

namespace monoka {

namespace {
// Marked noreturn so the non-void members below compile without a return statement.
[[noreturn]] void NotImplemented() { throw ETessel(TesselMessages::NotImplemented); }
}  // namespace

// Every TBinaryValue member here throws ETessel with the NotImplemented message instead of acting
// on the bit string, so any caller, including the plain entropy decoder's DecodeValue through
// CopyLeading and ToWord, gets that exception.
void TBinaryValue::Assign(TPersistent*) { NotImplemented(); }
void TBinaryValue::AppendBit(std::uint8_t) { NotImplemented(); }
void TBinaryValue::AppendByte(std::uint8_t) { NotImplemented(); }
void TBinaryValue::AppendBits(const TBinaryValue&, std::int32_t) { NotImplemented(); }
void TBinaryValue::CopyLeading(const TBinaryValue&, std::int32_t) { NotImplemented(); }
void TBinaryValue::Resize(std::int32_t) { NotImplemented(); }
std::uint8_t TBinaryValue::GetBit(std::int32_t) const { NotImplemented(); }
void TBinaryValue::SetBit(std::int32_t, bool) { NotImplemented(); }
void TBinaryValue::Increment() { NotImplemented(); }
bool TBinaryValue::PrefixEquals(const TBinaryValue&, std::int32_t) const { NotImplemented(); }
std::uint16_t TBinaryValue::ToWord() const { NotImplemented(); }
std::uint16_t TBinaryValue::CodeValue() const { NotImplemented(); }
void TBinaryValue::FromWord(std::int16_t) { NotImplemented(); }
std::uint8_t TBinaryValue::ByteAt(std::int32_t) const { NotImplemented(); }
std::string TBinaryValue::ToText() const { NotImplemented(); }
void TBinaryValue::FromText(const std::string&) { NotImplemented(); }
void TBinaryValue::UpdateLeadingOnes() { NotImplemented(); }
void TBinaryValue::RangeError(std::uint8_t) { NotImplemented(); }
// Also throws; the fast entropy decoder does not call it, since it extends additional bits itself
// with Extend.
void TTessel::ConvertAdditionalBits(TBinaryValue&, bool) { NotImplemented(); }

}  // namespace monoka
