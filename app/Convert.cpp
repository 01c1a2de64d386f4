// Convert.cpp: the batch form of Open, "Mono", Save; each input starts from nothing, so the result
// for one file never depends on the files before it, and equals what the desktop program saves
// right after opening that one file.
#include "app/Convert.h"

#include "app/Commands.h"
#include "exif/ExifInfo.h"

#include <filesystem>

namespace monoka {

namespace {

// The codec's reports of one stage mapped onto First .. Last of the file's range.
TProgressEvent StageProgress(const TConvertSettings& Settings, int First, int Last)
{
    if (!Settings.OnProgress) return {};
    return [&Settings, First, Last](TGraphic*, TProgressStage, int PercentDone, bool, const TRect&, const std::string& Message) {
        Settings.OnProgress(First + (Last - First) * PercentDone / 100, Message);
    };
}

}  // namespace

void ConvertFile(const std::string& Input, const std::string& Output, const TConvertSettings& Settings)
{
    if (!Settings.Overwrite && std::filesystem::exists(Output)) {
        throw EFCreateError(FormatMessage(OutputExistsMessage, {Output}));
    }
    const bool JpegIn = IsJpegFileName(Input);
    const bool JpegOut = IsJpegFileName(Output);
    const int Middle = JpegIn && JpegOut ? 50 : JpegIn ? 100 : 0;

    // Open: the picture the main window shows; the EXIF component reads only JPEG files.
    TExifInfo Exif;
    TBitmap Shown;
    if (JpegIn) {
        const std::vector<std::string> Warnings = OpenJpegPicture(Input, Shown, nullptr, Exif, StageProgress(Settings, 0, Middle));
        if (Settings.OnWarning)
            for (const std::string& Warning : Warnings) Settings.OnWarning(Warning);
    } else {
        LoadPictureFile(Input, Shown);
    }

    // "Mono": the unconverted picture is not needed again, so its pixels go to the conversion
    // without the copy the holder window's sharing costs the desktop program.
    Shown.SetHandle(ConvertToGrey(Shown.ReleaseHandle(), Settings.Weights));

    // Save.
    if (JpegOut) {
        SaveJpegPicture(Shown, Output, Exif, static_cast<std::uint8_t>(Settings.Quality), StageProgress(Settings, Middle, 100),
                        Settings.KeepMetadata);
    } else {
        SavePictureFile(Shown, Output);
    }
}

}  // namespace monoka
