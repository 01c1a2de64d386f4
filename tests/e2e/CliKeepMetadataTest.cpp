// CliKeepMetadataTest.cpp: monoka-cli convert --keep-metadata checked by exiftool and libjpeg-turbo:
// every tag exiftool reads from a camera photo (maker notes included) or from a photo given GPS,
// XMP, IPTC, an ICC profile and a comment, it reads from the output with the same value, but for
// the picture size and the thumbnail, which decodes grey at its old size; exiftool's validation
// finds nothing the source did not have. And the EXIF faults every save mends, read beside exiftool.
#include "E2eSupport.h"
#include "TestSupport.h"
#include "exif/ExifInfo.h"
#include "exif/KeptTrailers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

using namespace monoka;
using namespace monoka::test;

namespace {

std::string Cli(const std::string& Args) { return ShellQuote(CliPath()) + " " + Args; }

std::string BaseName(const std::string& Path) { return std::filesystem::path(Path).filename().string(); }

// Where File's TIFF header starts, as our reader finds it.
std::int64_t TiffHeaderAt(const std::string& File)
{
    std::int64_t Base = -1;
    TExifInfo Info;
    return Info.FindExifHeader(File, Base) ? Base : -1;
}

bool EndsWith(const std::string& Text, const std::string& End)
{
    return Text.size() >= End.size() && Text.compare(Text.size() - End.size(), End.size(), End) == 0;
}

// What changes on purpose, or is not metadata carried: the file and the picture's coding, the
// JFIF and Adobe segments (ours is written, Adobe's is left out), exiftool's derived values.
bool Compared(const std::string& Key)
{
    static const std::set<std::string> Groups = {"System", "File", "ExifTool", "Composite", "JFIF", "Adobe"};
    static const std::set<std::string> Changed = {"ExifIFD:ExifImageWidth", "ExifIFD:ExifImageHeight", "IFD1:ThumbnailOffset", "IFD1:ThumbnailLength",
                                                  "IFD1:ThumbnailImage"};
    const std::size_t Colon = Key.find(':');
    if (Colon == std::string::npos) return false;  // SourceFile
    return !Groups.count(Key.substr(0, Colon)) && !Changed.count(Key);
}

// Every tag of Source in Output with the same value. exiftool gives offsets into the block
// (ThumbnailOffset, a maker note's PreviewImageStart) from the start of the file: the stored
// value is the same when they differ by how far the TIFF header moved.
void ExpectEveryTagKept(const TExiftoolObject& Source, const TExiftoolObject& Output, std::int64_t HeaderMoved)
{
    for (const auto& [Key, Value] : Source) {
        if (!Compared(Key)) continue;
        const auto It = Output.find(Key);
        if (It == Output.end()) {
            ADD_FAILURE() << Key << " = " << Value << " is missing";
            continue;
        }
        const std::string Name = Key.substr(0, Key.find(' '));
        if ((EndsWith(Name, "Offset") || EndsWith(Name, "Start")) && It->second != Value) {
            EXPECT_EQ(std::stoll(It->second) - std::stoll(Value), HeaderMoved) << Key;
        } else {
            EXPECT_EQ(It->second, Value) << Key;
        }
    }
}

std::multiset<std::string> Warnings(const TExiftoolObject& Validation)
{
    std::multiset<std::string> Out;
    for (const auto& [Key, Value] : Validation) {
        if (Key.rfind("ExifTool:Warning", 0) == 0) Out.insert(Value);
    }
    return Out;
}

TBytes Thumbnail(const std::string& File, const TTempDir& Dir)
{
    const std::string Out = Dir.File("thumbnail.jpg");
    RunCommand("exiftool -q -q -b -ThumbnailImage " + ShellQuote(File) + " > " + ShellQuote(Out) + " 2>/dev/null");
    return ReadWholeFile(Out);
}

// Converts Sources with --keep-metadata and checks each output against its source.
void ExpectKeptByExiftool(const std::vector<std::string>& Sources, const TTempDir& Dir, int& WithThumbnails, int& WithMakerNotes)
{
    const std::string OutDir = Dir.File("out");
    std::filesystem::create_directories(OutDir);
    std::string Command = Cli("convert --keep-metadata --jobs 2 --out-dir " + ShellQuote(OutDir));
    std::vector<std::string> Outputs;
    for (const std::string& S : Sources) {
        Command += ' ';
        Command += ShellQuote(S);
        Outputs.push_back(OutDir + "/" + BaseName(S));
    }
    std::string Log;
    ASSERT_EQ(RunCommand(Command, &Log), 0) << Log;

    std::vector<std::string> Both = Sources;
    Both.insert(Both.end(), Outputs.begin(), Outputs.end());
    const auto Tags = RunExiftoolJson("-a -G1 -s -n", Both);
    const auto Checks = RunExiftoolJson("-validate -warning -a -G1 -s", Both);
    ASSERT_EQ(Tags.size(), Both.size());
    ASSERT_EQ(Checks.size(), Both.size());
    for (std::size_t I = 0; I < Sources.size(); ++I) {
        SCOPED_TRACE(Sources[I]);
        const TExiftoolObject& Source = Tags[I];
        const TExiftoolObject& Output = Tags[Sources.size() + I];
        ExpectEveryTagKept(Source, Output, TiffHeaderAt(Outputs[I]) - TiffHeaderAt(Sources[I]));

        const std::multiset<std::string> Before = Warnings(Checks[I]), After = Warnings(Checks[Sources.size() + I]);
        for (const std::string& W : After) EXPECT_TRUE(Before.count(W)) << "new warning: " << W;

        if (Source.count("IFD1:ThumbnailImage")) {
            ++WithThumbnails;
            TLibjpegPicture Old, New;
            std::string Error;
            ASSERT_TRUE(LibjpegDecodeClean(Thumbnail(Sources[I], Dir), Old, Error)) << Error;
            ASSERT_TRUE(LibjpegDecodeClean(Thumbnail(Outputs[I], Dir), New, Error)) << Error;
            EXPECT_EQ(New.Components, 1) << "a grey thumbnail";
            EXPECT_EQ(New.Width, Old.Width);
            EXPECT_EQ(New.Height, Old.Height);
        }
        TExifInfo Info;
        Info.SetImageFileName(Sources[I]);
        if (Info.MakerNoteCount > 0) ++WithMakerNotes;
    }
}

}  // namespace

TEST(CliKeepMetadata, CameraPhotosKeepEveryTagMakerNotesIncludedAndGetAGreyThumbnail)
{
    TTempDir Dir;
    std::vector<std::string> Sources = CorpusFiles("camera");
    for (const std::string& F : CorpusFiles("exif-org")) Sources.push_back(F);
    ASSERT_GE(Sources.size(), 20u) << "corpus at " << CorpusDir();
    int WithThumbnails = 0, WithMakerNotes = 0;
    ExpectKeptByExiftool(Sources, Dir, WithThumbnails, WithMakerNotes);
    EXPECT_GE(WithThumbnails, 20);
    EXPECT_GE(WithMakerNotes, 15);
}

TEST(CliKeepMetadata, GpsXmpIptcIccAndCommentGivenByExiftoolAreCarried)
{
    TTempDir Dir;
    const std::string Photo = Dir.File("tower.jpg");
    std::filesystem::copy_file(CorpusDir() + "/camera/Canon_40D.jpg", Photo);
    const std::string Profile = Dir.File("profile.icc");
    WriteWholeFile(Profile, SmallIccProfile());
    std::string Log;
    ASSERT_EQ(RunCommand("exiftool -q -overwrite_original -GPSLatitude=35.6586 -GPSLatitudeRef=N -GPSLongitude=139.7454 "
                         "-GPSLongitudeRef=E -GPSAltitude=333 -XMP-dc:Title=東京タワー -XMP-dc:Creator=Monoka "
                         "-IPTC:Keywords=tower -IPTC:City=Tokyo -Comment='grey test' '-ICC_Profile<=" + Profile + "' " +
                             ShellQuote(Photo),
                         &Log),
              0)
        << Log;
    int WithThumbnails = 0, WithMakerNotes = 0;
    ExpectKeptByExiftool({Photo}, Dir, WithThumbnails, WithMakerNotes);
    EXPECT_EQ(WithThumbnails, 1);
    // The segments' bytes themselves, not only what exiftool makes of them.
    const std::string Output = Dir.File("out/tower.jpg");
    for (const char* Tag : {"-ICC_Profile", "-XMP", "-IPTC:all", "-Comment"}) {
        std::string Before, After;
        RunCommand("exiftool -q -q -b " + std::string(Tag) + " " + ShellQuote(Photo), &Before);
        RunCommand("exiftool -q -q -b " + std::string(Tag) + " " + ShellQuote(Output), &After);
        EXPECT_FALSE(Before.empty()) << Tag;
        EXPECT_EQ(After, Before) << Tag;
    }
}

TEST(CliKeepMetadata, InputsWithoutAnExifBlockKeepNoneAndTheDefaultSaveIsUnchanged)
{
    TTempDir Dir;
    // A bitmap has no metadata: the default save writes the block built from empty fields, a save
    // that keeps what was there writes none.
    const std::string Bitmap = Dir.File("card.bmp");
    TBitmap Card;
    FillBitmap(Card, 17, 9, [](int X, int Y) { return std::uint32_t(X * 15) << 16 | std::uint32_t(Y * 28) << 8 | 0x40; });
    Card.SaveToFile(Bitmap);
    std::string Log;
    ASSERT_EQ(RunCommand(Cli("convert -o " + ShellQuote(Dir.File("plain.jpg")) + " " + ShellQuote(Bitmap)), &Log), 0) << Log;
    ASSERT_EQ(RunCommand(Cli("convert --keep-metadata -o " + ShellQuote(Dir.File("kept.jpg")) + " " + ShellQuote(Bitmap)), &Log), 0) << Log;
    // The same JPEG but for the APP1 segment right after the SOI.
    const TBytes Plain = ReadWholeFile(Dir.File("plain.jpg")), Kept = ReadWholeFile(Dir.File("kept.jpg"));
    ASSERT_EQ(Plain[2], 0xFF);
    ASSERT_EQ(Plain[3], 0xE1);
    TBytes WithoutBlock(Plain.begin(), Plain.begin() + 2);
    WithoutBlock.insert(WithoutBlock.end(), Plain.begin() + 4 + (Plain[4] << 8 | Plain[5]), Plain.end());
    EXPECT_EQ(Kept, WithoutBlock);

    // A JPEG without an EXIF block (its XMP and comment kept): exiftool finds no EXIF group and
    // nothing to warn about in the kept file.
    const std::string Bare = Dir.File("bare.jpg");
    WriteWholeFile(Bare, ReadWholeFile(Dir.File("plain.jpg")));
    ASSERT_EQ(RunCommand("exiftool -q -overwrite_original -EXIF:all= -XMP-dc:Title=bare -Comment=c " + ShellQuote(Bare), &Log), 0) << Log;
    ASSERT_EQ(RunCommand(Cli("convert --keep-metadata -o " + ShellQuote(Dir.File("bare-kept.jpg")) + " " + ShellQuote(Bare)), &Log), 0) << Log;
    const auto Read = RunExiftoolJson("-a -G0 -s", {Dir.File("bare-kept.jpg")}).at(0);
    for (const auto& [Key, Value] : Read) EXPECT_NE(Key.rfind("EXIF:", 0), 0u) << Key << " = " << Value;
    const auto Check = RunExiftoolJson("-validate -warning -a", {Dir.File("bare-kept.jpg")}).at(0);
    EXPECT_EQ(Check.count("ExifTool:Warning"), 0u) << Check.at("ExifTool:Warning");
    EXPECT_EQ(Read.at("XMP:Title"), "bare");
    EXPECT_EQ(Read.at("File:Comment"), "c");
}

namespace {

void Append(TBytes& To, const TBytes& Bytes) { To.insert(To.end(), Bytes.begin(), Bytes.end()); }
void Append(TBytes& To, const std::string& Text) { To.insert(To.end(), Text.begin(), Text.end()); }
void AppendBig(TBytes& To, std::uint32_t V, int Bytes)
{
    for (int I = Bytes - 1; I >= 0; --I) To.push_back(std::uint8_t(V >> (8 * I)));
}
void AppendLittle(TBytes& To, std::uint32_t V, int Bytes)
{
    for (int I = 0; I < Bytes; ++I) To.push_back(std::uint8_t(V >> (8 * I)));
}

// The trailers photo tools append, each by its own layout, after Photo: a Samsung directory with
// one UTC time block, AFCP with IPTC keywords (big-endian, its offsets counted from the file's
// start, AfcpAt its place), a FotoStation IPTC record, a Photo Mechanic rating; Between goes right
// after the photo.
TBytes WithTrailers(const TBytes& Photo, const TBytes& Between, std::size_t& AfcpAt)
{
    TBytes F = Photo;
    Append(F, Between);
    // Samsung: a data block (2 zero bytes, type, name length, name, value), then the SEFH
    // directory (version, count, entries of 2 zero bytes, type, offset back from the directory,
    // size), its length and "SEFT".
    TBytes Block = {0, 0, 0x01, 0x0A};
    AppendLittle(Block, 14, 4);
    Append(Block, std::string("Image_UTC_Data1700000000000"));
    const std::size_t BlockAt = F.size();
    Append(F, Block);
    TBytes Sefh;
    Append(Sefh, std::string("SEFH"));
    AppendLittle(Sefh, 101, 4);
    AppendLittle(Sefh, 1, 4);
    Append(Sefh, TBytes{0, 0, 0x01, 0x0A});
    AppendLittle(Sefh, std::uint32_t(F.size() - BlockAt), 4);
    AppendLittle(Sefh, std::uint32_t(Block.size()), 4);
    Append(F, Sefh);
    AppendLittle(F, std::uint32_t(Sefh.size()), 4);
    Append(F, std::string("SEFT"));
    // AFCP: header (signature, version, count, checksum), one entry (tag, size, file offset),
    // the IPTC records, footer (signature, the header's file offset, checksum).
    const std::string Iptc = std::string("\x1C\x02\x19\x00\x05tower\x1C\x02\x5A\x00\x05Tokyo", 20);
    AfcpAt = F.size();
    Append(F, std::string("AXS!\x01\x00\x00\x01\0\0\0\0IPTC", 16));
    AppendBig(F, std::uint32_t(Iptc.size()), 4);
    AppendBig(F, std::uint32_t(AfcpAt + 24), 4);
    Append(F, Iptc);
    Append(F, std::string("AXS!"));
    AppendBig(F, std::uint32_t(AfcpAt), 4);
    AppendBig(F, 0, 4);
    // FotoStation: the record's data, its tag (1: IPTC), its length with these 10 bytes, A1 B2 C3 D4.
    const std::string Caption = std::string("\x1C\x02\x78\x00\x07" "caption", 12);
    Append(F, Caption);
    AppendBig(F, 1, 2);
    AppendBig(F, std::uint32_t(Caption.size() + 10), 4);
    AppendBig(F, 0xA1B2C3D4u, 4);
    // Photo Mechanic: IPTC records of record 2 (Rating 4), their length, "cbipcbbl".
    const std::string Rating = std::string("\x1C\x02\xDF\x00\x04\x00\x00\x00\x04", 9);
    Append(F, Rating);
    AppendBig(F, std::uint32_t(Rating.size()), 4);
    Append(F, std::string("cbipcbbl"));
    return F;
}

// Every tag exiftool reads from the trailers' groups.
std::map<std::string, std::string> TrailerTags(const TExiftoolObject& Tags)
{
    std::map<std::string, std::string> Out;
    for (const auto& [Key, Value] : Tags) {
        for (const char* Group : {"PhotoMechanic:", "FotoStation:", "AFCP:", "Samsung:", "IPTC"}) {
            if (Key.rfind(Group, 0) == 0) Out[Key] = Value;
        }
    }
    return Out;
}

}  // namespace

TEST(CliKeepMetadata, MetadataTrailersAfterTheEndAreCarriedAndOtherTrailingDataIsNot)
{
    TTempDir Dir;
    const TBytes Photo = ReadWholeFile(CorpusDir() + "/camera/Canon_40D.jpg");
    // An appended image (as an MPF preview stands) between the photo and its trailers.
    TBytes Appended = Photo;
    Appended.resize(Appended.size() / 2);
    Append(Appended, TBytes{0xFF, 0xD9});
    std::size_t AfcpAt = 0;
    const TBytes Source = WithTrailers(Photo, Appended, AfcpAt);
    const std::size_t TrailersAt = Photo.size() + Appended.size();
    const std::string In = Dir.File("trailers.jpg"), Out = Dir.File("out.jpg");
    WriteWholeFile(In, Source);
    std::string Log;
    ASSERT_EQ(RunCommand(Cli("convert --keep-metadata -o " + ShellQuote(Out) + " " + ShellQuote(In)), &Log), 0) << Log;

    const auto Tags = RunExiftoolJson("-a -G1 -s", {In, Out});
    const auto Checks = RunExiftoolJson("-validate -warning -a -G1 -s", {In, Out});
    ASSERT_EQ(Tags.size(), 2u);
    ASSERT_EQ(Checks.size(), 2u);
    const auto Before = TrailerTags(Tags[0]);
    EXPECT_EQ(Before.count("PhotoMechanic:Rating"), 1u);
    EXPECT_EQ(Before.count("Samsung:TimeStamp"), 1u);
    EXPECT_EQ(Before.size(), 5u);  // Rating, time, caption, keywords, city
    EXPECT_EQ(TrailerTags(Tags[1]), Before);
    EXPECT_EQ(Warnings(Checks[1]), Warnings(Checks[0]));

    // After our EOI the trailers' bytes, AFCP's two file offsets moved as far as the trailers did;
    // the appended image is gone.
    const TBytes Kept = ReadWholeFile(Out);
    const std::size_t Eoi = std::size_t(JpegDataEnd(Kept.data(), Kept.size()));
    ASSERT_EQ(Kept.size() - Eoi, Source.size() - TrailersAt);
    TBytes Expected(Source.begin() + std::ptrdiff_t(TrailersAt), Source.end());
    const std::int64_t Moved = std::int64_t(Eoi) - std::int64_t(TrailersAt);
    for (const std::size_t Field : {AfcpAt + 20, AfcpAt + 24 + 20 + 4}) {
        const std::size_t At = Field - TrailersAt;
        std::uint32_t V = 0;
        for (int I = 0; I < 4; ++I) V = V << 8 | Expected[At + std::size_t(I)];
        V = std::uint32_t(std::int64_t(V) + Moved);
        for (int I = 0; I < 4; ++I) Expected[At + std::size_t(I)] = std::uint8_t(V >> (24 - 8 * I));
    }
    EXPECT_EQ(TBytes(Kept.begin() + std::ptrdiff_t(Eoi), Kept.end()), Expected);
    TLibjpegPicture Grey;
    std::string Error;
    ASSERT_TRUE(LibjpegDecodeClean(Kept, Grey, Error)) << Error;
}

// The faults every save mends, on fixtures made from a camera photo by byte surgery: our reader
// reads what exiftool reads, and a default save keeps the values exiftool reads.
TEST(CliKeepMetadata, ExifFaultsAreReadAsExiftoolReadsThem)
{
    TTempDir Dir;
    const TBytes Photo = ReadWholeFile(CorpusDir() + "/camera/Canon_40D.jpg");
    // Canon_40D: SOI, APP0 JFIF, APP1 Exif (II) at offset 20, ... SOF0 ...
    ASSERT_EQ(Photo[20], 0xFF);
    ASSERT_EQ(Photo[21], 0xE1);
    const std::size_t App1Length = std::size_t(Photo[22]) << 8 | Photo[23];
    const std::size_t Tiff = 30;
    auto U16 = [&](const TBytes& B, std::size_t At) { return std::uint32_t(B[At]) | std::uint32_t(B[At + 1]) << 8; };
    auto U32 = [&](const TBytes& B, std::size_t At) { return U16(B, At) | U16(B, At + 2) << 16; };

    // 1. The Exif IFD pointer stored as ASCII: exiftool does not follow it, and neither do we.
    TBytes AsciiPointer = Photo;
    const std::size_t Ifd0 = Tiff + U32(Photo, Tiff + 4);
    for (std::uint32_t E = 0; E < U16(Photo, Ifd0); ++E) {
        const std::size_t Entry = Ifd0 + 2 + 12 * E;
        if (U16(Photo, Entry) == 34665) {
            AsciiPointer[Entry + 2] = 2;
            AsciiPointer[Entry + 8] = 0;  // an offset-like value pointing into the TIFF header
            AsciiPointer[Entry + 9] = AsciiPointer[Entry + 10] = AsciiPointer[Entry + 11] = 0;
        }
    }
    // 2. The EXIF block moved behind the frame header, as some editors write it.
    TBytes BehindFrame(Photo.begin(), Photo.begin() + 20);
    std::size_t P = 20 + 2 + App1Length;
    const TBytes App1(Photo.begin() + 20, Photo.begin() + std::ptrdiff_t(P));
    while (!(Photo[P] == 0xFF && Photo[P + 1] == 0xC0)) {
        const std::size_t L = std::size_t(Photo[P + 2]) << 8 | Photo[P + 3];
        BehindFrame.insert(BehindFrame.end(), Photo.begin() + std::ptrdiff_t(P), Photo.begin() + std::ptrdiff_t(P + 2 + L));
        P += 2 + L;
    }
    const std::size_t SofLength = std::size_t(Photo[P + 2]) << 8 | Photo[P + 3];
    BehindFrame.insert(BehindFrame.end(), Photo.begin() + std::ptrdiff_t(P), Photo.begin() + std::ptrdiff_t(P + 2 + SofLength));
    BehindFrame.insert(BehindFrame.end(), App1.begin(), App1.end());
    BehindFrame.insert(BehindFrame.end(), Photo.begin() + std::ptrdiff_t(P + 2 + SofLength), Photo.end());

    for (const auto& [Name, Bytes] : {std::pair<const char*, TBytes>{"ascii-pointer.jpg", AsciiPointer}, {"behind-frame.jpg", BehindFrame}}) {
        SCOPED_TRACE(Name);
        const std::string File = Dir.File(Name);
        WriteWholeFile(File, Bytes);
        const TExiftoolObject Tags = RunExiftoolJson("-a -G1 -s", {File}).at(0);
        TExifInfo Info;
        Info.SetImageFileName(File);
        EXPECT_EQ(Info.Make, Tags.at("IFD0:Make"));
        EXPECT_EQ(Info.Model, Tags.at("IFD0:Model"));
        EXPECT_EQ(Info.DateTime, Tags.at("IFD0:ModifyDate"));
        EXPECT_EQ(Info.Software, Tags.at("IFD0:Software"));
        EXPECT_EQ(Tags.count("ExifIFD:ExposureTime"), Info.ExposureTime.Text.empty() ? 0u : 1u);
    }

    // 3. Rationals beyond the signed range, as exiftool writes them: a default save keeps them.
    const std::string Rationals = Dir.File("rationals.jpg");
    WriteWholeFile(Rationals, Photo);
    std::string Log;
    ASSERT_EQ(RunCommand("exiftool -q -overwrite_original -SubjectDistance=4294967295 -ExposureTime=1/3000000000 " + ShellQuote(Rationals), &Log), 0) << Log;
    ASSERT_EQ(RunCommand(Cli("convert -o " + ShellQuote(Dir.File("saved.jpg")) + " " + ShellQuote(Rationals)), &Log), 0) << Log;
    const auto Read = RunExiftoolJson("-n -G1 -s -SubjectDistance -ExposureTime", {Rationals, Dir.File("saved.jpg")});
    ASSERT_EQ(Read.size(), 2u);
    EXPECT_EQ(Read[1].at("ExifIFD:SubjectDistance"), Read[0].at("ExifIFD:SubjectDistance"));
    EXPECT_EQ(Read[1].at("ExifIFD:ExposureTime"), Read[0].at("ExifIFD:ExposureTime"));
}
