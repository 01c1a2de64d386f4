// JpegCommands.h: the JPEG branches of the open and save commands: pictures through the codec's
// picture class, metadata through the EXIF component. The desktop program and monoka-cli both
// call these, so the two write the same bytes for the same picture and metadata.
#pragma once

#include "exif/ExifInfo.h"
#include "platform/Graphics.h"

#include <cstdint>
#include <string>
#include <vector>

namespace monoka {

// The quality every JPEG save uses unless the command line asks for another.
inline constexpr std::uint8_t JpegSaveQuality = 80;

// How both programs introduce a warning: what was wrong with a file that still gave a picture.
inline constexpr const char* WarningPrefix = "警告: ";

// Open: loads FileName into a picture object that lives only for this call, assigns it to Shown
// (which decodes it) and then to Unconverted when given (which shares the decoded pixels, no
// second decode), and only when all of that succeeded lets Exif read the file's metadata.
// A failure passes out; a bitmap that had already received the picture keeps it.
// OnProgress receives the decoder's progress reports. Returns the decoder's warnings: what was
// wrong with a damaged file that still gave the picture (empty for an intact one).
std::vector<std::string> OpenJpegPicture(const std::string& FileName, TBitmap& Shown, TBitmap* Unconverted, TExifInfo& Exif,
                     const TProgressEvent& OnProgress = {});

// Save: encodes Picture at Quality and inserts the block Exif builds from its fields. The JPEG and
// its EXIF block are written under a temporary name in FileName's folder, which replaces FileName
// only when both steps succeeded: a failure at any step leaves an old file of that name as it was
// and nothing else behind. Failures name FileName, never the temporary file.
// OnProgress receives the encoder's progress reports.
// KeepMetadata: the whole metadata of the photo Exif read is carried instead of the block built
// from its fields (TExifInfo::WriteExifKeepingMetadata), with a thumbnail made from Picture.
void SaveJpegPicture(TBitmap& Picture, const std::string& FileName, const TExifInfo& Exif,
                     std::uint8_t Quality = JpegSaveQuality, const TProgressEvent& OnProgress = {},
                     bool KeepMetadata = false);

}  // namespace monoka
