// Convert.h: one input through the desktop program's Open, "Mono" and Save steps, without a display.
#pragma once

#include "app/Grey.h"
#include "app/JpegCommands.h"
#include "platform/Graphics.h"

#include "platform/Exceptions.h"

#include <atomic>
#include <functional>
#include <string>

namespace monoka {

struct TConvertSettings {
    TFixedWeights Weights{DefaultRedWeight, DefaultGreenWeight, DefaultBlueWeight};
    int Quality = JpegSaveQuality;  // the save quality of JPEG outputs
    bool Overwrite = false;
    bool KeepMetadata = false;  // a JPEG output carries the input's whole metadata
    // Threads of one conversion: 0 chooses by the machine and the picture, 1 keeps all the work on
    // the caller's thread (for callers that run conversions side by side on every core).
    int Threads = 0;
    // A JPEG to a JPEG without KeepMetadata goes through the pipeline that encodes the decoder's
    // rows as they come, with no picture-sized bitmap; false runs the open, "Mono" and save steps
    // one after the other, each on the whole picture. Both give the same file, progress reports,
    // warnings and failures; the choice is there for the tests.
    bool Pipeline = true;
    // Progress of the codec's long operations, 0 to 100 within the file: the decode of a JPEG
    // input and the encode of a JPEG output share the range when there are both.
    std::function<void(int PercentDone, const std::string& Message)> OnProgress;
    // Each warning of a JPEG input's decode (a damaged file that still gave a picture), as soon as
    // the input is open.
    std::function<void(const std::string& Warning)> OnWarning;
    // When set (a batch asked to stop), the conversion is abandoned with EConvertStopped before
    // it starts and before its output is saved, which leaves no output and no temporary file.
    const std::atomic<bool>* Stop = nullptr;
};

// Message of the refusal to replace an existing output without --overwrite.
inline constexpr const char* OutputExistsMessage = "出力ファイル %s は既に存在します (--overwrite で上書き)";
// The text of a conversion abandoned because its batch was asked to stop.
inline constexpr const char* ConvertStoppedMessage = "中断しました";

class EConvertStopped : public Exception {
public:
    EConvertStopped() : Exception(ConvertStoppedMessage) {}
};

// The output of Input in OutFolder (convert --out-dir, the desktop's batch): its file name there,
// but a photo of a kind only read here (HEIC, AVIF, WebP, TIFF, known by its first bytes) gets the
// extension .jpg, since its own name would save a bitmap file under a photo's extension.
std::string OutputNameInFolder(const std::string& OutFolder, const std::string& Input);

// Opens Input by the open command's rule (with a fresh EXIF component, as the desktop program
// has right after start), converts it with the weights, and saves the result under Output by
// the save command's rule. Raises the failing step's exception.
void ConvertFile(const std::string& Input, const std::string& Output, const TConvertSettings& Settings);

}  // namespace monoka
