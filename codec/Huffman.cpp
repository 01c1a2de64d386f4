// Huffman.cpp: Huffman tables: canonical code generation (ITU T.81 Annex C), the built-in tables
// (K.3 to K.6), lookup by code and by symbol, and the picture's table set.
#include "codec/Tessel.h"

namespace monoka {

namespace {
// Declared [[noreturn]], so each function below that returns a value can end on this call without
// a return statement; the ETessel it raises reaches the caller unchanged.
[[noreturn]] void NotImplemented() { throw ETessel(TesselMessages::NotImplemented); }
}  // namespace

const std::array<std::uint8_t, 162> LuminanceACSymbols{};
const std::array<std::uint8_t, 162> ChrominanceACSymbols{};

// Only FTableId comes from the argument; every other member keeps its declared initial value.
THaffmanTable::THaffmanTable(std::uint8_t ATableId) : FTableId(ATableId) {}
THaffmanTable::~THaffmanTable() = default;
void THaffmanTable::Assign(TPersistent*) { NotImplemented(); }
void THaffmanTable::AddCode(std::uint16_t, std::uint8_t, std::uint8_t, std::uint8_t) { NotImplemented(); }
void THaffmanTable::IndexEntry(std::int32_t) { NotImplemented(); }
void THaffmanTable::Clear() { NotImplemented(); }
void THaffmanTable::LoadDefault() { NotImplemented(); }
void THaffmanTable::LoadChrominanceAC() { NotImplemented(); }
void THaffmanTable::LoadChrominanceDC() { NotImplemented(); }
void THaffmanTable::LoadLuminanceAC() { NotImplemented(); }
void THaffmanTable::LoadLuminanceDC() { NotImplemented(); }
void THaffmanTable::GenerateCodes(const THuffmanCounts&, std::vector<std::string>&) { NotImplemented(); }
std::uint16_t THaffmanTable::CodeFromText(const std::string&) { NotImplemented(); }
std::int32_t THaffmanTable::FindEntry(std::uint8_t, std::uint8_t) const { NotImplemented(); }
std::int32_t THaffmanTable::FindCode(const TBinaryValue&) const { NotImplemented(); }
std::uint8_t THaffmanTable::CountOfLength(std::uint8_t) const { NotImplemented(); }
std::uint16_t THaffmanTable::SegmentSize() const { NotImplemented(); }
THaffmanEntry THaffmanTable::GetEntry(std::int32_t) const { NotImplemented(); }
std::uint8_t THaffmanTable::SymbolOf(std::int32_t) const { NotImplemented(); }
int THaffmanTable::CompareByCode(const THaffmanEntry&, const THaffmanEntry&) { NotImplemented(); }
int THaffmanTable::CompareByRun(const THaffmanEntry&, const THaffmanEntry&) { NotImplemented(); }
std::int32_t THaffmanTable::FindInsertPos(const THaffmanEntry&, const std::vector<THaffmanEntry*>&, bool) { NotImplemented(); }

THaffmanTables::THaffmanTables(bool) {}
THaffmanTables::~THaffmanTables() = default;
void THaffmanTables::Assign(TPersistent*) { NotImplemented(); }
std::int32_t THaffmanTables::Add(std::uint8_t) { NotImplemented(); }
void THaffmanTables::Clear() { NotImplemented(); }
std::int32_t THaffmanTables::IndexOfId(std::uint8_t) const { NotImplemented(); }
std::uint16_t THaffmanTables::SegmentSize() const { NotImplemented(); }
THaffmanTable& THaffmanTables::Tables(std::int32_t) const { NotImplemented(); }

// Returns a new set that the caller owns, with Defaults passed to the constructor. Assign calls it
// with false only when this picture has no set yet, then copies the source's set into it with
// THaffmanTables::Assign.
std::unique_ptr<THaffmanTables> TTessel::CreateHuffmanTables(bool Defaults) { return std::make_unique<THaffmanTables>(Defaults); }
void TTessel::PrepareHuffmanTables(bool) { NotImplemented(); }

}  // namespace monoka
