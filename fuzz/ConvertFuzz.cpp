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

std::uint32_t Little32(const std::uint8_t* P) { return P[0] | P[1] << 8 | P[2] << 16 | std::uint32_t(P[3]) << 24; }
std::uint32_t Big32(const std::uint8_t* P) { return std::uint32_t(P[0]) << 24 | P[1] << 16 | P[2] << 8 | P[3]; }

// The size the file's header claims, as far as a quick look can tell; 0 when it tells nothing.
std::int64_t ClaimedPixels(int Kind, const std::uint8_t* Data, std::size_t Size)
{
    if (Kind == 0) {
        TMemoryStream Source;
        Source.WriteBuffer(Data, std::int64_t(Size));
        Source.SetPosition(0);
        TTessel Picture;
        try {
            Picture.LoadFromStream(Source);
            return std::int64_t(Picture.GetWidth()) * Picture.GetHeight();
        } catch (const Exception&) {
            return 0;
        }
    }
    if (Kind == 1) {
        if (Size < 26) return 0;
        if (Little32(Data + 14) == 12) return std::int64_t(Data[18] | Data[19] << 8) * (Data[20] | Data[21] << 8);
        const std::int64_t Width = std::int32_t(Little32(Data + 18)), Height = std::int32_t(Little32(Data + 22));
        return std::abs(Width) * std::abs(Height);
    }
    if (Size < 24) return 0;
    return std::int64_t(Big32(Data + 16)) * Big32(Data + 20);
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
        // The saved picture reads back, at the size of the picture that was opened.
        if (InKind == 0) {
            TTessel Picture;
            Picture.LoadFromFile(Input);
            if (PictureSide(Output, false) != Picture.GetWidth() || PictureSide(Output, true) != Picture.GetHeight()) {
                fuzz::Finding("the output's size differs from the input's");
            }
        } else if (PictureSide(Output, false) != PictureSide(Input, false) ||
                   PictureSide(Output, true) != PictureSide(Input, true)) {
            fuzz::Finding("the output's size differs from the input's");
        }
    }
    return 0;
}
