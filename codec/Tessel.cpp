// Tessel.cpp: the picture class itself: construction, the two forms (encoded FData, decoded FBitmap)
// kept consistent and converted lazily, the graphic operations, assignment, the clipboard and the
// file-format registration.
//
// Form states: empty (neither), stored (FData: after loading), both (a stored picture decoded, or a
// decoded one encoded by a save), decoded (FBitmap: after assigning a picture). Loading leads to
// stored, assigning a picture to decoded, assigning a TTessel to its source's state; nothing leads
// back to empty. Only Decode reports a change; loading and assigning do not.
#include "codec/Tessel.h"

#include "platform/JPEGImage.h"

#include <algorithm>

namespace monoka {

namespace {

// Unscaled when R has the picture's size, stretched to R otherwise.
void DrawPicture(TCanvas& Canvas, const TRect& R, const TBitmap& Picture, std::int32_t Width, std::int32_t Height)
{
    if (R.Width() == Width && R.Height() == Height)
        Canvas.CopyBitmap(R.Left, R.Top, Picture);
    else
        Canvas.StretchBitmap(R, Picture);
}

}  // namespace

TTessel::TTessel()
{
    FQuality = 75;
    FComponents[0].HSampling = 2;
    FComponents[0].VSampling = 2;
    FComponents[1].HSampling = 1;
    FComponents[1].VSampling = 1;
    FComponents[2].HSampling = 1;
    FComponents[2].VSampling = 1;
    MakeQuantTables();
    FBitBuffer = std::make_unique<TBinaryValue>();
}

TTessel::~TTessel() = default;

std::unique_ptr<TGraphic> TTessel::Create() { return std::make_unique<TTessel>(); }

bool TTessel::GetEmpty() { return !FBitmap && !FData; }

int TTessel::GetWidth()
{
    if (FWidth == 0) {
        if (FData) {
            ReadSizeFromHeader();
        } else if (FBitmap) {
            FHeight = FBitmap->GetHeight();
            FWidth = FBitmap->GetWidth();
        }
    }
    return FWidth;
}

int TTessel::GetHeight()
{
    if (FHeight == 0) {
        if (FData) {
            ReadSizeFromHeader();
        } else if (FBitmap) {
            FHeight = FBitmap->GetHeight();
            FWidth = FBitmap->GetWidth();
        }
    }
    return FHeight;
}

void TTessel::SetWidth(int) { throw ETessel(TesselMessages::CannotResize); }
void TTessel::SetHeight(int) { throw ETessel(TesselMessages::CannotResize); }

void TTessel::DropBitmap()
{
    FBitmap.reset();
    // Zero first: stored bytes without a frame header leave the size undetermined, not the
    // size of the picture just dropped.
    FHeight = 0;
    FWidth = 0;
    if (FData) ReadSizeFromHeader();
}

void TTessel::DropData()
{
    FData.reset();
    FSkippedBytes = 0;
    if (FBitmap) {
        FHeight = FBitmap->GetHeight();
        FWidth = FBitmap->GetWidth();
    } else {
        FHeight = 0;
        FWidth = 0;
    }
}

void TTessel::NewBitmap()
{
    FBitmap.reset();
    FBitmap = std::make_unique<TBitmap>();
    FBitmap->SetPixelFormat(TPixelFormat::pf24bit);
}

void TTessel::DataNeeded()
{
    if (!FData) FData = std::make_unique<TMemoryStream>();
}

void TTessel::ResetData()
{
    FData.reset();
    FSkippedBytes = 0;
    FData = std::make_unique<TMemoryStream>();
}

void TTessel::AddWarning(const std::string& Text)
{
    if (std::find(FWarnings.begin(), FWarnings.end(), Text) == FWarnings.end()) FWarnings.emplace_back(Text);
}

void TTessel::LoadFromStream(TStream& Stream)
{
    DropData();
    ReadStream(Stream);
    DropBitmap();
}

void TTessel::SaveToStream(TStream& Stream)
{
    if (GetEmpty()) throw ETessel(TesselMessages::NoImage);
    if (!FData) Encode();
    FData->SetPosition(0);
    Stream.CopyFrom(*FData, FData->Size());
}

void TTessel::SetGrayscale(bool Value) { FGrayscale = Value; }

void TTessel::Assign(TPersistent* Source)
{
    if (Source == this) return;

    // Another TTessel: a deep copy of its forms and coding parameters. The bit buffer and the
    // blocks per MCU stay this object's own; the tables are replaced, never added to.
    if (auto* Other = dynamic_cast<TTessel*>(Source)) {
        FComment = Other->FComment;
        FQuality = Other->FQuality;
        FDensityUnit = Other->FDensityUnit;
        FComponents = Other->FComponents;
        FComponentIds = Other->FComponentIds;
        FGrayscale = Other->FGrayscale;
        if (!Other->FHuffmanTables) {
            FHuffmanTables.reset();
        } else {
            if (!FHuffmanTables) FHuffmanTables = CreateHuffmanTables(false);
            FHuffmanTables->Assign(Other->FHuffmanTables.get());
        }
        FHeight = Other->FHeight;
        if (Other->FBitmap) {
            if (!FBitmap) FBitmap = std::make_unique<TBitmap>();
            FBitmap->Assign(Other->FBitmap.get());  // shares the pixels
        } else {
            FBitmap.reset();
        }
        FRestartInterval = Other->FRestartInterval;
        if (Other->FData) {
            // From the source's memory, so that its position stays where it was.
            ResetData();
            if (Other->FData->Size() > 0) FData->WriteBuffer(Other->FData->Memory(), Other->FData->Size());
            FData->SetPosition(0);
            FSkippedBytes = Other->FSkippedBytes;
        } else {
            FData.reset();
            FSkippedBytes = 0;
        }
        FBlock = Other->FBlock;
        if (!Other->FQuantPrecision.empty()) FQuantPrecision = Other->FQuantPrecision;
        ClearQuantTables();
        for (const auto& Table : Other->FQuantTables)
            FQuantTables.push_back(Table ? std::make_unique<TQuantTable>(*Table) : nullptr);
        FRestartRows = Other->FRestartRows;
        FWidth = Other->FWidth;
        FXDensity = Other->FXDensity;
        FYDensity = Other->FYDensity;
        FGrayBitmap = Other->FGrayBitmap;
        return;
    }

    // The platform's JPEG picture: it decodes into FBitmap; its quality and grey setting come along.
    if (auto* Jpeg = dynamic_cast<TJPEGImage*>(Source)) {
        if (FData) DropData();
        DropBitmap();
        NewBitmap();
        FBitmap->Assign(Jpeg);
        FBitmap->SetPixelFormat(TPixelFormat::pf24bit);
        FQuality = std::uint8_t(Jpeg->CompressionQuality());
        FGrayscale = Jpeg->Grayscale();
        FHeight = Jpeg->GetHeight();
        FWidth = Jpeg->GetWidth();
        FGrayBitmap = FGrayscale;
        DropData();
        return;
    }

    // A platform bitmap: shared pixels, the decoded form alone; the next save encodes it.
    if (auto* Bitmap = dynamic_cast<TBitmap*>(Source)) {
        // Held first: the source may be this object's own bitmap, which DropBitmap releases.
        TBitmap Held;
        Held.Assign(Bitmap);
        DropBitmap();
        NewBitmap();
        FBitmap->Assign(&Held);
        FHeight = Held.GetHeight();
        FWidth = Held.GetWidth();
        FBitmap->SetPixelFormat(TPixelFormat::pf24bit);
        FGrayBitmap = false;
        DropData();
        return;
    }

    // Anything else is the platform's assignment error rather than a silent no-op: a caller that
    // believes it copied a picture would otherwise save or show the old one.
    TGraphic::Assign(Source);
}

void TTessel::AssignTo(TPersistent* Dest)
{
    if (auto* Other = dynamic_cast<TTessel*>(Dest)) {
        Other->Assign(this);
        return;
    }
    // A bitmap or the platform's JPEG picture take the decoded pixels, shared: decoded once
    // however many take them.
    if (auto* Bitmap = dynamic_cast<TBitmap*>(Dest)) {
        if (!FBitmap) Decode();
        Bitmap->Assign(FBitmap.get());
        return;
    }
    if (auto* Jpeg = dynamic_cast<TJPEGImage*>(Dest)) {
        if (!FBitmap) Decode();
        Jpeg->Assign(FBitmap.get());
        return;
    }
    TGraphic::AssignTo(Dest);
}

void TTessel::Draw(TCanvas& Canvas, const TRect& R)
{
    if (GetEmpty()) return;
    if (!FBitmap) Decode();
    FBitmap->SetTransparent(GetTransparent());
    try {
        if (!FGrayscale || FGrayBitmap) {
            DrawPicture(Canvas, R, *FBitmap, FWidth, FHeight);
        } else {
            // Grey asked of a colour picture: its luminance, with both chrominance planes at the
            // neutral 128, turned back into pixels.
            TYccPlanes Planes;
            ConvertToYcc(*FBitmap, Planes);
            std::fill(Planes[1].begin(), Planes[1].end(), std::uint8_t(128));
            std::fill(Planes[2].begin(), Planes[2].end(), std::uint8_t(128));
            // ConvertToYcc lays the planes out in whole MCUs (it refuses a zero sampling factor).
            const std::int32_t McuWidth = 8 * FComponents[0].HSampling;
            const std::int32_t Stride = (FBitmap->GetWidth() + McuWidth - 1) / McuWidth * McuWidth;
            TBitmap Grey;
            Grey.SetPixelFormat(TPixelFormat::pf24bit);
            YccToBitmap(Planes, Grey, Stride);
            DrawPicture(Canvas, R, Grey, FWidth, FHeight);
        }
    } catch (...) {
        FBitmap->SetTransparent(false);
        throw;
    }
    FBitmap->SetTransparent(false);
}

void TTessel::LoadFromClipboardFormat(TClipboardFormat Format, TClipboardData Data, std::uint32_t Palette)
{
    if (!Data) throw ETessel(TesselMessages::ClipboardEmpty);
    DropBitmap();
    DropData();
    NewBitmap();
    FBitmap->LoadFromClipboardFormat(Format, std::move(Data), Palette);
    FBitmap->SetPixelFormat(TPixelFormat::pf24bit);
    FHeight = FBitmap->GetHeight();
    FWidth = FBitmap->GetWidth();
    // The clipboard's picture is not known to be grey, whatever the picture held before was.
    FGrayBitmap = false;
}

void TTessel::SaveToClipboardFormat(TClipboardFormat& Format, TClipboardData& Data, std::uint32_t& Palette)
{
    if (GetEmpty()) throw ETessel(TesselMessages::NoImage);
    if (!FBitmap) Decode();
    // The clipboard carries the decoded bitmap, not JPEG bytes.
    FBitmap->SaveToClipboardFormat(Format, Data, Palette);
}

void RegisterTesselFormat()
{
    InitCosTable();
    // "jpg" then "jpeg"; registered after the platform's JPEG picture, so the registry (newest
    // first) finds this class for both.
    TPicture::RegisterFileFormat("jpg", TesselMessages::FormatDescription, "TTessel", &TTessel::Create);
    TPicture::RegisterFileFormat("jpeg", TesselMessages::FormatDescription, "TTessel", &TTessel::Create);
}

void UnregisterTesselFormat() { TPicture::UnregisterGraphicClass("TTessel"); }

}  // namespace monoka
