// ExifSource.cpp: bounded reads of one file for the EXIF reader.
#include "exif/ExifSource.h"

#include <algorithm>
#include <cstring>

namespace monoka {

TExifSource::TExifSource(TStream& Stream, std::int64_t ValueBudget)
    : FStream(Stream), FSize(Stream.Size()), FBudgetLeft(ValueBudget)
{
}

namespace {
constexpr std::int64_t WindowBytes = 64 * 1024;
constexpr std::int64_t WindowAlignment = 4096;
}  // namespace

void TExifSource::LimitTo(std::int64_t First, std::int64_t End)
{
    FFirst = std::max<std::int64_t>(First, 0);
    FSize = std::max(FFirst, std::min(FSize, End));
}

bool TExifSource::LoadWindow(std::int64_t Offset)
{
    // The window starts at the 4096-byte boundary at or below Offset. For example, Offset 5000
    // gives Start 4096, and Wanted is 64 KiB or whatever remains up to FSize.
    const std::int64_t Start = Offset - Offset % WindowAlignment;
    const std::int64_t Wanted = std::min(WindowBytes, FSize - Start);
    FWindow.resize(static_cast<std::size_t>(Wanted));
    FStream.SetPosition(Start);
    const std::int64_t Got = FStream.Read(FWindow.data(), Wanted);
    // A negative result from Read counts as zero bytes. The window keeps only the bytes actually
    // read.
    FWindow.resize(static_cast<std::size_t>(Got < 0 ? 0 : Got));
    FWindowStart = Start;
    // This is false when the stream delivered too few bytes to reach Offset.
    return Offset - Start < static_cast<std::int64_t>(FWindow.size());
}

std::int64_t TExifSource::ReadAt(std::int64_t Offset, void* Buffer, std::int64_t Count)
{
    if (Count <= 0) return 0;
    // The whole buffer is zeroed first, so any byte not copied below reads as zero.
    std::memset(Buffer, 0, static_cast<std::size_t>(Count));
    // off < size before size - off is formed; both in 64 bits.
    if (Offset < FFirst || Offset >= FSize) return 0;
    // For example, with FSize 100, Offset 90 and Count 20, Inside is 10. Bytes 10..19 of Buffer
    // stay zero and the call returns 10.
    const std::int64_t Inside = std::min(Count, FSize - Offset);
    auto* Out = static_cast<std::uint8_t*>(Buffer);
    std::int64_t Done = 0;
    while (Done < Inside) {
        const std::int64_t At = Offset + Done;
        const bool InWindow = At >= FWindowStart && At - FWindowStart < static_cast<std::int64_t>(FWindow.size());
        if (!InWindow && !LoadWindow(At)) break;  // the file shrank under us: a short read
        const std::int64_t From = At - FWindowStart;
        // The copy stops at the window's end; the next pass loads the following window.
        const std::int64_t N = std::min(Inside - Done, static_cast<std::int64_t>(FWindow.size()) - From);
        std::memcpy(Out + Done, FWindow.data() + From, static_cast<std::size_t>(N));
        Done += N;
    }
    return Done;
}

std::string TExifSource::ReadValueBytes(std::int64_t Offset, std::uint32_t Count)
{
    if (Offset < FFirst || Offset >= FSize || FBudgetLeft <= 0) return std::string();
    // The read is capped by the value's count, the readable end and the remaining budget.
    const std::int64_t Wanted = std::min({std::int64_t(Count), FSize - Offset, FBudgetLeft});
    std::string Bytes(static_cast<std::size_t>(Wanted), '\0');
    const std::int64_t Got = ReadAt(Offset, Bytes.data(), Wanted);
    Bytes.resize(static_cast<std::size_t>(Got));
    // The budget is charged only for bytes actually read. Once it reaches zero, every later call
    // returns an empty string.
    FBudgetLeft -= Got;
    return Bytes;
}

}  // namespace monoka
