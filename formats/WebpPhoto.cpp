// WebpPhoto.cpp: WebP photos through libwebp: a still picture decoded straight into the bitmap's
// rows (alpha dropped), its EXIF, ICCP and XMP chunks through the demux API; an animation is
// refused as unsupported.
#include "formats/PhotoFiles.h"

#include "platform/Exceptions.h"
#include "platform/Limits.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

namespace monoka {

namespace {

[[noreturn]] void Invalid() { throw EInvalidGraphic(PhotoMessages::InvalidWebp); }

struct TDemuxFree {
    void operator()(WebPDemuxer* D) const { WebPDemuxDelete(D); }
};

// Copies the first chunk with this FourCC (libwebp counts chunks from 1), so the iterator can be
// released; a missing chunk gives an empty vector.
TPhotoBytes Chunk(WebPDemuxer* Demux, const char* FourCc)
{
    WebPChunkIterator It;
    if (!WebPDemuxGetChunk(Demux, FourCc, 1, &It)) return {};
    TPhotoBytes Bytes(It.chunk.bytes, It.chunk.bytes + It.chunk.size);
    WebPDemuxReleaseChunkIterator(&It);
    return Bytes;
}

}  // namespace

void ReadWebpPhoto(const TPhotoBytes& File, TBitmap& Into, TPhotoMetadata& Metadata)
{
    const WebPData Data{File.data(), File.size()};
    // The demuxer refers to File's bytes, as do Bitstream and the chunks taken from it, so File
    // must outlive them all.
    std::unique_ptr<WebPDemuxer, TDemuxFree> Demux(WebPDemux(&Data));
    if (!Demux) Invalid();
    const std::uint32_t Flags = WebPDemuxGetI(Demux.get(), WEBP_FF_FORMAT_FLAGS);
    // A file with the animation flag or more than one frame is refused as unsupported rather than
    // invalid.
    if (Flags & ANIMATION_FLAG || WebPDemuxGetI(Demux.get(), WEBP_FF_FRAME_COUNT) > 1) {
        throw EInvalidGraphic(FormatMessage(PhotoMessages::Unsupported, {"WebP"}));
    }
    WebPIterator Frame;
    if (!WebPDemuxGetFrame(Demux.get(), 1, &Frame)) Invalid();
    // The fragment points into File, so it stays valid after the iterator is released.
    const WebPData Bitstream = Frame.fragment;
    WebPDemuxReleaseIterator(&Frame);

    WebPBitstreamFeatures Features;
    if (WebPGetFeatures(Bitstream.bytes, Bitstream.size, &Features) != VP8_STATUS_OK) Invalid();
    const int Width = Features.width, Height = Features.height;
    if (Width <= 0 || Height <= 0) Invalid();
    // The product is taken in 64 bits, so it is compared before any pixel memory is allocated and
    // cannot overflow.
    if (std::int64_t(Width) * Height > MaxBitmapPixels) {
        throw EOutOfResources(FormatMessage(PlatformMessages::PictureTooLarge, {std::to_string(Width), std::to_string(Height)}));
    }
    TBitmap Result;
    Result.SetSize(Width, Height);
    const std::size_t RowBytes = std::size_t(Width) * 3;
    std::uint8_t* Pixels = Result.ScanLine(0);
    // Decoding into one buffer needs top-down rows at a stride of RowBytes. For a width of 5,
    // RowBytes is 15, so row 1 must start 15 bytes after row 0; padded or bottom-up rows are
    // refused.
    if (Height > 1 && Result.ScanLine(1) != Pixels + RowBytes) Invalid();  // rows follow each other
    // The BGR order matches the bitmap's 24-bit byte layout, and alpha is not written. The buffer
    // covers all Height rows.
    if (!WebPDecodeBGRInto(Bitstream.bytes, Bitstream.size, Pixels, RowBytes * std::size_t(Height), static_cast<int>(RowBytes))) {
        Invalid();
    }

    // Metadata is gathered in a local and moved out only at the end, so a throw above leaves the
    // caller's Metadata and Into untouched.
    TPhotoMetadata Read;
    Read.Exif = Chunk(Demux.get(), "EXIF");
    // Some writers put the APP1 identifier before the TIFF header.
    if (Read.Exif.size() >= 6 && std::memcmp(Read.Exif.data(), "Exif\0\0", 6) == 0) Read.Exif.erase(Read.Exif.begin(), Read.Exif.begin() + 6);
    Read.Icc = Chunk(Demux.get(), "ICCP");
    // The XMP chunk's FourCC ends in a space.
    Read.Xmp = Chunk(Demux.get(), "XMP ");
    Metadata = std::move(Read);
    Into.SetHandle(Result.ReleaseHandle());
}

}  // namespace monoka
