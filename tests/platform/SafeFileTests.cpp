// SafeFileTests.cpp: the safe write under the faults it exists for: saves on several threads at
// once (the permissions the umask gives), a process killed in the middle of a save, a replaced
// file's owner and group, and writes that fail after any number of bytes, with the reason said.
#include "TestSupport.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace monoka {
namespace {

using namespace test;

const TTemporaryFile Kinds[] = {TTemporaryFile::Unnamed, TTemporaryFile::Named};

const char* KindName(TTemporaryFile Kind) { return Kind == TTemporaryFile::Unnamed ? "unnamed" : "named"; }

void WriteSafely(const std::string& FileName, TTemporaryFile Kind, const std::vector<std::uint8_t>& Bytes)
{
    TSafeFile File(FileName, Kind);
    File.Stream().WriteBuffer(Bytes.data(), std::int64_t(Bytes.size()));
    File.Commit();
}

struct stat StatOf(const std::string& FileName)
{
    struct stat Info {};
    EXPECT_EQ(::stat(FileName.c_str(), &Info), 0) << FileName;
    return Info;
}

// The process's umask as the kernel reports it, read without changing it.
std::string UmaskLine()
{
    std::ifstream Status("/proc/self/status");
    for (std::string Line; std::getline(Status, Line);)
        if (Line.rfind("Umask:", 0) == 0) return Line;
    return "";
}

// Whether the folder's file system makes unnamed files (tmpfs and ext4 do); the tests of what
// only they give skip otherwise.
bool MakesUnnamedFiles(const std::string& Folder)
{
    TSafeFile Probe(Folder + "/probe", TTemporaryFile::Unnamed);
    return Probe.Unnamed();
}

// Many saves at once under umask 022: every new file comes out 0644, every replaced one keeps its
// 0640, and the umask is what it was. Learning the umask by setting it (umask(0), then back) on
// one thread while another creates a file gave that file 0666.
TEST(SafeFile, SavesOnManyThreadsGetTheUmasksPermissionsAndLeaveTheUmask)
{
    TTempDir Dir;
    const mode_t Before = ::umask(022);
    const std::string Line = UmaskLine();
    ASSERT_EQ(Line, "Umask:\t0022");
    constexpr int Threads = 6, Saves = 30;
    std::vector<std::thread> Workers;
    for (int T = 0; T < Threads; ++T)
        Workers.emplace_back([&Dir, T] {
            const std::string Replaced = Dir.File("kept-" + std::to_string(T));
            WriteWholeFile(Replaced, {1});
            ::chmod(Replaced.c_str(), 0640);
            for (int S = 0; S < Saves; ++S) {
                const TTemporaryFile Kind = Kinds[S % 2];
                WriteSafely(Dir.File("new-" + std::to_string(T) + "-" + std::to_string(S)), Kind, {2});
                WriteSafely(Replaced, Kind, {3});
                // Saves abandoned at once, without the wait for the disk, so that many more
                // temporary files are made side by side.
                for (int A = 0; A < 50; ++A) TSafeFile Abandoned(Dir.File("abandoned"), Kind);
            }
        });
    for (auto& W : Workers) W.join();
    EXPECT_EQ(UmaskLine(), Line);
    ::umask(Before);
    int Checked = 0;
    for (const std::string& Name : FolderContent(Dir.Path())) {
        const mode_t Mode = StatOf(Dir.File(Name)).st_mode & 07777;
        EXPECT_EQ(Mode, Name.rfind("new-", 0) == 0 ? 0644u : 0640u) << Name;
        ++Checked;
    }
    EXPECT_EQ(Checked, Threads * (Saves + 1));  // and no temporary file
}

// A save killed in the middle (SIGKILL, as a crash or a power loss would stop it, several
// megabytes written, their writing to the disk started) leaves the old file as it was and nothing
// else.
TEST(SafeFile, AKilledSaveLeavesOnlyTheOldFile)
{
    TTempDir Dir;
    if (!MakesUnnamedFiles(Dir.Path())) GTEST_SKIP() << "the temporary folder's file system makes no unnamed files (O_TMPFILE)";
    const std::string Target = Dir.File("picture.bmp");
    const std::vector<std::uint8_t> Old = {'o', 'l', 'd'};
    WriteWholeFile(Target, Old);
    for (const bool Replace : {true, false}) {
        const std::string Name = Replace ? Target : Dir.File("new.bmp");
        const char Stopped = KillInTheMiddle([&Name](const auto& Stop) {
            TSafeFile File(Name);
            const std::vector<std::uint8_t> Megabyte(1 << 20, 0x5A);
            for (int M = 0; M < 6; ++M) File.Stream().WriteBuffer(Megabyte.data(), std::int64_t(Megabyte.size()));
            File.Stream().Flush();
            Stop(File.Unnamed() ? 'u' : 'n');
        });
        EXPECT_EQ(Stopped, 'u') << "killed in the middle, unnamed";
        EXPECT_EQ(FolderContent(Dir.Path()), std::vector<std::string>{"picture.bmp"}) << (Replace ? "replacing" : "new");
        EXPECT_EQ(ReadWholeFile(Target), Old);
    }
}

// Saved by root, a file owned by another user and group keeps them, and its permissions. A user
// who may not give a file away still gives it the group when they belong to it (and otherwise
// their own), each on both ways of making the temporary file.
TEST(SafeFile, AReplacedFileKeepsItsOwnerAndGroupWhereTheSystemAllows)
{
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    TTempDir Dir;
    ASSERT_EQ(::chmod(Dir.Path().c_str(), 0777), 0);
    const std::string Target = Dir.File("photo.jpg");
    for (const TTemporaryFile Kind : Kinds) {
        SCOPED_TRACE(KindName(Kind));
        WriteWholeFile(Target, {1});
        ASSERT_EQ(::chown(Target.c_str(), 1234, 5678), 0);
        ASSERT_EQ(::chmod(Target.c_str(), 0664), 0);
        WriteSafely(Target, Kind, {2});
        const struct stat Info = StatOf(Target);
        EXPECT_EQ(Info.st_uid, 1234u);
        EXPECT_EQ(Info.st_gid, 5678u);
        EXPECT_EQ(Info.st_mode & 07777, 0664u);
        EXPECT_EQ(ReadWholeFile(Target), std::vector<std::uint8_t>{2});

        // User 4321, in the groups 4321 and 9999.
        for (const gid_t Group : {gid_t(9999), gid_t(5678)}) {
            ASSERT_EQ(::chown(Target.c_str(), 1234, Group), 0);
            const pid_t Child = ::fork();
            ASSERT_GE(Child, 0);
            if (Child == 0) {
                const gid_t Groups[] = {9999};
                if (::setgroups(1, Groups) != 0 || ::setgid(4321) != 0 || ::setuid(4321) != 0) ::_exit(2);
                try {
                    WriteSafely(Target, Kind, {3});
                } catch (...) {
                    ::_exit(1);
                }
                ::_exit(0);
            }
            int Status = 0;
            ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
            ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
            const struct stat Mine = StatOf(Target);
            EXPECT_EQ(Mine.st_uid, 4321u);
            EXPECT_EQ(Mine.st_gid, Group == 9999 ? 9999u : 4321u) << "group " << Group;
            EXPECT_EQ(Mine.st_mode & 07777, 0664u);
        }
    }
}

// A body that writes Bytes in pieces of uneven sizes below the stream's buffer, then goes back
// to rewrite a stretch near the start, as a header written last is.
void WriteInPieces(TStream& Stream, const std::vector<std::uint8_t>& Bytes)
{
    std::size_t At = 0;
    for (std::size_t Piece = 1; At < Bytes.size(); Piece = Piece * 7 % 4001 + 1) {
        const std::size_t N = std::min(Piece, Bytes.size() - At);
        Stream.WriteBuffer(Bytes.data() + At, std::int64_t(N));
        At += N;
    }
    Stream.SetPosition(100);
    Stream.WriteBuffer(Bytes.data() + 100, 50);
}

// Writes that fail after N bytes (a file size limit: EFBIG), for every N up to a few hundred
// bytes and then through the whole file: each save fails with the stream's write error naming
// the file and the reason, never the temporary file, and leaves the old file and nothing else.
TEST(SafeFile, AWriteFailingAfterAnyNumberOfBytesLeavesTheOldFileAndSaysWhy)
{
    TTempDir Dir;
    const std::string Target = Dir.File("picture.bmp");
    const std::vector<std::uint8_t> Old = {'o', 'l', 'd'};
    WriteWholeFile(Target, Old);
    // Nine megabytes, so that failures also meet the writes started early every few megabytes.
    std::vector<std::uint8_t> Bytes(9 << 20);
    for (std::size_t I = 0; I < Bytes.size(); ++I) Bytes[I] = std::uint8_t(I * 7 + (I >> 9));
    const std::string Want = FormatMessage(PlatformMessages::FWrite, {Target, PlatformMessages::FileTooLarge});
    std::vector<std::uint64_t> Limits;
    for (std::uint64_t N = 0; N < Bytes.size(); N = N < 300 ? N + 1 : N < 300000 ? N * 21 / 20 : N * 5 / 4) Limits.push_back(N);
    // At 4 and 8 MiB, where the early start of the writing hands over the bytes the stream's buffer
    // still holds.
    Limits.insert(Limits.end(), {4 << 20, 8 << 20});
    int Points = 0;
    for (const std::uint64_t N : Limits) {
        for (const TTemporaryFile Kind : Kinds) {
            try {
                const TFileSizeLimit Limit(N);
                TSafeFile File(Target, Kind);
                WriteInPieces(File.Stream(), Bytes);
                File.Commit();
                ADD_FAILURE() << "no failure at " << N << ", " << KindName(Kind);
            } catch (const EWriteError& E) {
                EXPECT_EQ(E.Message(), Want) << N << ", " << KindName(Kind);
            }
            ++Points;
        }
        ASSERT_EQ(FolderContent(Dir.Path()), std::vector<std::string>{"picture.bmp"}) << N;
        ASSERT_EQ(ReadWholeFile(Target), Old) << N;
    }
    EXPECT_GT(Points, 700);
    // Without the limit the same body writes the file whole.
    WriteFileSafely(Target, [&](TStream& Stream) { WriteInPieces(Stream, Bytes); });
    EXPECT_TRUE(ReadWholeFile(Target) == Bytes);
}

// The reasons in the user's words, never the system's English (strerror): each errno a user meets
// has its own, and any other says its number. (A file stream refuses devices such as /dev/full;
// the file size limit's failures, which reach the whole message, are in the tests above.)
// Whatever a job raises becomes a text of ours: the library's own message, a lack of memory, a
// system error's reason, and the caller's text for the rest (never the standard library's English).
TEST(SafeFile, AnyExceptionBecomesOurText)
{
    const auto TextOf = [](const std::function<void()>& Raise) {
        try {
            Raise();
        } catch (...) {
            return CurrentExceptionMessage("ほか");
        }
        return std::string("nothing raised");
    };
    EXPECT_EQ(TextOf([] { throw EFCreateError("作れません", "x"); }), "作れません");
    EXPECT_EQ(TextOf([] { throw std::bad_alloc(); }), PlatformMessages::OutOfMemory);
    EXPECT_EQ(TextOf([] { throw std::system_error(EAGAIN, std::generic_category()); }), SystemErrorReason(EAGAIN));
    EXPECT_EQ(TextOf([] { throw std::runtime_error("English"); }), "ほか");
    EXPECT_EQ(TextOf([] { throw 5; }), "ほか");
}

TEST(SafeFile, WriteFailuresSayTheReasonInJapanese)
{
    EXPECT_EQ(SystemErrorReason(ENOSPC), "ディスクの空きが足りません");
    EXPECT_EQ(SystemErrorReason(EDQUOT), "ディスクの空きが足りません");
    EXPECT_EQ(SystemErrorReason(EIO), "入出力エラーです");
    EXPECT_EQ(SystemErrorReason(EFBIG), "ファイルが大きすぎます");
    EXPECT_EQ(SystemErrorReason(ENOENT), "ファイルまたはフォルダーがありません");
    EXPECT_EQ(SystemErrorReason(EACCES), "アクセスが拒否されました");
    EXPECT_EQ(SystemErrorReason(EROFS), "読み取り専用のファイルシステムです");
    EXPECT_EQ(SystemErrorReason(EPROTO), "システムのエラーです (エラー番号 " + std::to_string(EPROTO) + ")");
    // Every errno the system knows gets Japanese: no word of ASCII letters.
    for (int Error = 1; Error < 134; ++Error) {
        const std::string Reason = SystemErrorReason(Error);
        EXPECT_TRUE(std::none_of(Reason.begin(), Reason.end(), [](char C) { return std::isalpha(static_cast<unsigned char>(C)); }))
            << Error << ": " << Reason;
    }
    // A stream without a file keeps its plain text.
    struct TRefusing : TMemoryStream {
        std::int64_t Write(const void*, std::int64_t) override { return 0; }
    } Refusing;
    try {
        Refusing.WriteBuffer("x", 1);
        ADD_FAILURE() << "the refusal was lost";
    } catch (const EWriteError& E) {
        EXPECT_EQ(E.Message(), PlatformMessages::StreamWrite);
    }
}

// A process that has to end at once (a second Ctrl+C) while saves are under way: the named
// temporary files are removed before it ends, the unnamed ones vanish with it, and the files
// they were to replace stay as they were.
TEST(SafeFile, AProcessEndingAtOnceLeavesNoTemporaryFile)
{
    TTempDir Dir;
    const std::string Old = Dir.File("old.bmp");
    WriteWholeFile(Old, {'o', 'l', 'd'});
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        TSafeFile Named(Old, TTemporaryFile::Named), Unnamed(Dir.File("new.bmp"), TTemporaryFile::Unnamed);
        Named.Stream().WriteBuffer("new", 3);
        Unnamed.Stream().WriteBuffer("new", 3);
        TSafeFile::RemoveTemporaryFilesForExit();
        ::_exit(FolderContent(Dir.Path()) == std::vector<std::string>{"old.bmp"} ? 0 : 1);
    }
    int Status = 0;
    ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "the named temporary file stood until the process ended";
    EXPECT_EQ(FolderContent(Dir.Path()), std::vector<std::string>{"old.bmp"});
    EXPECT_EQ(ReadWholeFile(Old), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
}

}  // namespace
}  // namespace monoka
