// ConvertFuzz.cpp: libFuzzer entry for the whole convert pipeline on one input file: open (JPEG
// with its EXIF block, bitmap or PNG), grey conversion with the default weights, save (JPEG with
// the EXIF block written after SOI, bitmap or PNG). The first byte picks the input and output
// kinds (and, for a JPEG to a JPEG, whether the pipeline works on one thread or two), the rest is
// the input file. Whatever happens, the input file keeps its bytes; a failed conversion raises one
// of our exceptions and leaves no output and no temporary file behind; a successful one leaves
// exactly the output, which reads back at the input's size. A JPEG converted to a JPEG goes
// through the pipeline, and must give what the open, "Mono" and save steps give one after the
// other: the same file, the same warnings, the same failure.
#include "FuzzSupport.h"

#include "app/Convert.h"
#include "codec/Tessel.h"
#include "platform/BitmapFile.h"
#include "platform/Exceptions.h"
#include "platform/JPEGImage.h"

#include <filesystem>
#include <string>
#include <typeinfo>
#include <vector>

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

struct TOutcome {
    bool Converted = false;
    std::string Failure;  // the exception's class and text
    std::vector<std::string> Warnings;
};

TOutcome Convert(const std::string& Input, const std::string& Output, bool Pipeline, int Threads)
{
    TOutcome R;
    TConvertSettings Settings;
    Settings.Pipeline = Pipeline;
    Settings.Threads = Threads;
    Settings.OnWarning = [&R](const std::string& Warning) { R.Warnings.push_back(Warning); };
    try {
        ConvertFile(Input, Output, Settings);
        R.Converted = true;
    } catch (const Exception& E) {
        R.Failure = std::string(typeid(E).name()) + ": " + E.Message();
        // The two runs write to different folders: a message that names the output names it alike.
        for (std::size_t At; (At = R.Failure.find(Output)) != std::string::npos;) R.Failure.replace(At, Output.size(), "OUTPUT");
    }
    return R;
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
    const int Threads = 1 + (Data[0] / 9) % 2;
    const std::uint8_t* File = Data + 1;
    const std::size_t FileSize = Size - 1;
    if (ClaimedPixels(InKind, File, FileSize) > MaxFuzzPixels) return 0;

    const std::string Folder = fuzz::ScratchFolder();
    const std::string Input = Folder + "/in" + Kinds[InKind];
    const std::string Output = Folder + "/out" + Kinds[OutKind];
    std::error_code Ignored;
    for (const auto& Entry : fs::directory_iterator(Folder)) fs::remove_all(Entry.path(), Ignored);
    fuzz::WriteWholeFile(Input, File, FileSize);

    const TOutcome Piped = Convert(Input, Output, true, Threads);
    const bool Converted = Piped.Converted;
    if (InKind == 0 && OutKind == 0) {
        // The steps one after the other, in a folder of their own.
        const std::string StepsFolder = Folder + "/steps";
        fs::create_directory(StepsFolder);
        const std::string StepsOutput = StepsFolder + "/out.jpg";
        const TOutcome Steps = Convert(Input, StepsOutput, false, 1);
        if (Steps.Failure != Piped.Failure) fuzz::Finding("the pipeline failed otherwise than the steps");
        if (Steps.Warnings != Piped.Warnings) fuzz::Finding("the pipeline warned otherwise than the steps");
        if (Converted && fuzz::ReadWholeFile(StepsOutput) != fuzz::ReadWholeFile(Output))
            fuzz::Finding("the pipeline saved another file than the steps");
        fs::remove_all(StepsFolder, Ignored);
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
