// Huffman.h: one Huffman table of a baseline JPEG stream (THaffmanTable), its entries, and the set
// of tables of a picture (THaffmanTables); canonical codes by ITU T.81 Annex C, built-in tables K.3-K.6.
#pragma once

#include "codec/common/BinaryValue.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace monoka {

// Table ids are the class-and-identifier byte of a DHT segment.
inline constexpr std::uint8_t LuminanceDCTableId = 0x00;
inline constexpr std::uint8_t ChrominanceDCTableId = 0x01;
inline constexpr std::uint8_t LuminanceACTableId = 0x10;
inline constexpr std::uint8_t ChrominanceACTableId = 0x11;

// Run values with a meaning of their own.
inline constexpr std::uint8_t EndOfBlockRun = 99;  // symbol 0x00 (and a DC table's category 0)
inline constexpr std::uint8_t ZeroRunRun = 16;     // symbol 0xF0: sixteen zero coefficients

// Groups: codes have at most 16 leading 1 bits, and categories stay at most 16.
inline constexpr int HuffmanGroupCount = 17;

// One entry. The table owns the record and its Code; GetEntry hands out a copy of the
// record whose Code still points at the table's string.
struct THaffmanEntry {
    TBinaryValue* Code = nullptr;
    std::uint8_t Run = 0;       // zero run (high half of an AC symbol); 99 end of block, 16 zero run
    std::uint8_t Category = 0;  // size category: the low half of an AC symbol, or the DC symbol
    std::int32_t Index = 0;     // position in FEntries
};

// The 16 code-length counts of a DHT segment, for lengths 1 to 16.
using THuffmanCounts = std::array<int, 16>;

class THaffmanTable : public TPersistent {
public:
    // Sets the table id and fills the table with the built-in content for that id.
    explicit THaffmanTable(std::uint8_t ATableId);
    ~THaffmanTable() override;
    THaffmanTable(const THaffmanTable&) = delete;
    THaffmanTable& operator=(const THaffmanTable&) = delete;
    std::string ClassName() const override { return "THaffmanTable"; }

    // From a THaffmanTable: a deep copy of the entries in order, then the source's TableId,
    // FEobIndex and FZrlIndex. Anything else: the assignment error.
    void Assign(TPersistent* Source) override;

    std::uint8_t TableId() const { return FTableId; }

    // Adds an entry whose code is the first Length bits of Code, most significant first.
    void AddCode(std::uint16_t Code, std::uint8_t Run, std::uint8_t Category, std::uint8_t Length);
    void IndexEntry(std::int32_t Index);
    void Clear();
    void LoadDefault();
    virtual void LoadChrominanceAC();
    virtual void LoadChrominanceDC();
    virtual void LoadLuminanceAC();
    virtual void LoadLuminanceDC();

    // Canonical codes (T.81 Annex C) of Counts as texts of '0' and '1', in code order. Codes
    // that do not fit their lengths raise the general Exception "ハフマンコードの作成に失敗しました";
    // Codes then holds the codes made before.
    static void GenerateCodes(const THuffmanCounts& Counts, std::vector<std::string>& Codes);
    // The code text as a left-aligned 16-bit word.
    static std::uint16_t CodeFromText(const std::string& S);

    // The encoder's lookup by symbol: Index of the entry for Run and Category, -1 when the
    // category has no entries; a Run beyond the category's list raises the list index error.
    std::int32_t FindEntry(std::uint8_t Run, std::uint8_t Category) const;
    // The decoder's lookup by code: Index of the entry whose code is a prefix of Bits,
    // searched among the codes with Bits' count of leading 1 bits (at most 16); -1 when
    // none matches yet (more bits are needed) or Bits is empty.
    std::int32_t FindCode(const TBinaryValue& Bits) const;

    std::uint8_t CountOfLength(std::uint8_t Length) const;
    std::int32_t Count() const { return static_cast<std::int32_t>(FEntries.size()); }
    std::uint16_t SegmentSize() const;  // Count + 17, the bytes of this table in a DHT segment
    THaffmanEntry GetEntry(std::int32_t Index) const;
    std::uint8_t SymbolOf(std::int32_t Index) const;

    // Orderings of the two groups. FindInsertPos gives the first position whose element
    // compares >= 0 against Entry (so among equal keys the newest stands first), -1 for none.
    static int CompareByCode(const THaffmanEntry& Entry, const THaffmanEntry& X);
    static int CompareByRun(const THaffmanEntry& Entry, const THaffmanEntry& X);
    static std::int32_t FindInsertPos(const THaffmanEntry& Entry, const std::vector<THaffmanEntry*>& List,
                                      bool ByCode);

    // Fields are open for reading by the codec's stages; only the table changes them.
    std::int32_t FEobIndex = 0;
    // Every entry in the order added (canonical code order); owns the records.
    std::vector<std::unique_ptr<THaffmanEntry>> FEntries;
    // Group n: entries whose code has n leading 1 bits, ascending by CodeValue.
    // An empty list stands for an absent one: a list exists only once an entry was filed.
    std::array<std::vector<THaffmanEntry*>, HuffmanGroupCount> FByLeadingOnes;
    // Group c: entries of Category c, ascending by Run.
    std::array<std::vector<THaffmanEntry*>, HuffmanGroupCount> FByCategory;
    std::uint8_t FTableId = 0;
    std::int32_t FZrlIndex = 0;

private:
    // The entry's Code lives beside the record, so GetEntry's copies stay valid while the
    // table holds the entry.
    std::vector<std::unique_ptr<TBinaryValue>> FCodes;
};

// The Huffman tables of one picture.
class THaffmanTables : public TPersistent {
public:
    // With Defaults: the four built-in tables 0x00, 0x01, 0x10, 0x11 in this order.
    explicit THaffmanTables(bool Defaults);
    ~THaffmanTables() override;
    THaffmanTables(const THaffmanTables&) = delete;
    THaffmanTables& operator=(const THaffmanTables&) = delete;
    std::string ClassName() const override { return "THaffmanTables"; }

    void Assign(TPersistent* Source) override;
    // Appends a table with that id (filled with the built-in content); returns its position.
    std::int32_t Add(std::uint8_t ATableId);
    void Clear();
    std::int32_t IndexOfId(std::uint8_t ATableId) const;  // -1 when there is none
    std::int32_t Count() const { return static_cast<std::int32_t>(FTables.size()); }
    std::uint16_t SegmentSize() const;  // 2 + the tables' sizes: a DHT length carrying them all
    // Table number Index; outside the set the list index error.
    THaffmanTable& Tables(std::int32_t Index) const;

    std::vector<std::unique_ptr<THaffmanTable>> FTables;
};

// The symbol orders of the built-in AC tables (DHT symbol bytes, run high, category low).
extern const std::array<std::uint8_t, 162> LuminanceACSymbols;
extern const std::array<std::uint8_t, 162> ChrominanceACSymbols;

}  // namespace monoka
