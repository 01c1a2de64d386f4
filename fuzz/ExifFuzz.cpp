// ExifFuzz.cpp: libFuzzer entry for the EXIF component: a file's bytes read through ImageFileName,
// and the block built back from what was read. The file it only read keeps its bytes. UserComment
// decoding has its own entry (UserCommentFuzz.cpp).
#include "FuzzSupport.h"

#include "exif/ExifInfo.h"
#include "platform/Exceptions.h"

using namespace monoka;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    static const std::string File = fuzz::ScratchFolder() + "/exif.jpg";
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
    return 0;
}
