// JPEGImage.cpp: libjpeg-turbo behind the TJPEGImage picture class. libjpeg reports failures by
// calling error_exit, which must not unwind C++ frames: each libjpeg session runs in a function
// that holds only plain data and the session's guard (made before its setjmp), jumps back to it
// with longjmp, and the caller turns the saved message into an exception after the session has
// been destroyed.
#include "platform/JPEGImage.h"

#include "platform/BoxReduction.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <jpeglib.h>
#include <jerror.h>
#include <type_traits>
#include <vector>

namespace monoka {

namespace {

struct TErrorManager {
    jpeg_error_mgr Pub;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
    // The warnings' kinds in the order first met (TJpegWarning values), each once.
    int Warnings[6];
    int WarningCount;
    bool InHeader = false;  // reading the segments up to the first scan
};

TJpegWarning WarningKind(int Code, bool InHeader)
{
    switch (Code) {
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_NOT_SEQUENTIAL:
#if defined(D_ARITH_CODING_SUPPORTED) || JPEG_LIB_VERSION >= 70
    case JWRN_ARITH_BAD_CODE:
#endif
        return TJpegWarning::DamagedData;
    case JWRN_HIT_MARKER: return TJpegWarning::ScanCutShort;
    case JWRN_EXTRANEOUS_DATA: return InHeader ? TJpegWarning::BytesBeforeMarker : TJpegWarning::ExtraData;
    case JWRN_JPEG_EOF: return TJpegWarning::EndOfFile;
    default: return TJpegWarning::Other;
    }
}

// Level -1 is a warning: libjpeg goes on decoding. Trace messages (levels 0 and up) are dropped.
extern "C" void JpegEmitMessage(j_common_ptr Info, int Level)
{
    if (Level >= 0) return;
    auto* Err = reinterpret_cast<TErrorManager*>(Info->err);
    ++Err->Pub.num_warnings;
    const int Kind = static_cast<int>(WarningKind(Err->Pub.msg_code, Err->InHeader));
    for (int I = 0; I < Err->WarningCount; ++I)
        if (Err->Warnings[I] == Kind) return;
    if (Err->WarningCount < int(std::size(Err->Warnings))) Err->Warnings[Err->WarningCount++] = Kind;
}

extern "C" void JpegErrorExit(j_common_ptr Info)
{
    auto* Err = reinterpret_cast<TErrorManager*>(Info->err);
    (*Info->err->format_message)(Info, Err->Message);
    std::longjmp(Err->Jump, 1);
}

extern "C" void JpegOutputMessage(j_common_ptr) {}

// libjpeg's progress hook: its passes (every scan of a progressive file is read in one, then the
// output pass) as one percentage of the whole decode, each new value once. Report is ours and may
// throw (a cancelled operation); an exception must not cross libjpeg's frames, so it is kept, and
// the session is left through error_exit like any failure and rethrows it after its end.
struct TProgressManager {
    jpeg_progress_mgr Pub;
    const std::function<void(int)>* Report = nullptr;
    int Last = -1;
    std::exception_ptr Failure;
};

extern "C" void JpegProgressMonitor(j_common_ptr Info)
{
    auto* Manager = reinterpret_cast<TProgressManager*>(Info->progress);
    const jpeg_progress_mgr& P = Manager->Pub;
    if (P.total_passes <= 0 || P.pass_limit <= 0) return;
    // libjpeg guesses a progressive file's scan count at first and may raise the limit later, so
    // the fraction can step back; what is reported never does.
    const double Pass = std::clamp(double(P.pass_counter) / double(P.pass_limit), 0.0, 1.0);
    const int Percent = std::clamp(int((double(P.completed_passes) + Pass) * 100.0 / double(P.total_passes)), 0, 100);
    if (Percent <= Manager->Last) return;
    Manager->Last = Percent;
    try {
        (*Manager->Report)(Percent);
        return;
    } catch (...) {
        Manager->Failure = std::current_exception();
    }
    // Outside the handler: a jump out of it would leave the exception half caught.
    auto* Err = reinterpret_cast<TErrorManager*>(Info->err);
    Err->Message[0] = '\0';
    std::longjmp(Err->Jump, 1);
}

// One libjpeg session: its compress or decompress structure, tied to our error manager, and
// destroyed when the session function returns, whichever way. Each session function makes it
// before its setjmp: the longjmp of an error then comes back into the frame that holds the
// guard, and no destructor is skipped.
template <typename TCinfo>
class TJpegSession {
public:
    TJpegSession(TErrorManager& Err, char* Message) : FErr(Err), FMessage(Message)
    {
        Cinfo.err = jpeg_std_error(&Err.Pub);
        Err.Pub.error_exit = JpegErrorExit;
        Err.Pub.output_message = JpegOutputMessage;
    }
    ~TJpegSession()
    {
        if constexpr (std::is_same_v<TCinfo, jpeg_compress_struct>)
            jpeg_destroy_compress(&Cinfo);
        else
            jpeg_destroy_decompress(&Cinfo);
    }
    TJpegSession(const TJpegSession&) = delete;
    TJpegSession& operator=(const TJpegSession&) = delete;

    // After the longjmp of an error: hands libjpeg's message to the caller; always false.
    bool Failed()
    {
        std::memcpy(FMessage, FErr.Message, JMSG_LENGTH_MAX);
        return false;
    }

    TCinfo Cinfo;

private:
    TErrorManager& FErr;
    char* FMessage;
};

// Plain-data results of a decoding session.
struct THeaderInfo {
    int Width = 0;
    int Height = 0;
    int Components = 0;
    bool Progressive = false;
};

// Reads the header only. Returns false and fills Message on failure.
bool ReadHeaderSession(const std::uint8_t* Data, unsigned long Size, THeaderInfo* Info, char* Message)
{
    TErrorManager Err;
    TJpegSession<jpeg_decompress_struct> Session(Err, Message);
    if (setjmp(Err.Jump)) return Session.Failed();
    jpeg_create_decompress(&Session.Cinfo);
    jpeg_mem_src(&Session.Cinfo, Data, Size);
    jpeg_read_header(&Session.Cinfo, TRUE);
    Info->Width = static_cast<int>(Session.Cinfo.image_width);
    Info->Height = static_cast<int>(Session.Cinfo.image_height);
    Info->Components = Session.Cinfo.num_components;
    Info->Progressive = Session.Cinfo.progressive_mode != 0;
    return true;
}

// Adobe's CMYK and YCCK files store inverted ink amounts (255 = no ink), which libjpeg hands over
// as stored; red, green and blue are then each ink's complement times the black's complement,
// C·K / 255, truncated, as libjpeg-turbo's users (Qt, browsers) show such files.
void InvertedCmykToBgr(const std::uint8_t* Cmyk, std::uint8_t* Bgr, int Width)
{
    for (int X = 0; X < Width; ++X, Cmyk += 4, Bgr += 3) {
        const unsigned K = Cmyk[3];
        Bgr[0] = static_cast<std::uint8_t>(Cmyk[2] * K / 255);
        Bgr[1] = static_cast<std::uint8_t>(Cmyk[1] * K / 255);
        Bgr[2] = static_cast<std::uint8_t>(Cmyk[0] * K / 255);
    }
}

// Decodes into Pixels (Width × Height × 3 bytes, BGR rows top to bottom), which the
// caller allocated from the header; Grey decodes the luminance alone and repeats it three times.
// Returns false and fills Message on failure; Err's warnings hold what libjpeg warned about.
bool DecodeSession(const std::uint8_t* Data, unsigned long Size, std::uint8_t* Pixels, int Width, int Height,
                   bool Grey, char* Message, TErrorManager& Err, TProgressManager* Progress)
{
    TJpegSession<jpeg_decompress_struct> Session(Err, Message);
    Err.Pub.emit_message = JpegEmitMessage;
    Err.WarningCount = 0;
    Err.InHeader = true;
    if (setjmp(Err.Jump)) return Session.Failed();
    jpeg_decompress_struct& Cinfo = Session.Cinfo;
    jpeg_create_decompress(&Cinfo);
    if (Progress) {
        Progress->Pub.progress_monitor = JpegProgressMonitor;
        Cinfo.progress = &Progress->Pub;
    }
    jpeg_mem_src(&Cinfo, Data, Size);
    jpeg_read_header(&Cinfo, TRUE);
    Err.InHeader = false;
    // libjpeg-turbo writes BGR directly; grey files are expanded to three equal bytes by it. It
    // converts no four-component file to RGB: those come as CMYK and are converted row by row.
    const bool Cmyk = !Grey && (Cinfo.jpeg_color_space == JCS_CMYK || Cinfo.jpeg_color_space == JCS_YCCK);
    Cinfo.out_color_space = Grey ? JCS_GRAYSCALE : Cmyk ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_start_decompress(&Cinfo);
    if (static_cast<int>(Cinfo.output_width) != Width || static_cast<int>(Cinfo.output_height) != Height) {
        std::snprintf(Message, JMSG_LENGTH_MAX, "unexpected output size");
        return false;
    }
    const std::size_t RowBytes = std::size_t(Width) * 3;
    // The CMYK row lives in libjpeg's own pool, freed with the session.
    JSAMPARRAY CmykRow = Cmyk ? (*Cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&Cinfo), JPOOL_IMAGE,
                                                           JDIMENSION(Width) * 4, 1)
                              : nullptr;
    while (Cinfo.output_scanline < Cinfo.output_height) {
        std::uint8_t* const Row = Pixels + RowBytes * Cinfo.output_scanline;
        if (Cmyk) {
            jpeg_read_scanlines(&Cinfo, CmykRow, 1);
            InvertedCmykToBgr(CmykRow[0], Row, Width);
            continue;
        }
        // A grey row lands in the last third of its BGR row and is spread forwards: pixel X
        // writes bytes 3X .. 3X + 2, all below the grey byte 2W + X + 1 still to be read.
        JSAMPROW Target = Grey ? Row + 2 * std::size_t(Width) : Row;
        jpeg_read_scanlines(&Cinfo, &Target, 1);
        if (Grey) {
            for (int X = 0; X < Width; ++X) {
                const std::uint8_t Value = Target[X];
                Row[3 * X] = Row[3 * X + 1] = Row[3 * X + 2] = Value;
            }
        }
    }
    jpeg_finish_decompress(&Cinfo);
    return true;
}

// Encodes BGR Pixels. The output buffer is libjpeg's (freed with free()).
bool EncodeSession(const std::uint8_t* Pixels, int Width, int Height, int Quality, bool Grey, unsigned char** Out,
                   unsigned long* OutSize, char* Message)
{
    TErrorManager Err;
    TJpegSession<jpeg_compress_struct> Session(Err, Message);
    if (setjmp(Err.Jump)) return Session.Failed();
    jpeg_compress_struct& Cinfo = Session.Cinfo;
    jpeg_create_compress(&Cinfo);
    jpeg_mem_dest(&Cinfo, Out, OutSize);
    Cinfo.image_width = static_cast<JDIMENSION>(Width);
    Cinfo.image_height = static_cast<JDIMENSION>(Height);
    Cinfo.input_components = 3;
    Cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&Cinfo);
    if (Grey) jpeg_set_colorspace(&Cinfo, JCS_GRAYSCALE);
    jpeg_set_quality(&Cinfo, Quality, TRUE);
    jpeg_start_compress(&Cinfo, TRUE);
    const std::size_t RowBytes = std::size_t(Width) * 3;
    while (Cinfo.next_scanline < Cinfo.image_height) {
        JSAMPROW Row = const_cast<std::uint8_t*>(Pixels) + RowBytes * Cinfo.next_scanline;
        jpeg_write_scanlines(&Cinfo, &Row, 1);
    }
    jpeg_finish_compress(&Cinfo);
    return true;
}

// The preview's decode: libjpeg-turbo's scaled decode (the transform itself scales, so at 1/8 it
// costs little more than the entropy decoding), each output row added into the sums of the preview
// row it falls in, so that no picture larger than the preview is ever held. libjpeg's own memory is
// capped, which refuses the frames that would need a picture-sized coefficient buffer (a progressive
// file of a huge size). The decode stops at the end of the data: what a cut file would show below
// it is grey anyway.
bool PreviewSession(const std::uint8_t* Data, unsigned long Size, int Side, TJpegPreview& Out, const std::atomic<bool>* Cancel,
                    char* Message)
{
    TErrorManager Err;
    TJpegSession<jpeg_decompress_struct> Session(Err, Message);
    Err.Pub.emit_message = JpegEmitMessage;
    Err.WarningCount = 0;
    if (setjmp(Err.Jump)) return Session.Failed();
    jpeg_decompress_struct& Cinfo = Session.Cinfo;
    jpeg_create_decompress(&Cinfo);
    Cinfo.mem->max_memory_to_use = PreviewDecodeMemory;
    jpeg_mem_src(&Cinfo, Data, Size);
    jpeg_read_header(&Cinfo, TRUE);
    Out.Width = static_cast<int>(Cinfo.image_width);
    Out.Height = static_cast<int>(Cinfo.image_height);
    const int Longest = std::max(Out.Width, Out.Height);
    Cinfo.scale_num = 1;
    Cinfo.scale_denom = 1;
    while (Cinfo.scale_denom < 8 && Longest / int(Cinfo.scale_denom * 2) >= Side) Cinfo.scale_denom *= 2;
    Cinfo.dct_method = JDCT_IFAST;
    Cinfo.do_fancy_upsampling = FALSE;
    const bool Cmyk = Cinfo.jpeg_color_space == JCS_CMYK || Cinfo.jpeg_color_space == JCS_YCCK;
    const bool Grey = Cinfo.num_components == 1;
    Cinfo.out_color_space = Grey ? JCS_GRAYSCALE : Cmyk ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_start_decompress(&Cinfo);
    const int OutWidth = int(Cinfo.output_width), OutHeight = int(Cinfo.output_height);
    const int Components = int(Cinfo.output_components);
    TBoxReduction Box(OutWidth, OutHeight, Side);
    Out.PreviewWidth = Box.ReducedWidth();
    Out.PreviewHeight = Box.ReducedHeight();
    std::vector<std::uint8_t> Line(std::size_t(OutWidth) * std::size_t(Components));
    std::vector<std::uint8_t> Bgr(Components == 3 && !Cmyk ? 0 : std::size_t(OutWidth) * 3);
    while (Cinfo.output_scanline < Cinfo.output_height) {
        if (Cancel && Cancel->load(std::memory_order_relaxed)) return false;
        const int Y = int(Cinfo.output_scanline);
        JSAMPROW Into = Line.data();
        jpeg_read_scanlines(&Cinfo, &Into, 1);
        if (Grey) {
            for (std::size_t X = 0; X < std::size_t(OutWidth); ++X) Bgr[3 * X] = Bgr[3 * X + 1] = Bgr[3 * X + 2] = Line[X];
        } else if (Cmyk) {
            InvertedCmykToBgr(Line.data(), Bgr.data(), OutWidth);  // Adobe's inverted inks, as the full decode converts them
        }
        Box.AddRow(Y, Bgr.empty() ? Line.data() : Bgr.data());
        // The data ended: libjpeg would only go on making up empty blocks.
        if (std::find(Err.Warnings, Err.Warnings + Err.WarningCount, int(TJpegWarning::EndOfFile)) != Err.Warnings + Err.WarningCount)
            break;
    }
    Out.Bgr = Box.Take();
    return true;
}

[[noreturn]] void RaiseJpegError(const char* Message) { throw EInvalidGraphic(std::string(JpegErrorPrefix) + Message); }

}  // namespace

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::ReadHeader(TMemoryStream& Data)
{
    THeaderInfo Info;
    char Message[JMSG_LENGTH_MAX] = {};
    if (!ReadHeaderSession(Data.Memory(), static_cast<unsigned long>(Data.Size()), &Info, Message))
        RaiseJpegError(Message);
    FWidth = Info.Width;
    FHeight = Info.Height;
    FGrayscale = Info.Components == 1;
    FProgressive = Info.Progressive;
}

void TJPEGImage::Assign(TPersistent* Source)
{
    if (auto* Other = dynamic_cast<TJPEGImage*>(Source)) {
        if (Other == this) return;
        FData.reset();
        if (Other->FData) {
            FData = std::make_unique<TMemoryStream>();
            FData->WriteBuffer(Other->FData->Memory(), Other->FData->Size());
        }
        FBitmap.reset();
        if (Other->FBitmap) {
            FBitmap = std::make_unique<TBitmap>();
            FBitmap->Assign(Other->FBitmap.get());
        }
        FWidth = Other->FWidth;
        FHeight = Other->FHeight;
        FCompressionQuality = Other->FCompressionQuality;
        FGrayscale = Other->FGrayscale;
        FProgressive = Other->FProgressive;
        Changed();
        return;
    }
    if (auto* Bmp = dynamic_cast<TBitmap*>(Source)) {
        FData.reset();
        FBitmap = std::make_unique<TBitmap>();
        FBitmap->Assign(Bmp);
        FWidth = Bmp->GetWidth();
        FHeight = Bmp->GetHeight();
        Changed();
        return;
    }
    TGraphic::Assign(Source);
}

void TJPEGImage::AssignTo(TPersistent* Dest)
{
    if (auto* Bmp = dynamic_cast<TBitmap*>(Dest)) {
        Bmp->Assign(&Bitmap());
        return;
    }
    TGraphic::AssignTo(Dest);
}

void TJPEGImage::Draw(TCanvas& Canvas, const TRect& R)
{
    if (GetEmpty()) return;
    Bitmap().Draw(Canvas, R);
}

bool TJPEGImage::GetEmpty() { return !FData && !FBitmap; }
int TJPEGImage::GetWidth() { return FWidth; }
int TJPEGImage::GetHeight() { return FHeight; }
void TJPEGImage::SetWidth(int) { throw EInvalidGraphic(JpegResizeMessage); }
void TJPEGImage::SetHeight(int) { throw EInvalidGraphic(JpegResizeMessage); }

void TJPEGImage::LoadFromStream(TStream& Stream)
{
    auto Data = std::make_unique<TMemoryStream>();
    const std::int64_t Left = Stream.Size() - Stream.Position();
    if (Left > 0) {
        Data->SetSize(Left);
        Stream.ReadBuffer(Data->Memory(), Left);
    }
    // The header first: a file libjpeg refuses leaves the picture held before.
    ReadHeader(*Data);
    FData = std::move(Data);
    FBitmap.reset();
    Changed();
}

void TJPEGImage::SaveToStream(TStream& Stream)
{
    if (GetEmpty()) throw EInvalidGraphic(JpegEmptyMessage);
    if (!FData) {
        unsigned char* Out = nullptr;
        unsigned long OutSize = 0;
        char Message[JMSG_LENGTH_MAX] = {};
        const int W = FBitmap->GetWidth(), H = FBitmap->GetHeight();
        const std::uint8_t* Pixels = W > 0 && H > 0 ? FBitmap->ConstScanLine(0) : nullptr;
        const bool Ok = EncodeSession(Pixels, W, H, FCompressionQuality, FGrayscale, &Out, &OutSize, Message);
        if (!Ok) {
            std::free(Out);
            RaiseJpegError(Message);
        }
        auto Data = std::make_unique<TMemoryStream>();
        Data->WriteBuffer(Out, static_cast<std::int64_t>(OutSize));
        std::free(Out);
        FData = std::move(Data);
    }
    Stream.WriteBuffer(FData->Memory(), FData->Size());
}

void TJPEGImage::LoadFromClipboardFormat(TClipboardFormat Format, TClipboardData Data, std::uint32_t Palette)
{
    auto Bmp = std::make_unique<TBitmap>();
    Bmp->LoadFromClipboardFormat(Format, std::move(Data), Palette);
    Assign(Bmp.get());
}

void TJPEGImage::SaveToClipboardFormat(TClipboardFormat& Format, TClipboardData& Data, std::uint32_t& Palette)
{
    Bitmap().SaveToClipboardFormat(Format, Data, Palette);
}

TBitmap& TJPEGImage::Bitmap()
{
    if (FBitmap) return *FBitmap;
    auto Bmp = std::make_unique<TBitmap>();
    if (FData) {
        if (FWidth == 0 || FHeight == 0) ReadHeader(*FData);
        Bmp->SetSize(FWidth, FHeight);  // refuses absurd sizes before allocating
        char Message[JMSG_LENGTH_MAX] = {};
        std::uint8_t* Pixels = FWidth > 0 && FHeight > 0 ? Bmp->ScanLine(0) : nullptr;
        TErrorManager Err;
        TProgressManager Progress;
        Progress.Report = &FOnDecodeProgress;
        FWarnings.clear();
        if (!DecodeSession(FData->Memory(), static_cast<unsigned long>(FData->Size()), Pixels, FWidth, FHeight,
                           FGrayscale, Message, Err, FOnDecodeProgress ? &Progress : nullptr)) {
            if (Progress.Failure) std::rethrow_exception(Progress.Failure);
            RaiseJpegError(Message);
        }
        for (int I = 0; I < Err.WarningCount; ++I) FWarnings.push_back(static_cast<TJpegWarning>(Err.Warnings[I]));
    }
    FBitmap = std::move(Bmp);
    return *FBitmap;
}

void TJPEGImage::SetCompressionQuality(int Value)
{
    FCompressionQuality = Value < 1 ? 1 : Value > 100 ? 100 : Value;
}

void TJPEGImage::SetGrayscale(bool Value)
{
    if (Value == FGrayscale) return;
    FGrayscale = Value;
    // The held bytes no longer describe the picture to be saved: the picture is decoded under
    // the new setting and becomes what the next save encodes.
    if (FData) {
        FBitmap.reset();
        Bitmap();
        FData.reset();
    }
    Changed();
}

bool ReadJpegSize(const std::uint8_t* Data, std::size_t Size, int& Width, int& Height)
{
    THeaderInfo Info;
    char Message[JMSG_LENGTH_MAX] = {};
    if (Size == 0 || Size > std::numeric_limits<unsigned long>::max() ||
        !ReadHeaderSession(Data, static_cast<unsigned long>(Size), &Info, Message))
        return false;
    Width = Info.Width;
    Height = Info.Height;
    return true;
}

bool DecodeJpegPreview(const std::uint8_t* Data, std::size_t Size, int Side, TJpegPreview& Out, const std::atomic<bool>* Cancel)
{
    Out = {};
    if (Side < 1 || Size == 0 || Size > std::numeric_limits<unsigned long>::max()) return false;
    char Message[JMSG_LENGTH_MAX] = {};
    if (PreviewSession(Data, static_cast<unsigned long>(Size), Side, Out, Cancel, Message)) return true;
    Out = {};
    return false;
}

void ReadJpegFileSize(const std::string& FileName, int& Width, int& Height)
{
    TJPEGImage Image;
    Image.LoadFromFile(FileName);
    Width = Image.GetWidth();
    Height = Image.GetHeight();
}

void RegisterJpegImageFormat()
{
    for (const char* Extension : {"jpg", "jpeg"})
        TPicture::RegisterFileFormat(Extension, JpegFormatDescription, "TJPEGImage", [] { return std::make_unique<TJPEGImage>(); });
}

void UnregisterJpegImageFormat() { TPicture::UnregisterGraphicClass("TJPEGImage"); }

}  // namespace monoka
