// PngFile.cpp: PNG files through libpng, read from any colour type, depth and interlace into a
// 24-bit bitmap (alpha dropped, no gamma applied) and written as 8-bit RGB. libpng reports
// failures by longjmp, which must not cross C++ frames that own resources: each libpng session
// runs in a function that holds only plain data and the session's guard (made before its setjmp),
// and the caller turns the saved message into an exception after the session has been destroyed.
#include "platform/BitmapFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <png.h>
#include <vector>

namespace monoka {

namespace {

constexpr std::size_t MessageBytes = 256;

// The error pointer of every session: where the message goes.
struct TPngMessage {
    char Text[MessageBytes];
};

extern "C" void PngError(png_structp Png, png_const_charp Message)
{
    auto* Out = static_cast<TPngMessage*>(png_get_error_ptr(Png));
    std::snprintf(Out->Text, MessageBytes, "%s", Message);
    png_longjmp(Png, 1);
}

extern "C" void PngWarning(png_structp, png_const_charp) {}

// The bytes being read; a read past their end is the truncated-file error.
struct TPngSource {
    const std::uint8_t* Data;
    std::size_t Size;
    std::size_t Offset;
};

extern "C" void PngRead(png_structp Png, png_bytep Out, std::size_t Count)
{
    auto* Source = static_cast<TPngSource*>(png_get_io_ptr(Png));
    if (Count > Source->Size - Source->Offset) png_error(Png, BitmapFileMessages::Truncated);
    std::memcpy(Out, Source->Data + Source->Offset, Count);
    Source->Offset += Count;
}

// The file being written, grown with realloc; the caller frees Data whatever happened.
struct TPngSink {
    unsigned char* Data;
    std::size_t Size;
    std::size_t Capacity;
};

extern "C" void PngWrite(png_structp Png, png_bytep In, std::size_t Count)
{
    auto* Sink = static_cast<TPngSink*>(png_get_io_ptr(Png));
    if (Count > Sink->Capacity - Sink->Size) {
        std::size_t Capacity = Sink->Capacity ? Sink->Capacity : 65536;
        while (Count > Capacity - Sink->Size) Capacity *= 2;
        auto* Grown = static_cast<unsigned char*>(std::realloc(Sink->Data, Capacity));
        if (!Grown) png_error(Png, "out of memory");
        Sink->Data = Grown;
        Sink->Capacity = Capacity;
    }
    std::memcpy(Sink->Data + Sink->Size, In, Count);
    Sink->Size += Count;
}

extern "C" void PngFlush(png_structp) {}

enum class TPngDirection { Read, Write };

// One libpng session's structure and info pair, destroyed when the session function returns,
// whichever way. Each session function makes it before its setjmp: the longjmp of an error then
// comes back into the frame that holds the guard, and no destructor is skipped.
class TPngSession {
public:
    TPngSession(TPngDirection Direction, TPngMessage* Message) : FDirection(Direction)
    {
        Png = Direction == TPngDirection::Read
                  ? png_create_read_struct(PNG_LIBPNG_VER_STRING, Message, PngError, PngWarning)
                  : png_create_write_struct(PNG_LIBPNG_VER_STRING, Message, PngError, PngWarning);
        if (Png) Info = png_create_info_struct(Png);
    }
    ~TPngSession()
    {
        if (!Png) return;
        if (FDirection == TPngDirection::Read)
            png_destroy_read_struct(&Png, &Info, nullptr);
        else
            png_destroy_write_struct(&Png, &Info);
    }
    TPngSession(const TPngSession&) = delete;
    TPngSession& operator=(const TPngSession&) = delete;

    // Whether libpng could allocate both; a session without them fails with the preset message.
    bool Ready() const { return Png && Info; }

    png_structp Png = nullptr;
    png_infop Info = nullptr;

private:
    TPngDirection FDirection;
};

// Reads the header only. Returns false with Message filled on failure.
bool ReadPngHeaderSession(TPngSource* Source, png_uint_32* Width, png_uint_32* Height, int* BitsPerPixel,
                          TPngMessage* Message)
{
    TPngSession Session(TPngDirection::Read, Message);
    if (!Session.Ready()) return false;
    if (setjmp(png_jmpbuf(Session.Png))) return false;
    png_set_read_fn(Session.Png, Source, PngRead);
    png_read_info(Session.Png, Session.Info);
    *Width = png_get_image_width(Session.Png, Session.Info);
    *Height = png_get_image_height(Session.Png, Session.Info);
    *BitsPerPixel = png_get_bit_depth(Session.Png, Session.Info) * png_get_channels(Session.Png, Session.Info);
    return true;
}

// Decodes into Pixels (Width × Height × 3 bytes, B, G, R rows top to bottom), which the caller
// allocated from the header, and reads on to the end chunk. Returns false with Message filled.
bool ReadPngSession(TPngSource* Source, std::uint8_t* Pixels, png_uint_32 Width, png_uint_32 Height,
                    TPngMessage* Message)
{
    TPngSession Session(TPngDirection::Read, Message);
    if (!Session.Ready()) return false;
    if (setjmp(png_jmpbuf(Session.Png))) return false;
    const png_structp Png = Session.Png;
    const png_infop Info = Session.Info;
    png_set_read_fn(Png, Source, PngRead);
    png_read_info(Png, Info);
    if (png_get_image_width(Png, Info) != Width || png_get_image_height(Png, Info) != Height)
        png_error(Png, "unexpected size");
    const int ColourType = png_get_color_type(Png, Info);
    const int BitDepth = png_get_bit_depth(Png, Info);
    // Palette and low-depth grey to 8 bits; a transparency chunk is not turned into alpha.
    if (ColourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(Png);
    if (ColourType == PNG_COLOR_TYPE_GRAY && BitDepth < 8) png_set_expand_gray_1_2_4_to_8(Png);
    // 16 bits to 8 by rounding V × 255 / 65535, not by dropping the low byte.
    if (BitDepth == 16) png_set_scale_16(Png);
    png_set_strip_alpha(Png);
    if (!(ColourType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(Png);
    png_set_bgr(Png);
    const int Passes = png_set_interlace_handling(Png);
    png_read_update_info(Png, Info);
    if (png_get_channels(Png, Info) != 3 || png_get_bit_depth(Png, Info) != 8 ||
        png_get_rowbytes(Png, Info) != std::size_t(Width) * 3) {
        png_error(Png, "unexpected row format");
    }
    const std::size_t RowBytes = std::size_t(Width) * 3;
    // Interlaced passes fill their own pixels of each row, so the rows are read into place once per pass.
    for (int Pass = 0; Pass < Passes; ++Pass) {
        for (png_uint_32 Y = 0; Y < Height; ++Y) png_read_row(Png, Pixels + RowBytes * Y, nullptr);
    }
    png_read_end(Png, nullptr);
    return true;
}

bool WritePngSession(const std::uint8_t* Pixels, png_uint_32 Width, png_uint_32 Height, TPngSink* Sink,
                     TPngMessage* Message)
{
    TPngSession Session(TPngDirection::Write, Message);
    if (!Session.Ready()) return false;
    if (setjmp(png_jmpbuf(Session.Png))) return false;
    png_set_write_fn(Session.Png, Sink, PngWrite, PngFlush);
    png_set_IHDR(Session.Png, Session.Info, Width, Height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(Session.Png, Session.Info);
    png_set_bgr(Session.Png);
    const std::size_t RowBytes = std::size_t(Width) * 3;
    for (png_uint_32 Y = 0; Y < Height; ++Y) png_write_row(Session.Png, Pixels + RowBytes * Y);
    png_write_end(Session.Png, nullptr);
    return true;
}

[[noreturn]] void RaiseInvalidPng(const char* Reason)
{
    throw EInvalidGraphic(std::string(PlatformMessages::InvalidPng) + ": " + Reason);
}

}  // namespace

void ReadPngFile(TStream& Stream, TBitmap& Bitmap)
{
    // libpng reads from memory: a stream could raise inside libpng's frames otherwise.
    // The signature first, so that a large file of another kind is not read whole.
    const std::int64_t Start = Stream.Position();
    const std::int64_t Length = std::max<std::int64_t>(Stream.Size() - Start, 0);
    png_byte Signature[8];
    if (Length < 8) RaiseInvalidPng(BitmapFileMessages::NotPng);
    Stream.ReadBuffer(Signature, 8);
    if (png_sig_cmp(Signature, 0, 8) != 0) RaiseInvalidPng(BitmapFileMessages::NotPng);
    std::vector<std::uint8_t> Data(static_cast<std::size_t>(Length));
    std::memcpy(Data.data(), Signature, 8);
    Stream.ReadBuffer(Data.data() + 8, Length - 8);

    TPngMessage Message{"out of memory"};
    TPngSource Source{Data.data(), Data.size(), 0};
    png_uint_32 Width = 0, Height = 0;
    int BitsPerPixel = 0;
    if (!ReadPngHeaderSession(&Source, &Width, &Height, &BitsPerPixel, &Message)) RaiseInvalidPng(Message.Text);
    if (Width > png_uint_32(INT32_MAX) || Height > png_uint_32(INT32_MAX)) {
        throw EOutOfResources(FormatMessage(PlatformMessages::PictureTooLarge,
                                            {std::to_string(Width), std::to_string(Height)}));
    }
    // A file shorter than its packed pixels / MaxDeflateRatio is cut short (Limits.h).
    const std::uint64_t PackedPixelBytes = std::uint64_t(Width) * Height * std::uint64_t(BitsPerPixel) / 8;
    if (std::uint64_t(Data.size()) * MaxDeflateRatio < PackedPixelBytes) RaiseInvalidPng(BitmapFileMessages::Truncated);
    TBitmap Result;
    Result.SetSize(static_cast<int>(Width), static_cast<int>(Height));  // refuses absurd sizes first
    Source.Offset = 0;
    if (!ReadPngSession(&Source, Result.ScanLine(0), Width, Height, &Message)) RaiseInvalidPng(Message.Text);
    // Leave the stream just after the end chunk, as a reader of one chunk at a time would.
    Stream.SetPosition(Start + static_cast<std::int64_t>(Source.Offset));
    Bitmap.SetHandle(Result.ReleaseHandle());
}

void WritePngFile(TStream& Stream, TBitmap& Bitmap)
{
    if (Bitmap.GetEmpty()) RaiseInvalidPng(BitmapFileMessages::EmptyPicture);
    TPngMessage Message{"out of memory"};
    TPngSink Sink{nullptr, 0, 0};
    const bool Ok = WritePngSession(Bitmap.ConstScanLine(0), static_cast<png_uint_32>(Bitmap.GetWidth()),
                                    static_cast<png_uint_32>(Bitmap.GetHeight()), &Sink, &Message);
    std::unique_ptr<unsigned char, decltype(&std::free)> Owned(Sink.Data, &std::free);
    if (!Ok) RaiseInvalidPng(Message.Text);
    Stream.WriteBuffer(Sink.Data, static_cast<std::int64_t>(Sink.Size));
}

void TPngImage::LoadFromStream(TStream& Stream)
{
    ReadPngFile(Stream, *this);
    Changed();
}

void TPngImage::SaveToStream(TStream& Stream) { WritePngFile(Stream, *this); }

}  // namespace monoka
