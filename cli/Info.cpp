// Info.cpp: monoka-cli info: the fields TExifInfo reads, with its Shift-JIS texts shown as UTF-8,
// and the frame size and sampling from the file's SOF segment (ITU T.81 B.2.2).
#include "cli/Info.h"

#include "app/Commands.h"

#include "cli/Diagnostics.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/Text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace monoka::cli {

namespace {

// Every field in declared order, handed to a visitor that knows how to show each kind.
template <class TVisitor> void VisitFields(const TExifInfo& I, TVisitor& V)
{
    // The visitor needs Number, Rational, Coded, Text, FileName, Orientation and Lines; this order
    // is the order of the printed lines and of the JSON members.
    V.Number("MotorolaOrder", I.MotorolaOrder);
    V.Rational("ApertureValue", I.ApertureValue);
    V.Rational("BrightnessValue", I.BrightnessValue);
    V.Coded("ColorSpace", I.ColorSpace);
    V.Coded("Compression", I.Compression);
    V.Rational("CompressedBitsPerPixel", I.CompressedBitsPerPixel);
    V.Text("Copyright", I.Copyright);
    V.Text("DateTime", I.DateTime);
    V.Text("DateTimeDigitized", I.DateTimeDigitized);
    V.Text("DateTimeOriginal", I.DateTimeOriginal);
    V.Text("ExifVersion", I.ExifVersion);
    V.Rational("ExposureBiasValue", I.ExposureBiasValue);
    V.Coded("ExposureProgram", I.ExposureProgram);
    V.Rational("ExposureTime", I.ExposureTime);
    V.Coded("Flash", I.Flash);
    V.Text("FlashpixVersion", I.FlashpixVersion);
    V.Rational("FNumber", I.FNumber);
    V.Rational("FocalLength", I.FocalLength);
    V.Coded("FocalPlaneResolutionUnit", I.FocalPlaneResolutionUnit);
    V.Rational("FocalPlaneXResolution", I.FocalPlaneXResolution);
    V.Rational("FocalPlaneYResolution", I.FocalPlaneYResolution);
    V.Text("ImageDescription", I.ImageDescription);
    // The file name comes from a call and is the file system's bytes, hence FileName rather than
    // the Shift-JIS Text.
    V.FileName("ImageFileName", I.ImageFileName());
    V.Number("PixelYDimension", I.PixelYDimension);
    V.Number("PixelXDimension", I.PixelXDimension);
    V.Number("ISOSpeedRatings", I.ISOSpeedRatings);
    V.Number("JPEGInterchangeFormat", I.JPEGInterchangeFormat);
    V.Number("JPEGInterchangeFormatLength", I.JPEGInterchangeFormatLength);
    V.Coded("LightSource", I.LightSource);
    V.Text("Make", I.Make);
    V.Number("MakerNoteCount", I.MakerNoteCount);
    V.Number("MakerNoteOffset", I.MakerNoteOffset);
    V.Rational("MaxApertureValue", I.MaxApertureValue);
    V.Coded("MeteringMode", I.MeteringMode);
    V.Text("Model", I.Model);
    V.Orientation("Orientation", I.Orientation);
    V.Coded("PhotometricInterpretation", I.PhotometricInterpretation);
    V.Number("PlanarConfiguration", I.PlanarConfiguration);
    V.Text("RelatedSoundFile", I.RelatedSoundFile);
    V.Coded("ResolutionUnit", I.ResolutionUnit);
    V.Number("SamplesPerPixel", I.SamplesPerPixel);
    V.Coded("SensingMethod", I.SensingMethod);
    V.Rational("ShutterSpeedValue", I.ShutterSpeedValue);
    V.Text("Software", I.Software);
    V.Rational("SubjectDistance", I.SubjectDistance);
    V.Text("SubSecTime", I.SubSecTime);
    V.Text("SubSecTimeDigitized", I.SubSecTimeDigitized);
    V.Text("SubSecTimeOriginal", I.SubSecTimeOriginal);
    V.Number("ImageLength", I.ImageLength);
    V.Number("ImageWidth", I.ImageWidth);
    V.Orientation("ThumbnailOrientation", I.ThumbnailOrientation);
    V.Coded("ThumbnailResolutionUnit", I.ThumbnailResolutionUnit);
    V.Rational("ThumbnailXResolution", I.ThumbnailXResolution);
    V.Rational("ThumbnailYResolution", I.ThumbnailYResolution);
    // UserComment is a list, shown as a count followed by its lines, or as a JSON array.
    V.Lines("UserComment", I.UserComment);
    V.Rational("XResolution", I.XResolution);
    V.Rational("YResolution", I.YResolution);
}

// File names are bytes; shown as UTF-8 with what is not UTF-8 as U+FFFD.
std::string ValidUtf8(const std::string& Bytes)
{
    std::string Out;
    std::size_t I = 0;
    while (I < Bytes.size()) {
        const auto C = static_cast<std::uint8_t>(Bytes[I]);
        // The length comes from the lead byte; bytes 0x80 to 0xC1 and 0xF5 and up start no
        // sequence, which also keeps overlong two-byte forms out.
        std::size_t Length = C < 0x80 ? 1 : (C >= 0xC2 && C <= 0xDF) ? 2 : (C >= 0xE0 && C <= 0xEF) ? 3 : (C >= 0xF0 && C <= 0xF4) ? 4 : 0;
        // A sequence cut off by the end of the name is refused.
        bool Ok = Length > 0 && I + Length <= Bytes.size();
        for (std::size_t K = 1; Ok && K < Length; ++K) Ok = (static_cast<std::uint8_t>(Bytes[I + K]) & 0xC0) == 0x80;
        if (Ok && Length == 3) {
            const auto C1 = static_cast<std::uint8_t>(Bytes[I + 1]);
            Ok = !(C == 0xE0 && C1 < 0xA0) && !(C == 0xED && C1 >= 0xA0);  // overlong, surrogate
        }
        if (Ok && Length == 4) {
            const auto C1 = static_cast<std::uint8_t>(Bytes[I + 1]);
            // F0 followed by a byte below 90 is an overlong form, and F4 followed by 90 or more is
            // a code point past U+10FFFF.
            Ok = !(C == 0xF0 && C1 < 0x90) && !(C == 0xF4 && C1 >= 0x90);
        }
        if (Ok) {
            Out.append(Bytes, I, Length);
            I += Length;
        } else {
            // One U+FFFD per refused byte, then the scan resumes at the next byte: C3 followed by
            // ( gives U+FFFD and then (.
            Out += "\xEF\xBF\xBD";
            ++I;
        }
    }
    return Out;
}

std::string NumberText(double Value)
{
    // NaN and the infinities are not JSON numbers, so both printers show null for them.
    if (!std::isfinite(Value)) return "null";
    char Buffer[64];
    // to_chars without a format gives the shortest text that reads back as the same double: 0.008
    // stays 0.008, and 2.0 becomes 2.
    const auto Result = std::to_chars(Buffer, Buffer + sizeof Buffer, Value);
    return std::string(Buffer, Result.ptr);
}

std::string JsonString(const std::string& Utf8)
{
    std::string Out = "\"";
    // Escapes byte by byte; bytes from 0x80 up pass through, so callers must pass text that is
    // already UTF-8.
    for (const char Ch : Utf8) {
        const auto C = static_cast<unsigned char>(Ch);
        switch (C) {
        case '"': Out += "\\\""; break;
        case '\\': Out += "\\\\"; break;
        case '\n': Out += "\\n"; break;
        case '\r': Out += "\\r"; break;
        case '\t': Out += "\\t"; break;
        default:
            if (C < 0x20 || C == 0x7F) {
                char Escape[8];
                std::snprintf(Escape, sizeof Escape, "\\u%04x", C);
                Out += Escape;
            } else {
                Out += Ch;
            }
        }
    }
    return Out + "\"";
}

// Out gathers one "Name: Value" line per field, in the visitor's order.
class TTextPrinter {
public:
    std::string Out;
    void Number(const char* Name, std::uint32_t V) { Line(Name, std::to_string(V)); }
    // EXIF texts are Shift-JIS and are converted to UTF-8 before printing.
    void Text(const char* Name, const std::string& V) { Line(Name, ShiftJisToUtf8(V)); }
    void FileName(const char* Name, const std::string& V) { Line(Name, ValidUtf8(V)); }
    void Rational(const char* Name, const TExifRational& V)
    {
        // An empty text shows an empty value without the number; otherwise the text is followed by
        // the value, as in "1/125 (0.008)".
        Line(Name, V.Text.empty() ? std::string() : ShiftJisToUtf8(V.Text) + " (" + NumberText(V.Value) + ")");
    }
    void Coded(const char* Name, const TExifStringValue& V)
    {
        // The number is always shown, and its text follows after a space only when there is one.
        std::string Shown = std::to_string(V.Value);
        if (!V.Text.empty()) {
            Shown += ' ';
            Shown += ShiftJisToUtf8(V.Text);
        }
        Line(Name, Shown);
    }
    void Orientation(const char* Name, TExifOrientation V)
    {
        // The orientation's name with its EXIF number, as both printers give it.
        Line(Name, std::string(OrientationName(V)) + " (" + std::to_string(OrientationToExif(V)) + ")");
    }
    void Lines(const char* Name, const std::vector<std::string>& V)
    {
        // A count line, "1 line" or "N lines", then each line indented by two spaces.
        Line(Name, std::to_string(V.size()) + (V.size() == 1 ? " line" : " lines"));
        for (const std::string& L : V) Out += "  " + ShiftJisToUtf8(L) + "\n";
    }

private:
    void Line(const char* Name, const std::string& Value) { Out += std::string(Name) + ": " + Value + "\n"; }
};

class TJsonPrinter {
public:
    // Starts at "{", so Member recognises the first member by Out's size and puts a comma before
    // each later one.
    std::string Out = "{";
    void Number(const char* Name, std::uint32_t V) { Member(Name, std::to_string(V)); }
    void Text(const char* Name, const std::string& V) { Member(Name, JsonString(ShiftJisToUtf8(V))); }
    void FileName(const char* Name, const std::string& V) { Member(Name, JsonString(ValidUtf8(V))); }
    void Rational(const char* Name, const TExifRational& V)
    {
        // Unlike the text printer, an empty text still gives the object, with "" as Text.
        Member(Name, "{\"Text\": " + JsonString(ShiftJisToUtf8(V.Text)) + ", \"Value\": " + NumberText(V.Value) + "}");
    }
    void Coded(const char* Name, const TExifStringValue& V)
    {
        Member(Name, "{\"Text\": " + JsonString(ShiftJisToUtf8(V.Text)) + ", \"Value\": " + std::to_string(V.Value) + "}");
    }
    void Orientation(const char* Name, TExifOrientation V)
    {
        Member(Name, std::string("{\"Name\": \"") + OrientationName(V) + "\", \"Value\": " + std::to_string(OrientationToExif(V)) + "}");
    }
    void Lines(const char* Name, const std::vector<std::string>& V)
    {
        std::string List = "[";
        for (std::size_t I = 0; I < V.size(); ++I) List += (I ? ", " : "") + JsonString(ShiftJisToUtf8(V[I]));
        Member(Name, List + "]");
    }
    void Member(const char* Name, const std::string& Value)
    {
        // Each member goes on its own line indented by two spaces; the callers close the object
        // with "\n}\n".
        Out += std::string(Out.size() > 1 ? ",\n  " : "\n  ") + JsonString(Name) + ": " + Value;
    }
};

}  // namespace

// Without a frame only the fields are shown, with no Frame line.
std::string FormatInfoText(const TExifInfo& Info, const TJpegFrameHeader* Frame)
{
    TTextPrinter Printer;
    VisitFields(Info, Printer);
    if (!Frame) return Printer.Out;
    std::string Components;
    // Each component is written as Id (HxV), as in "1 (2x2), 2 (1x1), 3 (1x1)" for three
    // components.
    for (const TJpegFrameComponent& C : Frame->Components) {
        Components += (Components.empty() ? "" : ", ") + std::to_string(C.Id) + " (" + std::to_string(C.Horizontal) + "x" +
                      std::to_string(C.Vertical) + ")";
    }
    const std::string Size = "Frame: " + std::to_string(Frame->Width) + " x " + std::to_string(Frame->Height);
    // A photo of another format has its picture's size but no JPEG components.
    if (Frame->Components.empty()) return Printer.Out + Size + "\n";
    // For example "Frame: 4000 x 3000, 3 components: 1 (2x2), 2 (1x1), 3 (1x1)".
    return Printer.Out + Size + ", " + std::to_string(Frame->Components.size()) + " components: " + Components + "\n";
}

std::string FormatInfoJson(const TExifInfo& Info, const TJpegFrameHeader* Frame)
{
    TJsonPrinter Printer;
    VisitFields(Info, Printer);
    // The Frame key is always present, and is null when no frame was found.
    if (!Frame) {
        Printer.Member("Frame", "null");
        return Printer.Out + "\n}\n";
    }
    std::string Components = "[";
    for (std::size_t I = 0; I < Frame->Components.size(); ++I) {
        const TJpegFrameComponent& C = Frame->Components[I];
        Components += std::string(I ? ", " : "") + "{\"Id\": " + std::to_string(C.Id) + ", \"H\": " + std::to_string(C.Horizontal) +
                      ", \"V\": " + std::to_string(C.Vertical) + "}";
    }
    // The components' bracket is closed here, after the loop.
    Printer.Member("Frame", "{\"Width\": " + std::to_string(Frame->Width) + ", \"Height\": " + std::to_string(Frame->Height) +
                                ", \"Components\": " + Components + "]}");
    return Printer.Out + "\n}\n";
}

// A JPEG file whose frame header is missing or damaged (a cut or stripped file) still has its
// fields shown, as exiftool shows them; data that do not begin with SOI are refused.
int RunInfoCommand(const TOptions& O)
{
    const std::string& Input = O.Inputs.at(0);
    try {
        TExifInfo Info;
        const TPhotoKind Photo = PhotoKindToOpen(Input);
        // Any kind other than pkUnknown takes this path and returns; pkUnknown goes on to be read
        // as JPEG.
        if (Photo != TPhotoKind::pkUnknown) {
            // HEIC, AVIF, WebP, TIFF: the fields of its metadata and the size of its picture.
            TBitmap Picture;
            // OpenPhotoPicture gives the picture, of which only the size is used, and Info's
            // fields.
            OpenPhotoPicture(Input, Photo, Picture, nullptr, Info);
            // Size has no components, so the text shows only the size and the JSON an empty
            // Components array.
            TJpegFrameHeader Size;
            Size.Width = Picture.GetWidth();
            Size.Height = Picture.GetHeight();
            const std::string Out = O.Json ? FormatInfoJson(Info, &Size) : FormatInfoText(Info, &Size);
            std::fwrite(Out.data(), 1, Out.size(), stdout);
            return 0;
        }
        Info.SetImageFileName(Input);
        TJpegFrameHeader Frame;
        TJpegFrameSearch Search = TJpegFrameSearch::NotJpeg;
        {
            // The stream lives only in this block, so the file is closed before anything is
            // printed.
            TFileStream File(Input, TFileMode::fmOpenRead);
            Search = FindJpegFrameHeader(File, Frame);
        }
        // Data that are not JPEG raise here, and the catch below reports the file's failure with
        // status 1.
        if (Search == TJpegFrameSearch::NotJpeg) throw EInvalidGraphic(JpegFrameMissingMessage);
        // Only Found shows the frame; otherwise the fields are still printed and a warning
        // follows.
        const TJpegFrameHeader* Shown = Search == TJpegFrameSearch::Found ? &Frame : nullptr;
        const std::string Out = O.Json ? FormatInfoJson(Info, Shown) : FormatInfoText(Info, Shown);
        std::fwrite(Out.data(), 1, Out.size(), stdout);
        if (!Shown) {
            // Standard output is flushed first so that, on a terminal shared with standard error,
            // the warning comes after the fields.
            std::fflush(stdout);
            // Damaged gets the damaged message; every other result here gets the missing one.
            const char* Missing = Search == TJpegFrameSearch::Damaged ? JpegFrameDamagedMessage : JpegFrameMissingMessage;
            ReportFileWarning(Input, Missing);
        }
        return 0;
    } catch (...) {
        // Whatever the photo path, the stream or the printing raises is reported once, naming the
        // file, with status 1.
        return ReportFileFailure(Input, CurrentFailure());
    }
}

}  // namespace monoka::cli
