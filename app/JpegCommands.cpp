// JpegCommands.cpp: open a JPEG file through TTessel and ExifInfo; save one through TTessel and
// WriteExif under a temporary name that replaces the target only once the file is complete.
#include "app/JpegCommands.h"

#include "app/Thumbnail.h"
#include "codec/Tessel.h"
#include "platform/Streams.h"

namespace monoka {

namespace {

std::string Replaced(std::string Text, const std::string& From, const std::string& To)
{
    for (std::size_t At = Text.find(From); At != std::string::npos; At = Text.find(From, At + To.size())) {
        Text.replace(At, From.size(), To);
    }
    return Text;
}

// Rethrows the exception being handled with TempName replaced by FileName in its text, keeping
// its class: the user chose FileName and has never heard of the temporary file.
[[noreturn]] void RethrowNaming(const std::string& TempName, const std::string& FileName)
{
    std::string Text;
    try {
        throw;
    } catch (const Exception& E) {
        if (E.Message().find(TempName) == std::string::npos) throw;
        Text = Replaced(E.Message(), TempName, FileName);
    }
    try {
        throw;
    } catch (const EFOpenError&) {
        throw EFOpenError(Text);
    } catch (const EFCreateError&) {
        throw EFCreateError(Text);
    } catch (const EReadError&) {
        throw EReadError(Text);
    } catch (const EWriteError&) {
        throw EWriteError(Text);
    } catch (const EStreamError&) {
        throw EStreamError(Text);
    } catch (const EInvalidGraphic&) {
        throw EInvalidGraphic(Text);
    } catch (const Exception&) {
        throw Exception(Text);
    }
}

}  // namespace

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

// Save's file step: Jpeg's encoded bytes (encoded now when it holds only a bitmap) with the EXIF
// block, under a temporary name that replaces FileName only when both steps succeeded.
void WriteJpegFile(TTessel& Jpeg, const std::string& FileName, const TExifInfo& Exif, TBitmap* KeptFrom)
{
    // The JPEG goes to a temporary file beside the target; WriteExif then rewrites that file with
    // the EXIF block after its SOI (through a temporary file of its own, which reaches the disk
    // before it is renamed over ours), and only the complete result is renamed over the target.
    // Our file is only read once more and then replaced, so it is flushed for WriteExif to read
    // but not forced to the disk. Our stream stays open on the file WriteExif replaced, so the
    // final commit's flush touches nothing that is kept.
    TSafeFile File(FileName);
    Jpeg.SaveToStream(File.Stream());
    File.Stream().Flush();
    try {
        if (KeptFrom) {
            Exif.WriteExifKeepingMetadata(File.TempName(), [KeptFrom](const TByteString& Old, std::size_t MaxBytes) {
                return MakeThumbnail(*KeptFrom, Old, MaxBytes);
            });
        } else {
            Exif.WriteExif(File.TempName());
        }
    } catch (...) {
        RethrowNaming(File.TempName(), FileName);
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
    // The EXIF block goes in on the way to the disk: one file written and forced to the disk once,
    // where the save step writes the JPEG, reads it back and writes it again under a second
    // temporary name. The bytes are the same.
    TSafeFile File(FileName);
    try {
        const TMemoryStream& Data = *Jpeg.FData;
        Exif.WriteExifInto(File.Stream(), Data.Memory(), std::int64_t(Data.Bytes().size()), std::uint32_t(Jpeg.GetWidth()),
                           std::uint32_t(Jpeg.GetHeight()), FileName);
    } catch (...) {
        RethrowNaming(File.TempName(), FileName);
    }
    File.Commit();
}

TJpegFileWriter::TJpegFileWriter(const std::string& FileName, const TExifInfo& Exif, std::uint32_t Width, std::uint32_t Height)
    : FFileName(FileName), FFile(std::make_unique<TSafeFile>(FileName))
{
    try {
        Exif.WriteExifHead(FFile->Stream(), Width, Height, FileName);
    } catch (...) {
        RethrowNaming();
    }
}

TJpegFileWriter::~TJpegFileWriter() = default;

TStream& TJpegFileWriter::Stream() { return FFile->Stream(); }

void TJpegFileWriter::Commit()
{
    try {
        FFile->Commit();
    } catch (...) {
        RethrowNaming();
    }
}

void TJpegFileWriter::RethrowNaming() const { monoka::RethrowNaming(FFile->TempName(), FFileName); }

}  // namespace monoka
