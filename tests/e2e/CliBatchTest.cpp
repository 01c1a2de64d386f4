// CliBatchTest.cpp: convert's batches that outgrow one run: names from lists, the report of what
// became of each input, resuming with --skip-existing, Ctrl+C and SIGTERM in the middle, and GNU
// parallel spreading a folder over "machines" (job slots on this one).
#include "E2eSupport.h"
#include "TestSupport.h"
#include "app/Convert.h"
#include "cli/CliMessages.h"
#include "codec/TesselMessages.h"
#include "platform/BitmapFile.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace monoka;
using namespace monoka::test;

namespace {

std::string Cli(const std::string& Args) { return ShellQuote(CliPath()) + " " + Args; }

std::string Text(const std::vector<std::uint8_t>& Bytes) { return std::string(Bytes.begin(), Bytes.end()); }
std::vector<std::uint8_t> Bytes(const std::string& Text) { return std::vector<std::uint8_t>(Text.begin(), Text.end()); }

// Count photos in Folder/photos (copies of the corpus's camera photos, in turn), their names.
std::vector<std::string> MakePhotos(const TTempDir& Dir, std::size_t Count)
{
    const std::vector<std::string> Corpus = CorpusFiles("camera");
    std::filesystem::create_directory(Dir.File("photos"));
    std::vector<std::string> Names;
    for (std::size_t I = 0; I < Count; ++I) {
        Names.push_back(Dir.File("photos/p" + std::to_string(1000 + I) + ".jpg"));
        std::filesystem::copy_file(Corpus[I % Corpus.size()], Names.back());
    }
    return Names;
}

std::string Lines(const std::vector<std::string>& Names, char End = '\n')
{
    std::string Out;
    for (const std::string& Name : Names) Out.append(Name).append(1, End);
    return Out;
}

timespec ModificationTime(const std::string& File)
{
    struct stat Info{};
    ::stat(File.c_str(), &Info);
    return Info.st_mtim;
}

bool SameTime(const timespec& A, const timespec& B) { return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec; }

// Report lines by status.
std::map<std::string, std::set<std::string>> ByStatus(const std::vector<TReportLine>& Report)
{
    std::map<std::string, std::set<std::string>> Out;
    for (const TReportLine& Line : Report) Out[Line.Status].insert(Line.Input);
    return Out;
}

// Names in Folder that a save in progress would leave: a temporary file's hidden name.
std::vector<std::string> Leftovers(const std::string& Folder)
{
    std::vector<std::string> Out;
    for (const std::string& Name : FolderContent(Folder))
        if (Name.find(".monoka-") != std::string::npos || Name[0] == '.') Out.push_back(Name);
    return Out;
}

// monoka-cli started in the background with Args, standard error into ErrFile, the stop signals
// at their defaults (whatever the test runner was started with).
pid_t Start(const std::vector<std::string>& Args, const std::string& ErrFile)
{
    const std::string Program = CliPath();
    std::vector<char*> Argv = {const_cast<char*>(Program.c_str())};
    for (const std::string& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);
    const pid_t Child = ::fork();
    if (Child != 0) return Child;
    const int Err = ::open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), Null = ::open("/dev/null", O_RDWR);
    ::dup2(Null, STDIN_FILENO);
    ::dup2(Null, STDOUT_FILENO);
    ::dup2(Err, STDERR_FILENO);
    sigset_t None;
    sigemptyset(&None);
    ::sigprocmask(SIG_SETMASK, &None, nullptr);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::execv(Argv[0], Argv.data());
    ::_exit(127);
}

std::size_t LineCount(const std::string& File)
{
    const auto Content = ReadWholeFile(File);
    return std::size_t(std::count(Content.begin(), Content.end(), '\n'));
}

// The exit status of Child (128 + the signal when a signal ended it, as a shell shows it).
int Wait(pid_t Child)
{
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

}  // namespace

// Names from lists: one a line or NUL-separated, from a file and from standard input, after the
// command line's names; taken byte for byte (a name with spaces, one with a CR before its line end,
// one that starts with '-', one with a newline in a NUL-separated list), empty ones skipped.
TEST(CliBatch, FilesFromListsTakeTheNamesAsTheyStand)
{
    TTempDir Dir;
    const std::string Photo = CorpusDir() + "/camera/Canon_40D.jpg";
    std::filesystem::create_directory(Dir.File("in"));
    for (const std::string Name : {"a.jpg", "with space.jpg", "-dash.jpg", "new\nline.jpg", "cmd.jpg"})
        std::filesystem::copy_file(Photo, Dir.File("in/" + Name));
    TBitmap Bitmap;  // under a name that ends in CR, which makes it no .jpg
    FillBitmap(Bitmap, 6, 5, [](int X, int Y) -> std::uint32_t { return std::uint32_t(X * 40 + Y * 9000); });
    Bitmap.SaveToFile(Dir.File("in/cr.bmp\r"));
    const auto Convert = [&](const std::string& Args, std::string& Output, const std::string& Before = "") {
        std::filesystem::remove_all(Dir.File("out"));
        std::filesystem::create_directory(Dir.File("out"));
        return RunCommand("cd " + ShellQuote(Dir.File("in")) + " && " + Before + Cli("convert --out-dir ../out " + Args), &Output);
    };
    std::string Output;
    WriteWholeFile(Dir.File("lines.txt"), Bytes("a.jpg\n\nwith space.jpg\ncr.bmp\r\n-dash.jpg"));
    EXPECT_EQ(Convert("--files-from ../lines.txt cmd.jpg", Output), 0) << Output;
    EXPECT_EQ(FolderContent(Dir.File("out")), (std::vector<std::string>{"-dash.jpg", "a.jpg", "cmd.jpg", "cr.bmp\r", "with space.jpg"}));
    EXPECT_EQ(Output.rfind(SummaryStart(5, 0, 0), 0), 0u) << Output;

    WriteWholeFile(Dir.File("nul.txt"), Bytes(std::string("new\nline.jpg\0\0a.jpg\0", 20)));
    EXPECT_EQ(Convert("--null --files-from - < ../nul.txt", Output), 0) << Output;
    EXPECT_EQ(FolderContent(Dir.File("out")), (std::vector<std::string>{"a.jpg", "new\nline.jpg"}));
    // -0 is every list's: the line list read with NUL ends is one name, which no file has.
    EXPECT_EQ(Convert("-0 --files-from ../nul.txt --files-from - < ../lines.txt", Output), 1) << Output;
    EXPECT_EQ(FolderContent(Dir.File("out")).size(), 2u);
    EXPECT_NE(Output.find("a.jpg\n\nwith space.jpg\ncr.bmp\r\n-dash.jpg を開けません"), std::string::npos) << Output;

    // A FIFO, as a shell's process substitution gives one, a pipe, and a list without names.
    ASSERT_EQ(::mkfifo(Dir.File("list.fifo").c_str(), 0600), 0);
    EXPECT_EQ(Convert("--files-from ../list.fifo --files-from /dev/null", Output, "(printf 'a.jpg\\n' > ../list.fifo &) && "), 0) << Output;
    EXPECT_EQ(FolderContent(Dir.File("out")), std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(Convert("--files-from -", Output, "printf 'cmd.jpg' | "), 0) << Output;
    EXPECT_EQ(FolderContent(Dir.File("out")), std::vector<std::string>{"cmd.jpg"});
    // The line list's names without the CR are not there: each fails on its own.
    WriteWholeFile(Dir.File("crlf.txt"), Bytes("a.jpg\r\nmissing.jpg\r\n"));
    EXPECT_EQ(Convert("--files-from ../crlf.txt", Output), 1) << Output;
    EXPECT_NE(Output.find(FormatMessage(PlatformMessages::FOpen, {"missing.jpg\r", PlatformMessages::NoSuchFile})), std::string::npos) << Output;
}

// The report: one JSON line per input as it ends, read by Python's json module: converted with the
// decoder's warnings, skipped, failed with the message the error line shows; names that are not
// UTF-8 or hold a newline or a quote come back as their bytes. Lines are appended to a report that
// exists.
TEST(CliBatch, TheReportHasALinePerInputThatPythonReads)
{
    if (!HavePython()) GTEST_SKIP() << "no python3 to read the report with";
    TTempDir Dir;
    const std::string Photo = CorpusDir() + "/camera/Canon_40D.jpg";
    std::filesystem::create_directories(Dir.File("out"));
    const std::string Odd = Dir.File(std::string("odd \xff\xfe \"q\" \\ \n\xe3\x81\x82\xed\xa0\x80.jpg"));
    const std::string Headed = Dir.File("headed.jpg"), NotPhoto = Dir.File("text.jpg"), Done = Dir.File("done.jpg");
    std::filesystem::copy_file(Photo, Odd);
    std::filesystem::copy_file(Photo, Done);
    std::vector<std::uint8_t> Data = ReadWholeFile(Photo);
    Data.insert(Data.begin(), 7, 0x5A);
    WriteWholeFile(Headed, Data);
    WriteWholeFile(NotPhoto, {'n', 'o', 't'});
    ASSERT_EQ(RunCommand(Cli("convert --out-dir " + ShellQuote(Dir.File("out")) + " " + ShellQuote(Done))), 0);
    const std::string Report = Dir.File("report.jsonl");
    WriteWholeFile(Report, {'{', '}', '\n'});  // the user's own line, kept

    std::string Output;
    EXPECT_EQ(RunCommand(Cli("convert --skip-existing --jobs 2 --report " + ShellQuote(Report) + " --out-dir " + ShellQuote(Dir.File("out")) + " " +
                             ShellQuote(Odd) + " " + ShellQuote(Headed) + " " + ShellQuote(NotPhoto) + " " + ShellQuote(Done)),
                         &Output),
              1)
        << Output;
    const std::vector<std::uint8_t> Written = ReadWholeFile(Report);
    ASSERT_EQ(Text(std::vector<std::uint8_t>(Written.begin(), Written.begin() + 3)), "{}\n");
    WriteWholeFile(Report, std::vector<std::uint8_t>(Written.begin() + 3, Written.end()));
    std::vector<TReportLine> Lines = ReadReport(Report);
    ASSERT_EQ(Lines.size(), 4u);
    std::map<std::string, TReportLine> ByInput;
    for (const TReportLine& Line : Lines) ByInput[Line.Input] = Line;
    ASSERT_EQ(ByInput.count(Odd), 1u) << "the name with bytes that are not UTF-8 did not come back";
    EXPECT_EQ(ByInput[Odd].Status, "converted");
    EXPECT_EQ(ByInput[Odd].Output, Dir.File("out/") + std::filesystem::path(Odd).filename().string());
    EXPECT_EQ(ByInput[Odd].Message, "");
    EXPECT_EQ(ByInput[Headed].Status, "converted");
    EXPECT_EQ(ByInput[Headed].Warnings, std::vector<std::string>{FormatMessage(TesselMessages::WarnBytesBeforeData, {"7"})});
    EXPECT_EQ(ByInput[NotPhoto].Status, "failed");
    EXPECT_EQ(ByInput[NotPhoto].Message, TesselMessages::OpenFailed);
    EXPECT_EQ(ByInput[Done].Status, "skipped");
    EXPECT_EQ(ByInput[Done].Message, cli::CliMessages::SkippedAsNewer);
    EXPECT_NE(Output.find(SummaryStart(2, 1, 1)), std::string::npos) << Output;
}

// A batch of 200 photos stopped after some (by converting only part of the list) is resumed by the
// same command with --skip-existing: the report says each photo done before is skipped and each
// missing one converted, the outputs made before keep their times, and an input changed since its
// output was made is refused without --overwrite and converted with it.
TEST(CliBatch, AResumedBatchConvertsOnlyWhatIsMissing)
{
    if (!HavePython()) GTEST_SKIP() << "no python3 to read the report with";
    TTempDir Dir;
    const std::vector<std::string> Photos = MakePhotos(Dir, 200);
    std::filesystem::create_directory(Dir.File("grey"));
    WriteWholeFile(Dir.File("all.txt"), Bytes(Lines(Photos)));
    WriteWholeFile(Dir.File("first.txt"), Bytes(Lines(std::vector<std::string>(Photos.begin(), Photos.begin() + 120))));
    const std::string Batch = "convert --skip-existing --out-dir " + ShellQuote(Dir.File("grey"));
    std::string Output;
    ASSERT_EQ(RunCommand(Cli(Batch + " --files-from " + ShellQuote(Dir.File("first.txt"))), &Output), 0) << Output;
    std::map<std::string, timespec> Before;
    for (const std::string& Name : FolderContent(Dir.File("grey"))) Before[Name] = ModificationTime(Dir.File("grey/" + Name));
    ASSERT_EQ(Before.size(), 120u);
    // An input changed after its output was made.
    const timespec Later[2] = {{ModificationTime(Photos[5]).tv_sec + 100, 0}, {ModificationTime(Photos[5]).tv_sec + 100, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Photos[5].c_str(), Later, 0), 0);

    const std::string Report = Dir.File("report.jsonl");
    EXPECT_EQ(RunCommand(Cli(Batch + " --report " + ShellQuote(Report) + " --files-from " + ShellQuote(Dir.File("all.txt"))), &Output), 1) << Output;
    EXPECT_NE(Output.find(SummaryStart(80, 119, 1)), std::string::npos) << Output;
    const std::vector<TReportLine> Lines = ReadReport(Report);
    ASSERT_EQ(Lines.size(), 200u);
    auto Statuses = ByStatus(Lines);
    EXPECT_EQ(Statuses["converted"], std::set<std::string>(Photos.begin() + 120, Photos.end()));
    EXPECT_EQ(Statuses["skipped"].size(), 119u);
    EXPECT_EQ(Statuses["failed"], std::set<std::string>{Photos[5]});
    EXPECT_EQ(FolderContent(Dir.File("grey")).size(), 200u);
    for (const auto& [Name, Time] : Before) EXPECT_TRUE(SameTime(ModificationTime(Dir.File("grey/" + Name)), Time)) << Name << " was made again";

    std::filesystem::remove(Report);
    EXPECT_EQ(RunCommand(Cli(Batch + " --overwrite --report " + ShellQuote(Report) + " --files-from " + ShellQuote(Dir.File("all.txt"))), &Output), 0)
        << Output;
    Statuses = ByStatus(ReadReport(Report));
    EXPECT_EQ(Statuses["converted"], std::set<std::string>{Photos[5]});
    EXPECT_EQ(Statuses["skipped"].size(), 199u);
}

// Ctrl+C in the middle of a batch of 200 photos on two jobs: no new file starts, the files at hand
// are abandoned, the summary says what was done, and the exit status is 130. What stays is whole:
// every output the report calls converted and nothing else, no temporary file. The same command
// with --skip-existing then converts the rest. SIGTERM ends with 143; a second Ctrl+C ends at once,
// and leaves no temporary file either.
TEST(CliBatch, CtrlCStopsCleanlyAndTheBatchResumes)
{
    if (!HavePython()) GTEST_SKIP() << "no python3 to read the report with";
    TTempDir Dir;
    const std::vector<std::string> Photos = MakePhotos(Dir, 200);
    const std::string Grey = Dir.File("grey"), Report = Dir.File("report.jsonl"), Err = Dir.File("err.txt");
    WriteWholeFile(Dir.File("all.txt"), Bytes(Lines(Photos)));
    const std::vector<std::string> Args = {"convert", "--jobs", "2", "--skip-existing", "--report", Report, "--out-dir", Grey,
                                           "--files-from", Dir.File("all.txt")};
    // Runs monoka-cli with RunArgs and sends it Signals once its report holds five lines.
    const auto Run = [&](const std::vector<std::string>& RunArgs, const std::vector<int>& Signals) {
        std::filesystem::remove(Report);
        const pid_t Child = Start(RunArgs, Err);
        for (int Tries = 0; LineCount(Report) < 5 && Tries < 30000; ++Tries) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (const int Signal : Signals) ::kill(Child, Signal);
        return Wait(Child);
    };
    // What a stopped batch leaves: whole outputs (as libjpeg-turbo decodes them) and nothing else.
    const auto CheckOutputsWhole = [&] {
        EXPECT_EQ(Leftovers(Grey), std::vector<std::string>{});
        for (const std::string& Name : FolderContent(Grey))
            EXPECT_EQ(RunCommand("djpeg -outfile /dev/null " + ShellQuote(Grey + "/" + Name)), 0) << Name;
    };

    for (const int Signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(Signal);
        std::filesystem::remove_all(Grey);
        std::filesystem::create_directory(Grey);
        EXPECT_EQ(Run(Args, {Signal}), 128 + Signal);
        const std::string Said = Text(ReadWholeFile(Err));
        const std::string Stopped = cli::CliMessages::StoppedSummary;
        EXPECT_EQ(Said.rfind("monoka-cli: " + Stopped.substr(0, Stopped.find("%d")), 0), 0u) << Said;
        auto Statuses = ByStatus(ReadReport(Report));
        EXPECT_GE(Statuses["converted"].size(), 5u);
        EXPECT_LT(Statuses["converted"].size(), 200u) << "the batch ended before the signal";
        EXPECT_EQ(Statuses.size(), 1u) << "only converted photos";
        std::set<std::string> Made;
        for (const std::string& Name : FolderContent(Grey)) Made.insert(Dir.File("photos/" + Name));
        EXPECT_EQ(Made, Statuses["converted"]);
        CheckOutputsWhole();
    }

    // Resumed: the photos done before are skipped, the others converted.
    const std::size_t Done = FolderContent(Grey).size();
    EXPECT_EQ(Run(Args, {}), 0);
    auto Statuses = ByStatus(ReadReport(Report));
    EXPECT_EQ(Statuses["skipped"].size(), Done);
    EXPECT_EQ(Statuses["converted"].size(), 200 - Done);
    EXPECT_EQ(FolderContent(Grey).size(), 200u);

    // Ctrl+C twice while the outputs are being replaced (a replaced file takes its name through a
    // temporary name): every output whole, none under a temporary name.
    std::vector<std::string> Replacing = Args;
    Replacing[3] = "--overwrite";
    EXPECT_EQ(Run(Replacing, {SIGINT, SIGINT}), 130);
    EXPECT_EQ(FolderContent(Grey).size(), 200u);
    CheckOutputsWhole();
}

// The README's recipe for a folder of photos over several machines, with GNU parallel's job slots
// on this machine as the machines (-S 2/:, no ssh): the names go to the jobs' standard input, each
// job converts its share and writes its report; every output is byte for byte the plain convert's.
// A "machine" lost on the way is simulated by running the recipe on part of the list first: the
// same recipe then converts only the rest.
TEST(CliBatch, GnuParallelSpreadsTheFolderAndEveryOutputIsThePlainConverts)
{
    if (RunCommand("command -v parallel >/dev/null && parallel --version | grep -q 'GNU parallel'") != 0)
        GTEST_SKIP() << "GNU parallel is not installed (Debian package parallel, scripts/setup --test-tools)";
    if (!HavePython()) GTEST_SKIP() << "no python3 to read the reports with";
    TTempDir Dir;
    std::vector<std::string> Photos = MakePhotos(Dir, 30);
    for (const std::string& Photo : CorpusFiles()) {
        if (Photo.find("/invalid/") != std::string::npos || Photo.find("/large/") != std::string::npos) continue;
        Photos.push_back(Dir.File("photos/" + std::filesystem::path(Photo).parent_path().filename().string() + "-" +
                                  std::filesystem::path(Photo).filename().string()));
        std::filesystem::copy_file(Photo, Photos.back());
    }
    std::filesystem::create_directories(Dir.File("grey"));
    std::filesystem::create_directories(Dir.File("plain"));
    std::filesystem::create_directories(Dir.File("reports"));
    const std::string Recipe = "find " + ShellQuote(Dir.File("photos")) + " -name '*.jpg' -print0 | head -c \"$LIMIT\" | " +
                               "parallel --will-cite -S 2/: --pipe --recend '\\0' -N 8 " +
                               ShellQuote(CliPath()) + " convert --files-from - -0 --skip-existing --jobs 1 --out-dir " +
                               ShellQuote(Dir.File("grey")) + " --report " + ShellQuote(Dir.File("reports")) + "/{#}.jsonl";
    std::string Output;
    // The first "machines" stop after a part of the list: what they finished stays.
    EXPECT_EQ(RunCommand("LIMIT=$(find " + ShellQuote(Dir.File("photos")) + " -name '*.jpg' -print0 | head -z -n 12 | wc -c); " + Recipe, &Output), 0)
        << Output;
    const std::size_t Early = FolderContent(Dir.File("grey")).size();
    EXPECT_EQ(Early, 12u);
    EXPECT_EQ(RunCommand("LIMIT=-0; " + Recipe, &Output), 0) << Output;

    std::size_t Converted = 0, Skipped = 0;
    for (const std::string& Name : FolderContent(Dir.File("reports"))) {
        for (const TReportLine& Line : ReadReport(Dir.File("reports/" + Name))) {
            Converted += Line.Status == "converted";
            Skipped += Line.Status == "skipped";
        }
    }
    EXPECT_EQ(Converted, Photos.size());
    EXPECT_EQ(Skipped, Early);
    ASSERT_EQ(FolderContent(Dir.File("grey")).size(), Photos.size());
    for (const std::string& Photo : Photos) {
        const std::string Name = std::filesystem::path(Photo).filename().string();
        ASSERT_EQ(RunCommand(Cli("convert -o " + ShellQuote(Dir.File("plain/" + Name)) + " " + ShellQuote(Photo)), &Output), 0) << Output;
        EXPECT_TRUE(ReadWholeFile(Dir.File("grey/" + Name)) == ReadWholeFile(Dir.File("plain/" + Name))) << Name;
    }
}
