// Streams.cpp: memory and file streams, and the write through a temporary file that never loses a file.
#include "platform/Streams.h"

#include "platform/Exceptions.h"
#include "platform/Pages.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <atomic>
#include <map>
#include <mutex>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace monoka {

std::int64_t TStream::Size()
{
    const std::int64_t Here = Position();
    const std::int64_t End = Seek(0, TSeekOrigin::soEnd);
    Seek(Here, TSeekOrigin::soBeginning);
    return End;
}

void TStream::SetSize(std::int64_t) { throw EStreamError("ストリームのサイズを変更できません"); }

void TStream::ReadBuffer(void* Buffer, std::int64_t Count)
{
    if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError(PlatformMessages::StreamRead);
}

void TStream::WriteBuffer(const void* Buffer, std::int64_t Count)
{
    if (Count != 0 && Write(Buffer, Count) != Count) RaiseWriteError();
}

void TStream::RaiseWriteError() { throw EWriteError(PlatformMessages::StreamWrite); }

// The copy goes in chunks of up to a megabyte, each read whole and then written: a short read
// raises EReadError with the chunks before it written and nothing of its own. Where one side is a
// memory stream the chunks move straight from or into its memory (capturing a photo's file and
// saving the coded picture would otherwise pass every byte through a staging buffer, and grow the
// memory stream step by step); what each side holds afterwards, and on a failure, is the same.
std::int64_t TStream::CopyFrom(TStream& Source, std::int64_t Count)
{
    if (Count == 0) {
        Source.SetPosition(0);
        Count = Source.Size();
    }
    const std::int64_t Chunk = std::min<std::int64_t>(Count, 1 << 20);
    auto* From = dynamic_cast<TMemoryStream*>(&Source);
    if (From && From != this) {
        for (std::int64_t Left = Count; Left > 0;) {
            const std::int64_t N = std::min(Left, Chunk);
            const std::int64_t At = From->Position();
            if (From->Size() - At < N) {
                From->SetPosition(std::max(At, From->Size()));
                throw EReadError(PlatformMessages::StreamRead);
            }
            From->SetPosition(At + N);
            WriteBuffer(From->Memory() + At, N);
            Left -= N;
        }
        return Count;
    }
    auto* Into = dynamic_cast<TMemoryStream*>(this);
    if (Into && Count > 0 && Into->Position() == Into->Size()) {
        // Appending: the stream is sized once and read into; a short read takes back the chunk.
        const std::int64_t Start = Into->Size();
        Into->SetSize(Start + Count);
        std::int64_t Done = 0;
        while (Done < Count) {
            const std::int64_t N = std::min(Count - Done, Chunk);
            if (Source.Read(Into->Memory() + Start + Done, N) != N) {
                Into->SetSize(Start + Done);
                Into->SetPosition(Start + Done);
                throw EReadError(PlatformMessages::StreamRead);
            }
            Done += N;
        }
        Into->SetPosition(Start + Count);
        return Count;
    }
    const auto Buffer = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(Chunk));
    for (std::int64_t Left = Count; Left > 0;) {
        const std::int64_t N = std::min(Left, Chunk);
        Source.ReadBuffer(Buffer.get(), N);
        WriteBuffer(Buffer.get(), N);
        Left -= N;
    }
    return Count;
}

std::int64_t TMemoryStream::Read(void* Buffer, std::int64_t Count)
{
    const std::int64_t Avail = Size() - FPosition;
    if (Count <= 0 || Avail <= 0) return 0;
    const std::int64_t N = std::min(Count, Avail);
    std::memcpy(Buffer, FData.data() + FPosition, static_cast<std::size_t>(N));
    FPosition += N;
    return N;
}

std::int64_t TMemoryStream::Write(const void* Buffer, std::int64_t Count)
{
    if (Count <= 0) return 0;
    const std::int64_t End = FPosition + Count;
    if (End > Size()) FData.resize(static_cast<std::size_t>(End));
    std::memcpy(FData.data() + FPosition, Buffer, static_cast<std::size_t>(Count));
    FPosition = End;
    return Count;
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    switch (Origin) {
    case TSeekOrigin::soBeginning: FPosition = Offset; break;
    case TSeekOrigin::soCurrent: FPosition += Offset; break;
    case TSeekOrigin::soEnd: FPosition = Size() + Offset; break;
    }
    if (FPosition < 0) FPosition = 0;
    return FPosition;
}

void TMemoryStream::Grow(std::size_t Size)
{
    if (Size <= FData.capacity()) return;
    FData.reserve(Size);
    PrefaultPages(FData.data() + FData.size(), FData.capacity() - FData.size());
}

void TMemoryStream::SetSize(std::int64_t NewSize)
{
    Grow(static_cast<std::size_t>(std::max<std::int64_t>(NewSize, 0)));
    FData.resize(static_cast<std::size_t>(std::max<std::int64_t>(NewSize, 0)));
    FPosition = std::min(FPosition, Size());
}

void TMemoryStream::LoadFromStream(TStream& Source)
{
    Source.SetPosition(0);
    const std::int64_t N = Source.Size();
    Grow(static_cast<std::size_t>(std::max<std::int64_t>(N, 0)));
    FData.resize(static_cast<std::size_t>(N));
    FPosition = 0;
    Source.ReadBuffer(FData.data(), N);
}

void TMemoryStream::LoadFromFile(const std::string& FileName)
{
    TFileStream File(FileName, TFileMode::fmOpenRead);
    LoadFromStream(File);
}

void TMemoryStream::SaveToStream(TStream& Dest) { Dest.WriteBuffer(FData.data(), Size()); }

void TMemoryStream::SaveToFile(const std::string& FileName)
{
    WriteFileSafely(FileName, [&](TStream& S) { SaveToStream(S); });
}

namespace {

[[noreturn]] void RaiseOpenError(const std::string& FileName, int Error)
{
    throw EFOpenError(FormatMessage(PlatformMessages::FOpen, {FileName, SystemErrorReason(Error)}), FileName);
}

}  // namespace

TFileStream::TFileStream(const std::string& FileName, TFileMode Mode) : FFileName(FileName)
{
    if (Mode == TFileMode::fmCreate) {
        FFile = std::fopen(FileName.c_str(), "w+b");
        if (!FFile) throw EFCreateError(FormatMessage(PlatformMessages::FCreate, {FileName, SystemErrorReason(errno)}), FileName);
        return;
    }
    // Only a regular file is opened for reading. A FIFO would block the open until a writer came
    // and every read until it wrote; a device never ends (/dev/zero) or reads as empty (/dev/null);
    // a folder's size reads as 2^63 - 1, and a reader that sizes a buffer by it would ask for
    // exabytes. The name is looked at first, so that no device is opened at all (opening some
    // has effects of its own); the test that counts is made on what was opened, so nothing can be
    // put under the name between the test and the reads, and O_NONBLOCK keeps that open from
    // waiting on a FIFO. The descriptor then blocks again, as a regular file's reads expect.
    const auto Refuse = [&](mode_t Type) {
        throw EFOpenError(FormatMessage(S_ISDIR(Type) ? PlatformMessages::IsFolder : PlatformMessages::NotRegularFile, {FileName}), FileName);
    };
    struct stat Info;
    if (::stat(FileName.c_str(), &Info) == 0 && !S_ISREG(Info.st_mode)) Refuse(Info.st_mode);
    const int Flags = (Mode == TFileMode::fmOpenRead ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_CLOEXEC;
    const int Fd = ::open(FileName.c_str(), Flags);
    if (Fd < 0) {
        // A folder opened for writing fails here with EISDIR.
        if (errno == EISDIR) throw EFOpenError(FormatMessage(PlatformMessages::IsFolder, {FileName}), FileName);
        RaiseOpenError(FileName, errno);
    }
    if (fstat(Fd, &Info) != 0) {
        const int Error = errno;
        ::close(Fd);
        RaiseOpenError(FileName, Error);
    }
    if (!S_ISREG(Info.st_mode)) {
        ::close(Fd);
        Refuse(Info.st_mode);
    }
    const int Status = fcntl(Fd, F_GETFL);
    FFile = Status < 0 || fcntl(Fd, F_SETFL, Status & ~O_NONBLOCK) != 0 ? nullptr
                                                                       : fdopen(Fd, Mode == TFileMode::fmOpenRead ? "rb" : "r+b");
    if (!FFile) {
        const int Error = errno;
        ::close(Fd);
        RaiseOpenError(FileName, Error);
    }
}

TFileStream::TFileStream(int Descriptor, const std::string& FileName) : FFileName(FileName)
{
    FFile = fdopen(Descriptor, "r+b");
    if (!FFile) {
        const int Error = errno;
        ::close(Descriptor);
        throw EFCreateError(FormatMessage(PlatformMessages::FCreate, {FileName, SystemErrorReason(Error)}), FileName);
    }
}

TFileStream::~TFileStream()
{
    if (FFile) std::fclose(FFile);
}

std::int64_t TFileStream::Read(void* Buffer, std::int64_t Count)
{
    if (Count <= 0) return 0;
    return static_cast<std::int64_t>(std::fread(Buffer, 1, static_cast<std::size_t>(Count), FFile));
}

std::int64_t TFileStream::Write(const void* Buffer, std::int64_t Count)
{
    if (Count <= 0) return 0;
    errno = 0;
    const auto Written = static_cast<std::int64_t>(std::fwrite(Buffer, 1, static_cast<std::size_t>(Count), FFile));
    if (Written != Count) {
        Failed();
        return Written;
    }
    // A failure of the early start is this write's: the bytes it held did not reach the file.
    if (FWriteBehind && (FUnstarted += Written) >= (std::int64_t(4) << 20) && !StartWriting()) return 0;
    return Written;
}

void TFileStream::Failed() { FError = errno != 0 ? errno : EIO; }

void TFileStream::RaiseWriteError()
{
    throw EWriteError(FormatMessage(PlatformMessages::FWrite, {FFileName, SystemErrorReason(FError != 0 ? FError : EIO)}), FFileName);
}

// Only a start: the data is not waited for (Commit waits for it and finds a failure of the disk).
bool TFileStream::StartWriting()
{
    FUnstarted = 0;
    errno = 0;
    if (std::fflush(FFile) != 0) {
        Failed();
        return false;
    }
    sync_file_range(fileno(FFile), 0, 0, SYNC_FILE_RANGE_WRITE);
    return true;
}

// A seek writes the buffered bytes out first; a failure of that write is kept for Commit.
std::int64_t TFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    const int Whence = Origin == TSeekOrigin::soBeginning ? SEEK_SET : Origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
    errno = 0;
    if (fseeko(FFile, Offset, Whence) != 0 && std::ferror(FFile)) Failed();
    return ftello(FFile);
}

void TFileStream::SetSize(std::int64_t NewSize)
{
    errno = 0;
    if (std::fflush(FFile) != 0 || ftruncate(fileno(FFile), NewSize) != 0) {
        Failed();
        RaiseWriteError();
    }
    if (Position() > NewSize) SetPosition(NewSize);
}

std::int64_t TFileStream::ReadAt(void* Buffer, std::int64_t Count, std::int64_t Offset) const
{
    std::int64_t Done = 0;
    while (Done < Count) {
        const ssize_t N = pread(fileno(FFile), static_cast<std::uint8_t*>(Buffer) + Done, std::size_t(Count - Done), Offset + Done);
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) break;
        Done += N;
    }
    return Done;
}

void TFileStream::Flush()
{
    errno = 0;
    if (std::fflush(FFile) != 0) Failed();
    if (std::ferror(FFile)) RaiseWriteError();
}

void TFileStream::Commit()
{
    Flush();
    errno = 0;
    if (fsync(fileno(FFile)) != 0) {
        Failed();
        RaiseWriteError();
    }
}

namespace {

// Six letters or digits, random where the system gives random bytes; a name that is taken all
// the same is met by O_EXCL or EEXIST, and another is drawn.
std::string RandomSuffix()
{
    static constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<std::uint64_t> Count{0};
    std::uint64_t Bits = 0;
    if (getrandom(&Bits, sizeof Bits, GRND_NONBLOCK) != ssize_t(sizeof Bits)) Bits = std::uint64_t(getpid()) << 32 ^ Count++;
    std::string Suffix;
    for (int I = 0; I < 6; ++I, Bits /= 62) Suffix += Letters[Bits % 62];
    return Suffix;
}

std::string ProcEntry(int Fd) { return "/proc/self/fd/" + std::to_string(Fd); }

// The named temporary files of the safe writes in progress (each with its folder), for a process
// that has to end at once (TSafeFile::RemoveTemporaryFilesForExit). Every temporary name is made,
// given and taken away under the lock, so that such an end finds each one listed or gone.
struct TTemporaryNames {
    std::mutex Lock;
    std::map<const TSafeFile*, std::pair<int, std::string>> Files;
};

// Never destroyed: a thread may end the process while the static destructors of an exit run.
TTemporaryNames& TemporaryNames()
{
    static auto* const Names = new TTemporaryNames;
    return *Names;
}

}  // namespace

TSafeFile::TSafeFile(const std::string& FileName, TTemporaryFile Kind) : FFileName(FileName)
{
    const std::size_t Slash = FileName.find_last_of('/');
    const std::string Folder = Slash == std::string::npos ? "." : Slash == 0 ? "/" : FileName.substr(0, Slash);
    FBaseName = Slash == std::string::npos ? FileName : FileName.substr(Slash + 1);
    if (FBaseName.empty()) RaiseCreateError(EISDIR);
    FFolder = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FFolder < 0) RaiseCreateError(errno);

    // Mode 0666: the kernel takes the umask off (never umask() here: it is the process's, and
    // the jobs of a batch save at once).
    int Fd = -1;
    if (Kind == TTemporaryFile::Unnamed) {
        Fd = ::openat(FFolder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        // A file system without unnamed files refuses with one of these (an old kernel takes the
        // flag for O_DIRECTORY and says EISDIR): the named way then.
        if (Fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            const int Error = errno;
            ::close(FFolder);
            RaiseCreateError(Error);
        }
        // It gets its name through its entry in /proc (Link): without one, the named way too.
        if (Fd >= 0 && ::access(ProcEntry(Fd).c_str(), F_OK) != 0) {
            ::close(Fd);
            Fd = -1;
        }
    }
    while (Fd < 0) {
        const std::lock_guard<std::mutex> Guard(TemporaryNames().Lock);
        FTempName = NewTempName();
        Fd = ::openat(FFolder, FTempName.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
        if (Fd >= 0) {
            TemporaryNames().Files[this] = {FFolder, FTempName};
        } else if (errno != EEXIST) {
            const int Error = errno;
            ::close(FFolder);
            RaiseCreateError(Error);
        }
    }

    // A file replaced takes over its permissions, and its owner and group where the system
    // lets us give them (a user may give a file to a group of theirs, but not to another user).
    // The owner first: a change of owner clears the set-user-ID and set-group-ID bits.
    struct stat Old, New;
    if (::fstatat(FFolder, FBaseName.c_str(), &Old, 0) == 0 && S_ISREG(Old.st_mode) && ::fstat(Fd, &New) == 0) {
        if ((Old.st_uid != New.st_uid || Old.st_gid != New.st_gid) && ::fchown(Fd, Old.st_uid, Old.st_gid) != 0 &&
            Old.st_gid != New.st_gid) {
            // The group alone; when that is refused too, the file keeps ours, as a new file would.
            [[maybe_unused]] const int GroupGiven = ::fchown(Fd, uid_t(-1), Old.st_gid);
        }
        (void)::fchmod(Fd, Old.st_mode & 07777);
    }
    try {
        FStream = std::make_unique<TFileStream>(Fd, FileName);
    } catch (...) {
        RemoveTemporaryName();
        ::close(FFolder);
        throw;
    }
    FStream->WriteBehind();
}

TSafeFile::~TSafeFile()
{
    FStream.reset();
    if (!FCommitted) RemoveTemporaryName();
    ::close(FFolder);
}

void TSafeFile::RemoveTemporaryName()
{
    if (FTempName.empty()) return;
    const std::lock_guard<std::mutex> Guard(TemporaryNames().Lock);
    ::unlinkat(FFolder, FTempName.c_str(), 0);
    TemporaryNames().Files.erase(this);
}

void TSafeFile::RemoveTemporaryFilesForExit()
{
    TTemporaryNames& Names = TemporaryNames();
    Names.Lock.lock();  // never unlocked: no temporary name is made or given any more
    for (const auto& [File, Entry] : Names.Files) ::unlinkat(Entry.first, Entry.second.c_str(), 0);
}

std::string TSafeFile::NewTempName() const { return "." + FBaseName + ".monoka-" + RandomSuffix(); }

void TSafeFile::RaiseCreateError(int Error) const
{
    throw EFCreateError(FormatMessage(PlatformMessages::FCreate, {FFileName, SystemErrorReason(Error)}), FFileName);
}

// Through the file's entry in /proc, which any process may link (linking the descriptor itself,
// AT_EMPTY_PATH, needs the right to search every folder).
int TSafeFile::Link(const std::string& Name) const
{
    return ::linkat(AT_FDCWD, ProcEntry(FStream->Handle()).c_str(), FFolder, Name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

void TSafeFile::Commit()
{
    FStream->Commit();
    {
        // A process that ends at once meanwhile finds the temporary name listed, or the target
        // complete under its name.
        const std::lock_guard<std::mutex> Guard(TemporaryNames().Lock);
        if (FTempName.empty()) {
            // A new file takes its name at once; a name that is taken is replaced through a
            // temporary name and a rename, atomically.
            int Error = Link(FBaseName);
            if (Error == EEXIST) {
                std::string Name;
                do {
                    Name = NewTempName();
                    Error = Link(Name);
                } while (Error == EEXIST);
                if (Error == 0) {
                    FTempName = Name;
                    TemporaryNames().Files[this] = {FFolder, FTempName};
                }
            }
            if (Error != 0) RaiseCreateError(Error);
        }
        if (!FTempName.empty()) {
            if (::renameat(FFolder, FTempName.c_str(), FFolder, FBaseName.c_str()) != 0) RaiseCreateError(errno);
            TemporaryNames().Files.erase(this);
        }
        FCommitted = true;
    }
    FStream.reset();
    // The new name reaches the disk with the folder. A failure here is not the save's: the
    // complete file stands under its name, and at worst a crash now brings the old one back.
    (void)::fsync(FFolder);
}

}  // namespace monoka
