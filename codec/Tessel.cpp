// Tessel.cpp: the picture class itself: construction, the form fields (encoded, decoded) kept
// consistent, the graphic operations, assignment and the file-format registration.
#include "codec/Tessel.h"

namespace monoka {

namespace {
[[noreturn]] void NotImplemented() { throw ETessel(TesselMessages::NotImplemented); }
}  // namespace

TTessel::TTessel()
{
    FQuality = 75;
    FSamplingMode = SamplingMode420;
    FComponents[0].HSampling = 2;
    FComponents[0].VSampling = 2;
    FComponents[1].HSampling = 1;
    FComponents[1].VSampling = 1;
    FComponents[2].HSampling = 1;
    FComponents[2].VSampling = 1;
    MakeQuantTables();
    FBitBuffer = std::make_unique<TBinaryValue>();
    FBlocksPerMcu = {4, 1, 1};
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
    if (FData) {
        ReadSizeFromHeader();
    } else {
        FHeight = 0;
        FWidth = 0;
    }
}

void TTessel::DropData()
{
    FData.reset();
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
    FData = std::make_unique<TMemoryStream>();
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

void TTessel::Assign(TPersistent* Source)
{
    // A platform bitmap: shared pixels, the decoded form alone; the next save encodes it.
    if (auto* Bitmap = dynamic_cast<TBitmap*>(Source)) {
        DropBitmap();
        NewBitmap();
        FBitmap->Assign(Bitmap);
        FHeight = Bitmap->GetHeight();
        FWidth = Bitmap->GetWidth();
        FBitmap->SetPixelFormat(TPixelFormat::pf24bit);
        FGrayBitmap = false;
        DropData();
        return;
    }
    NotImplemented();
}
void TTessel::AssignTo(TPersistent*) { NotImplemented(); }
void TTessel::Draw(TCanvas&, const TRect&) { NotImplemented(); }
void TTessel::LoadFromClipboardFormat(TClipboardFormat, TClipboardData, std::uint32_t) { NotImplemented(); }
void TTessel::SaveToClipboardFormat(TClipboardFormat&, TClipboardData&, std::uint32_t&) { NotImplemented(); }

void RegisterTesselFormat()
{
    InitCosTable();
    TPicture::RegisterFileFormat("jpg", TesselMessages::FormatDescription, "TTessel", &TTessel::Create);
    TPicture::RegisterFileFormat("jpeg", TesselMessages::FormatDescription, "TTessel", &TTessel::Create);
}

void UnregisterTesselFormat() { TPicture::UnregisterGraphicClass("TTessel"); }

}  // namespace monoka
