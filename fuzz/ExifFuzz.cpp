// ExifFuzz.cpp: libFuzzer entry for the EXIF component: a file's bytes read through ImageFileName,
// the block built back from what was read, and the keep path: the file's metadata carried into a
// small saved picture (its block patched, a new thumbnail, its segments), and the same bytes
// patched as a bare TIFF block. The file it only read keeps its bytes. UserComment decoding has
// its own entry (UserCommentFuzz.cpp).
#include "FuzzSupport.h"

#include "app/Thumbnail.h"
#include "codec/Tessel.h"
#include "exif/ExifInfo.h"
#include "platform/Exceptions.h"
#include "platform/Limits.h"

using namespace monoka;

namespace {

// The segments of a saved file up to SOS, each by its length; false when they do not lead there.
bool SegmentsLeadToTheScan(const std::vector<std::uint8_t>& File)
{
    std::size_t P = 2;
    while (P + 4 <= File.size()) {
        if (File[P] != 0xFF) return false;
        if (File[P + 1] == 0xDA) return true;
        P += 2 + (std::size_t(File[P + 2]) << 8 | File[P + 3]);
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    static const std::string File = fuzz::ScratchFolder() + "/exif.jpg";
    static const std::string Saved = fuzz::ScratchFolder() + "/saved.jpg";
    static TBitmap* Picture = [] {
        auto* Bitmap = new TBitmap;
        Bitmap->SetSize(24, 16);
        for (int Y = 0; Y < 16; ++Y) {
            for (int X = 0; X < 24 * 3; ++X) Bitmap->ScanLine(Y)[X] = static_cast<std::uint8_t>(X * 5 + Y * 9);
        }
        return Bitmap;
    }();
    fuzz::WriteWholeFile(File, Data, Size);
    // The reader: every failure it may report is one of our exceptions; anything else
    // (a crash, a sanitizer report, another exception) is a finding.
    TExifInfo Info;
    Info.OnReadError = [](TExifInfo*) {};
    try {
        Info.SetImageFileName(File);
    } catch (const Exception&) {
    }
    if (fuzz::ReadWholeFile(File) != std::vector<std::uint8_t>(Data, Data + Size)) fuzz::Finding("the file read was changed");
    // Whatever was read builds a block, which either fits an APP1 segment or is refused.
    const std::vector<std::uint8_t> Payload = Info.BuildExifPayload(640, 480);
    if (Payload.size() < 372) fuzz::Finding("a block shorter than its fixed part");

    // The keep path into a freshly encoded picture: a complete file whose segments lead to its
    // scan, with the saved picture's size readable; or one of our exceptions and the file as
    // the codec wrote it.
    {
        TTessel Jpeg;
        Jpeg.Assign(Picture);
        Jpeg.SaveToFile(Saved);
    }
    try {
        Info.WriteExifKeepingMetadata(Saved, [](const TByteString& Old, std::size_t MaxBytes) {
            return MakeThumbnail(*Picture, Old, MaxBytes);
        });
        const std::vector<std::uint8_t> Out = fuzz::ReadWholeFile(Saved);
        // A photo with an EXIF block keeps it right after SOI (none when the block holds no byte);
        // one without keeps none: our JFIF header comes first.
        std::int64_t Base = 0;
        const bool HadBlock = Info.FindExifHeader(File, Base);
        if (Out.size() < 6 || Out[2] != 0xFF || (Out[3] != 0xE0 && (!HadBlock || Out[3] != 0xE1))) {
            fuzz::Finding("the kept block is not right after SOI");
        }
        if (!SegmentsLeadToTheScan(Out)) fuzz::Finding("the saved file's segments do not lead to its scan");
    } catch (const Exception&) {
    }

    // The same bytes as a TIFF block: the patch stays within one APP1 segment and keeps its size
    // unless it adds a thumbnail.
    if (Size <= MaxExifPayloadBytes - 6) {
        const TByteString Tiff(Data, Data + Size);
        const TByteString Patched = PatchKeptExifBlock(Tiff, 70000, 3, [](const TByteString&, std::size_t MaxBytes) {
            return MaxBytes >= 10 ? TByteString(10, 0xAB) : TByteString();
        });
        if (Patched.size() > MaxExifPayloadBytes) fuzz::Finding("a patched block larger than its segment");
    }
    return 0;
}
