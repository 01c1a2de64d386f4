// HuffmanCoder.h: what the encoder's two Huffman coders share between Encoder.cpp (the plain coder
// and its symbol lookups) and PackedHuffmanCoder.cpp (the packed coder). Internal to the codec.
#pragma once

#include "codec/encoder/EncodeRun.h"

#include <cstdint>

namespace monoka {

class TTessel;
class THaffmanTable;

namespace detail {

// ---- from the plain coder (Encoder.cpp) ----
// The entry coding a DC category, or an AC symbol byte (run << 4 | category), checked to be that
// symbol; -1 when the table has none.
std::int32_t LookUpDC(const THaffmanTable& Table, std::uint8_t Category);
std::int32_t LookUpAC(const THaffmanTable& Table, std::uint8_t Symbol);
// "the table has no code for a symbol": the error of both coders.
[[noreturn]] void RaiseMissingCode();

// ---- the packed coder (PackedHuffmanCoder.cpp) ----
// The codes of every component's tables, once per run (Run.PackedCodesReady).
void PreparePackedCodes(TTessel& T, TEncodeRun& Run);
// One block's 64 quantised values (zig-zag order) of component C.
void PackedBlock(TEncodeRun& Run, int C, const std::int16_t* Values);
// An interleaved MCU row: Run.McusPerRow MCUs of Blocks[C] blocks per component, in coding order.
void PackedInterleavedRow(TEncodeRun& Run, const int (&Blocks)[3], const std::int16_t* Values);
// The whole bytes coded so far to FData; the bits of an incomplete last byte stay.
void WritePackedOutput(TTessel& T, TEncodeRun& Run);
// Pads with 1 bits to a whole byte and writes everything pending.
void FlushPackedBits(TTessel& T, TEncodeRun& Run);

}  // namespace detail

}  // namespace monoka
