// Graphics.cpp: assignment, notifications, the copy-on-write bitmap, the canvas and the picture registry.
#include "platform/Graphics.h"

#include "platform/BitmapFile.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <sys/mman.h>

namespace monoka {

// Double dispatch: the source is asked to write itself into this object, so a class that knows how
// to copy out of another class does so in its AssignTo. A null source raises EConvertError naming
// "nil".
void TPersistent::Assign(TPersistent* Source)
{
    if (Source) {
        Source->AssignTo(this);
        return;
    }
    throw EConvertError(FormatMessage(PlatformMessages::Assign, {"nil", ClassName()}));
}

// Reached when neither side knows the other's class, so both class names go into the
// EConvertError.
void TPersistent::AssignTo(TPersistent* Dest)
{
    throw EConvertError(FormatMessage(PlatformMessages::Assign, {ClassName(), Dest ? Dest->ClassName() : "nil"}));
}

void TGraphic::LoadFromFile(const std::string& FileName)
{
    TFileStream Stream(FileName, TFileMode::fmOpenRead);
    LoadFromStream(Stream);
}

// The subclass's SaveToStream fills the stream that WriteFileSafely hands to the callback.
void TGraphic::SaveToFile(const std::string& FileName)
{
    WriteFileSafely(FileName, [&](TStream& Stream) { SaveToStream(Stream); });
}

void TGraphic::Changed()
{
    if (OnChange) OnChange(this);
}

void TGraphic::Progress(TProgressStage Stage, int PercentDone, bool RedrawNow, const TRect& R, const std::string& Msg)
{
    if (OnProgress) OnProgress(this, Stage, PercentDone, RedrawNow, R, Msg);
}

// ---- TBitmap ----

void TBitmap::Assign(TPersistent* Source)
{
    // Copy on write: the two bitmaps share one raster until one of them asks for a writable row.
    // Assigning a bitmap to itself shares nothing new but still notifies.
    if (auto* Other = dynamic_cast<TBitmap*>(Source)) {
        if (Other != this) FRaster = Other->FRaster;
        Changed();
        return;
    }
    TGraphic::Assign(Source);
}

void TBitmap::AssignTo(TPersistent* Dest)
{
    // Only a TBitmap destination is handled here, by letting it share this raster; anything else
    // falls back to the base and raises.
    if (auto* Other = dynamic_cast<TBitmap*>(Dest)) {
        Other->Assign(this);
        return;
    }
    TGraphic::AssignTo(Dest);
}

// An empty bitmap draws nothing. At its own size the rows are copied straight; at any other size
// each target pixel takes its nearest source pixel.
void TBitmap::Draw(TCanvas& Canvas, const TRect& R)
{
    if (GetEmpty()) return;
    if (R.Width() == GetWidth() && R.Height() == GetHeight())
        Canvas.CopyBitmap(R.Left, R.Top, *this);
    else
        Canvas.StretchBitmap(R, *this);
}

namespace {

// 2 MB, the huge page size the mapped rasters are aligned to.
constexpr std::size_t HugePage = std::size_t(2) << 20;

// Under AddressSanitizer every block comes from calloc, whose blocks it guards: a write past a
// raster's end must be reported there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool MapLargeRasters = false;
#else
constexpr bool MapLargeRasters = true;
#endif

// Blocks mapped on their own.
bool Mapped(std::size_t Bytes) { return MapLargeRasters && Bytes >= HugePage && Bytes <= SIZE_MAX - 2 * HugePage; }

// A large block's whole mapping: its bytes rounded up to whole 2 MB pages.
std::size_t MappedBytes(std::size_t Bytes) { return (Bytes + HugePage - 1) / HugePage * HugePage; }

}  // namespace

// The multiplication is checked first, so a Count * Size that would wrap raises bad_alloc instead
// of allocating a short block.
void* AllocateZeroed(std::size_t Count, std::size_t Size)
{
    if (Size != 0 && Count > SIZE_MAX / Size) throw std::bad_alloc();
    const std::size_t Bytes = Count * Size;
    if (Mapped(Bytes)) {
        // Mapped on its own at a 2 MB boundary, a whole number of 2 MB pages long: fresh mappings
        // are zeros, and the huge pages then cover the block from its first byte to its last.
        // From calloc the block starts just past a 4 KB boundary, and the parts before the first
        // and after the last 2 MB boundary inside it (about 2 MB of a 36 MB bitmap) came one 4 KB
        // page fault at a time.
        const std::size_t Whole = MappedBytes(Bytes);
        // One extra huge page is mapped so that a 2 MB boundary with Whole bytes after it lies
        // inside the mapping.
        void* Area = mmap(nullptr, Whole + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (Area == MAP_FAILED) throw std::bad_alloc();
        const auto Start = std::uintptr_t(Area), Aligned = (Start + HugePage - 1) & ~(HugePage - 1);
        if (Aligned > Start) munmap(Area, Aligned - Start);
        // Trims the head before the boundary and the tail after Aligned + Whole, leaving exactly
        // Whole bytes. Example: Start at 1 MB past a boundary, so 1 MB goes from each end. An
        // aligned Start trims nothing in front and the whole extra page behind.
        if (const std::size_t After = Start + HugePage - Aligned) munmap(reinterpret_cast<void*>(Aligned + Whole), After);
        // Only advice: a kernel without huge pages ignores it.
        madvise(reinterpret_cast<void*>(Aligned), Whole, MADV_HUGEPAGE);
        return reinterpret_cast<void*>(Aligned);
    }
    void* P = std::calloc(Count, Size);
    if (!P) throw std::bad_alloc();
    return P;
}

// Count and Size must be those given to AllocateZeroed: they decide between munmap and free, and
// MappedBytes gives the length that was left mapped. Null does nothing.
void FreeZeroed(void* P, std::size_t Count, std::size_t Size) noexcept
{
    if (!P) return;
    const std::size_t Bytes = Count * Size;
    if (Mapped(Bytes)) {
        munmap(P, MappedBytes(Bytes));
        return;
    }
    std::free(P);
}

// Negative sizes become 0. The same size on an existing raster changes nothing and sends no
// notification.
void TBitmap::SetSize(int NewWidth, int NewHeight)
{
    NewWidth = std::max(NewWidth, 0);
    NewHeight = std::max(NewHeight, 0);
    if (NewWidth == GetWidth() && NewHeight == GetHeight() && FRaster) return;
    // The product is taken in 64 bits, so a large width times a large height cannot wrap before
    // the comparison.
    if (std::int64_t(NewWidth) * NewHeight > MaxBitmapPixels) {
        throw EOutOfResources(FormatMessage(PlatformMessages::PictureTooLarge,
                                            {std::to_string(NewWidth), std::to_string(NewHeight)}));
    }
    // Always a fresh raster, so bitmaps that shared the old one keep their pixels. The overlap of
    // old and new is copied at the top left, and the rest stays black.
    auto Fresh = std::make_shared<TRaster>();
    Fresh->Width = NewWidth;
    Fresh->Height = NewHeight;
    Fresh->Pixels.resize(Fresh->RowBytes() * std::size_t(NewHeight));  // zeros: black
    if (FRaster) {
        const std::size_t CopyBytes = std::min(Fresh->RowBytes(), FRaster->RowBytes());
        const int CopyRows = std::min(NewHeight, FRaster->Height);
        // CopyBytes of 0, when either width is 0, skips the copy.
        for (int Y = 0; Y < CopyRows && CopyBytes > 0; ++Y) {
            std::memcpy(Fresh->Pixels.data() + Fresh->RowBytes() * Y, FRaster->Pixels.data() + FRaster->RowBytes() * Y,
                        CopyBytes);
        }
    }
    FRaster = std::move(Fresh);
    Changed();
}

void TBitmap::SetPixelFormat(TPixelFormat Value)
{
    // The two accepted formats leave the bitmap as it is; any other raises EInvalidGraphic.
    if (Value != TPixelFormat::pf24bit && Value != TPixelFormat::pfDevice) {
        throw EInvalidGraphic("24 ビット以外のピクセル形式には対応していません");
    }
}

// No raster gets an empty one. A raster shared with another bitmap is copied, so writes through
// this one leave the others untouched.
void TBitmap::Unshare()
{
    if (!FRaster) FRaster = std::make_shared<TRaster>();
    else if (FRaster.use_count() > 1) FRaster = std::make_shared<TRaster>(*FRaster);
}

// The range check comes before Unshare, so a bad row neither copies the raster nor touches the
// sharing. The pointer is into this bitmap's current raster and must not be kept across calls that
// replace it.
std::uint8_t* TBitmap::ScanLine(int Row)
{
    if (!FRaster || Row < 0 || Row >= FRaster->Height) throw ERangeError(PlatformMessages::Range);
    Unshare();
    return FRaster->Pixels.data() + FRaster->RowBytes() * std::size_t(Row);
}

// No Unshare: reading leaves a shared raster shared.
const std::uint8_t* TBitmap::ConstScanLine(int Row) const
{
    if (!FRaster || Row < 0 || Row >= FRaster->Height) throw ERangeError(PlatformMessages::Range);
    return FRaster->Pixels.data() + FRaster->RowBytes() * std::size_t(Row);
}

// A raster shared with another bitmap is copied for the handle; a sole owner's pixels are moved
// out. Either way this bitmap is left with no raster, and with none to begin with the handle holds
// an empty raster.
TBitmapHandle TBitmap::ReleaseHandle()
{
    if (!FRaster) return std::make_unique<TRaster>();
    TBitmapHandle Handle;
    if (FRaster.use_count() > 1) Handle = std::make_unique<TRaster>(*FRaster);
    else Handle = std::make_unique<TRaster>(std::move(*FRaster));
    FRaster.reset();
    return Handle;
}

// Takes the handle's raster as this bitmap's own; a null handle empties the bitmap.
void TBitmap::SetHandle(TBitmapHandle Handle)
{
    if (Handle) FRaster = std::shared_ptr<TRaster>(std::move(Handle));
    else FRaster.reset();
    Changed();
}

// Changed runs only once ReadBitmapFile has returned; a read that raises skips it.
void TBitmap::LoadFromStream(TStream& Stream)
{
    ReadBitmapFile(Stream, *this);
    Changed();
}

void TBitmap::SaveToStream(TStream& Stream) { WriteBitmapFile(Stream, *this); }

void TBitmap::LoadFromClipboardFormat(TClipboardFormat Format, TClipboardData Data, std::uint32_t)
{
    // Only CF_BITMAP data is taken, and the bitmap shares the clipboard bitmap's raster instead of
    // copying it.
    if (Format != CF_BITMAP || !Data) throw EInvalidGraphic("クリップボードの形式がサポートされていません");
    FRaster = Data->FRaster;
    Changed();
}

void TBitmap::SaveToClipboardFormat(TClipboardFormat& Format, TClipboardData& Data, std::uint32_t& Palette)
{
    // The clipboard gets a new bitmap sharing this raster, so later writes here copy first and the
    // clipboard keeps the picture as it was when it was put there.
    auto Copy = std::make_shared<TBitmap>();
    Copy->FRaster = FRaster;
    Format = CF_BITMAP;
    Data = std::move(Copy);
    Palette = 0;
}

// ---- TCanvas ----

void TCanvas::Draw(int X, int Y, TGraphic& Graphic)
{
    // A rectangle at the graphic's own size, which for a bitmap leads to the plain row copy.
    Graphic.Draw(*this, Rect(X, Y, X + Graphic.GetWidth(), Y + Graphic.GetHeight()));
}

void TCanvas::StretchDraw(const TRect& R, TGraphic& Graphic) { Graphic.Draw(*this, R); }

void TCanvas::CopyBitmap(int X, int Y, const TBitmap& Source)
{
    TBitmap& Src = const_cast<TBitmap&>(Source);
    const int SW = Src.GetWidth(), SH = Src.GetHeight();
    const int TW = FTarget.GetWidth(), TH = FTarget.GetHeight();
    // Clipped to the target. X0 - X is where the copy starts in the source row: for X = -5 it
    // starts 5 pixels in.
    const int X0 = std::max(X, 0), X1 = std::min(X + SW, TW);
    if (X1 <= X0) return;
    for (int Ty = std::max(Y, 0); Ty < std::min(Y + SH, TH); ++Ty) {
        // ScanLine on the target unshares it before the write; rows are 3 bytes per pixel.
        std::memcpy(FTarget.ScanLine(Ty) + 3 * X0, Src.ConstScanLine(Ty - Y) + 3 * (X0 - X), std::size_t(X1 - X0) * 3);
    }
}

void TCanvas::StretchBitmap(const TRect& R, const TBitmap& Source)
{
    TBitmap& Src = const_cast<TBitmap&>(Source);
    const int SW = Src.GetWidth(), SH = Src.GetHeight();
    const int RW = R.Width(), RH = R.Height();
    if (SW == 0 || SH == 0 || RW <= 0 || RH <= 0) return;
    const int TW = FTarget.GetWidth(), TH = FTarget.GetHeight();
    for (int Ty = std::max(R.Top, 0); Ty < std::min(R.Bottom, TH); ++Ty) {
        // Nearest neighbour, measured from R's corner so that clipped parts keep their place.
        // Example: SH = 4, RH = 8, Ty - Top = 5 gives Sy = 2. The product is taken in 64 bits.
        const int Sy = int(std::int64_t(Ty - R.Top) * SH / RH);
        const std::uint8_t* SRow = Src.ConstScanLine(Sy);
        std::uint8_t* TRow = FTarget.ScanLine(Ty);
        for (int Tx = std::max(R.Left, 0); Tx < std::min(R.Right, TW); ++Tx) {
            const int Sx = int(std::int64_t(Tx - R.Left) * SW / RW);
            std::memcpy(TRow + 3 * Tx, SRow + 3 * Sx, 3);
        }
    }
}

// ---- TClipboard ----

TClipboard& TClipboard::Instance()
{
    // A function-local static, made on the first call.
    static TClipboard Clipboard;
    return Clipboard;
}

// Holds one format at a time: setting one replaces whatever was there, and OnSet sees the stored
// data.
void TClipboard::SetAsHandle(TClipboardFormat Format, TClipboardData Data)
{
    FFormat = Format;
    FData = std::move(Data);
    if (OnSet) OnSet(Format, FData);
}

TClipboardData TClipboard::GetAsHandle(TClipboardFormat Format) const
{
    // When OnGet is set it alone answers, and the stored data is not looked at.
    if (OnGet) return OnGet(Format);
    return Format == FFormat ? FData : nullptr;
}

bool TClipboard::HasFormat(TClipboardFormat Format) const { return GetAsHandle(Format) != nullptr; }

// Format 0 and no data; OnSet is not called.
void TClipboard::Clear()
{
    FFormat = 0;
    FData.reset();
}

// ---- TPicture and the registry ----

namespace {
struct TRegistry {
    std::mutex Lock;
    std::vector<TFileFormat> Formats;  // oldest first; searched from the back
};

// A function-local static, made on the first call and guarded by its own mutex.
TRegistry& Registry()
{
    static TRegistry R;
    return R;
}

std::string Lower(std::string S)
{
    // Converted to unsigned char first, since passing a negative char to tolower is undefined.
    for (char& C : S) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return S;
}
}  // namespace

// The extension with its dot, taken from the last dot after the last slash. "x.tar.gz" gives
// ".gz", "/dir/.profile" gives ".profile", and "/a.b/c" gives "" because its dot lies before the
// slash.
std::string ExtractFileExt(const std::string& FileName)
{
    const std::size_t Dot = FileName.find_last_of('.');
    const std::size_t Slash = FileName.find_last_of('/');
    if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return std::string();
    return FileName.substr(Dot);
}

// Drops the dot and lower-cases: "Photo.JPG" gives "jpg", and no extension gives "".
std::string ExtractFileExtLower(const std::string& FileName)
{
    const std::string Ext = ExtractFileExt(FileName);
    return Ext.empty() ? Ext : Lower(Ext.substr(1));
}

void TPicture::RegisterFileFormat(const std::string& Extension, const std::string& Description,
                                  const std::string& ClassName, TGraphicFactory Factory)
{
    auto& R = Registry();
    std::lock_guard<std::mutex> Guard(R.Lock);
    // Appended, lower-cased, with no check for duplicates, so a newer registration for the same
    // extension hides the older one in FindFileFormat.
    R.Formats.push_back(TFileFormat{Lower(Extension), Description, ClassName, std::move(Factory)});
}

void TPicture::UnregisterGraphicClass(const std::string& ClassName)
{
    auto& R = Registry();
    std::lock_guard<std::mutex> Guard(R.Lock);
    // Removes every entry of that class, whatever its extension.
    std::erase_if(R.Formats, [&](const TFileFormat& F) { return F.ClassName == ClassName; });
}

// The lookup ignores case and returns the newest entry. The pointer is into the registry, so it
// stays valid only while no format is registered or unregistered.
const TFileFormat* TPicture::FindFileFormat(const std::string& Extension)
{
    auto& R = Registry();
    std::lock_guard<std::mutex> Guard(R.Lock);
    const std::string Ext = Lower(Extension);
    for (auto It = R.Formats.rbegin(); It != R.Formats.rend(); ++It) {
        if (It->Extension == Ext) return &*It;
    }
    return nullptr;
}

std::vector<TFileFormat> TPicture::FileFormats()
{
    auto& R = Registry();
    std::lock_guard<std::mutex> Guard(R.Lock);
    // A copy, newest first, so callers can walk it without holding the lock.
    return std::vector<TFileFormat>(R.Formats.rbegin(), R.Formats.rend());
}

// The old graphic is destroyed when it is replaced.
void TPicture::SetGraphic(std::unique_ptr<TGraphic> Value)
{
    FGraphic = std::move(Value);
    if (OnChange) OnChange();
}

// A bitmap is returned as it is. Anything else is converted into a new bitmap through Assign,
// which raises for classes it cannot convert and leaves the picture unchanged if it does. An empty
// picture gets an empty bitmap. OnChange fires only when the graphic is replaced.
TBitmap& TPicture::Bitmap()
{
    if (auto* B = dynamic_cast<TBitmap*>(FGraphic.get())) return *B;
    auto Fresh = std::make_unique<TBitmap>();
    if (FGraphic) Fresh->Assign(FGraphic.get());
    FGraphic = std::move(Fresh);
    if (OnChange) OnChange();
    return static_cast<TBitmap&>(*FGraphic);
}

void TPicture::Assign(const TPicture& Source)
{
    if (!Source.FGraphic) {
        SetGraphic(nullptr);
        return;
    }
    // The copy is made by the source's own class: looking its extension up again could give a
    // newer class registered for the same extension.
    std::unique_ptr<TGraphic> Copy;
    for (const auto& F : FileFormats()) {
        if (F.ClassName == Source.FGraphic->ClassName()) {
            Copy = F.Factory();
            break;
        }
    }
    // A class that is no longer registered is copied into a bitmap instead.
    if (!Copy) Copy = std::make_unique<TBitmap>();
    Copy->Assign(Source.FGraphic.get());
    SetGraphic(std::move(Copy));
}

void TPicture::LoadFromFile(const std::string& FileName)
{
    const std::string Ext = ExtractFileExtLower(FileName);
    const TFileFormat* Format = FindFileFormat(Ext);
    // The error names the lower-cased extension, or nothing for a name without one.
    if (!Format) throw EInvalidGraphic(FormatMessage(PlatformMessages::UnknownExtension, {Ext}));
    std::unique_ptr<TGraphic> Graphic = Format->Factory();
    // The new graphic is loaded in full before it replaces the current one, so a failed load
    // leaves the picture as it was.
    Graphic->LoadFromFile(FileName);
    SetGraphic(std::move(Graphic));
}

void TPicture::SaveToFile(const std::string& FileName)
{
    // An empty picture writes nothing and raises nothing. The graphic saves in its own format,
    // whatever the file name's extension.
    if (FGraphic) FGraphic->SaveToFile(FileName);
}

}  // namespace monoka
