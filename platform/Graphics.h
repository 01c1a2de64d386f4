// Graphics.h: the picture services the codec and the windows stand on: persistent assignment,
// the graphic base with its change and progress notifications, the copy-on-write 24-bit bitmap,
// a canvas to draw bitmaps on, and the picture with its file-format registry.
#pragma once

#include "platform/Exceptions.h"
#include "platform/Limits.h"
#include "platform/Streams.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace monoka {

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
};

inline TRect Rect(int Left, int Top, int Right, int Bottom) { return TRect{Left, Top, Right, Bottom}; }

// Assignment between picture classes. Assign asks the source to copy itself into
// this object; a class that knows no way raises the assignment error.
class TPersistent {
public:
    virtual ~TPersistent() = default;
    virtual void Assign(TPersistent* Source);
    virtual std::string ClassName() const { return "TPersistent"; }

protected:
    virtual void AssignTo(TPersistent* Dest);
    friend class TPersistentAccess;
};

enum class TProgressStage { psStarting, psRunning, psEnding };

class TCanvas;
class TGraphic;

// Progress report of a long operation: stage, percent done, whether the view
// should repaint now, the rectangle that changed, and a message for the user.
using TProgressEvent = std::function<void(TGraphic* Sender, TProgressStage Stage, int PercentDone,
                                          bool RedrawNow, const TRect& R, const std::string& Msg)>;
using TNotifyEvent = std::function<void(TGraphic* Sender)>;

// Clipboard format identifiers of the platform layer. The clipboard carries bitmaps.
using TClipboardFormat = std::uint32_t;
inline constexpr TClipboardFormat CF_BITMAP = 2;

class TBitmap;

// A clipboard data handle: a 24-bit raster owned by whoever holds the handle.
using TClipboardData = std::shared_ptr<const TBitmap>;

class TGraphic : public TPersistent {
public:
    std::string ClassName() const override { return "TGraphic"; }

    virtual void Draw(TCanvas& Canvas, const TRect& R) = 0;
    virtual bool GetEmpty() = 0;
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    virtual void SetWidth(int Value) = 0;
    virtual void SetHeight(int Value) = 0;
    virtual bool GetTransparent() const { return FTransparent; }
    virtual void SetTransparent(bool Value) { FTransparent = Value; }

    virtual void LoadFromStream(TStream& Stream) = 0;
    virtual void SaveToStream(TStream& Stream) = 0;
    // LoadFromFile opens the file for reading and calls LoadFromStream. SaveToFile
    // writes through a temporary file in the same folder and renames it over the
    // target only when SaveToStream succeeded, so a failure leaves any old file intact.
    virtual void LoadFromFile(const std::string& FileName);
    virtual void SaveToFile(const std::string& FileName);
    virtual void LoadFromClipboardFormat(TClipboardFormat Format, TClipboardData Data, std::uint32_t Palette) = 0;
    virtual void SaveToClipboardFormat(TClipboardFormat& Format, TClipboardData& Data, std::uint32_t& Palette) = 0;

    bool Empty() { return GetEmpty(); }
    int Width() { return GetWidth(); }
    int Height() { return GetHeight(); }

    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

protected:
    virtual void Changed();
    void Progress(TProgressStage Stage, int PercentDone, bool RedrawNow, const TRect& R, const std::string& Msg);

    bool FTransparent = false;
};

enum class TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

// The memory of a raster's pixels comes zeroed from the system, and sizing a new pixel
// vector leaves those zeros instead of writing each byte again: a new bitmap is black without a
// pass over its memory, which for a 12-megapixel photo is 36 MB written only to be overwritten by
// the decoder. Growing a vector that was shrunk would not clear the bytes it takes back, so a
// raster's pixels are sized once (TBitmap::SetSize makes a new raster for each size).
// Count × Size zeroed bytes; blocks from 2 MB up mapped on their own in whole 2 MB pages advised
// for huge pages (one page fault per 2 MB instead of per 4 KB), smaller ones from calloc;
// std::bad_alloc when there is no memory. Freed with FreeZeroed, given the same Count and Size.
void* AllocateZeroed(std::size_t Count, std::size_t Size);
void FreeZeroed(void* P, std::size_t Count, std::size_t Size) noexcept;

template <class T> struct TZeroedAllocator {
    static_assert(std::is_trivial_v<T>);
    using value_type = T;
    TZeroedAllocator() = default;
    template <class U> TZeroedAllocator(const TZeroedAllocator<U>&) {}
    T* allocate(std::size_t Count) { return static_cast<T*>(AllocateZeroed(Count, sizeof(T))); }
    void deallocate(T* P, std::size_t Count) { FreeZeroed(P, Count, sizeof(T)); }
    template <class U> void construct(U*) noexcept {}  // value-initialised: the fresh zeros stand
    template <class U, class... A> void construct(U* P, A&&... Args) { ::new (static_cast<void*>(P)) U(std::forward<A>(Args)...); }
    template <class U> bool operator==(const TZeroedAllocator<U>&) const { return true; }
};
using TPixelBytes = std::vector<std::uint8_t, TZeroedAllocator<std::uint8_t>>;

// An owned 24-bit raster: rows top to bottom, pixels blue, green, red, rows packed
// without padding (RowBytes = 3 × Width).
struct TRaster {
    int Width = 0;
    int Height = 0;
    TPixelBytes Pixels;
    std::size_t RowBytes() const { return std::size_t(Width) * 3; }
};

// The raw handle: a raster that can be taken out of one bitmap and given to another.
using TBitmapHandle = std::unique_ptr<TRaster>;

class TBitmap : public TGraphic {
public:
    TBitmap() = default;
    TBitmap(const TBitmap& Other) = delete;
    TBitmap& operator=(const TBitmap& Other) = delete;

    std::string ClassName() const override { return "TBitmap"; }

    // Sharing assignment from another bitmap: both refer to the same pixels until one writes.
    void Assign(TPersistent* Source) override;

    void Draw(TCanvas& Canvas, const TRect& R) override;
    bool GetEmpty() override { return !FRaster || FRaster->Width == 0 || FRaster->Height == 0; }
    int GetWidth() override { return FRaster ? FRaster->Width : 0; }
    int GetHeight() override { return FRaster ? FRaster->Height : 0; }
    void SetWidth(int Value) override { SetSize(Value, GetHeight()); }
    void SetHeight(int Value) override { SetSize(GetWidth(), Value); }
    // Keeps the overlapping part of the picture; new pixels are black. Raises
    // EOutOfResources past MaxBitmapPixels before allocating.
    void SetSize(int NewWidth, int NewHeight);

    TPixelFormat PixelFormat() const { return TPixelFormat::pf24bit; }
    // Only 24-bit rasters exist in memory, so the 24-bit format is the only one to ask for.
    void SetPixelFormat(TPixelFormat Value);

    // Row access. ScanLine is for writing: it gives this bitmap a private copy first
    // when the pixels are shared. ConstScanLine never copies.
    std::uint8_t* ScanLine(int Row);
    const std::uint8_t* ConstScanLine(int Row) const;
    std::size_t RowBytes() const { return FRaster ? FRaster->RowBytes() : 0; }
    bool SharesPixelsWith(const TBitmap& Other) const { return FRaster && FRaster == Other.FRaster; }

    // Takes the raster out (a private copy when shared); the bitmap is empty afterwards.
    TBitmapHandle ReleaseHandle();
    // Takes ownership of Handle (may be empty); the previous picture is released.
    void SetHandle(TBitmapHandle Handle);

    // Windows bitmap files: read 1, 4, 8, 16, 24 and 32 bits per pixel into 24 bits;
    // write 24-bit files.
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromClipboardFormat(TClipboardFormat Format, TClipboardData Data, std::uint32_t Palette) override;
    void SaveToClipboardFormat(TClipboardFormat& Format, TClipboardData& Data, std::uint32_t& Palette) override;

protected:
    void AssignTo(TPersistent* Dest) override;

private:
    void Unshare();
    std::shared_ptr<TRaster> FRaster;
};

// A drawing surface: a 24-bit bitmap that pictures are drawn into.
class TCanvas {
public:
    explicit TCanvas(TBitmap& Target) : FTarget(Target) {}
    TBitmap& Target() { return FTarget; }
    // Draw Graphic with its top-left corner at X, Y, unscaled.
    void Draw(int X, int Y, TGraphic& Graphic);
    // Draw Graphic stretched to R (nearest neighbour).
    void StretchDraw(const TRect& R, TGraphic& Graphic);
    // The bitmap primitives the graphics' Draw operations use.
    void CopyBitmap(int X, int Y, const TBitmap& Source);
    void StretchBitmap(const TRect& R, const TBitmap& Source);

private:
    TBitmap& FTarget;
};

// A memory clipboard: the desktop program connects it to the system clipboard.
class TClipboard {
public:
    static TClipboard& Instance();
    void SetAsHandle(TClipboardFormat Format, TClipboardData Data);
    TClipboardData GetAsHandle(TClipboardFormat Format) const;
    bool HasFormat(TClipboardFormat Format) const;
    void Clear();
    std::function<void(TClipboardFormat, const TClipboardData&)> OnSet;  // to the system clipboard
    std::function<TClipboardData(TClipboardFormat)> OnGet;              // from the system clipboard

private:
    TClipboardFormat FFormat = 0;
    TClipboardData FData;
};

// The file-format registry: extension (without the dot, matched case-insensitively)
// to a graphic class. The newest registration is searched first.
using TGraphicFactory = std::function<std::unique_ptr<TGraphic>()>;

struct TFileFormat {
    std::string Extension;
    std::string Description;
    std::string ClassName;
    TGraphicFactory Factory;
};

class TPicture {
public:
    TPicture() = default;
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;

    TGraphic* Graphic() const { return FGraphic.get(); }
    void SetGraphic(std::unique_ptr<TGraphic> Value);
    // The picture as a bitmap: converts the graphic into a new bitmap when it is
    // another class, creates an empty one when there is none.
    TBitmap& Bitmap();
    // Copy of another picture's content (bitmaps share their pixels).
    void Assign(const TPicture& Source);
    int Width() const { return FGraphic ? FGraphic->GetWidth() : 0; }
    int Height() const { return FGraphic ? FGraphic->GetHeight() : 0; }
    bool Empty() const { return !FGraphic || FGraphic->GetEmpty(); }

    // Load by the registry's class for the file's extension.
    void LoadFromFile(const std::string& FileName);
    // Save in the graphic's own format.
    void SaveToFile(const std::string& FileName);

    static void RegisterFileFormat(const std::string& Extension, const std::string& Description,
                                   const std::string& ClassName, TGraphicFactory Factory);
    static void UnregisterGraphicClass(const std::string& ClassName);
    static const TFileFormat* FindFileFormat(const std::string& Extension);
    static std::vector<TFileFormat> FileFormats();  // newest first

    std::function<void()> OnChange;

private:
    std::unique_ptr<TGraphic> FGraphic;
};

// The lower-case extension of FileName without the dot ("" when there is none).
std::string ExtractFileExtLower(const std::string& FileName);
// The extension with the dot, exactly as written.
std::string ExtractFileExt(const std::string& FileName);

}  // namespace monoka
