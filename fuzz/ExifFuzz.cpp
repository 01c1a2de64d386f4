// ExifFuzz.cpp: libFuzzer entry for the EXIF component: a file's bytes read through ImageFileName,
// the block built back from what was read, and UserComment decoding in every character code.
#include "exif/ExifInfo.h"
#include "exif/ExifTexts.h"
#include "platform/Exceptions.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace monoka;

namespace {

// One scratch file per process, in memory when the system has /dev/shm.
const std::string& ScratchFile()
{
    static const std::string Name = [] {
        const char* Folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string N = std::string(Folder) + "/monoka-exif-fuzz-" + std::to_string(getpid()) + ".jpg";
        std::atexit([] { std::remove(ScratchFile().c_str()); });
        return N;
    }();
    return Name;
}

void WriteScratch(const std::uint8_t* Data, std::size_t Size)
{
    std::FILE* F = std::fopen(ScratchFile().c_str(), "wb");
    if (!F) std::abort();
    if (Size && std::fwrite(Data, 1, Size, F) != Size) std::abort();
    std::fclose(F);
}

std::string ToHex(const std::uint8_t* Data, std::size_t Size)
{
    static const char Digits[] = "0123456789ABCDEF";
    std::string Hex;
    Hex.reserve(Size * 2);
    for (std::size_t I = 0; I < Size; ++I) {
        Hex += Digits[Data[I] >> 4];
        Hex += Digits[Data[I] & 15];
    }
    return Hex;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    // The reader: every failure it may report is one of our exceptions; anything else
    // (a crash, a sanitizer report, another exception) is a finding.
    WriteScratch(Data, Size);
    TExifInfo Info;
    bool ReadErrorFired = false;
    Info.OnReadError = [&](TExifInfo*) { ReadErrorFired = true; };
    try {
        Info.SetImageFileName(ScratchFile());
    } catch (const Exception&) {
    }
    // Whatever was read builds a block, which either fits an APP1 segment or is refused.
    const std::vector<std::uint8_t> Payload = Info.BuildExifPayload(640, 480);
    if (Payload.size() < 372) std::abort();

    // UserComment: the first byte picks the character code put before the rest.
    if (Size > 0) {
        static const char* const Codes[] = {"ASCII\0\0\0", "UNICODE\0", "JIS\0\0\0\0\0", "\0\0\0\0\0\0\0\0"};
        const std::string Code(Codes[Data[0] & 3], 8);
        const std::string Hex = ToHex(reinterpret_cast<const std::uint8_t*>(Code.data()), 8) + ToHex(Data + 1, Size - 1);
        for (std::uint8_t Order : {0, 1}) (void)DecodeUserComment(Hex, Order);
        // Text that is not hexadecimal raises the conversion error and nothing else.
        try {
            (void)DecodeUserComment(std::string(reinterpret_cast<const char*>(Data + 1), Size - 1), Data[0] >> 7);
        } catch (const EConvertError&) {
        }
    }
    return 0;
}
