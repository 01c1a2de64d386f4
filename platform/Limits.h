// Limits.h: every bound that keeps a hostile or damaged file from taking unbounded memory or time,
// in one place, each with the reason for its value. The README's "Limits" section lists them.
// Each is checked when the header that declares a size is read, before anything large is allocated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace monoka {

// ---- Pictures in memory ----

// Largest 24-bit raster the platform allocates: 268 megapixels, 805 MB of pixels. Larger pictures
// are refused with EOutOfResources before any allocation. It is the same count as the decoder's
// limit, so a frame the decoder sets up always fits into a bitmap.
inline constexpr std::int64_t MaxBitmapPixels = std::int64_t(1) << 28;

// ---- JPEG ----

// The largest frame the decoder sets up: its sample planes (the picture rounded up to whole MCUs)
// may hold at most this many samples each. With three planes and the 24-bit bitmap a decode needs
// about 6 bytes per sample, 1.6 GB at the limit, while the largest frames real cameras write
// (about 100 megapixels) stay well inside it. Progressive frames (decoded by libjpeg-turbo) are
// held to the same count of pixels.
inline constexpr std::int64_t MaxDecodePixels = std::int64_t(1) << 28;

// A baseline frame header holds its width and height in 16 bits: larger pictures cannot be saved.
inline constexpr std::int32_t MaxJpegFrameSide = 65535;

// ---- EXIF ----

// Bytes of ASCII and UNDEFINED values one read copies out of a file. A real EXIF block lives in
// one APP1 segment of at most 64 KiB, so 16 times that is only reached by a file built to make
// thousands of entries point at the same large value (which would otherwise take seconds and
// gigabytes); what lies beyond the budget reads as if the file ended there.
inline constexpr std::int64_t MaxExifValueBytesPerRead = std::int64_t(1) << 20;

// Places in the IFD queue of one read: IFD0, the Exif and interoperability IFDs, IFD1 and
// whatever further next-IFD links a file holds; a 14th IFD is not read. With at most 65535
// entries an IFD, this bounds one read to 13 × 65535 entries, whatever the links say.
inline constexpr int ExifIfdQueueSize = 13;

// Largest APP1 payload the writer can store: the segment length counts itself (2 bytes) and
// has 16 bits.
inline constexpr std::size_t MaxExifPayloadBytes = 65533;

// Bytes of metadata segments (APPn, COM) one open keeps for a save that carries them all. Real
// photos hold a few segments of at most 64 KiB each (an ICC profile or extended XMP in a dozen
// chunks); a file made of endless segments before its scan keeps only the first 16 MiB of them.
inline constexpr std::int64_t MaxKeptMetadataBytes = std::int64_t(16) << 20;

// Places in the walk of a kept EXIF block: IFD0, Exif, GPS, interoperability, IFD1 and the IFDs
// further next-IFD links lead to, as many as a read walks, so that every IFD a reader may meet is
// known to the patch, which must leave it alone.
inline constexpr int KeptExifIfdCount = ExifIfdQueueSize;

// ---- PNG ----

// Deflate packs at most 258 bytes into 2 bits, 1032 : 1, so a PNG file shorter than its packed
// pixels / 1032 is cut short, whatever its header claims: refused before the picture is allocated.
inline constexpr std::uint64_t MaxDeflateRatio = 1032;

}  // namespace monoka
