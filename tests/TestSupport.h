// TestSupport.h: helpers shared by the test programs: fixture paths, temporary folders, small pictures.
#pragma once

#include "platform/Graphics.h"

#include <csignal>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace monoka::test {

std::string CorpusDir();    // tests/data/corpus, unless MONOKA_CORPUS_DIR names another
std::string TestDataDir();  // tests/data
std::string CliPath();      // the built monoka-cli
std::string ProjectVersion();  // as CMakeLists.txt's project() gives it
// Every *.jpg under the corpus (sorted), optionally only in one subfolder.
std::vector<std::string> CorpusFiles(const std::string& Subfolder = "");

// A fresh empty folder, removed with its content when the object goes.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    const std::string& Path() const { return FPath; }
    std::string File(const std::string& Name) const { return FPath + "/" + Name; }

private:
    std::string FPath;
};

std::vector<std::uint8_t> ReadWholeFile(const std::string& FileName);
void WriteWholeFile(const std::string& FileName, const std::vector<std::uint8_t>& Bytes);
bool FileExists(const std::string& FileName);
// The names in Folder, sorted.
std::vector<std::string> FolderContent(const std::string& Folder);

// Runs Work in a child process and kills that (SIGKILL, as a crash or a power loss stops a
// program) once Work has called Stop(Byte), which tells the test and waits. The result is Byte,
// or 0 when the child ended in any other way.
char KillInTheMiddle(const std::function<void(const std::function<void(char Byte)>& Stop)>& Work);

// While it lives, no file this process or a program it starts writes can grow past Bytes: the
// write that would fails with EFBIG, as on a disk or quota that takes no more. SIGXFSZ, which
// would end the process, is ignored meanwhile.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(std::uint64_t Bytes);
    ~TFileSizeLimit();
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit FOld{};
    struct sigaction FOldAction{};
};

// Runs a shell command; returns its exit status and fills Output with stdout+stderr.
int RunCommand(const std::string& Command, std::string* Output = nullptr);
std::string ShellQuote(const std::string& Text);

// The APP1 payload ("Exif", 00, 00, the TIFF structure) that directly follows SOI in a JPEG
// file's bytes; empty when the file does not start with one.
std::vector<std::uint8_t> ExifPayloadAfterSoi(const std::vector<std::uint8_t>& File);

// Names that are not regular files, each with the open error it must give: a FIFO and a socket
// made in Dir (named Stem.fifo and Stem.socket plus Extension), Dir itself, and the character
// devices /dev/null and /dev/zero.
struct TNotAFile {
    std::string Kind;
    std::string Path;
    std::string Message;
};
std::vector<TNotAFile> NotRegularFiles(const TTempDir& Dir, const std::string& Extension);

// Runs Open, which must not wait on the FIFO Fifo. When it is still running after ten seconds it
// is released by a writer that opens and closes the FIFO, and false is returned: the run would
// otherwise hang where it should fail.
bool FinishesWithoutWaiting(const std::string& Fifo, const std::function<void()>& Open);

// A small PNG file that carries Jpeg whole in a text chunk before its end, as a PNG with an
// embedded preview carries one.
std::vector<std::uint8_t> PngCarrying(const std::vector<std::uint8_t>& Jpeg);

// A bitmap of the given size filled by Pixel(x, y) -> 0xRRGGBB.
void FillBitmap(TBitmap& Bitmap, int Width, int Height, std::uint32_t (*Pixel)(int X, int Y));

}  // namespace monoka::test
