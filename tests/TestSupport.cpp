// TestSupport.cpp: shared test helpers.
#include "TestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace monoka::test {

std::string CorpusDir() { return MONOKA_CORPUS_DIR; }
std::string TestDataDir() { return MONOKA_TEST_DATA; }
std::string CliPath() { return MONOKA_CLI; }
std::string ProjectVersion() { return MONOKA_VERSION; }

std::vector<std::string> CorpusFiles(const std::string& Subfolder)
{
    std::vector<std::string> Files;
    const fs::path Root = Subfolder.empty() ? fs::path(CorpusDir()) : fs::path(CorpusDir()) / Subfolder;
    for (const auto& Entry : fs::recursive_directory_iterator(Root)) {
        if (!Entry.is_regular_file()) continue;
        std::string Ext = Entry.path().extension().string();
        std::transform(Ext.begin(), Ext.end(), Ext.begin(), ::tolower);
        if (Ext == ".jpg" || Ext == ".jpeg") Files.push_back(Entry.path().string());
    }
    std::sort(Files.begin(), Files.end());
    return Files;
}

TTempDir::TTempDir()
{
    std::string Pattern = (fs::temp_directory_path() / "monoka-test-XXXXXX").string();
    if (!mkdtemp(Pattern.data())) throw std::runtime_error("mkdtemp failed");
    FPath = Pattern;
}

TTempDir::~TTempDir()
{
    std::error_code Ignored;
    fs::remove_all(FPath, Ignored);
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& FileName)
{
    std::ifstream In(FileName, std::ios::binary);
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

char KillInTheMiddle(const std::function<void(const std::function<void(char Byte)>& Stop)>& Work)
{
    int Ready[2];
    if (pipe(Ready) != 0) return 0;
    const pid_t Child = fork();
    if (Child < 0) return 0;
    if (Child == 0) {
        close(Ready[0]);
        try {
            Work([&Ready](char Byte) {
                (void)!write(Ready[1], &Byte, 1);
                for (;;) pause();
            });
        } catch (...) {
        }
        _exit(1);
    }
    close(Ready[1]);
    char Byte = 0;
    const bool Stopped = read(Ready[0], &Byte, 1) == 1;
    close(Ready[0]);
    if (Stopped) kill(Child, SIGKILL);
    int Status = 0;
    waitpid(Child, &Status, 0);
    return Stopped && WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL ? Byte : 0;
}

TFileSizeLimit::TFileSizeLimit(std::uint64_t Bytes)
{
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
    setrlimit(RLIMIT_FSIZE, &FOld);
    sigaction(SIGXFSZ, &FOldAction, nullptr);
}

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
    FILE* Pipe = popen((Command + " 2>&1").c_str(), "r");
    if (!Pipe) return -1;
    std::string Text;
    char Buffer[4096];
    std::size_t N;
    while ((N = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0) Text.append(Buffer, N);
    const int Status = pclose(Pipe);
    if (Output) *Output = Text;
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

std::vector<std::uint8_t> ExifPayloadAfterSoi(const std::vector<std::uint8_t>& File)
{
    if (File.size() < 6 || File[0] != 0xFF || File[1] != 0xD8 || File[2] != 0xFF || File[3] != 0xE1) return {};
    const std::size_t Length = std::size_t(File[4]) << 8 | File[5];
    if (Length < 2 || 4 + Length > File.size()) return {};
    return std::vector<std::uint8_t>(File.begin() + 6, File.begin() + 4 + std::ptrdiff_t(Length));
}

void FillBitmap(TBitmap& Bitmap, int Width, int Height, std::uint32_t (*Pixel)(int X, int Y))
{
    Bitmap.SetSize(Width, Height);
    for (int Y = 0; Y < Height; ++Y) {
        std::uint8_t* Row = Bitmap.ScanLine(Y);
        for (int X = 0; X < Width; ++X) {
            const std::uint32_t P = Pixel(X, Y);
            Row[3 * X] = static_cast<std::uint8_t>(P);
            Row[3 * X + 1] = static_cast<std::uint8_t>(P >> 8);
            Row[3 * X + 2] = static_cast<std::uint8_t>(P >> 16);
        }
    }
}

}  // namespace monoka::test
