// JpegCommands.h: the JPEG branches of the open and save commands: pictures through the codec's
// picture class, metadata through the EXIF component. The desktop program and monoka-cli both
// call these, so the two write the same bytes for the same picture and metadata.
#pragma once

#include "exif/ExifInfo.h"
#include "platform/Graphics.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace monoka {

class TTessel;
class TSafeFile;
class TStream;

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
// its EXIF block are written into a temporary file in FileName's folder (TSafeFile), which takes
// FileName only when both steps succeeded: a failure at any step, or a crash, leaves an old file of
// that name as it was and nothing else behind. Failures name FileName, never the temporary file.
// OnProgress receives the encoder's progress reports.
// KeepMetadata: the whole metadata of the photo Exif read is carried instead of the block built
// from its fields (TExifInfo::WriteExifKeepingMetadata), with a thumbnail made from Picture.
void SaveJpegPicture(TBitmap& Picture, const std::string& FileName, const TExifInfo& Exif,
                     std::uint8_t Quality = JpegSaveQuality, const TProgressEvent& OnProgress = {},
                     bool KeepMetadata = false);

// Save's file step for a picture the codec has encoded already (convert's pipeline, which encodes
// while it decodes): Jpeg's bytes with the block Exif builds, by SaveJpegPicture's rules.
void SaveEncodedJpeg(TTessel& Jpeg, const std::string& FileName, const TExifInfo& Exif);

// Save's file for a JPEG that is written while it is encoded (convert's pipeline): SOI and the
// block Exif builds for a Width x Height picture at once, the bytes after the JPEG's SOI through
// Stream() as they come, then the commit of SaveJpegPicture's rules. Nothing is left behind
// unless Commit succeeds. Failures name FileName, never the temporary file.
class TJpegFileWriter {
public:
    TJpegFileWriter(const std::string& FileName, const TExifInfo& Exif, std::uint32_t Width, std::uint32_t Height);
    ~TJpegFileWriter();
    TJpegFileWriter(const TJpegFileWriter&) = delete;
    TJpegFileWriter& operator=(const TJpegFileWriter&) = delete;
    TStream& Stream();
    void Commit();

private:
    std::unique_ptr<TSafeFile> FFile;
};

}  // namespace monoka
