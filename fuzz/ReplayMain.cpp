// ReplayMain.cpp: runs a fuzz entry on every file of the folders or files named on the
// command line, without libFuzzer, so a finding replays under a debugger or in a test.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size);

namespace fs = std::filesystem;

int main(int Argc, char** Argv)
{
    std::vector<fs::path> Files;
    for (int I = 1; I < Argc; ++I) {
        if (fs::is_directory(Argv[I])) {
            for (const auto& Entry : fs::recursive_directory_iterator(Argv[I])) {
                if (Entry.is_regular_file()) Files.push_back(Entry.path());
            }
        } else {
            Files.emplace_back(Argv[I]);
        }
    }
    for (const fs::path& File : Files) {
        std::ifstream In(File, std::ios::binary);
        const std::vector<char> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(Bytes.data()), Bytes.size());
    }
    std::printf("replayed %zu files\n", Files.size());
    return 0;
}
