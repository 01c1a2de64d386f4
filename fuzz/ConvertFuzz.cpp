// ConvertFuzz.cpp: libFuzzer entry for the whole convert pipeline on one input file: open (JPEG
// with its EXIF block, bitmap or PNG), grey conversion with the default weights, save (JPEG with
// the EXIF block written after SOI, bitmap or PNG). The first byte picks the input and output
// kinds, the rest is the input file. Whatever happens, the input file keeps its bytes; a failed
// conversion raises one of our exceptions and leaves no output and no temporary file behind; a
// successful one leaves exactly the output, which reads back at the input's size.
#include "FuzzSupport.h"

#include "app/Convert.h"
#include "codec/Tessel.h"
#include "platform/BitmapFile.h"
#include "platform/Exceptions.h"
#include "platform/JPEGImage.h"

#include <filesystem>

using namespace monoka;
namespace fs = std::filesystem;

namespace {

const char* const Kinds[] = {".jpg", ".bmp", ".png"};

// Pictures up to this many pixels are converted; larger ones cost seconds under the sanitizers and
// would only repeat the paths the small ones take (the size limits have their own tests).
constexpr std::int64_t MaxFuzzPixels = std::int64_t(1) << 18;

// The size the file's header claims, as far as a quick look can tell; 0 when it tells nothing.
std::int64_t ClaimedPixels(int Kind, const std::uint8_t* Data, std::size_t Size)
{
    if (Kind == 0) {
        TMemoryStream Source;
        fuzz::LoadBytes(Source, Data, Size);
        TTessel Picture;
        try {
            Picture.LoadFromStream(Source);
            return std::int64_t(Picture.GetWidth()) * Picture.GetHeight();
        } catch (const Exception&) {
            return 0;
        }
    }
    return Kind == 1 ? fuzz::BitmapClaimedPixels(Data, Size) : fuzz::PngClaimedPixels(Data, Size);
}

int PictureSide(const std::string& File, bool Height)
{
    TPicture Picture;
    Picture.LoadFromFile(File);
    return Height ? Picture.Height() : Picture.Width();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    static const bool Registered = [] {
        RegisterPlatformFileFormats();
        RegisterJpegImageFormat();
        RegisterTesselFormat();
        return true;
    }();
    (void)Registered;
    if (Size < 1) return 0;
    const int InKind = Data[0] % 3;
    const int OutKind = (Data[0] / 3) % 3;
    const std::uint8_t* File = Data + 1;
    const std::size_t FileSize = Size - 1;
    if (ClaimedPixels(InKind, File, FileSize) > MaxFuzzPixels) return 0;

    const std::string Folder = fuzz::ScratchFolder();
    const std::string Input = Folder + "/in" + Kinds[InKind];
    const std::string Output = Folder + "/out" + Kinds[OutKind];
    std::error_code Ignored;
    for (const auto& Entry : fs::directory_iterator(Folder)) fs::remove_all(Entry.path(), Ignored);
    fuzz::WriteWholeFile(Input, File, FileSize);

    bool Converted = true;
    try {
        ConvertFile(Input, Output, TConvertSettings{});
    } catch (const Exception&) {
        Converted = false;
    }

    if (fuzz::ReadWholeFile(Input) != std::vector<std::uint8_t>(File, File + FileSize)) {
        fuzz::Finding("the input file was changed");
    }
    int Files = 0;
    for (const auto& Entry : fs::directory_iterator(Folder)) {
        ++Files;
        const std::string Name = Entry.path().string();
        if (Name != Input && Name != Output) fuzz::Finding("a file other than the output was left behind");
    }
    if (Converted != fs::exists(Output) || Files != (Converted ? 2 : 1)) {
        fuzz::Finding(Converted ? "a conversion reported as done left no output" : "a failed conversion left an output");
    }
    if (Converted) {
        // The saved picture reads back, at the size of the picture that was opened: for a JPEG,
        // the frame decoded (a later frame after a cut scan replaces the first), not the first
        // frame header's size.
        int Width = 0, Height = 0;
        if (InKind == 0) {
            TTessel Picture;
            Picture.LoadFromFile(Input);
            TBitmap Decoded;
            Decoded.Assign(&Picture);
            Width = Decoded.GetWidth();
            Height = Decoded.GetHeight();
        } else {
            Width = PictureSide(Input, false);
            Height = PictureSide(Input, true);
        }
        if (PictureSide(Output, false) != Width || PictureSide(Output, true) != Height) {
            fuzz::Finding("the output's size differs from the input's");
        }
    }
    return 0;
}
