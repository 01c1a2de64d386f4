// ExifCorpusTest.cpp: the real camera files against exiftool, an independent reader. exiftool finds
// the block, walks the IFDs and dumps each entry's raw bytes; the fields TExifInfo reads must be
// what those entries hold. Then the block written from those fields is read by exiftool again.
#include "ExifTestSupport.h"
#include "TestSupport.h"
#include "exif/ExifInfo.h"
#include "exif/ExifTexts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

using namespace monoka;
using namespace monoka::test;

namespace {

// One IFD entry as `exiftool -v5` shows it:
//   | 3)  XResolution = 72 (72/1)
//   |     - Tag 0x011a (8 bytes, rational64u[1]):
//   |         00c4: 48 00 00 00 01 00 00 00                         [H.......]
// The hex lines start with the file offset of the value.
struct TOracleEntry {
    // Parsed from the four hex digits in "- Tag 0x011a".
    std::uint16_t Tag = 0;
    std::string Format;  // int16u, string, undef, rational64s, ...
    // The number in brackets, for example 1 from "rational64u[1]". It stays 0 when the tag line
    // shows no format.
    std::uint32_t Count = 0;
    std::string Printed;  // what follows " = "
    // Bytes from the hex lines in order. RawAt is the offset on the first of them and stays -1
    // when there is none.
    TBytes Raw;
    std::int64_t RawAt = -1;
};

// One "+ [Name ...]" block of the dump and the entries listed directly in it.
struct TOracleDirectory {
    std::string Name;
    std::vector<TOracleEntry> Entries;
    // Children are indices into the vector ParseVerboseDump returns.
    std::vector<int> Children;  // pointer targets in entry order, then the next IFD
    bool Followed = false;      // an IFD the component walks: IFDn, ExifIFD, InteropIFD
};

// Only lines starting with two spaces count, and each "| " after them adds a depth level. A "+ ["
// line opens a directory at that depth. An "N)" line starts an entry of the directory one level
// up, a "- Tag 0x" line fills its tag, format and count, and hex lines add its bytes.
std::vector<TOracleDirectory> ParseVerboseDump(const std::string& Dump)
{
    std::vector<TOracleDirectory> Dirs;
    // Stack is resized whenever a directory opens, so directories deeper than the new one are
    // forgotten.
    std::vector<int> Stack;  // directory open at each depth
    int LastTopLevelIfd = -1;
    TOracleEntry* Current = nullptr;
    std::istringstream In(Dump);
    std::string Line;
    while (std::getline(In, Line)) {
        if (Line.rfind("  ", 0) != 0) continue;
        std::string S = Line.substr(2);
        std::size_t Depth = 0;
        while (S.rfind("| ", 0) == 0) {
            ++Depth;
            S.erase(0, 2);
        }
        if (S.rfind("+ [", 0) == 0) {
            // The name runs up to the first space or ']'. For example, "+ [ExifIFD ...]" gives
            // "ExifIFD".
            const std::string Name = S.substr(3, S.find_first_of(" ]", 3) - 3);
            const int Parent = Depth > 0 && Depth - 1 < Stack.size() ? Stack[Depth - 1] : -1;
            TOracleDirectory Dir;
            Dir.Name = Name;
            const bool IsIfd = Name.size() >= 4 && Name.rfind("IFD", 0) == 0 && std::isdigit(static_cast<unsigned char>(Name[3]));
            // A directory is followed if it is a top-level IFD plus digit, or ExifIFD or
            // InteropIFD directly inside a followed directory. An ExifIFD inside any other block
            // is not followed.
            Dir.Followed = (Parent >= 0 && Dirs[std::size_t(Parent)].Followed && (Name == "ExifIFD" || Name == "InteropIFD")) ||
                           (Depth == 0 && IsIfd);
            Dirs.push_back(Dir);
            const int Index = int(Dirs.size()) - 1;
            if (Dir.Followed) {
                if (Parent >= 0) Dirs[std::size_t(Parent)].Children.push_back(Index);
                // Top-level IFDs are chained: each becomes a child of the previous one. Because
                // its pointer targets were added while it was open, the next IFD comes after them.
                if (Depth == 0 && LastTopLevelIfd >= 0) Dirs[std::size_t(LastTopLevelIfd)].Children.push_back(Index);
                if (Depth == 0) LastTopLevelIfd = Index;
            }
            Stack.resize(Depth + 1);
            Stack[Depth] = Index;
            // Resetting Current keeps tag or hex lines after a header from attaching to the
            // previous directory's last entry.
            Current = nullptr;
            continue;
        }
        // Entry lines need an open directory one level up. Lines at depth 0, or deeper than any
        // open directory, are skipped.
        if (Depth == 0 || Depth - 1 >= Stack.size()) continue;
        TOracleDirectory& Dir = Dirs[std::size_t(Stack[Depth - 1])];
        std::size_t Digits = 0;
        while (Digits < S.size() && std::isdigit(static_cast<unsigned char>(S[Digits]))) ++Digits;
        if (Digits > 0 && Digits < S.size() && S[Digits] == ')') {
            Dir.Entries.emplace_back();
            Current = &Dir.Entries.back();
            const std::size_t Equals = S.find(" = ");
            // Printed keeps everything after " = ". For example, "72 (72/1)".
            if (Equals != std::string::npos) Current->Printed = S.substr(Equals + 3);
            continue;
        }
        const std::size_t First = S.find_first_not_of(' ');
        if (First == std::string::npos || !Current) continue;
        const std::string T = S.substr(First);
        if (T.rfind("- Tag 0x", 0) == 0) {
            Current->Tag = std::uint16_t(std::stoul(T.substr(8, 4), nullptr, 16));
            // "(8 bytes, rational64u[1])"; directories exiftool decodes itself show no format.
            const std::size_t Comma = T.find(", ");
            const std::size_t Bracket = Comma == std::string::npos ? Comma : T.find('[', Comma);
            if (Bracket != std::string::npos) {
                // From "(8 bytes, rational64u[1])": Format is "rational64u", and Count is 1
                // because stoul stops at ']'.
                Current->Format = T.substr(Comma + 2, Bracket - Comma - 2);
                Current->Count = std::uint32_t(std::stoul(T.substr(Bracket + 1)));
            }
            continue;
        }
        const std::size_t Colon = T.find(": ");
        // A hex line starts with at least four lowercase hex digits and then ": ", as in "00c4: ".
        // Other lines, including printed values that contain ": ", are skipped.
        if (Colon == std::string::npos || Colon < 4 || T.find_first_not_of("0123456789abcdef") != Colon) continue;
        // Only the first hex line sets RawAt. Continuation lines only append bytes.
        if (Current->RawAt < 0) Current->RawAt = std::stoll(T.substr(0, Colon), nullptr, 16);
        std::istringstream Bytes(T.substr(Colon + 2));
        std::string Token;
        // Reading stops at the first token that is not two hex digits, so the bracketed character
        // column is not taken as bytes.
        while (Bytes >> Token && Token.size() == 2 && Token.find_first_not_of("0123456789abcdef") == std::string::npos) {
            Current->Raw.push_back(std::uint8_t(std::stoul(Token, nullptr, 16)));
        }
    }
    return Dirs;
}

// Drops every zero byte, including ones in the middle. For example, "ab\0" gives "ab".
std::string WithoutZeroBytes(const TBytes& B)
{
    std::string S;
    for (std::uint8_t C : B) {
        if (C) S += char(C);
    }
    return S;
}

// "72 (72/1)" -> "72/1"; the fraction exiftool prints is the numerator and denominator as stored.
std::string PrintedFraction(const std::string& Printed)
{
    const std::size_t Open = Printed.rfind('(');
    const std::size_t Close = Printed.rfind(')');
    // With no parenthesised fraction, the result starts with "?", so it cannot match a field's
    // "n/d" text.
    if (Open == std::string::npos || Close == std::string::npos || Close < Open) return "?" + Printed;
    return Printed.substr(Open + 1, Close - Open - 1);
}

// Text up to the first space. For example, "72 (72/1)" gives "72".
std::string FirstNumber(const std::string& Printed) { return Printed.substr(0, Printed.find(' ')); }

// Two uppercase digits per byte: {0x48, 0x69} gives "4869". Pair holds two digits and snprintf's
// terminator.
std::string Hex(const TBytes& B)
{
    std::string H;
    char Pair[3];
    for (std::uint8_t C : B) {
        std::snprintf(Pair, sizeof Pair, "%02X", C);
        H += Pair;
    }
    return H;
}

// UserComment lines as one comparable text: "[line][line]".
void AppendLine(std::string& Lines, const std::string& Line)
{
    Lines += '[';
    Lines += Line;
    Lines += ']';
}

// The fields by name, as comparable texts: texts as their bytes, rationals as "n/d",
// coded values and numbers in decimal, orientations as their EXIF value.
using TFieldMap = std::map<std::string, std::string>;

// Must list the same fields in the same order as Texts in Snapshot, which pairs them by index.
const char* const TextFields[] = {"Copyright", "DateTime", "DateTimeDigitized", "DateTimeOriginal", "ExifVersion", "FlashpixVersion",
                                  "ImageDescription", "Make", "Model", "RelatedSoundFile", "Software", "SubSecTime",
                                  "SubSecTimeDigitized", "SubSecTimeOriginal"};

// Every snapshot has the same keys, whatever was read. That lets ExpectSameFields compare sizes
// first and look every name up.
TFieldMap Snapshot(const TExifInfo& I)
{
    TFieldMap F;
    auto Rational = [&F](const char* Name, const TExifRational& R) { F[Name] = R.Text; };
    // Only the numeric Value of a coded field is compared, not its display text.
    auto Coded = [&F](const char* Name, const TExifStringValue& C) { F[Name] = std::to_string(C.Value); };
    auto Number = [&F](const char* Name, std::uint32_t N) { F[Name] = std::to_string(N); };
    const std::string* Texts[] = {&I.Copyright, &I.DateTime, &I.DateTimeDigitized, &I.DateTimeOriginal, &I.ExifVersion, &I.FlashpixVersion,
                                  &I.ImageDescription, &I.Make, &I.Model, &I.RelatedSoundFile, &I.Software, &I.SubSecTime,
                                  &I.SubSecTimeDigitized, &I.SubSecTimeOriginal};
    for (std::size_t K = 0; K < std::size(TextFields); ++K) F[TextFields[K]] = *Texts[K];
    Rational("ApertureValue", I.ApertureValue);
    Rational("BrightnessValue", I.BrightnessValue);
    Rational("CompressedBitsPerPixel", I.CompressedBitsPerPixel);
    Rational("ExposureBiasValue", I.ExposureBiasValue);
    Rational("ExposureTime", I.ExposureTime);
    Rational("FNumber", I.FNumber);
    Rational("FocalLength", I.FocalLength);
    Rational("FocalPlaneXResolution", I.FocalPlaneXResolution);
    Rational("FocalPlaneYResolution", I.FocalPlaneYResolution);
    Rational("MaxApertureValue", I.MaxApertureValue);
    Rational("ShutterSpeedValue", I.ShutterSpeedValue);
    Rational("SubjectDistance", I.SubjectDistance);
    Rational("ThumbnailXResolution", I.ThumbnailXResolution);
    Rational("ThumbnailYResolution", I.ThumbnailYResolution);
    Rational("XResolution", I.XResolution);
    Rational("YResolution", I.YResolution);
    Coded("ColorSpace", I.ColorSpace);
    Coded("Compression", I.Compression);
    Coded("ExposureProgram", I.ExposureProgram);
    Coded("Flash", I.Flash);
    Coded("FocalPlaneResolutionUnit", I.FocalPlaneResolutionUnit);
    Coded("LightSource", I.LightSource);
    Coded("MeteringMode", I.MeteringMode);
    Coded("PhotometricInterpretation", I.PhotometricInterpretation);
    Coded("ResolutionUnit", I.ResolutionUnit);
    Coded("SensingMethod", I.SensingMethod);
    Coded("ThumbnailResolutionUnit", I.ThumbnailResolutionUnit);
    Number("ImageLength", I.ImageLength);
    Number("ImageWidth", I.ImageWidth);
    Number("ISOSpeedRatings", I.ISOSpeedRatings);
    Number("JPEGInterchangeFormat", I.JPEGInterchangeFormat);
    Number("JPEGInterchangeFormatLength", I.JPEGInterchangeFormatLength);
    Number("MakerNoteCount", I.MakerNoteCount);
    Number("MakerNoteOffset", I.MakerNoteOffset);
    Number("PixelXDimension", I.PixelXDimension);
    Number("PixelYDimension", I.PixelYDimension);
    Number("PlanarConfiguration", I.PlanarConfiguration);
    Number("SamplesPerPixel", I.SamplesPerPixel);
    // Converted with OrientationToExif, so the comparison uses the file's numbers rather than enum
    // ordinals, which differ at 3 and 4.
    Number("Orientation", OrientationToExif(I.Orientation));
    Number("ThumbnailOrientation", OrientationToExif(I.ThumbnailOrientation));
    std::string Lines;
    for (const std::string& L : I.UserComment) AppendLine(Lines, L);
    F["UserComment"] = Lines;
    return F;
}

// What the fields must hold after reading the IFDs exiftool showed, in the order the
// component walks them (each IFD's pointer targets, then its next IFD).
TFieldMap Expected(const std::vector<TOracleDirectory>& Dirs)
{
    TExifInfo Empty;
    // Starts from an empty component's snapshot, so fields the file does not hold compare as
    // defaults.
    TFieldMap F = Snapshot(Empty);
    std::vector<int> Queue;
    // The walk starts only at a followed IFD0. Without one, the queue stays empty and every field
    // keeps its default.
    for (std::size_t I = 0; I < Dirs.size(); ++I) {
        if (Dirs[I].Followed && Dirs[I].Name == "IFD0") {
            Queue.push_back(int(I));
            break;
        }
    }
    bool Thumbnail = false;
    std::string Lines;
    // Breadth-first: Children are appended to Queue while it is walked by index. For example,
    // IFD0, then its ExifIFD, then IFD1.
    for (std::size_t Q = 0; Q < Queue.size(); ++Q) {
        const TOracleDirectory& Dir = Dirs[std::size_t(Queue[Q])];
        for (int Child : Dir.Children) Queue.push_back(Child);
        // Every directory after IFD0 is "later", so resolution, orientation and unit tags found in
        // any of them go to the thumbnail fields.
        const bool Later = Q > 0;
        for (const TOracleEntry& E : Dir.Entries) {
            const bool IsRational = E.Format.rfind("rational", 0) == 0;
            const std::string Number = FirstNumber(E.Printed);
            const std::string Text = WithoutZeroBytes(E.Raw);
            const std::string Fraction = IsRational ? PrintedFraction(E.Printed) : "";
            switch (E.Tag) {
            // Tag 1 holding "THM" or "thm" sends the later 4097/4098 values to
            // ImageWidth/ImageLength instead of the pixel dimensions. The flag carries on into
            // later directories.
            case 1: Thumbnail = Text == "THM" || Text == "thm"; break;
            case 256: F["ImageWidth"] = Number; break;
            case 257: F["ImageLength"] = Number; break;
            case 259: F["Compression"] = Number; break;
            case 262: F["PhotometricInterpretation"] = Number; break;
            case 270: F["ImageDescription"] = Text; break;
            case 271: F["Make"] = Text; break;
            case 272: F["Model"] = Text; break;
            case 274:
                // Values above 8 are not an orientation and leave the field as it was.
                if (std::stoul(Number) <= 8) F[Later ? "ThumbnailOrientation" : "Orientation"] = Number;
                break;
            // Only the low 16 bits are kept. For example, 65537 gives 1.
            case 277: F["SamplesPerPixel"] = std::to_string(std::stoul(Number) & 0xFFFF); break;
            case 282: F[Later ? "ThumbnailXResolution" : "XResolution"] = Fraction; break;
            case 283: F[Later ? "ThumbnailYResolution" : "YResolution"] = Fraction; break;
            case 284: F["PlanarConfiguration"] = std::to_string(std::stoul(Number) & 0xFFFF); break;
            case 296: F[Later ? "ThumbnailResolutionUnit" : "ResolutionUnit"] = Number; break;
            case 305: F["Software"] = Text; break;
            case 306: F["DateTime"] = Text; break;
            case 513: F["JPEGInterchangeFormat"] = Number; break;
            case 514: F["JPEGInterchangeFormatLength"] = Number; break;
            case 4097: {
                std::string& Field = F[Thumbnail ? "ImageWidth" : "PixelXDimension"];
                // 4097/4098 fill the field only while it is still "0", so a value set earlier
                // wins.
                if (Field == "0") Field = Number;
                break;
            }
            case 4098: {
                std::string& Field = F[Thumbnail ? "ImageLength" : "PixelYDimension"];
                if (Field == "0") Field = Number;
                break;
            }
            case 33432: F["Copyright"] = Text; break;
            case 33434: F["ExposureTime"] = Fraction; break;
            case 33437: F["FNumber"] = Fraction; break;
            case 34850: F["ExposureProgram"] = Number; break;
            case 34855: F["ISOSpeedRatings"] = std::to_string(std::stoul(Number) & 0xFFFF); break;
            case 36864: F["ExifVersion"] = Text; break;
            case 36867: F["DateTimeOriginal"] = Text; break;
            case 36868: F["DateTimeDigitized"] = Text; break;
            case 37122: F["CompressedBitsPerPixel"] = Fraction; break;
            case 37377: F["ShutterSpeedValue"] = Fraction; break;
            case 37378: F["ApertureValue"] = Fraction; break;
            case 37379: F["BrightnessValue"] = Fraction; break;
            case 37380: F["ExposureBiasValue"] = Fraction; break;
            case 37381: F["MaxApertureValue"] = Fraction; break;
            case 37382: F["SubjectDistance"] = Fraction; break;
            case 37383: F["MeteringMode"] = Number; break;
            case 37384: F["LightSource"] = Number; break;
            case 37385: F["Flash"] = Number; break;
            case 37386: F["FocalLength"] = Fraction; break;
            case 37500:
                F["MakerNoteCount"] = std::to_string(E.Count);
                // Taken from RawAt, the offset of the hex lines exiftool printed for this entry.
                F["MakerNoteOffset"] = std::to_string(E.RawAt);  // the value lies outside the entry
                break;
            case 37510:
                if (E.Format == "undef") {
                    // An undef comment is hex-encoded and decoded by DecodeUserComment, and one
                    // with no bytes adds no line. A string comment is taken minus its zero bytes.
                    // Any other format gives "?format", which cannot match.
                    if (!E.Raw.empty()) AppendLine(Lines, DecodeUserComment(Hex(E.Raw), 0));
                } else if (E.Format == "string") {
                    AppendLine(Lines, Text);
                } else {
                    AppendLine(Lines, "?" + E.Format);
                }
                break;
            case 37520: F["SubSecTime"] = Text; break;
            case 37521: F["SubSecTimeOriginal"] = Text; break;
            case 37522: F["SubSecTimeDigitized"] = Text; break;
            case 40960: F["FlashpixVersion"] = Text; break;
            case 40961: F["ColorSpace"] = Number; break;
            case 40962: F["PixelXDimension"] = Number; break;
            case 40963: F["PixelYDimension"] = Number; break;
            case 40964: F["RelatedSoundFile"] = Text; break;
            case 41486: F["FocalPlaneXResolution"] = Fraction; break;
            case 41487: F["FocalPlaneYResolution"] = Fraction; break;
            case 41488: F["FocalPlaneResolutionUnit"] = Number; break;
            case 41493: {  // ExposureIndex overrides ISOSpeedRatings, rounded half to even
                const std::size_t Slash = Fraction.find('/');
                // For example, "2500/10" gives 250, and 125/2 = 62.5 gives 62 under llrint's
                // default rounding. D == 0 gives 0 instead of dividing.
                const long double N = std::stold(Fraction.substr(0, Slash)), D = std::stold(Fraction.substr(Slash + 1));
                F["ISOSpeedRatings"] = std::to_string(D == 0 ? 0 : std::uint16_t(std::llrint(double(N / D))));
                break;
            }
            case 41495: F["SensingMethod"] = Number; break;
            default: break;
            }
        }
    }
    F["UserComment"] = Lines;
    return F;
}

void ExpectSameFields(const TFieldMap& Want, const TFieldMap& Got, const std::string& File)
{
    // ASSERT stops this call when the sizes differ. Both maps come from Snapshot, so equal sizes
    // mean the same names and `.at` finds each one.
    ASSERT_EQ(Want.size(), Got.size());
    for (const auto& [Name, Value] : Want) EXPECT_EQ(Got.at(Name), Value) << File << ": " << Name;
}

std::vector<TOracleDirectory> ExiftoolDirectories(const std::string& File)
{
    // -v5 makes exiftool list each entry down to its raw bytes, which ParseVerboseDump reads.
    return ParseVerboseDump(RunExiftool("-v5", File));
}

}  // namespace

TEST(ExifCorpus, OracleParserSeesTheEntriesItShould)
{
    // The parser itself must be able to fail the comparison: Canon_40D's known entries.
    const auto Dirs = ExiftoolDirectories(CorpusDir() + "/camera/Canon_40D.jpg");
    // The expected values are known entries of this file. Rationals are shown as stored, for
    // example 483328/65536, not reduced.
    const TFieldMap F = Expected(Dirs);
    EXPECT_EQ(F.at("Make"), "Canon");
    EXPECT_EQ(F.at("Model"), "Canon EOS 40D");
    EXPECT_EQ(F.at("ExposureTime"), "1/160");
    EXPECT_EQ(F.at("ShutterSpeedValue"), "483328/65536");
    EXPECT_EQ(F.at("ExifVersion"), "0221");
    EXPECT_EQ(F.at("ISOSpeedRatings"), "100");
    // "[]" is one comment line that decodes to empty text, which is different from no UserComment
    // entry ("").
    EXPECT_EQ(F.at("UserComment"), "[]");
}

TEST(ExifCorpus, FieldsEqualWhatExiftoolReads)
{
    const auto Files = CorpusFiles();
    // The test needs at least 30 files, so it cannot pass on an almost empty corpus.
    ASSERT_GE(Files.size(), 30u);
    int WithBlock = 0;
    for (const std::string& File : Files) {
        TExifInfo Info;
        bool ReadError = false;
        Info.OnReadError = [&](TExifInfo*) { ReadError = true; };
        Info.SetImageFileName(File);
        const auto Dirs = ExiftoolDirectories(File);
        const TFieldMap Want = Expected(Dirs);
        bool ExiftoolFoundIfd0 = false;
        for (const auto& D : Dirs) ExiftoolFoundIfd0 |= D.Followed && D.Name == "IFD0";
        // A read error is expected exactly when exiftool shows no followed IFD0. In that case both
        // sides hold defaults, and the field comparison still runs.
        EXPECT_EQ(ReadError, !ExiftoolFoundIfd0) << File;
        WithBlock += !ReadError;
        ExpectSameFields(Want, Snapshot(Info), File);
    }
    // Every camera file has a block, the ones behind a colour profile included.
    EXPECT_EQ(WithBlock, int(Files.size()) - 4);
}

TEST(ExifCorpus, WrittenBlocksReadCleanlyInExiftoolWithTheValuesRead)
{
    TTempDir Dir;
    for (const std::string& File : CorpusFiles()) {
        TExifInfo Info;
        Info.SetImageFileName(File);
        const std::string Target = Dir.File("written.jpg");
        // A fresh 17x9 JPEG is written for each corpus file, overwriting the last, and the fields
        // read are written into it.
        WriteFreshJpeg(Target, 17, 9);
        Info.WriteExif(Target);

        // No errors and no warnings, but one: UserComment is written as an ASCII text of the
        // joined lines, with no 8-byte character code before it, so exiftool takes the first
        // 8 bytes of a comment that long as a code and finds it invalid.
        std::string Comment;
        // Each comment line is followed by CR LF, mirroring how the writer joins them.
        for (const std::string& L : Info.UserComment) Comment += L + "\r\n";
        // A comment counts as coded when it is under 8 bytes, or when its first 8 bytes are only
        // spaces and zero bytes. In those cases exiftool's encoding warning must not appear
        // either.
        const bool CommentLooksCoded = Comment.size() < 8 || Comment.find_first_not_of(std::string(" \0", 2)) >= 8;
        // -a keeps duplicate tags, -G1 adds group names and -s prints short tag names, so each
        // Warning or Error line shows up on its own.
        std::istringstream Plain(RunExiftool("-a -G1 -s", Target));
        for (std::string Line; std::getline(Plain, Line);) {
            // Only the invalid-encoding warning for UserComment is let through, and only when the
            // comment does not look coded.
            const bool Expected = !CommentLooksCoded && Line.find("Warning") != std::string::npos &&
                                  Line.find("Invalid EXIF text encoding for UserComment") != std::string::npos;
            if (Expected) continue;
            EXPECT_EQ(Line.find("Warning"), std::string::npos) << File << ": " << Line;
            EXPECT_EQ(Line.find("Error"), std::string::npos) << File << ": " << Line;
        }

        // Every field the writer writes, as exiftool finds it in the new file.
        const TFieldMap Read = Snapshot(Info);
        // The new file goes through the same dump parser and Expected as the source, so both sides
        // use one conversion.
        const TFieldMap Written = Expected(ExiftoolDirectories(Target));
        // Written as they were read (empty texts and zero codes included).
        const char* const WrittenFields[] = {
            "Make", "Model", "Orientation", "Software", "DateTime", "ImageDescription", "Copyright", "ExposureTime", "FNumber",
            "ISOSpeedRatings", "ExifVersion", "DateTimeOriginal", "DateTimeDigitized", "CompressedBitsPerPixel", "ShutterSpeedValue",
            "ApertureValue", "BrightnessValue", "ExposureBiasValue", "MaxApertureValue", "MeteringMode", "LightSource", "Flash",
            "SubSecTime", "SubSecTimeOriginal", "SubSecTimeDigitized", "FlashpixVersion", "ColorSpace", "FocalPlaneXResolution",
            "FocalPlaneYResolution", "SensingMethod",
        };
        for (const char* Name : WrittenFields) EXPECT_EQ(Written.at(Name), Read.at(Name)) << File << ": " << Name;
        // Conditional by value or by display text.
        EXPECT_EQ(Written.at("XResolution"), Info.XResolution.Value != 0 ? Read.at("XResolution") : "") << File;
        EXPECT_EQ(Written.at("YResolution"), Info.YResolution.Value != 0 ? Read.at("YResolution") : "") << File;
        EXPECT_EQ(Written.at("ResolutionUnit"), Read.at("ResolutionUnit")) << File;
        // These two are written with their number only when they were read with display text.
        // Otherwise they read back as 0.
        EXPECT_EQ(Written.at("ExposureProgram"), Info.ExposureProgram.Text.empty() ? "0" : Read.at("ExposureProgram")) << File;
        EXPECT_EQ(Written.at("FocalPlaneResolutionUnit"), Info.FocalPlaneResolutionUnit.Text.empty() ? "0" : Read.at("FocalPlaneResolutionUnit"))
            << File;
        // Written always, as 0/0 when it was not read.
        EXPECT_EQ(Written.at("SubjectDistance"), Info.SubjectDistance.Text.empty() ? "0/0" : Read.at("SubjectDistance")) << File;
        EXPECT_EQ(Written.at("FocalLength"), Info.FocalLength.Text.empty() ? "0/0" : Read.at("FocalLength")) << File;
        // The picture's own size, and the comment lines as one ASCII text with CR LF after each.
        EXPECT_EQ(Written.at("PixelXDimension"), "17") << File;
        EXPECT_EQ(Written.at("PixelYDimension"), "9") << File;
        // All lines come back as one text. For example, lines "a" and "b" give "[a\r\nb\r\n]", and
        // no lines give "".
        EXPECT_EQ(Written.at("UserComment"), Comment.empty() ? "" : "[" + Comment + "]") << File;
    }
}
