// ExifInfoCliTest.cpp: monoka-cli info: its JSON parsed by Python's json module, its fields against
// TExifInfo, its frame size against libjpeg, texts that are not CP932, and its errors.
#include "ExifTestSupport.h"
#include "TestSupport.h"
#include "exif/ExifInfo.h"
#include "platform/JPEGImage.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace monoka;
using namespace monoka::test;

namespace {

// Runs info --json on File and lets Python's json module print each member as
// "Name=<value as JSON, ASCII-escaped>", one per line, in the object's order.
std::string JsonMembers(const std::string& File, int* Status = nullptr)
{
    const std::string Script =
        "import json,sys\n"
        "d=json.load(sys.stdin)\n"
        "for k,v in d.items(): print(k+'='+json.dumps(v,sort_keys=True))\n";
    std::string Out;
    const int Code = RunCommand(ShellQuote(CliPath()) + " info --json " + ShellQuote(File) + " | python3 -c " + ShellQuote(Script), &Out);
    if (Status) *Status = Code;
    return Out;
}

std::string Member(const std::string& Members, const std::string& Name)
{
    const std::size_t At = Members.find("\n" + Name + "=");
    const std::size_t Start = At == std::string::npos ? (Members.rfind(Name + "=", 0) == 0 ? 0 : std::string::npos) : At + 1;
    if (Start == std::string::npos) return "<missing>";
    const std::size_t From = Start + Name.size() + 1;
    return Members.substr(From, Members.find('\n', From) - From);
}

}  // namespace

TEST(ExifInfoCli, JsonHoldsEveryFieldInTheDocumentedShape)
{
    const std::string File = CorpusDir() + "/camera/Canon_40D.jpg";
    int Status = -1;
    const std::string Members = JsonMembers(File, &Status);
    ASSERT_EQ(Status, 0) << Members;
    EXPECT_EQ(Member(Members, "MotorolaOrder"), "0");
    EXPECT_EQ(Member(Members, "Make"), "\"Canon\"");
    EXPECT_EQ(Member(Members, "ExposureTime"), "{\"Text\": \"1/160\", \"Value\": 0.00625}");
    EXPECT_EQ(Member(Members, "MeteringMode"), "{\"Text\": \"\\u30de\\u30eb\\u30c1\\u30bb\\u30b0\\u30e1\\u30f3\\u30c8\", \"Value\": 5}");
    EXPECT_EQ(Member(Members, "Flash"), "{\"Text\": \"\", \"Value\": 9}");
    EXPECT_EQ(Member(Members, "Orientation"), "{\"Name\": \"eoTopLeft\", \"Value\": 1}");
    EXPECT_EQ(Member(Members, "ThumbnailOrientation"), "{\"Name\": \"eoUnknown\", \"Value\": 0}");
    EXPECT_EQ(Member(Members, "ISOSpeedRatings"), "100");
    EXPECT_EQ(Member(Members, "UserComment"), "[\"\"]");
    EXPECT_EQ(Member(Members, "ImageFileName"), "\"" + File + "\"");
    int Width = 0, Height = 0;
    ReadJpegFileSize(File, Width, Height);
    EXPECT_EQ(Member(Members, "Frame"), "{\"Components\": [{\"H\": 1, \"Id\": 1, \"V\": 1}, {\"H\": 1, \"Id\": 2, \"V\": 1}, {\"H\": 1, \"Id\": 3, \"V\": 1}], "
                                        "\"Height\": " + std::to_string(Height) + ", \"Width\": " + std::to_string(Width) + "}");
    // The orientation kinds by name, the swapped pair included.
    EXPECT_EQ(Member(JsonMembers(CorpusDir() + "/orientation/portrait_3.jpg"), "Orientation"), "{\"Name\": \"eoBottomRight\", \"Value\": 3}");
}

TEST(ExifInfoCli, EveryCorpusFileGivesValidJsonAndItsFrameSize)
{
    for (const std::string& File : CorpusFiles()) {
        int Status = -1;
        const std::string Members = JsonMembers(File, &Status);
        ASSERT_EQ(Status, 0) << File << "\n" << Members;
        TExifInfo Info;
        Info.SetImageFileName(File);
        EXPECT_EQ(Member(Members, "PixelXDimension"), std::to_string(Info.PixelXDimension)) << File;
        EXPECT_EQ(Member(Members, "MakerNoteOffset"), std::to_string(Info.MakerNoteOffset)) << File;
        int Width = 0, Height = 0;
        ReadJpegFileSize(File, Width, Height);
        const std::string Frame = Member(Members, "Frame");
        EXPECT_NE(Frame.find("\"Width\": " + std::to_string(Width) + "}"), std::string::npos) << File << " " << Frame;
        EXPECT_NE(Frame.find("\"Height\": " + std::to_string(Height) + ","), std::string::npos) << File << " " << Frame;
    }
}

TEST(ExifInfoCli, BytesThatAreNotCp932BecomeReplacementCharacters)
{
    TTempDir Dir;
    const std::string File = Dir.File("odd.jpg");
    // Make: a lone Shift-JIS lead byte, a control byte, a quote; Model: Shift-JIS for 日本.
    const TTiffMaker M(false);
    WriteFreshJpeg(File, 8, 8);
    TBytes Jpeg = ReadWholeFile(File);
    const TBytes Segment = ExifSegment(M.Build({{{M.Ascii(271, "A\x81" "\x01\"B"), M.Ascii(272, "\x93\xFA\x96\x7B")}}}));
    Jpeg.insert(Jpeg.begin() + 2, Segment.begin(), Segment.end());
    WriteWholeFile(File, Jpeg);
    int Status = -1;
    const std::string Members = JsonMembers(File, &Status);
    ASSERT_EQ(Status, 0) << Members;
    EXPECT_EQ(Member(Members, "Make"), "\"A\\ufffd\\u0001\\\"B\"");
    EXPECT_EQ(Member(Members, "Model"), "\"\\u65e5\\u672c\"");
    std::string Text;
    ASSERT_EQ(RunCommand(ShellQuote(CliPath()) + " info " + ShellQuote(File), &Text), 0);
    EXPECT_NE(Text.find("Model: 日本\n"), std::string::npos) << Text;
    EXPECT_NE(Text.find("Frame: 8 x 8, 3 components: 1 (2x2), 2 (1x1), 3 (1x1)\n"), std::string::npos) << Text;
}

// A file whose frame header is cut off or damaged still has its EXIF fields shown, and a warning
// on stderr says what is missing; the exit status is 0.
TEST(ExifInfoCli, FieldsOfAFileWithoutAUsableFrameHeader)
{
    TTempDir Dir;
    const TBytes Photo = ReadWholeFile(CorpusDir() + "/camera/Canon_40D.jpg");
    std::size_t Sof = 0;
    for (std::size_t P = 2; P + 4 <= Photo.size() && Sof == 0;) {
        if (Photo[P + 1] >= 0xC0 && Photo[P + 1] <= 0xC2) Sof = P;
        P += 2 + (std::size_t(Photo[P + 2]) << 8 | Photo[P + 3]);
    }
    ASSERT_GT(Sof, 0u);
    TBytes Cut(Photo.begin(), Photo.begin() + std::ptrdiff_t(Sof));  // ends before its frame header
    TBytes Short = Photo;
    Short[Sof + 2] = 0;
    Short[Sof + 3] = 6;  // too short for P, Y, X and Nf
    const struct {
        const char* Name;
        TBytes Bytes;
        const char* Warning;
    } Cases[] = {{"cut.jpg", Cut, "JPEG のフレームヘッダー (SOF) が見つかりません"},
                 {"short.jpg", Short, "JPEG のフレームヘッダー (SOF) が壊れています"}};
    for (const auto& Case : Cases) {
        const std::string File = Dir.File(Case.Name);
        WriteWholeFile(File, Case.Bytes);
        int Status = -1;
        const std::string Members = JsonMembers(File, &Status);
        EXPECT_EQ(Status, 0) << Members;
        EXPECT_EQ(Member(Members, "Make"), "\"Canon\"") << Case.Name;
        EXPECT_EQ(Member(Members, "Frame"), "null") << Case.Name;
        std::string Text;
        EXPECT_EQ(RunCommand("{ " + ShellQuote(CliPath()) + " info " + ShellQuote(File) + " 2>&1 >/dev/null; }", &Text), 0);
        EXPECT_EQ(Text, "monoka-cli: " + File + ": 警告: " + Case.Warning + "\n");
    }
}

TEST(ExifInfoCli, FailuresPrintOneLineAndExitWithOne)
{
    TTempDir Dir;
    WriteWholeFile(Dir.File("text.jpg"), ToBytes("not a picture"));
    // A block whose ExposureIndex has no integer: the read's error, not a half-printed object.
    const TTiffMaker M(false);
    WriteFreshJpeg(Dir.File("nan.jpg"), 8, 8);
    TBytes Jpeg = ReadWholeFile(Dir.File("nan.jpg"));
    const TBytes Segment = ExifSegment(M.Build({{{M.Pointer(34665, 1)}}, {{M.Double(41493, 1e300)}}}));
    Jpeg.insert(Jpeg.begin() + 2, Segment.begin(), Segment.end());
    WriteWholeFile(Dir.File("nan.jpg"), Jpeg);
    for (const std::string Name : {"text.jpg", "missing.jpg", "nan.jpg"}) {
        std::string Out;
        EXPECT_EQ(RunCommand(ShellQuote(CliPath()) + " info --json " + ShellQuote(Dir.File(Name)), &Out), 1) << Name;
        // An open error names the file itself, and the line names it once.
        if (std::string(Name) == "missing.jpg") {
            EXPECT_EQ(Out, "monoka-cli: " + FormatMessage(PlatformMessages::FOpen, {Dir.File(Name), PlatformMessages::NoSuchFile}) + "\n");
        } else {
            EXPECT_EQ(Out.rfind("monoka-cli: " + Dir.File(Name) + ": ", 0), 0u) << Out;
        }
        EXPECT_EQ(std::count(Out.begin(), Out.end(), '\n'), 1) << Out;
    }
}
