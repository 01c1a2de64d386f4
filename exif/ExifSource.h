// ExifSource.h: every read the EXIF reader makes at an offset that came from a file goes
// through here, checked in 64 bits against the file's size before the stream is touched.
#pragma once

#include "platform/Streams.h"

#include <cstdint>
#include <string>
#include <vector>

namespace monoka {

// Offsets and counts in an EXIF block are 32-bit numbers from the file: any of them may point
// past the end or wrap. Bytes outside the file (or outside the part LimitTo leaves) are never
// read; they come back as zero and a read says how many of its bytes lay inside, so a caller
// sees a short read.
class TExifSource {
public:
    // ValueBudget: how many bytes ReadValueBytes may deliver in all (see MaxExifValueBytesPerRead).
    TExifSource(TStream& Stream, std::int64_t ValueBudget);

    std::int64_t Size() const { return FSize; }
    bool Contains(std::int64_t Offset) const { return Offset >= FFirst && Offset < FSize; }

    // Narrows the readable bytes to [First, End) of the file: an EXIF block's values lie inside
    // its APP1 segment, and whatever an offset reaches outside it (the next segment, the JFIF
    // bytes before it) reads as past the end, never as data.
    void LimitTo(std::int64_t First, std::int64_t End);

    // Fills Buffer[0, Count) from Offset: the bytes inside the file, zero for the rest.
    // Returns the number of bytes that lay inside the file (all of them come first).
    std::int64_t ReadAt(std::int64_t Offset, void* Buffer, std::int64_t Count);

    // The bytes of a text or byte-string value: up to Count bytes from Offset, ending at the
    // end of the file or when the value budget is spent.
    std::string ReadValueBytes(std::int64_t Offset, std::uint32_t Count);

private:
    bool LoadWindow(std::int64_t Offset);

    TStream& FStream;
    std::int64_t FFirst = 0;
    std::int64_t FSize;  // the end of the readable bytes
    std::int64_t FBudgetLeft;
    // The reader jumps between IFDs and value areas that mostly lie within one APP1
    // segment of at most 64 KiB; reading a window of the file once turns hundreds of
    // seeks and small reads (a system call each) into copies.
    std::vector<std::uint8_t> FWindow;
    std::int64_t FWindowStart = 0;
};

}  // namespace monoka
