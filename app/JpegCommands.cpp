// JpegCommands.cpp: open a JPEG file through TTessel and ExifInfo; save one through TTessel and
// the EXIF writer into a temporary file that takes the target's name only once it is complete.
#include "app/JpegCommands.h"

#include "app/Thumbnail.h"
#include "codec/Tessel.h"
#include "platform/Streams.h"

namespace monoka {

std::vector<std::string> OpenJpegPicture(const std::string& FileName, TBitmap& Shown, TBitmap* Unconverted,
                                         TExifInfo& Exif, const TProgressEvent& OnProgress)
{
    std::vector<std::string> Warnings;
    {
        TTessel Picture;
        Picture.OnProgress = OnProgress;
        Picture.LoadFromFile(FileName);  // the file's bytes, the frame size; nothing decoded yet
        Shown.Assign(&Picture);          // decodes once
        if (Unconverted) Unconverted->Assign(&Picture);  // the same decoded pixels, shared
        Warnings = Picture.Warnings();
    }
    // Only a picture that opened completely has its metadata read.
    Exif.SetImageFileName(FileName);
    return Warnings;
}

namespace {

// Save's file step: Jpeg's coded picture (encoded now when it holds only a bitmap) with the EXIF
// block, written once into a temporary file beside the target that takes FileName only when it
// is complete.
void WriteJpegFile(TTessel& Jpeg, const std::string& FileName, const TExifInfo& Exif, TBitmap* KeptFrom)
{
    TSafeFile File(FileName);  // first, so that a folder that cannot take the file fails before the encoding
    TMemoryStream Encoded;
    if (!Jpeg.FData) Jpeg.SaveToStream(Encoded);  // the bytes then stand in FData as well
    TMemoryStream& Coded = Jpeg.FData ? *Jpeg.FData : Encoded;
    const auto Width = std::uint32_t(Jpeg.GetWidth()), Height = std::uint32_t(Jpeg.GetHeight());
    if (KeptFrom) {
        Exif.WriteExifKeepingMetadataInto(
            File.Stream(), Coded.Memory(), Coded.Size(), Width, Height,
            [KeptFrom](const TByteString& Old, std::size_t MaxBytes) { return MakeThumbnail(*KeptFrom, Old, MaxBytes); },
            FileName);
    } else {
        Exif.WriteExifInto(File.Stream(), Coded.Memory(), Coded.Size(), Width, Height, FileName);
    }
    File.Commit();
}

}  // namespace

void SaveJpegPicture(TBitmap& Picture, const std::string& FileName, const TExifInfo& Exif, std::uint8_t Quality,
                     const TProgressEvent& OnProgress, bool KeepMetadata)
{
    TTessel Jpeg;
    Jpeg.OnProgress = OnProgress;
    Jpeg.Assign(&Picture);
    Jpeg.SetQuality(Quality);
    WriteJpegFile(Jpeg, FileName, Exif, KeepMetadata ? &Picture : nullptr);
}

void SaveEncodedJpeg(TTessel& Jpeg, const std::string& FileName, const TExifInfo& Exif)
{
    WriteJpegFile(Jpeg, FileName, Exif, nullptr);
}

TJpegFileWriter::TJpegFileWriter(const std::string& FileName, const TExifInfo& Exif, std::uint32_t Width, std::uint32_t Height)
    : FFile(std::make_unique<TSafeFile>(FileName))
{
    Exif.WriteExifHead(FFile->Stream(), Width, Height, FileName);
}

TJpegFileWriter::~TJpegFileWriter() = default;

TStream& TJpegFileWriter::Stream() { return FFile->Stream(); }

void TJpegFileWriter::Commit() { FFile->Commit(); }

}  // namespace monoka
