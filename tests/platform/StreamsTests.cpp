// StreamsTests.cpp: short reads and the read error, file open and create errors, and the
// temporary-file write that never loses the old file.
#include "TestSupport.h"
#include "platform/BitmapFile.h"
#include "platform/JPEGImage.h"
#include "platform/JpegFrameHeader.h"
#include "platform/Streams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <sys/stat.h>

namespace monoka {
namespace {

using namespace test;
namespace fs = std::filesystem;

std::string Text(const std::vector<std::uint8_t>& Bytes) { return std::string(Bytes.begin(), Bytes.end()); }

// The same checks on both kinds of stream: Read moves what is there, ReadBuffer all or nothing.
void CheckShortReads(TStream& Stream)
{
    char Buffer[16] = {};
    Stream.SetPosition(0);
    EXPECT_EQ(Stream.Read(Buffer, 16), 5);
    EXPECT_EQ(std::string(Buffer, 5), "hello");
    EXPECT_EQ(Stream.Read(Buffer, 4), 0);  // at the end: no error, nothing moved
    Stream.SetPosition(2);
    try {
        Stream.ReadBuffer(Buffer, 4);
        ADD_FAILURE() << "a short ReadBuffer passed";
    } catch (const EReadError& E) {
        EXPECT_EQ(E.Message(), PlatformMessages::StreamRead);
    }
    Stream.SetPosition(5);
    EXPECT_NO_THROW(Stream.ReadBuffer(Buffer, 0));
    Stream.SetPosition(1);
    EXPECT_NO_THROW(Stream.ReadBuffer(Buffer, 4));
    EXPECT_EQ(std::string(Buffer, 4), "ello");
    EXPECT_EQ(Stream.Size(), 5);
}

TEST(Streams, MemoryStreamShortReads)
{
    TMemoryStream Stream;
    Stream.WriteBuffer("hello", 5);
    CheckShortReads(Stream);
}

TEST(Streams, FileStreamShortReads)
{
    TTempDir Dir;
    WriteWholeFile(Dir.File("five"), {'h', 'e', 'l', 'l', 'o'});
    TFileStream Stream(Dir.File("five"), TFileMode::fmOpenRead);
    CheckShortReads(Stream);
}

TEST(Streams, MemoryStreamWritePastTheEndFillsTheGapWithZeros)
{
    TMemoryStream Stream;
    Stream.WriteBuffer("ab", 2);
    Stream.Seek(3, TSeekOrigin::soCurrent);
    Stream.WriteBuffer("z", 1);
    EXPECT_EQ(Stream.Bytes(), (std::vector<std::uint8_t>{'a', 'b', 0, 0, 0, 'z'}));
    EXPECT_EQ(Stream.Seek(-100, TSeekOrigin::soCurrent), 0);
    EXPECT_EQ(Stream.Seek(-1, TSeekOrigin::soEnd), 5);
}

// A stream of neither kind, over a memory stream: CopyFrom takes its general path with it.
class TPlainStream : public TStream {
public:
    std::int64_t Read(void* Buffer, std::int64_t Count) override { return Inner.Read(Buffer, Count); }
    std::int64_t Write(const void* Buffer, std::int64_t Count) override { return Inner.Write(Buffer, Count); }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override { return Inner.Seek(Offset, Origin); }
    TMemoryStream Inner;
};

// CopyFrom moves memory streams' bytes in place; every pairing of stream kinds must leave both
// sides as the general path does (bytes, size, positions, the error), also for a source that
// ends inside the second megabyte chunk and a target written in its middle.
TEST(Streams, CopyFromLeavesEveryKindOfStreamAsTheGeneralPathDoes)
{
    TTempDir Dir;
    std::vector<std::uint8_t> Data((3 << 20) / 2 + 77);
    for (std::size_t I = 0; I < Data.size(); ++I) Data[I] = std::uint8_t(I * 7 + (I >> 9));
    WriteWholeFile(Dir.File("source"), Data);
    enum TKind { Memory, File, Plain };
    int Made = 0;
    auto Open = [&](TKind Kind, bool Source) -> std::unique_ptr<TStream> {
        if (Kind == File) {
            if (Source) return std::make_unique<TFileStream>(Dir.File("source"), TFileMode::fmOpenRead);
            return std::make_unique<TFileStream>(Dir.File("target" + std::to_string(Made++)), TFileMode::fmCreate);
        }
        std::unique_ptr<TStream> Stream = Kind == Memory ? std::unique_ptr<TStream>(std::make_unique<TMemoryStream>())
                                                         : std::make_unique<TPlainStream>();
        if (Source) Stream->WriteBuffer(Data.data(), std::int64_t(Data.size()));
        return Stream;
    };
    struct TOutcome {
        bool Failed;
        std::vector<std::uint8_t> Target;
        std::int64_t TargetPosition, SourcePosition;
        bool operator==(const TOutcome&) const = default;
    };
    // Count 0 copies the whole source; a target that already holds bytes is written from 3 on.
    auto Copy = [&](TKind From, TKind To, std::int64_t Skip, std::int64_t Count, bool Prefilled) {
        auto Source = Open(From, true);
        auto Target = Open(To, false);
        if (Prefilled) {
            Target->WriteBuffer("0123456789", 10);
            Target->SetPosition(3);
        }
        Source->SetPosition(Skip);
        TOutcome Out{false, {}, 0, 0};
        try {
            EXPECT_EQ(Target->CopyFrom(*Source, Count), Count == 0 ? std::int64_t(Data.size()) : Count);
        } catch (const EReadError& E) {
            EXPECT_EQ(E.Message(), PlatformMessages::StreamRead);
            Out.Failed = true;
        }
        Out.TargetPosition = Target->Position();
        Out.SourcePosition = Source->Position();
        Target->SetPosition(0);
        Out.Target.resize(std::size_t(Target->Size()));
        Target->ReadBuffer(Out.Target.data(), Target->Size());
        return Out;
    };
    const std::int64_t Whole = std::int64_t(Data.size());
    const std::int64_t Cases[][2] = {{0, 0}, {5, 0}, {0, 1000}, {100, Whole - 100}, {100, Whole}, {0, Whole + 1}, {Whole, 1}};
    for (const auto& [Skip, Count] : Cases) {
        for (const bool Prefilled : {false, true}) {
            const TOutcome Want = Copy(Plain, Plain, Skip, Count, Prefilled);
            for (const TKind From : {Memory, File, Plain}) {
                for (const TKind To : {Memory, File, Plain}) {
                    EXPECT_TRUE(Copy(From, To, Skip, Count, Prefilled) == Want)
                        << "from " << From << " to " << To << ", skip " << Skip << ", count " << Count << (Prefilled ? ", into the middle" : "");
                }
            }
        }
    }
}

TEST(Streams, OpenAndCreateErrorsNameTheFile)
{
    TTempDir Dir;
    const std::string Missing = Dir.File("missing.bmp");
    try {
        TFileStream Stream(Missing, TFileMode::fmOpenRead);
        ADD_FAILURE() << "opened a missing file";
    } catch (const EFOpenError& E) {
        EXPECT_EQ(E.Message(), FormatMessage(PlatformMessages::FOpen, {Missing, PlatformMessages::NoSuchFile}));
        EXPECT_EQ(E.FileName(), Missing);
    }
    EXPECT_THROW(TFileStream(Dir.File("no/such/folder.bmp"), TFileMode::fmCreate), EFCreateError);
    // A folder is not a file: fopen would open it, and its size would read as 2^63 - 1.
    try {
        TFileStream Stream(Dir.Path(), TFileMode::fmOpenRead);
        ADD_FAILURE() << "opened a folder";
    } catch (const EFOpenError& E) {
        EXPECT_NE(E.Message().find(Dir.Path()), std::string::npos) << E.Message();
    }
    TMemoryStream Memory;
    EXPECT_THROW(Memory.LoadFromFile(Dir.Path()), EFOpenError);
}

// Only regular files are read: a FIFO would block the open and every read, /dev/zero never ends,
// a folder's size reads as 2^63 - 1. Each is refused at the open, before anything is read, by every
// reader of files, with the open error's class and a message that says what the name is.
TEST(Streams, WhatIsNotARegularFileIsRefusedAtTheOpen)
{
    TTempDir Dir;
    const std::vector<TNotAFile> Inputs = NotRegularFiles(Dir, ".bmp");
    const std::string Fifo = Inputs[0].Path;
    const std::pair<const char*, std::function<void(const std::string&)>> Readers[] = {
        {"file stream", [](const std::string& Name) { TFileStream Stream(Name, TFileMode::fmOpenRead); }},
        {"file stream for reading and writing", [](const std::string& Name) { TFileStream Stream(Name, TFileMode::fmOpenReadWrite); }},
        {"memory stream", [](const std::string& Name) { TMemoryStream().LoadFromFile(Name); }},
        {"bitmap file", [](const std::string& Name) { TBitmap().LoadFromFile(Name); }},
        {"JPEG frame header", [](const std::string& Name) { ReadJpegFrameHeader(Name); }},
        {"libjpeg-turbo", [](const std::string& Name) { TJPEGImage().LoadFromFile(Name); }},
    };
    for (const TNotAFile& Input : Inputs) {
        for (const auto& [Reader, Read] : Readers) {
            std::string Message;
            const bool Finished = FinishesWithoutWaiting(Fifo, [&, &Read = Read] {
                try {
                    Read(Input.Path);
                    Message = "opened";
                } catch (const EFOpenError& E) {
                    Message = E.Message();
                } catch (const Exception& E) {
                    Message = "another error: " + E.Message();
                }
            });
            EXPECT_TRUE(Finished) << Input.Kind << ", " << Reader << ": waited on the FIFO";
            EXPECT_EQ(Message, Input.Message) << Input.Kind << ", " << Reader;
        }
    }
}

// ---- writing through a temporary file ----

TEST(WriteFileSafely, AFailureInsideTheBodyLeavesTheOldFileAndNoTemporaryFile)
{
    TTempDir Dir;
    const std::string Target = Dir.File("picture.bmp");
    WriteWholeFile(Target, {'o', 'l', 'd'});
    try {
        WriteFileSafely(Target, [](TStream& Stream) {
            Stream.WriteBuffer("new content", 11);
            throw std::runtime_error("disk on fire");
        });
        ADD_FAILURE() << "the body's exception was lost";
    } catch (const std::runtime_error& E) {
        EXPECT_STREQ(E.what(), "disk on fire");
    }
    EXPECT_EQ(Text(ReadWholeFile(Target)), "old");
    EXPECT_EQ(FolderContent(Dir.Path()), std::vector<std::string>{"picture.bmp"});
}

TEST(WriteFileSafely, ASuccessReplacesTheFileAndKeepsItsPermissions)
{
    TTempDir Dir;
    const std::string Target = Dir.File("picture.bmp");
    WriteWholeFile(Target, {'o', 'l', 'd'});
    ASSERT_EQ(chmod(Target.c_str(), 0640), 0);
    WriteFileSafely(Target, [](TStream& Stream) { Stream.WriteBuffer("new", 3); });
    EXPECT_EQ(Text(ReadWholeFile(Target)), "new");
    struct stat Info;
    ASSERT_EQ(stat(Target.c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 07777, 0640u);
    EXPECT_EQ(FolderContent(Dir.Path()), std::vector<std::string>{"picture.bmp"});

    // A new file gets what the umask allows, not mkstemp's 0600.
    const std::string Fresh = Dir.File("fresh.bmp");
    WriteFileSafely(Fresh, [](TStream& Stream) { Stream.WriteBuffer("x", 1); });
    const mode_t Mask = umask(0);
    umask(Mask);
    ASSERT_EQ(stat(Fresh.c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 07777, 0666u & ~Mask);
}

// A file of several megabytes, written in pieces of every size with seeks back in between (its
// writing to the disk is started every few megabytes): the committed file holds exactly what
// was written last at each place.
TEST(WriteFileSafely, ALargeFileWrittenInPiecesAndSeeksArrivesWhole)
{
    TTempDir Dir;
    const std::string Target = Dir.File("large.bmp");
    std::vector<std::uint8_t> Want(std::size_t(11) << 20);
    for (std::size_t I = 0; I < Want.size(); ++I) Want[I] = std::uint8_t(I * 131 + (I >> 13));
    WriteFileSafely(Target, [&](TStream& Stream) {
        std::size_t At = 0;
        for (std::size_t Piece = 1; At < Want.size(); Piece = Piece * 3 % 3000017 + 1) {
            const std::size_t N = std::min(Piece, Want.size() - At);
            Stream.WriteBuffer(Want.data() + At, std::int64_t(N));
            At += N;
        }
        // Rewrite a stretch that the first megabytes held, as a header written last would be.
        Stream.SetPosition(1000);
        Stream.WriteBuffer(Want.data() + 5000, 7000);
    });
    std::copy(Want.begin() + 5000, Want.begin() + 12000, Want.begin() + 1000);
    EXPECT_TRUE(ReadWholeFile(Target) == Want);
}

TEST(WriteFileSafely, AMissingFolderIsACreateError)
{
    TTempDir Dir;
    EXPECT_THROW(WriteFileSafely(Dir.File("none/picture.bmp"), [](TStream&) {}), EFCreateError);
    EXPECT_TRUE(FolderContent(Dir.Path()).empty());
}

TEST(WriteFileSafely, SavingAPictureThatCannotBeWrittenLeavesTheOldFile)
{
    TTempDir Dir;
    const std::string Target = Dir.File("picture.bmp");
    WriteWholeFile(Target, {'o', 'l', 'd'});
    TBitmap Empty;
    EXPECT_THROW(Empty.SaveToFile(Target), EInvalidGraphic);
    EXPECT_EQ(Text(ReadWholeFile(Target)), "old");
    EXPECT_EQ(FolderContent(Dir.Path()), std::vector<std::string>{"picture.bmp"});
}

}  // namespace
}  // namespace monoka
