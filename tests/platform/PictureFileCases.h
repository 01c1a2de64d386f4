// PictureFileCases.h: what the cases the bitmap and PNG file formats share need to know of a
// format. Each format's test file describes its format; PictureFileCases.cpp runs the cases over
// both descriptions.
#pragma once

#include "platform/BitmapFile.h"

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace monoka::test {

struct TMalformed {
    const char* File;
    const char* Reason;  // a text the message must hold after the platform's own
};

// Random damage to one good file: bytes From to To - 1 are damaged, To of 0 being the file's
// end and From of -1 where a bitmap file's pixel data starts (its file header says where).
struct TDamage {
    const char* Name;
    std::int64_t From;
    std::size_t To;
    std::uint32_t Seed;
};

struct TDamageCases {
    std::vector<TDamage> Files;
    int Rounds;
    int MostBytes;          // bytes damaged per round: 1 to this many
    std::size_t Smallest;   // each damaged file is longer than this
};

// Pictures of these sizes written and read back, filled from Seed on (one more each).
struct TRoundTrip {
    std::vector<std::pair<int, int>> Sizes;
    unsigned Seed;
    std::int64_t (*FileSize)(int Width, int Height);  // nullptr where the compression decides
};

// Pictures of these sizes written and read by ImageMagick, whose identify prints "%m %w %h"
// and then the Properties escapes as Kind, the size and Identified.
struct TImageMagickCheck {
    std::vector<std::pair<int, int>> Sizes;
    unsigned Seed;
    const char* Properties;
    const char* Kind;
    const char* Identified;
};

struct TPictureFormat {
    const char* Name;            // in the tests' names
    const char* Folder;          // the good files' folder under the platform data, and their extension
    const char* InvalidMessage;  // the platform's text every refusal starts with
    std::unique_ptr<TBitmap> (*NewPicture)();  // an empty picture of the class that reads and writes the format
    void (*Read)(TStream& Stream, TBitmap& Bitmap);
    void (*Write)(TStream& Stream, TBitmap& Bitmap);
    std::span<const char* const> Readable;  // good files NAME.EXT, each with ImageMagick's decode NAME.ppm
    std::span<const TMalformed> Malformed;   // files in the malformed folder and why each is refused
    std::vector<const char*> SizeBeyondData; // malformed files that claim far more pixels than they hold
    std::vector<const char*> Cut;            // good files of which every prefix is refused
    TDamageCases Damage;
    TRoundTrip RoundTrip;
    TImageMagickCheck ImageMagick;
};

extern const TPictureFormat BitmapFileFormat;
extern const TPictureFormat PngFileFormat;

}  // namespace monoka::test
