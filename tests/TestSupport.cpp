// TestSupport.cpp: shared test helpers.
#include "TestSupport.h"

#include "platform/BitmapFile.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace monoka::test {

// Each path comes from a macro that the build defines.
std::string CorpusDir() { return MONOKA_CORPUS_DIR; }
std::string TestDataDir() { return MONOKA_TEST_DATA; }
std::string CliPath() { return MONOKA_CLI; }
std::string ProjectVersion() { return MONOKA_VERSION; }

std::vector<std::string> CorpusFiles(const std::string& Subfolder)
{
    std::vector<std::string> Files;
    // An empty Subfolder searches the whole corpus recursively.
    const fs::path Root = Subfolder.empty() ? fs::path(CorpusDir()) : fs::path(CorpusDir()) / Subfolder;
    for (const auto& Entry : fs::recursive_directory_iterator(Root)) {
        if (!Entry.is_regular_file()) continue;
        std::string Ext = Entry.path().extension().string();
        // Extensions are compared in lower case, so .JPG and .Jpeg both count.
        std::transform(Ext.begin(), Ext.end(), Ext.begin(), ::tolower);
        if (Ext == ".jpg" || Ext == ".jpeg") Files.push_back(Entry.path().string());
    }
    // Sorted so that the order of corpus files does not depend on the directory walk.
    std::sort(Files.begin(), Files.end());
    return Files;
}

TTempDir::TTempDir()
{
    // mkdtemp replaces the six X with a unique name and creates the folder, rewriting Pattern in
    // place, so Pattern must be a mutable buffer.
    std::string Pattern = (fs::temp_directory_path() / "monoka-test-XXXXXX").string();
    if (!mkdtemp(Pattern.data())) throw std::runtime_error("mkdtemp failed");
    FPath = Pattern;
}

TTempDir::~TTempDir()
{
    // Uses the error_code overload so a failed removal never throws from the destructor.
    std::error_code Ignored;
    fs::remove_all(FPath, Ignored);
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& FileName)
{
    std::ifstream In(FileName, std::ios::binary);
    // A missing file gives an empty vector, because the stream fails and the iterators meet at
    // once.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& FileName, const std::vector<std::uint8_t>& Bytes)
{
    std::ofstream Out(FileName, std::ios::binary);
    Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

bool FileExists(const std::string& FileName) { return fs::exists(FileName); }

std::vector<std::string> FolderContent(const std::string& Folder)
{
    std::vector<std::string> Names;
    for (const auto& Entry : fs::directory_iterator(Folder)) Names.push_back(Entry.path().filename().string());
    std::sort(Names.begin(), Names.end());
    return Names;
}

// Runs Work in a forked child and kills it with SIGKILL at the moment Work calls Stop. Returns
// Stop's byte only when the child died by that kill. A failed pipe or fork gives 0, as does Work
// returning or throwing without calling Stop, in which case the child exits with 1.
char KillInTheMiddle(const std::function<void(const std::function<void(char Byte)>& Stop)>& Work)
{
    int Ready[2];
    if (pipe(Ready) != 0) return 0;
    const pid_t Child = fork();
    if (Child < 0) return 0;
    if (Child == 0) {
        close(Ready[0]);
        try {
            // Stop sends its byte to the parent, then waits forever in pause, so the child is
            // still inside Work when the kill arrives.
            Work([&Ready](char Byte) {
                (void)!write(Ready[1], &Byte, 1);
                for (;;) pause();
            });
        } catch (...) {
        }
        // _exit skips the exit handlers and stream flushes that the forked copy inherited.
        _exit(1);
    }
    // With its own write end closed, the parent's read returns end-of-file instead of blocking
    // once the child exits without calling Stop.
    close(Ready[1]);
    char Byte = 0;
    const bool Stopped = read(Ready[0], &Byte, 1) == 1;
    close(Ready[0]);
    if (Stopped) kill(Child, SIGKILL);
    int Status = 0;
    // The child is reaped in every case, so no zombie remains.
    waitpid(Child, &Status, 0);
    return Stopped && WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL ? Byte : 0;
}

TFileSizeLimit::TFileSizeLimit(std::uint64_t Bytes)
{
    // SIGXFSZ is ignored so that a write past the limit fails with EFBIG instead of killing the
    // process. The old action and the old limit are both kept for the destructor.
    struct sigaction Ignore{};
    Ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &Ignore, &FOldAction);
    getrlimit(RLIMIT_FSIZE, &FOld);
    rlimit Limit = FOld;
    Limit.rlim_cur = Bytes;
    if (setrlimit(RLIMIT_FSIZE, &Limit) != 0) throw std::runtime_error("setrlimit failed");
}

TFileSizeLimit::~TFileSizeLimit()
{
    // Restored in the reverse order of the constructor: the limit first, then the signal action.
    setrlimit(RLIMIT_FSIZE, &FOld);
    sigaction(SIGXFSZ, &FOldAction, nullptr);
}

// Wraps Text in single quotes for sh, with each embedded quote becoming '\'' (close, escaped
// quote, reopen). For example, it's gives 'it'\''s'.
std::string ShellQuote(const std::string& Text)
{
    std::string Out = "'";
    for (char C : Text) {
        if (C == '\'') Out += "'\\''";
        else Out += C;
    }
    return Out + "'";
}

int RunCommand(const std::string& Command, std::string* Output)
{
    // stderr is merged into the captured output.
    FILE* Pipe = popen((Command + " 2>&1").c_str(), "r");
    if (!Pipe) return -1;
    std::string Text;
    char Buffer[4096];
    std::size_t N;
    while ((N = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0) Text.append(Buffer, N);
    const int Status = pclose(Pipe);
    if (Output) *Output = Text;
    // A command killed by a signal gives -1, like one that popen could not start.
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

std::vector<std::uint8_t> ExifPayloadAfterSoi(const std::vector<std::uint8_t>& File)
{
    // Only a file whose SOI marker is directly followed by an APP1 marker qualifies; anything else
    // gives an empty result.
    if (File.size() < 6 || File[0] != 0xFF || File[1] != 0xD8 || File[2] != 0xFF || File[3] != 0xE1) return {};
    // The big-endian length counts its own two bytes, so the payload is Length - 2 bytes starting
    // at offset 6. For example, Length 10 gives bytes 6 to 13.
    const std::size_t Length = std::size_t(File[4]) << 8 | File[5];
    if (Length < 2 || 4 + Length > File.size()) return {};
    return std::vector<std::uint8_t>(File.begin() + 6, File.begin() + 4 + std::ptrdiff_t(Length));
}

std::vector<TNotAFile> NotRegularFiles(const TTempDir& Dir, const std::string& Extension)
{
    // Builds one path of each kind that is not a regular file, each paired with a label and the
    // message expected for it.
    const std::string Fifo = Dir.File("input.fifo" + Extension), Socket = Dir.File("input.socket" + Extension);
    if (mkfifo(Fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero, which the zero-initialised Address already
    // supplies.
    if (Socket.size() >= sizeof Address.sun_path) throw std::runtime_error("socket name too long");
    Socket.copy(Address.sun_path, Socket.size());
    const int Fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const bool Bound = Fd >= 0 && bind(Fd, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) == 0;
    // Closing the descriptor leaves the bound socket's file in the folder.
    if (Fd >= 0) close(Fd);
    if (!Bound) throw std::runtime_error("binding a socket failed");
    const auto NotRegular = [](const std::string& Path) { return FormatMessage(PlatformMessages::NotRegularFile, {Path}); };
    return {{"FIFO", Fifo, NotRegular(Fifo)},
            {"socket", Socket, NotRegular(Socket)},
            {"folder", Dir.Path(), FormatMessage(PlatformMessages::IsFolder, {Dir.Path()})},
            {"/dev/null", "/dev/null", NotRegular("/dev/null")},
            {"/dev/zero", "/dev/zero", NotRegular("/dev/zero")}};
}

// Returns true when Open finishes within ten seconds on its own. Otherwise it keeps opening the
// FIFO for writing until Open finishes, then returns false.
bool FinishesWithoutWaiting(const std::string& Fifo, const std::function<void()>& Open)
{
    std::future<void> Done = std::async(std::launch::async, Open);
    if (Done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
        Done.get();
        return true;
    }
    // A reader waits in its open for a writer, then in its reads for data or the writer's close.
    while (Done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        // O_NONBLOCK makes this open fail at once while no reader is present instead of blocking.
        // Each success gives a waiting reader a writer and then that writer's close.
        const int Fd = open(Fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (Fd >= 0) close(Fd);
    }
    try {
        // Any exception from the released Open is dropped, since the result is false either way.
        Done.get();
    } catch (...) {
    }
    return false;
}

namespace {

// A PNG chunk: its length, Type, Data and the CRC-32 of type and data.
std::vector<std::uint8_t> PngChunk(const std::string& Type, const std::vector<std::uint8_t>& Data)
{
    const auto Size = std::uint32_t(Data.size());
    std::vector<std::uint8_t> Chunk = {std::uint8_t(Size >> 24), std::uint8_t(Size >> 16), std::uint8_t(Size >> 8), std::uint8_t(Size)};
    Chunk.insert(Chunk.end(), Type.begin(), Type.end());
    Chunk.insert(Chunk.end(), Data.begin(), Data.end());
    // Bitwise CRC-32 with PNG's reflected polynomial, computed over type and data but not over the
    // length, hence the start at byte 4.
    std::uint32_t Crc = 0xFFFFFFFF;
    for (std::size_t I = 4; I < Chunk.size(); ++I) {
        Crc ^= Chunk[I];
        for (int K = 0; K < 8; ++K) Crc = Crc & 1 ? 0xEDB88320 ^ (Crc >> 1) : Crc >> 1;
    }
    Crc = ~Crc;
    Chunk.insert(Chunk.end(), {std::uint8_t(Crc >> 24), std::uint8_t(Crc >> 16), std::uint8_t(Crc >> 8), std::uint8_t(Crc)});
    return Chunk;
}

}  // namespace

std::vector<std::uint8_t> PngCarrying(const std::vector<std::uint8_t>& Jpeg)
{
    TBitmap Picture;
    // A 4 x 4 bitmap is enough for a valid PNG to carry the chunk.
    FillBitmap(Picture, 4, 4, [](int X, int Y) { return std::uint32_t(X * 60 + Y * 0x3C00); });
    TMemoryStream Stream;
    WritePngFile(Stream, Picture);
    std::vector<std::uint8_t> Png = Stream.Bytes();
    // A tEXt chunk is a keyword, a zero byte, then the text; the JPEG's bytes follow unchanged.
    std::vector<std::uint8_t> Text = {'T', 'h', 'u', 'm', 'b', 0};
    Text.insert(Text.end(), Jpeg.begin(), Jpeg.end());
    const std::vector<std::uint8_t> Chunk = PngChunk("tEXt", Text);
    // IEND is the last 12 bytes (length, type and CRC with no data), so the new chunk goes just
    // before it.
    Png.insert(Png.end() - 12, Chunk.begin(), Chunk.end());  // before IEND
    return Png;
}

void FillBitmap(TBitmap& Bitmap, int Width, int Height, std::uint32_t (*Pixel)(int X, int Y))
{
    Bitmap.SetSize(Width, Height);
    for (int Y = 0; Y < Height; ++Y) {
        std::uint8_t* Row = Bitmap.ScanLine(Y);
        for (int X = 0; X < Width; ++X) {
            const std::uint32_t P = Pixel(X, Y);
            // P is stored low byte first: bits 0-7, 8-15 and 16-23 go to the pixel's bytes 0, 1
            // and 2.
            Row[3 * X] = static_cast<std::uint8_t>(P);
            Row[3 * X + 1] = static_cast<std::uint8_t>(P >> 8);
            Row[3 * X + 2] = static_cast<std::uint8_t>(P >> 16);
        }
    }
}

}  // namespace monoka::test
