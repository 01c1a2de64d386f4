// Streams.h: byte streams (memory and file) with the short-transfer errors the readers rely on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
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
    // Flush buffered bytes and the file's data to the disk; EWriteError on failure.
    void Commit();
    // For a file that will be committed: from now on, every few megabytes written are handed to
    // the system and their writing to the disk is started, so that Commit waits only for the
    // last of them instead of the whole file.
    void WriteBehind() { FWriteBehind = true; }

private:
    void StartWriting();

    std::string FFileName;
    std::FILE* FFile = nullptr;
    bool FWriteBehind = false;
    std::int64_t FUnstarted = 0;  // bytes written since the last StartWriting
};

// Writes a file so that a failure never leaves a partial file or damages what stood
// under the name before: Body writes into a temporary file in the target's folder,
// which is renamed over FileName only when Body returned and the data reached the disk.
// Any failure removes the temporary file and passes the exception on.
template <class F> void WriteFileSafely(const std::string& FileName, F&& Body);

class TSafeFile {
public:
    explicit TSafeFile(const std::string& FileName);  // creates the temporary file
    ~TSafeFile();                                     // removes it unless committed
    TSafeFile(const TSafeFile&) = delete;
    TSafeFile& operator=(const TSafeFile&) = delete;
    TFileStream& Stream() { return *FStream; }
    const std::string& TempName() const { return FTempName; }
    void Commit();  // flush, close and rename over the target

private:
    std::string FFileName;
    std::string FTempName;
    TFileStream* FStream = nullptr;
    bool FCommitted = false;
};

template <class F> void WriteFileSafely(const std::string& FileName, F&& Body)
{
    TSafeFile File(FileName);
    Body(File.Stream());
    File.Commit();
}

}  // namespace monoka
