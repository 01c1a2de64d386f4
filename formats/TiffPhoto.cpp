// TiffPhoto.cpp: TIFF photos through libtiff: the first page, every kind of page (16 bits,
// palette, grey, CMYK, YCbCr ...) made RGB by libtiff's RGBA interface, rows as they are stored;
// its XMP and ICC tags. A camera raw file built on TIFF is refused as unsupported. libtiff reports through handlers: ours keep its texts from the user (and
// from stderr); a failure becomes our message.
#include "formats/PhotoFiles.h"

#include "platform/Exceptions.h"
#include "platform/Limits.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>

namespace monoka {

namespace {

[[noreturn]] void Invalid() { throw EInvalidGraphic(PhotoMessages::InvalidTiff); }

// The file in memory as libtiff's client procedures see it.
struct TTiffSource {
    const std::uint8_t* Data;
    std::uint64_t Size;
    std::uint64_t Offset;
    bool Failed;  // libtiff reported an error
};

extern "C" tmsize_t TiffRead(thandle_t H, void* Out, tmsize_t Count)
{
    auto* S = static_cast<TTiffSource*>(H);
    if (Count <= 0 || S->Offset >= S->Size) return 0;
    const std::uint64_t N = std::min<std::uint64_t>(std::uint64_t(Count), S->Size - S->Offset);
    std::memcpy(Out, S->Data + S->Offset, N);
    S->Offset += N;
    return tmsize_t(N);
}
extern "C" tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return 0; }
extern "C" toff_t TiffSeek(thandle_t H, toff_t Offset, int Whence)
{
    auto* S = static_cast<TTiffSource*>(H);
    std::uint64_t Base = Whence == SEEK_CUR ? S->Offset : Whence == SEEK_END ? S->Size : 0;
    if (Whence != SEEK_SET && Whence != SEEK_CUR && Whence != SEEK_END) return toff_t(-1);
    // toff_t is unsigned: a negative move arrives wrapped, and wraps back here.
    S->Offset = Base + Offset;
    return S->Offset;
}
extern "C" int TiffClose(thandle_t) { return 0; }
extern "C" toff_t TiffSize(thandle_t H) { return static_cast<TTiffSource*>(H)->Size; }
extern "C" int TiffMap(thandle_t, void**, toff_t*) { return 0; }
extern "C" void TiffUnmap(thandle_t, void*, toff_t) {}

// Errors mark the read failed; warnings are dropped. Returning 1 keeps libtiff's global handler
// (which prints) from being called.
extern "C" int TiffError(TIFF*, void* User, const char*, const char*, va_list)
{
    if (User) static_cast<TTiffSource*>(User)->Failed = true;
    return 1;
}
extern "C" int TiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The global handlers too, for messages libtiff gives before a handle has its own: none prints.
void SilenceLibtiff()
{
    static std::once_flag Once;
    std::call_once(Once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

struct TOptionsFree {
    void operator()(TIFFOpenOptions* O) const { TIFFOpenOptionsFree(O); }
};
struct TTiffClose {
    void operator()(TIFF* T) const { TIFFClose(T); }
};

TPhotoBytes TagBytes(TIFF* Tiff, ttag_t Tag)
{
    std::uint32_t Count = 0;
    const void* Data = nullptr;
    if (TIFFGetField(Tiff, Tag, &Count, &Data) != 1 || !Data || Count == 0 || Count > std::uint64_t(MaxKeptMetadataBytes)) return {};
    const auto* Bytes = static_cast<const std::uint8_t*>(Data);
    return TPhotoBytes(Bytes, Bytes + Count);
}

}  // namespace

void ReadTiffPhoto(const TPhotoBytes& File, TBitmap& Into, TPhotoMetadata& Metadata)
{
    SilenceLibtiff();
    TTiffSource Source{File.data(), File.size(), 0, false};
    std::unique_ptr<TIFFOpenOptions, TOptionsFree> Options(TIFFOpenOptionsAlloc());
    if (!Options) Invalid();
    // No single allocation beyond the RGBA raster of the largest picture we take.
    TIFFOpenOptionsSetMaxSingleMemAlloc(Options.get(), tmsize_t(MaxBitmapPixels * 4));
    TIFFOpenOptionsSetErrorHandlerExtR(Options.get(), TiffError, &Source);
    TIFFOpenOptionsSetWarningHandlerExtR(Options.get(), TiffWarning, &Source);
    std::unique_ptr<TIFF, TTiffClose> Tiff(
        TIFFClientOpenExt("photo", "rm", &Source, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap, TiffUnmap, Options.get()));
    if (!Tiff || Source.Failed) Invalid();

    // A camera's raw file is built on TIFF, its first page a reduced preview (marked so, or a DNG,
    // or a Canon CR2): that page is not the photo.
    std::uint32_t SubfileType = 0;
    void* DngVersion = nullptr;
    const bool Reduced = TIFFGetField(Tiff.get(), TIFFTAG_SUBFILETYPE, &SubfileType) == 1 && (SubfileType & FILETYPE_REDUCEDIMAGE);
    const bool Dng = TIFFGetField(Tiff.get(), TIFFTAG_DNGVERSION, &DngVersion) == 1;
    const bool Cr2 = File.size() >= 10 && File[8] == 'C' && File[9] == 'R';
    if (Reduced || Dng || Cr2) throw EInvalidGraphic(FormatMessage(PhotoMessages::Unsupported, {"TIFF"}));

    std::uint32_t Width = 0, Height = 0;
    if (TIFFGetField(Tiff.get(), TIFFTAG_IMAGEWIDTH, &Width) != 1 || TIFFGetField(Tiff.get(), TIFFTAG_IMAGELENGTH, &Height) != 1 ||
        Width == 0 || Height == 0) {
        Invalid();
    }
    if (std::uint64_t(Width) * Height > std::uint64_t(MaxBitmapPixels)) {
        throw EOutOfResources(FormatMessage(PlatformMessages::PictureTooLarge, {std::to_string(Width), std::to_string(Height)}));
    }
    char Reason[1024];
    if (!TIFFRGBAImageOK(Tiff.get(), Reason)) throw EInvalidGraphic(FormatMessage(PhotoMessages::Unsupported, {"TIFF"}));
    TIFFRGBAImage Image;
    if (!TIFFRGBAImageBegin(&Image, Tiff.get(), 0, Reason)) Invalid();
    // Asking for the file's own orientation leaves the rows as stored: top row first.
    Image.req_orientation = Image.orientation;
    std::vector<std::uint32_t> Raster(std::size_t(Width) * Height);
    const int Got = TIFFRGBAImageGet(&Image, Raster.data(), Width, Height);
    TIFFRGBAImageEnd(&Image);
    if (!Got || Source.Failed) Invalid();

    TBitmap Result;
    Result.SetSize(static_cast<int>(Width), static_cast<int>(Height));
    for (std::uint32_t Y = 0; Y < Height; ++Y) {
        const std::uint32_t* In = Raster.data() + std::size_t(Y) * Width;
        std::uint8_t* Out = Result.ScanLine(static_cast<int>(Y));
        for (std::uint32_t X = 0; X < Width; ++X, Out += 3) {
            Out[0] = static_cast<std::uint8_t>(TIFFGetB(In[X]));
            Out[1] = static_cast<std::uint8_t>(TIFFGetG(In[X]));
            Out[2] = static_cast<std::uint8_t>(TIFFGetR(In[X]));
        }
    }

    TPhotoMetadata Read;
    Read.ExifIsFile = true;  // read where it lies, in the file
    Read.Xmp = TagBytes(Tiff.get(), TIFFTAG_XMLPACKET);
    Read.Icc = TagBytes(Tiff.get(), TIFFTAG_ICCPROFILE);
    Metadata = std::move(Read);
    Into.SetHandle(Result.ReleaseHandle());
}

}  // namespace monoka
