// Convert.cpp: the batch form of Open, "Mono", Save; each input starts from nothing, so the result
// for one file never depends on the files before it.
#include "app/Convert.h"

#include "app/Commands.h"

#include <filesystem>

namespace monoka {

void ConvertFile(const std::string& Input, const std::string& Output, const TConvertSettings& Settings)
{
    if (!Settings.Overwrite && std::filesystem::exists(Output)) {
        throw EFCreateError(FormatMessage(OutputExistsMessage, {Output}));
    }
    if (IsJpegFileName(Input) || IsJpegFileName(Output)) throw Exception(JpegNotYetMessage);

    // Open: the picture the main window shows and the holder keeps.
    TBitmap Picture;
    LoadPictureFile(Input, Picture);

    // "Mono": the holder's copy is handed to the conversion, which returns the picture to show.
    TBitmap Shown;
    Shown.SetHandle(ConvertToGrey(Picture.ReleaseHandle(), Settings.Weights));

    // Save.
    SavePictureFile(Shown, Output);
}

}  // namespace monoka
