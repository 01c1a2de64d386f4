// OpenCommandsTest.cpp: the open command the desktop program runs (and convert, which runs it for
// each input) on input that is not what it claims: names that are not regular files, a photo whose
// SOI is damaged, a JPEG behind a header of its own.
#include "TestSupport.h"
#include "app/Commands.h"
#include "app/Convert.h"
#include "codec/Tessel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace monoka;
using namespace monoka::test;

namespace {

// The open command by the name's kind, into Shown; its warnings.
std::vector<std::string> Open(const std::string& FileName, TBitmap& Shown, TExifInfo& Exif)
{
    if (IsJpegFileName(FileName)) return OpenJpegPicture(FileName, Shown, nullptr, Exif);
    LoadPictureFile(FileName, Shown);
    return {};
}

// What the open command leaves when it fails: the picture shown before and no metadata read.
void ExpectRefused(const std::string& FileName, const std::string& Message, const std::string& What)
{
    TBitmap Shown;
    FillBitmap(Shown, 5, 3, [](int, int) { return 0x336699u; });
    TExifInfo Exif;
    try {
        Open(FileName, Shown, Exif);
        ADD_FAILURE() << What << ": opened";
    } catch (const Exception& E) {
        EXPECT_EQ(E.Message(), Message) << What;
    }
    EXPECT_EQ(Shown.GetWidth(), 5) << What << ": the picture shown was replaced";
    EXPECT_EQ(Exif.ImageFileName(), "") << What << ": metadata read from a file that did not open";
}

}  // namespace

// A FIFO blocked the open, and a convert batch never ended; /dev/zero never ended either. Each is
// refused with the open error before anything is read, whichever branch of the open command its
// name leads to, and convert writes nothing for it.
TEST(OpenCommands, WhatIsNotARegularFileIsRefusedBeforeAnythingIsRead)
{
    for (const std::string Extension : {".jpg", ".png", ".bmp"}) {
        TTempDir Dir;
        const std::vector<TNotAFile> Inputs = NotRegularFiles(Dir, Extension);
        for (const TNotAFile& Input : Inputs) {
            const std::string What = Input.Kind + " as " + Extension;
            EXPECT_TRUE(FinishesWithoutWaiting(Inputs[0].Path, [&] {
                ExpectRefused(Input.Path, Input.Message, What);
                try {
                    ConvertFile(Input.Path, Dir.File("out.jpg"), TConvertSettings{});
                    ADD_FAILURE() << What << ": converted";
                } catch (const EFOpenError& E) {
                    EXPECT_EQ(E.Message(), Input.Message) << What;
                }
            })) << What << ": waited on the FIFO";
            EXPECT_FALSE(FileExists(Dir.File("out.jpg"))) << What;
        }
    }
}

// A photo whose SOI is damaged holds a whole JPEG further on, its EXIF thumbnail: it is refused, not
// opened as the thumbnail (which a save would then put in the photo's place). A JPEG behind a header
// of unknown bytes opens, and the open command and convert say how many bytes were passed over.
TEST(OpenCommands, ADamagedPhotoIsRefusedAndAHeaderIsSaid)
{
    TTempDir Dir;
    const std::vector<std::uint8_t> Photo = ReadWholeFile(CorpusDir() + "/camera/Canon_PowerShot_S40.jpg");
    std::vector<std::uint8_t> Damaged = Photo;
    Damaged[0] = Damaged[1] = 0x00;
    WriteWholeFile(Dir.File("damaged.jpg"), Damaged);
    ExpectRefused(Dir.File("damaged.jpg"), TesselMessages::OpenFailed, "damaged SOI");
    EXPECT_THROW(ConvertFile(Dir.File("damaged.jpg"), Dir.File("grey.jpg"), TConvertSettings{}), ETessel);
    EXPECT_FALSE(FileExists(Dir.File("grey.jpg")));

    std::vector<std::uint8_t> Headed = Photo;
    Headed.insert(Headed.begin(), 100, 'h');
    WriteWholeFile(Dir.File("headed.jpg"), Headed);
    const std::vector<std::string> Said = {FormatMessage(TesselMessages::WarnBytesBeforeData, {"100"})};
    TBitmap Shown, Plain;
    TExifInfo Exif;
    EXPECT_EQ(OpenJpegPicture(Dir.File("headed.jpg"), Shown, nullptr, Exif), Said);
    EXPECT_TRUE(OpenJpegPicture(CorpusDir() + "/camera/Canon_PowerShot_S40.jpg", Plain, nullptr, Exif).empty());
    ASSERT_EQ(Shown.GetWidth(), Plain.GetWidth());
    ASSERT_EQ(Shown.GetHeight(), Plain.GetHeight());
    for (int Y = 0; Y < Shown.GetHeight(); ++Y)
        EXPECT_TRUE(std::equal(Shown.ConstScanLine(Y), Shown.ConstScanLine(Y) + Shown.RowBytes(), Plain.ConstScanLine(Y))) << "row " << Y;
    std::vector<std::string> Warnings;
    TConvertSettings Settings;
    Settings.OnWarning = [&](const std::string& Warning) { Warnings.push_back(Warning); };
    ConvertFile(Dir.File("headed.jpg"), Dir.File("grey.jpg"), Settings);
    EXPECT_EQ(Warnings, Said);
    EXPECT_TRUE(FileExists(Dir.File("grey.jpg")));
}
