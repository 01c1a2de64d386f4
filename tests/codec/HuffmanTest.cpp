// HuffmanTest.cpp: the built-in tables against T.81 Annex K, canonical code generation and its
// failures, the two lookups, table sets, copying, and the mapping of tables to frame components.
#include "codec/Tessel.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

using namespace monoka;

namespace {

// The code of the entry whose DHT symbol is Symbol.
std::string CodeOfSymbol(const THaffmanTable& Table, std::uint8_t Symbol)
{
    // Linear search for the first entry whose symbol matches; "(none)" makes a missing symbol
    // visible in the failure text.
    for (std::int32_t I = 0; I < Table.Count(); ++I)
        if (Table.SymbolOf(I) == Symbol) return Table.GetEntry(I).Code->ToText();
    return "(none)";
}

std::vector<int> CountsOf(const THaffmanTable& Table)
{
    std::vector<int> Counts;
    // Index 0 holds the count for length 1, the same order as a DHT segment's 16 counts.
    for (int L = 1; L <= 16; ++L) Counts.push_back(Table.CountOfLength(std::uint8_t(L)));
    return Counts;
}

std::string MessageOf(const std::function<void()>& Action)
{
    try {
        // Only Exception is caught, and any other type propagates to the caller; a normal return
        // gives "(no exception)".
        Action();
    } catch (const Exception& E) {
        return E.Message();
    }
    return "(no exception)";
}

// Typed in from ITU T.81 Annex K: the DC tables K.3 and K.4 (code of each category 0 .. 11)
// and the code-length counts (BITS) of the AC tables K.5 and K.6.
const std::vector<std::string> K3 = {"00", "010", "011", "100", "101", "110", "1110", "11110", "111110", "1111110",
                                     "11111110", "111111110"};
const std::vector<std::string> K4 = {"00", "01", "10", "110", "1110", "11110", "111110", "1111110", "11111110",
                                     "111111110", "1111111110", "11111111110"};
// Each AC row sums to 162, the symbol count of a baseline AC table.
const std::vector<int> K5Counts = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};
const std::vector<int> K6Counts = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};

}  // namespace

TEST(HuffmanTables, BuiltInCodesOfAllFourTables)
{
    const THaffmanTable LumDC(LuminanceDCTableId), ChromDC(ChrominanceDCTableId);
    const THaffmanTable LumAC(LuminanceACTableId), ChromAC(ChrominanceACTableId);
    struct TCase {
        const THaffmanTable* Table;
        std::uint8_t Symbol;
        const char* Code;
    };
    const TCase Cases[] = {
        {&LumAC, 0x00, "1010"}, {&LumAC, 0x01, "00"}, {&LumAC, 0x02, "01"}, {&LumAC, 0x03, "100"},
        {&LumAC, 0x04, "1011"}, {&LumAC, 0x05, "1100"}, {&LumAC, 0x11, "1111000"}, {&LumAC, 0x21, "111111001"},
        {&LumAC, 0xF0, "1111111110010000"}, {&LumAC, 0xFA, "1111111111111110"},
        {&ChromAC, 0x00, "00"}, {&ChromAC, 0x01, "01"}, {&ChromAC, 0x02, "100"}, {&ChromAC, 0x03, "1010"},
        {&ChromAC, 0x04, "1011"}, {&ChromAC, 0x05, "11000"}, {&ChromAC, 0x11, "111010"},
        {&ChromAC, 0x21, "111110101"}, {&ChromAC, 0xF0, "1111111010"}, {&ChromAC, 0xFA, "1111111111111110"},
        {&LumDC, 0, "00"}, {&LumDC, 1, "010"}, {&LumDC, 6, "1110"}, {&LumDC, 11, "111111110"},
        {&ChromDC, 2, "10"}, {&ChromDC, 3, "110"}, {&ChromDC, 11, "11111111110"},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(CodeOfSymbol(*C.Table, C.Symbol), C.Code)
            << "table " << int(C.Table->TableId()) << " symbol " << int(C.Symbol);
}

TEST(HuffmanTables, BuiltInTablesMatchAnnexK)
{
    const THaffmanTable LumDC(LuminanceDCTableId), ChromDC(ChrominanceDCTableId);
    // Categories 0 to 11 are the 12 DC symbols, and both tables must hold exactly these.
    for (std::uint8_t Category = 0; Category < 12; ++Category) {
        EXPECT_EQ(CodeOfSymbol(LumDC, Category), K3[Category]);
        EXPECT_EQ(CodeOfSymbol(ChromDC, Category), K4[Category]);
    }
    EXPECT_EQ(LumDC.Count(), 12);
    EXPECT_EQ(ChromDC.Count(), 12);

    const THaffmanTable LumAC(LuminanceACTableId), ChromAC(ChrominanceACTableId);
    EXPECT_EQ(CountsOf(LumAC), K5Counts);
    EXPECT_EQ(CountsOf(ChromAC), K6Counts);
    // Each AC table holds every symbol a baseline block can need, once.
    for (const THaffmanTable* Table : {&LumAC, &ChromAC}) {
        std::set<std::uint8_t> Symbols;
        for (std::int32_t I = 0; I < Table->Count(); ++I) Symbols.insert(Table->SymbolOf(I));
        // 162 distinct symbols means none repeats: the 160 run/category pairs checked below, plus
        // 00 and F0.
        EXPECT_EQ(Symbols.size(), 162u);
        for (int Run = 0; Run < 16; ++Run)
            for (int Category = 1; Category <= 10; ++Category) EXPECT_TRUE(Symbols.count(std::uint8_t(Run << 4 | Category)));
        EXPECT_TRUE(Symbols.count(0x00));
        EXPECT_TRUE(Symbols.count(0xF0));
    }
}

TEST(HuffmanTables, EveryBuiltInTableIsACompletePrefixCode)
{
    for (std::uint8_t Id : {LuminanceDCTableId, ChrominanceDCTableId, LuminanceACTableId, ChrominanceACTableId}) {
        const THaffmanTable Table(Id);
        std::vector<std::string> Codes;
        for (std::int32_t I = 0; I < Table.Count(); ++I) Codes.push_back(Table.GetEntry(I).Code->ToText());
        // Pairwise check: rfind(Codes[A], 0) is 0 only when Codes[B] starts with Codes[A]. Every
        // code must also be at most 16 bits and contain at least one 0.
        for (std::size_t A = 0; A < Codes.size(); ++A) {
            EXPECT_LE(Codes[A].size(), 16u);
            EXPECT_NE(Codes[A].find('0'), std::string::npos) << "an all-ones code is reserved";
            for (std::size_t B = 0; B < Codes.size(); ++B)
                if (A != B) {
                    EXPECT_NE(Codes[B].rfind(Codes[A], 0), 0u) << Codes[A] << " prefixes " << Codes[B];
                }
        }
    }
}

TEST(HuffmanTables, SpecialEntriesAndSizes)
{
    const THaffmanTable LumAC(LuminanceACTableId), ChromAC(ChrominanceACTableId), LumDC(LuminanceDCTableId);
    // The luminance AC order begins 01 02 03 00, so end of block sits at index 3, and ZRL comes
    // after 4 + 7 + 40 = 51 symbols. The chrominance order begins with 00, so its ZRL comes after
    // 1 + 10 + 20 = 31.
    EXPECT_EQ(LumAC.FEobIndex, 3);
    EXPECT_EQ(LumAC.FZrlIndex, 51);
    EXPECT_EQ(ChromAC.FEobIndex, 0);
    EXPECT_EQ(ChromAC.FZrlIndex, 31);
    EXPECT_EQ(LumDC.FEobIndex, 0);
    // A DC table's category-0 entry carries the end-of-block run.
    EXPECT_EQ(LumDC.GetEntry(0).Run, EndOfBlockRun);

    EXPECT_EQ(LumAC.SymbolOf(3), 0x00);
    EXPECT_EQ(LumAC.SymbolOf(51), 0xF0);
    EXPECT_EQ(ChromAC.SymbolOf(31), 0xF0);
    for (std::int32_t I = 0; I < LumDC.Count(); ++I) EXPECT_EQ(LumDC.SymbolOf(I), LumDC.GetEntry(I).Category);
    // The luminance order as DHT symbols: 01 02 03 00 04 .. 0A 11 .. 4A F0 51 .. FA.
    for (std::int32_t I = 0; I < LumAC.Count(); ++I) EXPECT_EQ(LumAC.SymbolOf(I), LuminanceACSymbols[std::size_t(I)]);
    for (std::int32_t I = 0; I < ChromAC.Count(); ++I) EXPECT_EQ(ChromAC.SymbolOf(I), ChrominanceACSymbols[std::size_t(I)]);

    // An AC table is 1 id byte + 16 counts + 162 symbols = 179 bytes, and a DC table is 1 + 16 +
    // 12 = 29. A set adds a 2-byte length: 2 + 2 x 29 + 2 x 179 = 418, and an empty set is the
    // length alone.
    EXPECT_EQ(LumAC.SegmentSize(), 179);
    EXPECT_EQ(ChromAC.SegmentSize(), 179);
    EXPECT_EQ(LumDC.SegmentSize(), 29);
    EXPECT_EQ(THaffmanTables(true).SegmentSize(), 418);
    EXPECT_EQ(THaffmanTables(false).SegmentSize(), 2);
    // Valid indexes run from 0 to 161; either side out of range throws EListError.
    EXPECT_THROW(LumAC.GetEntry(162), EListError);
    EXPECT_THROW(LumAC.SymbolOf(-1), EListError);
}

TEST(HuffmanTables, GenerateCodesAndItsFailures)
{
    auto Counts = [](std::initializer_list<std::pair<int, int>> LengthCounts) {
        THuffmanCounts C{};
        for (const auto& [Length, N] : LengthCounts) C[std::size_t(Length - 1)] = N;
        return C;
    };
    std::vector<std::string> Codes;
    // Canonical codes: codes of one length count up by 1, and moving to a longer length shifts the
    // next value left once per extra bit.
    THaffmanTable::GenerateCodes(Counts({{1, 2}}), Codes);
    EXPECT_EQ(Codes, (std::vector<std::string>{"0", "1"}));
    THaffmanTable::GenerateCodes(Counts({{1, 1}, {2, 2}}), Codes);
    EXPECT_EQ(Codes, (std::vector<std::string>{"0", "10", "11"}));
    // After 00 the next value, 01, gains two bits to become 0100 at length 4; the negative count
    // at length 5 adds nothing.
    THaffmanTable::GenerateCodes(Counts({{2, 1}, {4, 2}, {5, -3}}), Codes);
    EXPECT_EQ(Codes, (std::vector<std::string>{"00", "0100", "0101"}));
    THaffmanTable::GenerateCodes(Counts({}), Codes);
    EXPECT_TRUE(Codes.empty());

    // After 0, 10 and 11 the next value is 100, which no longer fits in two bits, so it throws and
    // Codes keeps the three codes already made.
    EXPECT_EQ(MessageOf([&] { THaffmanTable::GenerateCodes(Counts({{1, 1}, {2, 3}}), Codes); }),
              "ハフマンコードの作成に失敗しました");
    EXPECT_EQ(Codes, (std::vector<std::string>{"0", "10", "11"}));
    // After 0 and 1 the next value, shifted to length 2, is 100 in binary, too wide, so the single
    // length-2 code fails with the same message.
    EXPECT_EQ(MessageOf([&] { THaffmanTable::GenerateCodes(Counts({{1, 2}, {2, 1}}), Codes); }),
              "ハフマンコードの作成に失敗しました");
    EXPECT_EQ(Codes, (std::vector<std::string>{"0", "1"}));
    // All 65536 16-bit values fit, and the 65537th overflows; Codes holds the 65536 codes made
    // before the throw.
    EXPECT_EQ(MessageOf([&] { THaffmanTable::GenerateCodes(Counts({{16, 65537}}), Codes); }),
              "ハフマンコードの作成に失敗しました");
    EXPECT_EQ(Codes.size(), 65536u);

    // Text is read left-aligned into 16 bits, so 101 becomes 1010 0000 0000 0000 = 0xA000; bits
    // past the sixteenth are dropped, so 17 ones give 0xFFFF.
    EXPECT_EQ(THaffmanTable::CodeFromText("101"), 0xA000);
    EXPECT_EQ(THaffmanTable::CodeFromText(""), 0);
    EXPECT_EQ(THaffmanTable::CodeFromText("11111111111111111"), 0xFFFF);
}

TEST(HuffmanTables, AddCodeMarksTheSpecialRuns)
{
    THaffmanTable Table(LuminanceACTableId);
    Table.Clear();
    EXPECT_EQ(Table.Count(), 0);
    EXPECT_EQ(Table.FEobIndex, 3);  // Clear leaves the indexes
    // Run 15 with category 0 is marked as the zero run, and run 0 with category 0 as end of block;
    // each updates its index to the new entry's position.
    Table.AddCode(0x0000, 0, 1, 2);
    Table.AddCode(0x4000, 15, 0, 2);
    Table.AddCode(0x8000, 0, 0, 2);
    EXPECT_EQ(Table.GetEntry(1).Run, ZeroRunRun);
    EXPECT_EQ(Table.FZrlIndex, 1);
    EXPECT_EQ(Table.GetEntry(2).Run, EndOfBlockRun);
    EXPECT_EQ(Table.FEobIndex, 2);
    EXPECT_EQ(Table.SymbolOf(1), 0xF0);
    EXPECT_EQ(Table.GetEntry(2).Code->ToText(), "10");
    // Bits past the sixteenth are 0; such a code cannot be ordered against its group.
    Table.AddCode(0xFFFF, 1, 1, 17);
    // 0xFFFF at length 17 fills the first 16 bits with ones and the seventeenth with 0.
    EXPECT_EQ(Table.GetEntry(3).Code->ToText(), "11111111111111110");
    EXPECT_EQ(MessageOf([&] { Table.AddCode(0xFFFF, 1, 2, 18); }), "5: 数値の範囲を超えています");
    // Categories beyond the groups are refused before anything is added.
    const std::int32_t Before = Table.Count();
    // Category 17 has no group; the unchanged count shows nothing was partly added.
    EXPECT_THROW(Table.AddCode(0xC000, 0, 17, 3), EListError);
    EXPECT_EQ(Table.Count(), Before);
}

TEST(HuffmanTables, FindEntryByRunAndCategory)
{
    const THaffmanTable LumDC(LuminanceDCTableId), LumAC(LuminanceACTableId), ChromAC(ChrominanceACTableId);
    EXPECT_EQ(LumDC.FindEntry(0, 0), 0);  // no exact match: the category-0 entry carries Run 99
    EXPECT_EQ(LumDC.FindEntry(0, 7), 7);
    // Category 12 is past the DC categories and gives -1 rather than a throw.
    EXPECT_EQ(LumDC.FindEntry(0, 12), -1);
    // Run 1 in a DC table throws EListError, unlike the unknown category above.
    EXPECT_THROW(LumDC.FindEntry(1, 7), EListError);
    // Run 15 with category 10 is the last symbol, FA, at index 161.
    EXPECT_EQ(LumAC.FindEntry(15, 10), 161);
    EXPECT_EQ(LumAC.FindEntry(0, 11), -1);
    for (const THaffmanTable* Table : {&LumAC, &ChromAC})
        for (std::uint8_t Run = 0; Run < 16; ++Run)
            for (std::uint8_t Category = 1; Category <= 10; ++Category) {
                // Every run/category pair resolves to the entry whose DHT symbol is Run << 4 |
                // Category; for example, run 2 with category 3 gives 0x23.
                const std::int32_t Index = Table->FindEntry(Run, Category);
                ASSERT_GE(Index, 0);
                EXPECT_EQ(Table->SymbolOf(Index), std::uint8_t(Run << 4 | Category));
            }
}

TEST(HuffmanTables, FindEntrySearchesPastAWrongGuess)
{
    // A category list whose positions do not match the runs, as a file's table can give.
    THaffmanTable Table(LuminanceACTableId);
    Table.Clear();
    Table.AddCode(0x0000, 3, 1, 2);  // 00: run 3
    Table.AddCode(0x4000, 5, 1, 2);  // 01: run 5
    Table.AddCode(0x8000, 1, 1, 2);  // 10: run 1
    // Category 1 in run order: runs 1, 3, 5 at positions 0, 1, 2.
    EXPECT_EQ(Table.FindEntry(1, 1), 2);  // guess position 1 (run 3) is too high: search back
    EXPECT_EQ(Table.FindEntry(2, 1), 1);  // guess run 5 at position 2; no run 2 anywhere: the guess stands
    EXPECT_EQ(Table.FindEntry(0, 1), 2);  // guess run 1 at position 0 is too high, none found back
    EXPECT_THROW(Table.FindEntry(3, 1), EListError);
}

TEST(HuffmanTables, FindCodeFindsEveryCodeAndWaitsForMoreBits)
{
    std::mt19937 Random(7);
    for (std::uint8_t Id : {LuminanceDCTableId, ChrominanceDCTableId, LuminanceACTableId, ChrominanceACTableId}) {
        const THaffmanTable Table(Id);
        for (std::int32_t I = 0; I < Table.Count(); ++I) {
            const TBinaryValue& Code = *Table.GetEntry(I).Code;
            for (int Trial = 0; Trial < 4; ++Trial) {
                TBinaryValue Input = Code;
                // Up to 23 random bits after a code must not change the match, as when the input
                // continues past the code.
                const int Extra = int(Random() % 24);
                for (int K = 0; K < Extra; ++K) Input.AppendBit(std::uint8_t(Random() % 2));
                ASSERT_EQ(Table.FindCode(Input), I) << Input.ToText();
            }
            // Every proper prefix of a code is no code: the lookup asks for more bits.
            TBinaryValue Prefix;
            for (int K = 0; K + 1 < Code.Size(); ++K) {
                Prefix.AppendBit(Code.GetBit(K));
                // -1 means the bits so far do not yet form a whole code.
                EXPECT_EQ(Table.FindCode(Prefix), -1) << Prefix.ToText();
            }
        }
        // The empty input also asks for more bits.
        EXPECT_EQ(Table.FindCode(TBinaryValue()), -1);
    }
    // Sixteen or more 1 bits: no built-in code starts so; the group of 16 is empty.
    TBinaryValue Ones;
    for (int K = 0; K < 20; ++K) Ones.AppendBit(1);
    EXPECT_EQ(THaffmanTable(LuminanceACTableId).FindCode(Ones), -1);
}

TEST(HuffmanTables, GroupsAreOrderedAndCoverEveryEntry)
{
    const THaffmanTable Table(ChrominanceACTableId);
    std::size_t Filed = 0;
    // Entries are grouped by the number of leading 1 bits in their code, and within a group the
    // code values ascend.
    for (int N = 0; N < HuffmanGroupCount; ++N) {
        const auto& Group = Table.FByLeadingOnes[std::size_t(N)];
        Filed += Group.size();
        for (std::size_t K = 0; K < Group.size(); ++K) {
            EXPECT_EQ(Group[K]->Code->LeadingOnes(), N);
            if (K > 0) {
                EXPECT_LE(Group[K - 1]->Code->CodeValue(), Group[K]->Code->CodeValue());
            }
        }
        const auto& ByRun = Table.FByCategory[std::size_t(N)];
        // FByCategory[N] lists category N's entries in ascending run.
        for (std::size_t K = 1; K < ByRun.size(); ++K) EXPECT_LE(ByRun[K - 1]->Run, ByRun[K]->Run);
    }
    // The groups together hold 162 entries, the table's count.
    EXPECT_EQ(Filed, 162u);
    EXPECT_EQ(Table.FByCategory[0].size(), 2u);  // end of block (Run 99) after the zero run (Run 16)
    EXPECT_EQ(Table.FByCategory[0][0]->Run, ZeroRunRun);
}

TEST(HuffmanTables, AssignCopiesATableDeeply)
{
    auto Source = std::make_unique<THaffmanTable>(LuminanceACTableId);
    THaffmanTable Target(ChrominanceDCTableId);
    Target.Assign(Source.get());
    EXPECT_EQ(Target.TableId(), LuminanceACTableId);
    EXPECT_EQ(Target.FEobIndex, 3);
    EXPECT_EQ(Target.FZrlIndex, 51);
    ASSERT_EQ(Target.Count(), Source->Count());
    std::vector<std::string> Expected;
    for (std::int32_t I = 0; I < Source->Count(); ++I) {
        EXPECT_EQ(Target.GetEntry(I).Code->ToText(), Source->GetEntry(I).Code->ToText());
        EXPECT_EQ(Target.SymbolOf(I), Source->SymbolOf(I));
        // Equal text but different code objects: the copy made its own codes.
        EXPECT_NE(Target.GetEntry(I).Code, Source->GetEntry(I).Code);
        Expected.push_back(Source->GetEntry(I).Code->ToText());
    }
    Source.reset();  // the copy owns its codes
    for (std::int32_t I = 0; I < Target.Count(); ++I) {
        EXPECT_EQ(Target.GetEntry(I).Code->ToText(), Expected[std::size_t(I)]);
        // The copy's lookups work over its own codes, so FindCode and FindEntry still succeed
        // after the source is gone.
        EXPECT_EQ(Target.FindCode(*Target.GetEntry(I).Code), I);
    }
    EXPECT_EQ(Target.FindEntry(15, 10), 161);

    TBinaryValue NotATable;
    // Assigning from an object that is not a table throws EConvertError and leaves the 162 entries
    // in place.
    EXPECT_THROW(Target.Assign(&NotATable), EConvertError);
    EXPECT_EQ(Target.Count(), 162);
}

TEST(HuffmanTables, TableSets)
{
    THaffmanTables Set(true);
    ASSERT_EQ(Set.Count(), 4);
    // The default set holds luminance DC, chrominance DC, luminance AC and chrominance AC at
    // indexes 0 to 3.
    EXPECT_EQ(Set.IndexOfId(LuminanceDCTableId), 0);
    EXPECT_EQ(Set.IndexOfId(ChrominanceDCTableId), 1);
    EXPECT_EQ(Set.IndexOfId(LuminanceACTableId), 2);
    EXPECT_EQ(Set.IndexOfId(ChrominanceACTableId), 3);
    EXPECT_EQ(Set.IndexOfId(0x12), -1);
    EXPECT_EQ(Set.Add(0x10), 4);
    EXPECT_EQ(Set.Tables(4).Count(), 162);  // a new table comes with its built-in content
    // IndexOfId returns the first table with the id, so the 0x10 added at 4 stays behind index 2.
    EXPECT_EQ(Set.IndexOfId(0x10), 2);
    EXPECT_THROW(Set.Tables(5), EListError);

    THaffmanTables Copy(false);
    EXPECT_EQ(Copy.Count(), 0);
    EXPECT_EQ(Copy.IndexOfId(0), -1);
    Copy.Assign(&Set);
    ASSERT_EQ(Copy.Count(), 5);
    Set.Tables(0).Clear();
    // The copy owns separate tables: clearing the source's table 0 leaves the copy's 12 entries.
    EXPECT_EQ(Copy.Tables(0).Count(), 12);
    Copy.Assign(&Set);  // repeated assignment replaces, never appends
    EXPECT_EQ(Copy.Count(), 5);
    // Repeating Assign picks up the emptied table 0.
    EXPECT_EQ(Copy.Tables(0).Count(), 0);
    Copy.Clear();
    EXPECT_EQ(Copy.Count(), 0);
    TBinaryValue NotASet;
    EXPECT_THROW(Set.Assign(&NotASet), EConvertError);
}

TEST(HuffmanTables, PrepareMapsTablesToComponents)
{
    TTessel Tessel;
    EXPECT_EQ(Tessel.FHuffmanTables, nullptr);
    Tessel.PrepareHuffmanTables(true);
    ASSERT_NE(Tessel.FHuffmanTables, nullptr);
    EXPECT_EQ(Tessel.FHuffmanTables->Count(), 4);
    // Component 0 takes the luminance tables, and components 1 and 2 share the chrominance ones.
    const int Dc[3] = {Tessel.FComponents[0].DCIndex, Tessel.FComponents[1].DCIndex, Tessel.FComponents[2].DCIndex};
    const int Ac[3] = {Tessel.FComponents[0].ACIndex, Tessel.FComponents[1].ACIndex, Tessel.FComponents[2].ACIndex};
    EXPECT_EQ(std::vector<int>(Dc, Dc + 3), (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(std::vector<int>(Ac, Ac + 3), (std::vector<int>{2, 3, 3}));

    // A set that exists is kept with Defaults, and the first table of each id wins.
    Tessel.FHuffmanTables->Clear();
    for (std::uint8_t Id : {0x11, 0x10, 0x01, 0x00, 0x00, 0x13}) Tessel.FHuffmanTables->Add(Id);
    Tessel.PrepareHuffmanTables(true);
    EXPECT_EQ(Tessel.FHuffmanTables->Count(), 6);
    // With ids 11 10 01 00 00 13 at indexes 0 to 5, id 00 is first found at 3, id 01 at 2 and id
    // 10 at 1.
    EXPECT_EQ(Tessel.FComponents[0].DCIndex, 3);
    EXPECT_EQ(Tessel.FComponents[1].DCIndex, 2);
    EXPECT_EQ(Tessel.FComponents[0].ACIndex, 1);
    EXPECT_EQ(Tessel.FComponents[2].ACIndex, 0);  // any other id counts as chrominance AC

    // Without Defaults an existing set is emptied; the indexes stay as they were.
    Tessel.PrepareHuffmanTables(false);
    EXPECT_EQ(Tessel.FHuffmanTables->Count(), 0);
    EXPECT_EQ(Tessel.FComponents[0].DCIndex, 3);

    TTessel Fresh;
    Fresh.PrepareHuffmanTables(false);
    // A fresh object without Defaults still gets a set, just an empty one.
    EXPECT_EQ(Fresh.FHuffmanTables->Count(), 0);
    // CreateHuffmanTables(true) returns a set of the four built-in tables.
    EXPECT_EQ(Fresh.CreateHuffmanTables(true)->Count(), 4);
}
