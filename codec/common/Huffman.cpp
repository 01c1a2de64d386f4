// Huffman.cpp: Huffman tables: canonical code generation (ITU T.81 Annex C), the built-in tables
// (K.3 to K.6), lookup by code and by symbol, and the picture's table set.
#include "codec/Tessel.h"

namespace monoka {

namespace {

// The built-in AC symbol orders. Both hold the end-of-block and zero-run symbols and every run
// 0 .. 15 with every category 1 .. 10; they differ from the order of K.5 and K.6, and the DHT
// segment the writer emits lists the symbols in this same order.
constexpr void AppendRuns(std::array<std::uint8_t, 162>& Order, std::size_t& At, int FirstRun, int LastRun)
{
    // Each run gets ten symbols, with the run in the high half and the category in the low half:
    // run 1 gives 0x11 .. 0x1A, and run 15 gives 0xF1 .. 0xFA.
    for (int Run = FirstRun; Run <= LastRun; ++Run)
        for (int Category = 1; Category <= 10; ++Category) Order[At++] = std::uint8_t(Run << 4 | Category);
}

constexpr std::array<std::uint8_t, 162> MakeLuminanceOrder()
{
    std::array<std::uint8_t, 162> Order{};
    std::size_t At = 0;
    // The order is 4 + 7 leading symbols, 40 for runs 1 .. 4, then 0xF0, then 110 for runs 5 ..
    // 15. That makes 162 in all, which fills the array exactly and matches the 162 codes that
    // LuminanceACCounts sums to.
    for (std::uint8_t S : {0x01, 0x02, 0x03, 0x00}) Order[At++] = S;
    for (std::uint8_t S = 0x04; S <= 0x0A; ++S) Order[At++] = S;
    AppendRuns(Order, At, 1, 4);
    Order[At++] = 0xF0;
    AppendRuns(Order, At, 5, 15);
    return Order;
}

constexpr std::array<std::uint8_t, 162> MakeChrominanceOrder()
{
    std::array<std::uint8_t, 162> Order{};
    std::size_t At = 0;
    // The order is the 11 symbols 0x00 .. 0x0A, 20 for runs 1 and 2, then 0xF0, then 130 for runs
    // 3 .. 15. That again makes 162, the total of ChrominanceACCounts.
    for (std::uint8_t S = 0x00; S <= 0x0A; ++S) Order[At++] = S;
    AppendRuns(Order, At, 1, 2);
    Order[At++] = 0xF0;
    AppendRuns(Order, At, 3, 15);
    return Order;
}

// T.81 Table K.3 (luminance DC) and K.4 (chrominance DC): the codes of categories 0 .. 11 as
// left-aligned words and their lengths.
struct TDcCode {
    std::uint16_t Code;
    std::uint8_t Length;
};
// Each code is the first Length bits of its word: {0x4000, 3} is 010, and {0xFF00, 9} is
// 111111110.
constexpr std::array<TDcCode, 12> LuminanceDCCodes = {{{0x0000, 2}, {0x4000, 3}, {0x6000, 3}, {0x8000, 3},
                                                       {0xA000, 3}, {0xC000, 3}, {0xE000, 4}, {0xF000, 5},
                                                       {0xF800, 6}, {0xFC00, 7}, {0xFE00, 8}, {0xFF00, 9}}};
constexpr std::array<TDcCode, 12> ChrominanceDCCodes = {{{0x0000, 2}, {0x4000, 2}, {0x8000, 2}, {0xC000, 3},
                                                         {0xE000, 4}, {0xF000, 5}, {0xF800, 6}, {0xFC00, 7},
                                                         {0xFE00, 8}, {0xFF00, 9}, {0xFF80, 10}, {0xFFC0, 11}}};

// Code-length counts of T.81 Table K.5 (luminance AC) and K.6 (chrominance AC), lengths 1 .. 16.
constexpr THuffmanCounts LuminanceACCounts = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 125};
constexpr THuffmanCounts ChrominanceACCounts = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 119};

}  // namespace

// The constexpr functions build these at compile time, and constinit requires constant
// initialisation, so both orders are complete before any dynamic static initialiser could load a
// table.
constinit const std::array<std::uint8_t, 162> LuminanceACSymbols = MakeLuminanceOrder();
constinit const std::array<std::uint8_t, 162> ChrominanceACSymbols = MakeChrominanceOrder();

// ---- THaffmanTable ----

THaffmanTable::THaffmanTable(std::uint8_t ATableId) : FTableId(ATableId) { LoadDefault(); }

THaffmanTable::~THaffmanTable() { Clear(); }

void THaffmanTable::Assign(TPersistent* Source)
{
    auto* Other = dynamic_cast<THaffmanTable*>(Source);
    if (!Other) {
        TPersistent::Assign(Source);
        return;
    }
    if (Other == this) return;
    Clear();
    for (const auto& From : Other->FEntries) {
        // A copied record would still point at the source's code string, so each entry gets its
        // own copy of the bits and is repointed at it below.
        auto Code = std::make_unique<TBinaryValue>(*From->Code);
        auto Entry = std::make_unique<THaffmanEntry>(*From);
        Entry->Code = Code.get();
        FCodes.push_back(std::move(Code));
        FEntries.push_back(std::move(Entry));
        // Entries arrive in the source's order, so each copied Index equals its new position, and
        // filing rebuilds both groups with the new pointers.
        IndexEntry(Count() - 1);
    }
    // These are set after the entries, and FEobIndex and FZrlIndex stay valid because positions
    // are kept.
    FTableId = Other->FTableId;
    FEobIndex = Other->FEobIndex;
    FZrlIndex = Other->FZrlIndex;
}

void THaffmanTable::AddCode(std::uint16_t Code, std::uint8_t Run, std::uint8_t Category, std::uint8_t Length)
{
    // The category groups end at 16; a larger category (a DC symbol byte from a damaged file)
    // is refused before anything is added, so the table stays consistent.
    if (Category >= HuffmanGroupCount) RaiseListIndexError(Category);
    // The word is read from its top bit down: Code 0x4000 with Length 3 gives 0, 1, 0, and bits
    // below Length are ignored.
    auto Bits = std::make_unique<TBinaryValue>();
    std::uint16_t Mask = 0x8000;
    for (int I = 0; I < Length; ++I) {
        Bits->AppendBit((Code & Mask) != 0 ? 1 : 0);
        Mask = std::uint16_t(Mask >> 1);
    }
    auto Entry = std::make_unique<THaffmanEntry>();
    Entry->Code = Bits.get();
    // Category 0 marks the two special AC symbols: 0x00 becomes run 99 and 0xF0 becomes run 16. A
    // DC table's category 0 is added with run 0, so it is marked 99 as well.
    if (Category == 0 && Run == 0)
        Entry->Run = EndOfBlockRun;
    else if (Category == 0 && Run == 15)
        Entry->Run = ZeroRunRun;
    else
        Entry->Run = Run;
    Entry->Category = Category;
    // Index is taken before the push, so it is the entry's position in FEntries.
    Entry->Index = Count();
    FCodes.push_back(std::move(Bits));
    FEntries.push_back(std::move(Entry));
    const THaffmanEntry& Added = *FEntries.back();
    // A later entry with the same special run replaces the remembered index.
    if (Added.Run == EndOfBlockRun) FEobIndex = Added.Index;
    if (Added.Run == ZeroRunRun) FZrlIndex = Added.Index;
    IndexEntry(Added.Index);
}

void THaffmanTable::IndexEntry(std::int32_t Index)
{
    if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
    THaffmanEntry* Entry = FEntries[std::size_t(Index)].get();
    auto File = [&](std::vector<THaffmanEntry*>& List, bool ByCode) {
        const std::int32_t Pos = FindInsertPos(*Entry, List, ByCode);
        if (Pos < 0)
            List.push_back(Entry);
        else
            List.insert(List.begin() + Pos, Entry);
    };
    // A code of at most 16 bits has at most 16 leading 1 bits, and the min keeps the group number
    // inside the array in any case.
    File(FByLeadingOnes[std::size_t(std::min(Entry->Code->LeadingOnes(), 16))], true);
    File(FByCategory[Entry->Category], false);
}

void THaffmanTable::Clear()
{
    // Records and code strings are pushed together, so both vectors have the same length and pop
    // in step. The groups hold only raw pointers into them and are emptied afterwards.
    while (!FEntries.empty()) {
        FEntries.pop_back();
        FCodes.pop_back();
    }
    for (auto& List : FByLeadingOnes) List = {};
    for (auto& List : FByCategory) List = {};
}

void THaffmanTable::LoadDefault()
{
    Clear();
    switch (FTableId) {
    case LuminanceDCTableId: LoadLuminanceDC(); break;
    case ChrominanceDCTableId: LoadChrominanceDC(); break;
    case LuminanceACTableId: LoadLuminanceAC(); break;
    // Any id other than the three named ones, not only 0x11, gets the chrominance AC content.
    default: LoadChrominanceAC(); break;
    }
}

void THaffmanTable::LoadLuminanceDC()
{
    // DC symbols have run 0, and categories 0 .. 11 take the table's codes in order.
    for (std::uint8_t Category = 0; Category < 12; ++Category)
        AddCode(LuminanceDCCodes[Category].Code, 0, Category, LuminanceDCCodes[Category].Length);
}

void THaffmanTable::LoadChrominanceDC()
{
    for (std::uint8_t Category = 0; Category < 12; ++Category)
        AddCode(ChrominanceDCCodes[Category].Code, 0, Category, ChrominanceDCCodes[Category].Length);
}

void THaffmanTable::LoadLuminanceAC()
{
    std::vector<std::string> Codes;
    GenerateCodes(LuminanceACCounts, Codes);
    // The counts give 162 codes, the length of the symbol order, so the I-th canonical code goes
    // to the I-th symbol. Symbol 0x00 splits into run 0, category 0, and 0xF0 into run 15,
    // category 0; AddCode marks these as end of block and zero run.
    for (std::size_t I = 0; I < Codes.size(); ++I) {
        const std::uint8_t S = LuminanceACSymbols[I];
        AddCode(CodeFromText(Codes[I]), S >> 4, S & 15, std::uint8_t(Codes[I].size()));
    }
}

void THaffmanTable::LoadChrominanceAC()
{
    std::vector<std::string> Codes;
    GenerateCodes(ChrominanceACCounts, Codes);
    for (std::size_t I = 0; I < Codes.size(); ++I) {
        const std::uint8_t S = ChrominanceACSymbols[I];
        AddCode(CodeFromText(Codes[I]), S >> 4, S & 15, std::uint8_t(Codes[I].size()));
    }
}

// T.81 Annex C (Figures C.1 to C.3) in one step per code: the next code is the previous one
// plus 1, extended with zeros to the new length. A previous code of all 1 bits has no
// successor of its length, so the counts claim more codes than the lengths hold.
void THaffmanTable::GenerateCodes(const THuffmanCounts& Counts, std::vector<std::string>& Codes)
{
    Codes.clear();
    TBinaryValue Code;
    bool First = true;
    for (int Length = 1; Length <= 16; ++Length) {
        for (int N = 0; N < Counts[std::size_t(Length - 1)]; ++N) {
            if (First) {
                // The first code is all zeros at the first length with a nonzero count; for
                // LuminanceACCounts that is 00.
                for (int I = 0; I < Length; ++I) Code.AppendBit(0);
                First = false;
            } else {
                // Incrementing an all-1 code would carry into a longer string, so that case is
                // refused. With K.5's counts the codes run 00, 01, then 01 + 1 = 10, extended to
                // 100 for length 3.
                if (Code.LeadingOnes() == Code.Size()) throw Exception(TesselMessages::HuffmanCodesFailed);
                Code.Increment();
                while (Code.Size() < Length) Code.AppendBit(0);
            }
            Codes.push_back(Code.ToText());
        }
    }
}

// Bits past the sixteenth meet a mask of 0 and add nothing; "100" gives 0x8000 and "1111" gives
// 0xF000.
std::uint16_t THaffmanTable::CodeFromText(const std::string& S)
{
    std::uint16_t Mask = 0x8000;
    std::uint16_t Value = 0;
    for (const char C : S) {
        if (C == '1') Value = std::uint16_t(Value + Mask);
        Mask = std::uint16_t(Mask >> 1);
    }
    return Value;
}

std::int32_t THaffmanTable::FindEntry(std::uint8_t Run, std::uint8_t Category) const
{
    if (Category >= HuffmanGroupCount) return -1;
    const auto& List = FByCategory[Category];
    if (List.empty()) return -1;
    if (Run >= List.size()) RaiseListIndexError(Run);
    const THaffmanEntry* Guess = List[Run];
    // In an AC category list every run 0 .. 15 appears once, in ascending order, so List[Run] is
    // normally the entry itself; the scans handle lists with gaps.
    if (Guess->Run == Run) return Guess->Index;
    if (Run > Guess->Run) {
        for (std::size_t I = Run; I < List.size(); ++I)
            if (List[I]->Run == Run) return List[I]->Index;
    } else {
        for (std::size_t I = Run + 1; I-- > 0;)
            if (List[I]->Run == Run) return List[I]->Index;
    }
    return Guess->Index;
}

std::int32_t THaffmanTable::FindCode(const TBinaryValue& Bits) const
{
    if (Bits.Size() == 0) return -1;
    // A code containing a 0 bit has the same count of leading 1 bits as any string it prefixes, so
    // only that group can hold a match. A code of only 1 bits matches when Bits is exactly that
    // code, as happens when bits arrive one at a time.
    const auto& Group = FByLeadingOnes[std::size_t(std::min(Bits.LeadingOnes(), 16))];
    for (const THaffmanEntry* Entry : Group)
        if (Entry->Code->PrefixEquals(Bits, Entry->Code->Size())) return Entry->Index;
    return -1;
}

std::uint8_t THaffmanTable::CountOfLength(std::uint8_t Length) const
{
    std::uint8_t N = 0;
    for (const auto& Entry : FEntries) {
        // This relies on FEntries being in ascending code length, as the canonical loading order
        // gives, so the first longer code ends the count.
        if (Entry->Code->Size() > Length) break;
        if (Entry->Code->Size() == Length) ++N;
    }
    return N;
}

// A table takes one class-and-id byte, 16 count bytes and one symbol byte per entry: 12 entries
// give 29, and 162 give 179.
std::uint16_t THaffmanTable::SegmentSize() const { return std::uint16_t(Count() + 17); }

THaffmanEntry THaffmanTable::GetEntry(std::int32_t Index) const
{
    if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
    return *FEntries[std::size_t(Index)];
}

std::uint8_t THaffmanTable::SymbolOf(std::int32_t Index) const
{
    const THaffmanEntry Entry = GetEntry(Index);
    // DC tables store the symbol as the category, including category 0, whose run was set to 99.
    if (FTableId == LuminanceDCTableId || FTableId == ChrominanceDCTableId) return Entry.Category;
    if (Entry.Run == EndOfBlockRun) return 0x00;
    if (Entry.Run == ZeroRunRun) return 0xF0;
    // For example, run 1 with category 1 gives 0x11.
    return std::uint8_t(((Entry.Run & 15) << 4) | (Entry.Category & 15));
}

int THaffmanTable::CompareByCode(const THaffmanEntry& Entry, const THaffmanEntry& X)
{
    // Codes are compared as numbers, not left-aligned: in group 1, 10 (value 2) stands before 100
    // (value 4). Values up to 65535 keep the difference inside int.
    return int(Entry.Code->CodeValue()) - int(X.Code->CodeValue());
}

int THaffmanTable::CompareByRun(const THaffmanEntry& Entry, const THaffmanEntry& X) { return int(Entry.Run) - int(X.Run); }

std::int32_t THaffmanTable::FindInsertPos(const THaffmanEntry& Entry, const std::vector<THaffmanEntry*>& List, bool ByCode)
{
    for (std::size_t I = 0; I < List.size(); ++I) {
        const int Order = ByCode ? CompareByCode(Entry, *List[I]) : CompareByRun(Entry, *List[I]);
        if (Order <= 0) return std::int32_t(I);
    }
    return -1;
}

// ---- THaffmanTables ----

THaffmanTables::THaffmanTables(bool Defaults)
{
    if (Defaults)
        for (std::uint8_t Id : {LuminanceDCTableId, ChrominanceDCTableId, LuminanceACTableId, ChrominanceACTableId}) Add(Id);
}

THaffmanTables::~THaffmanTables() { Clear(); }

void THaffmanTables::Assign(TPersistent* Source)
{
    auto* Other = dynamic_cast<THaffmanTables*>(Source);
    if (!Other) {
        TPersistent::Assign(Source);
        return;
    }
    if (Other == this) return;
    Clear();
    for (const auto& From : Other->FTables) {
        // The new table is first filled with the built-in content for its id; Assign then clears
        // it and copies the source's entries.
        auto Table = std::make_unique<THaffmanTable>(From->TableId());
        Table->Assign(From.get());
        FTables.push_back(std::move(Table));
    }
}

std::int32_t THaffmanTables::Add(std::uint8_t ATableId)
{
    FTables.push_back(std::make_unique<THaffmanTable>(ATableId));
    return Count() - 1;
}

void THaffmanTables::Clear()
{
    while (!FTables.empty()) FTables.pop_back();
}

std::int32_t THaffmanTables::IndexOfId(std::uint8_t ATableId) const
{
    // The first table with that id is returned, and null slots are skipped.
    for (std::size_t I = 0; I < FTables.size(); ++I)
        if (FTables[I] && FTables[I]->TableId() == ATableId) return std::int32_t(I);
    return -1;
}

std::uint16_t THaffmanTables::SegmentSize() const
{
    // The 2 counts the DHT length field itself; the four built-in tables give 2 + 29 + 29 + 179 +
    // 179 = 418.
    std::uint16_t Size = 2;
    for (const auto& Table : FTables)
        if (Table) Size = std::uint16_t(Size + Table->SegmentSize());
    return Size;
}

THaffmanTable& THaffmanTables::Tables(std::int32_t Index) const
{
    if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
    return *FTables[std::size_t(Index)];
}

// ---- the picture's table set ----

std::unique_ptr<THaffmanTables> TTessel::CreateHuffmanTables(bool Defaults)
{
    return std::make_unique<THaffmanTables>(Defaults);
}

void TTessel::PrepareHuffmanTables(bool Defaults)
{
    // A missing set is created, with or without the built-in tables. An existing set is emptied
    // when Defaults is false and kept as it is otherwise. After emptying, the loop below finds no
    // table, so the components' indexes are left unchanged.
    if (!FHuffmanTables)
        FHuffmanTables = CreateHuffmanTables(Defaults);
    else if (!Defaults)
        FHuffmanTables->Clear();
    // Downwards, so that the first table of each id in the set wins.
    for (std::int32_t N = FHuffmanTables->Count() - 1; N >= 0; --N) {
        switch (FHuffmanTables->Tables(N).TableId()) {
        // Component 0 takes the luminance tables, while components 1 and 2 share the chrominance
        // ones.
        case LuminanceDCTableId: FComponents[0].DCIndex = N; break;
        case ChrominanceDCTableId: FComponents[1].DCIndex = FComponents[2].DCIndex = N; break;
        case LuminanceACTableId: FComponents[0].ACIndex = N; break;
        // Any id not matched above, not only 0x11, is taken as the chrominance AC table.
        default: FComponents[1].ACIndex = FComponents[2].ACIndex = N; break;
        }
    }
}

}  // namespace monoka
