// Convert.cpp: the batch form of Open, "Mono", Save; each input starts from nothing, so the result
// for one file never depends on the files before it, and equals what the desktop program saves
// right after opening that one file.
#include "app/Convert.h"

#include "app/Commands.h"
#include "codec/RowEncoder.h"
#include "codec/Tessel.h"
#include "exif/ExifInfo.h"

#include <exception>
#include <filesystem>

namespace monoka {

namespace {

// A batch asked to stop: the conversion goes no further, and what it wrote is removed with its
// temporary file.
void CheckStop(const TConvertSettings& Settings)
{
    if (Settings.Stop && Settings.Stop->load(std::memory_order_relaxed)) throw EConvertStopped();
}

// The codec's reports of one stage mapped onto First .. Last of the file's range.
TProgressEvent StageProgress(const TConvertSettings& Settings, int First, int Last)
{
    if (!Settings.OnProgress) return {};
    return [&Settings, First, Last](TGraphic*, TProgressStage, int PercentDone, bool, const TRect&, const std::string& Message) {
        Settings.OnProgress(First + (Last - First) * PercentDone / 100, Message);
    };
}

// The "Mono" and save steps for a picture that is open: the conversion takes the shown picture's
// own pixels (the unconverted picture is not needed again, so there is no copy for the holder
// window's sharing, as the desktop program has), and the result is saved.
void GreyAndSave(TBitmap& Shown, const std::string& Output, const TExifInfo& Exif, const TConvertSettings& Settings, int Middle,
                 bool JpegOut)
{
    CheckStop(Settings);
    Shown.SetHandle(ConvertToGrey(Shown.ReleaseHandle(), Settings.Weights));
    if (JpegOut) {
        SaveJpegPicture(Shown, Output, Exif, static_cast<std::uint8_t>(Settings.Quality), StageProgress(Settings, Middle, 100),
                        Settings.KeepMetadata);
    } else {
        SavePictureFile(Shown, Output);
    }
}

// The pipeline's middle: each band of rows the decoder completes is made grey in place and goes
// on to the encoder at once. A failure of the encoder is kept for the caller (the decoder would
// take it for damage in its data), and the rows after it are left alone.
class TGreyPipe : public TPixelRowSink {
public:
    TGreyPipe(const TGreyRows& Grey, TRowEncoder& Encoder, std::int32_t Width, std::int32_t Height)
        : FGrey(Grey), FEncoder(Encoder), FWidth(Width), FHeight(Height)
    {
    }

    void Rows(std::uint8_t* Pixels, std::ptrdiff_t Stride, std::int32_t Width, std::int32_t First, std::int32_t Count) override
    {
        if (FFailure || FMismatch) return;
        // Rows of another size or out of order cannot be the picture the header promised.
        if (Width != FWidth || First != FDone || Count > FHeight - FDone) {
            FMismatch = true;
            return;
        }
        try {
            FGrey.Rows(Pixels, Stride, Width, Count);
            FEncoder.Rows(Pixels, Stride, Count);
        } catch (...) {
            FFailure = std::current_exception();
            return;
        }
        FDone += Count;
    }

    // The decoding thread's turn: it codes the rows the other thread has made. Its failure is kept
    // apart from the rows' (the two threads write their own).
    void Turn() override
    {
        if (FTurnFailure) return;
        try {
            FEncoder.CodeReady();
        } catch (...) {
            FTurnFailure = std::current_exception();
        }
    }

    // The decoding thread, instead of waiting for the sample thread, transforms pieces of the MCU
    // row the encoder is making there (the forward transforms are the larger part of that thread's
    // work).
    bool Help() override { return FEncoder.Help(); }
    bool CanHelp() const override { return FEncoder.CanHelp(); }
    void SetHelperWake(std::function<void()> Wake) override { FEncoder.SetHelperWake(std::move(Wake)); }

    // After the decoding (whose end orders the two threads' writes before these reads):
    // every row went through, and the encoder has the whole grey picture;
    bool Whole() const { return !FFailure && !FMismatch && FDone == FHeight; }
    // no row came: the decoder made a bitmap instead.
    bool Untouched() const { return !FFailure && !FMismatch && FDone == 0; }
    void RethrowFailure() const
    {
        if (FFailure) std::rethrow_exception(FFailure);
        if (FTurnFailure) std::rethrow_exception(FTurnFailure);
    }

private:
    const TGreyRows& FGrey;
    TRowEncoder& FEncoder;
    const std::int32_t FWidth, FHeight;
    std::int32_t FDone = 0;
    bool FMismatch = false;
    std::exception_ptr FFailure;      // of the rows
    std::exception_ptr FTurnFailure;  // of the decoding thread's turns
};

// A JPEG to a JPEG without a picture-sized bitmap: the decoder hands over each band of pixel rows
// as soon as it is complete, the band is made grey in place and is encoded at once. The decoded
// colour picture (36 MB for 12 megapixels, whose first touch alone costs much of the work),
// the grey pass over it and the encoder's reading of it all go; on two cores the encoding runs
// beside the entropy decoding. The bytes, warnings and progress reports are those of the open,
// "Mono" and save steps one after the other: the encoder's reports come once the decoder's are
// over, as when it starts after them.
// False, before anything was reported or written, when the pipeline cannot take the job; a frame
// the decoder cannot stream (several scans, progressive) goes on from its bitmap.
bool ConvertJpegInPipeline(const std::string& Input, const std::string& Output, const TConvertSettings& Settings)
{
    TTessel In;
    In.LoadFromFile(Input);  // the file's bytes and the frame size; nothing decoded yet
    const std::int32_t Width = In.GetWidth(), Height = In.GetHeight();
    if (Width <= 0 || Height <= 0) return false;
    TGreyRows Grey(Settings.Weights, std::int64_t(Width) * Height);
    if (!Grey.Converts()) return false;  // the save step then encodes the colour picture

    TTessel Out;
    Out.SetQuality(static_cast<std::uint8_t>(Settings.Quality));
    Out.OnProgress = StageProgress(Settings, 50, 100);
    std::unique_ptr<TRowEncoder> Encoder;
    try {
        Encoder = std::make_unique<TRowEncoder>(Out, Width, Height, Settings.Threads);
    } catch (const Exception&) {
        return false;  // the save step reports it where it belongs, after the open step
    }

    // The saved file is written while the picture is encoded, its metadata first, so that neither
    // the coded picture (a megabyte for 12 megapixels) nor the writing waits for the end. The
    // metadata is read from the input before the decoding for that; when it or the file cannot be
    // made now, the picture is kept and the save step meets the failure where it belongs.
    TExifInfo Exif;
    bool ExifRead = false;
    std::unique_ptr<TJpegFileWriter> File;
    try {
        Exif.SetImageFileName(Input);
        ExifRead = true;
        File = std::make_unique<TJpegFileWriter>(Output, Exif, std::uint32_t(Width), std::uint32_t(Height));
        Encoder->WriteTo(File->Stream());
    } catch (const Exception&) {
        File.reset();
    }

    TGreyPipe Pipe(Grey, *Encoder, Width, Height);
    TDecodeOptions Options;
    Options.Threads = Settings.Threads;
    Options.Rows = &Pipe;
    In.OnProgress = StageProgress(Settings, 0, 50);
    In.Decode(Options);
    Pipe.RethrowFailure();
    if (!Pipe.Whole() && !Pipe.Untouched()) {
        // Never met: a frame other than the header's. The plain steps decide.
        Encoder.reset();
        File.reset();
        TBitmap Shown;
        TExifInfo Fresh;
        const std::vector<std::string> Warnings = OpenJpegPicture(Input, Shown, nullptr, Fresh, StageProgress(Settings, 0, 50));
        if (Settings.OnWarning)
            for (const std::string& Warning : Warnings) Settings.OnWarning(Warning);
        GreyAndSave(Shown, Output, Fresh, Settings, 50, true);
        return true;
    }

    // A metadata read that failed above is done again where the open step does it, after a
    // complete decode, so that its failure comes at the same point.
    if (!ExifRead) Exif.SetImageFileName(Input);
    if (Settings.OnWarning)
        for (const std::string& Warning : In.Warnings()) Settings.OnWarning(Warning);
    CheckStop(Settings);
    if (Pipe.Untouched()) {
        Encoder.reset();
        File.reset();
        TBitmap Shown;
        Shown.Assign(&In);  // the decoded pixels; nothing is decoded again
        GreyAndSave(Shown, Output, Exif, Settings, 50, true);
        return true;
    }
    if (!File) {
        Encoder->Finish();
        SaveEncodedJpeg(Out, Output, Exif);
        return true;
    }
    Encoder->Finish();
    File->Commit();
    return true;
}

}  // namespace

std::string OutputNameInFolder(const std::string& OutFolder, const std::string& Input)
{
    std::filesystem::path Name = std::filesystem::path(Input).filename();
    if (PhotoKindToOpen(Input) != TPhotoKind::pkUnknown && !IsJpegFileName(Name.string())) Name.replace_extension(".jpg");
    return (std::filesystem::path(OutFolder) / Name).string();
}

void ConvertFile(const std::string& Input, const std::string& Output, const TConvertSettings& Settings)
{
    CheckStop(Settings);
    // A name that cannot be looked at (a folder on its path that may not be searched) is left to
    // the save, which names the reason.
    std::error_code Unknown;
    if (!Settings.Overwrite && std::filesystem::exists(Output, Unknown)) {
        throw EFCreateError(FormatMessage(OutputExistsMessage, {Output}), Output);
    }
    const TPhotoKind Photo = PhotoKindToOpen(Input);
    const bool JpegIn = Photo == TPhotoKind::pkUnknown && IsJpegFileName(Input);
    const bool JpegOut = IsJpegFileName(Output);
    if (JpegIn && JpegOut && Settings.Pipeline && !Settings.KeepMetadata && ConvertJpegInPipeline(Input, Output, Settings)) return;
    const int Middle = JpegIn && JpegOut ? 50 : JpegIn ? 100 : 0;

    // Open: the picture the main window shows; the EXIF component reads JPEG files and the photos
    // of the other formats.
    TExifInfo Exif;
    TBitmap Shown;
    if (Photo != TPhotoKind::pkUnknown) {
        OpenPhotoPicture(Input, Photo, Shown, nullptr, Exif);
    } else if (JpegIn) {
        const std::vector<std::string> Warnings = OpenJpegPicture(Input, Shown, nullptr, Exif, StageProgress(Settings, 0, Middle));
        if (Settings.OnWarning)
            for (const std::string& Warning : Warnings) Settings.OnWarning(Warning);
    } else {
        LoadPictureFile(Input, Shown);
    }
    GreyAndSave(Shown, Output, Exif, Settings, Middle, JpegOut);
}

}  // namespace monoka
