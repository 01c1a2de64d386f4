// Streams.h: byte streams (memory and file) with the short-transfer errors the readers rely on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace monoka {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;
    // Transfer up to Count bytes; the result is the number actually moved (a short
    // read at the end is not an error here).
    virtual std::int64_t Read(void* Buffer, std::int64_t Count) = 0;
    virtual std::int64_t Write(const void* Buffer, std::int64_t Count) = 0;
    virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;

    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t Value) { Seek(Value, TSeekOrigin::soBeginning); }
    virtual std::int64_t Size();
    virtual void SetSize(std::int64_t NewSize);

    // Whole transfers: EReadError / EWriteError on a short one.
    void ReadBuffer(void* Buffer, std::int64_t Count);
    void WriteBuffer(const void* Buffer, std::int64_t Count);
    // Copy Count bytes from Source (0: all of Source from its start).
    std::int64_t CopyFrom(TStream& Source, std::int64_t Count);

protected:
    // WriteBuffer's failure: EWriteError with "ストリームの書き込みエラー"; a stream that knows its
    // file and the system's reason says them.
    [[noreturn]] virtual void RaiseWriteError();
};

class TMemoryStream : public TStream {
public:
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }
    void SetSize(std::int64_t NewSize) override;

    void Clear() { FData.clear(); FPosition = 0; }
    const std::uint8_t* Memory() const { return FData.data(); }
    std::uint8_t* Memory() { return FData.data(); }
    const std::vector<std::uint8_t>& Bytes() const { return FData; }
    // Room for Capacity bytes, not touched (the system maps a page when it is first written).
    void Reserve(std::int64_t Capacity) { FData.reserve(static_cast<std::size_t>(std::max<std::int64_t>(Capacity, 0))); }
    void LoadFromStream(TStream& Source);
    void LoadFromFile(const std::string& FileName);
    void SaveToStream(TStream& Dest);
    void SaveToFile(const std::string& FileName);

private:
    // Room for Size bytes that are about to be written whole (a size set for a read), the new
    // pages mapped at once (see PrefaultPages).
    void Grow(std::size_t Size);

    std::vector<std::uint8_t> FData;
    std::int64_t FPosition = 0;
};

enum class TFileMode { fmOpenRead, fmOpenReadWrite, fmCreate };

class TFileStream : public TStream {
public:
    // Raises EFOpenError (fmOpenRead, fmOpenReadWrite) or EFCreateError (fmCreate).
    TFileStream(const std::string& FileName, TFileMode Mode);
    // Takes over Descriptor, a file open for reading and writing; FileName is the name its
    // failures give.
    TFileStream(int Descriptor, const std::string& FileName);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(std::int64_t NewSize) override;
    const std::string& FileName() const { return FFileName; }
    // Reads up to Count bytes from Offset without moving the position (after Flush, if this
    // stream has written); safe on several threads at once. The result is the number read.
    std::int64_t ReadAt(void* Buffer, std::int64_t Count, std::int64_t Offset) const;
    // Hand buffered bytes to the system, so that other readers of the file see them; EWriteError
    // on failure.
    void Flush();
    // Flush buffered bytes and the file's data to the disk; EWriteError on failure, also for a
    // write that failed earlier without being reported (while seeking, or one started early).
    void Commit();
    int Handle() const { return fileno(FFile); }
    // For a file that will be committed: from now on, every few megabytes written are handed to
    // the system and their writing to the disk is started, so that Commit waits only for the
    // last of them instead of the whole file.
    void WriteBehind() { FWriteBehind = true; }

protected:
    // EWriteError naming the file, with the reason of the last failed write.
    [[noreturn]] void RaiseWriteError() override;

private:
    bool StartWriting();
    // The reason of a failure that just happened (errno), kept for RaiseWriteError.
    void Failed();

    std::string FFileName;
    std::FILE* FFile = nullptr;
    int FError = 0;  // errno of the last failed write, seek or flush; 0 when none failed
    bool FWriteBehind = false;
    std::int64_t FUnstarted = 0;  // bytes written since the last StartWriting
};

// Writes a file so that a failure or a crash never leaves a partial file or damages what stood
// under the name before: Body writes into a temporary file in the target's folder, which takes
// FileName only when Body returned and the data reached the disk. Any failure removes the
// temporary file and passes the exception on.
template <class F> void WriteFileSafely(const std::string& FileName, F&& Body);

// How TSafeFile makes its temporary file.
enum class TTemporaryFile {
    Unnamed,  // without a name (O_TMPFILE) where the file system allows it, otherwise Named
    Named     // under a hidden name beside the target, ".NAME.monoka-XXXXXX"
};

// The temporary file of a safe write. An unnamed one leaves nothing behind whatever happens to
// the process, and gets its name with a link when it is complete: the target's name directly
// when there is no file of that name, otherwise a temporary name that is at once renamed over
// the target, so that the replacement is atomic. A named one is renamed over the target, and a
// crash before then leaves it behind. Either way the new file is made with the permissions the
// process's umask gives (the kernel applies it), and a file it replaces passes on its
// permissions, and its owner and group where the system allows; after the rename the folder is
// flushed, so that the new name reaches the disk too. Failures name FileName, never the
// temporary file.
class TSafeFile {
public:
    // Creates the temporary file: EFCreateError when the folder cannot take it.
    explicit TSafeFile(const std::string& FileName, TTemporaryFile Kind = TTemporaryFile::Unnamed);
    ~TSafeFile();  // removes the temporary file unless committed
    TSafeFile(const TSafeFile&) = delete;
    TSafeFile& operator=(const TSafeFile&) = delete;
    TFileStream& Stream() { return *FStream; }
    // Whether the temporary file is unnamed: until Commit names it, unless the file system made
    // it a named one.
    bool Unnamed() const { return FTempName.empty(); }
    // Flushes the file to the disk and gives it FileName: EWriteError when the data cannot be
    // written, EFCreateError when the name cannot be given; the old file is then as it was.
    void Commit();

    // For a process that has to end at once (a second Ctrl+C): removes the named temporary files
    // of every safe write in progress and keeps any from making or naming another, so that the
    // end leaves none behind (unnamed ones vanish with the process). No write goes on after it:
    // the caller ends the process (_exit) right away.
    static void RemoveTemporaryFilesForExit();

private:
    // Links the unnamed file under Name in the folder: 0, or the errno of the failure.
    int Link(const std::string& Name) const;
    // A fresh hidden name for the target's temporary file.
    std::string NewTempName() const;
    [[noreturn]] void RaiseCreateError(int Error) const;
    // Removes the temporary file's name, if it has one.
    void RemoveTemporaryName();

    std::string FFileName;
    std::string FBaseName;  // FileName's last part, in the folder
    int FFolder = -1;       // the folder's descriptor
    std::string FTempName;  // the temporary file's name in the folder; empty while it has none
    std::unique_ptr<TFileStream> FStream;
    bool FCommitted = false;
};

template <class F> void WriteFileSafely(const std::string& FileName, F&& Body)
{
    TSafeFile File(FileName);
    Body(File.Stream());
    File.Commit();
}

}  // namespace monoka
