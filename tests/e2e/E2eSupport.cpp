// E2eSupport.cpp: exiftool and Python's json module as oracles, what the end-to-end tests measure
// in pixels, and the lines of monoka-cli they look for.
#include "E2eSupport.h"

#include "TestSupport.h"
#include "cli/CliMessages.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace monoka::test {

namespace {

// A JSON string starting at Json[At] == '"'; At ends after the closing quote.
std::string ParseString(const std::string& Json, std::size_t& At)
{
    std::string Out;
    // Starts just past the opening quote. Stops at the first unescaped quote or at the end of
    // Json.
    for (++At; At < Json.size() && Json[At] != '"'; ++At) {
        if (Json[At] != '\\') {
            Out += Json[At];
            continue;
        }
        const char E = Json[++At];
        switch (E) {
        case 'n': Out += '\n'; break;
        case 'r': Out += '\r'; break;
        case 't': Out += '\t'; break;
        case 'b': Out += '\b'; break;
        case 'f': Out += '\f'; break;
        case 'u': {
            // Reads the four hex digits after 'u'. At is moved onto the last of them, so the
            // loop's ++At steps past it.
            const unsigned Code = unsigned(std::stoul(Json.substr(At + 1, 4), nullptr, 16));
            At += 4;
            // UTF-8 of a code point below U+10000 (surrogates do not occur in what we compare).
            if (Code < 0x80) Out += char(Code);
            else if (Code < 0x800) {
                // Two-byte form. For example, U+00E9 becomes 0xC3 0xA9.
                Out += char(0xC0 | (Code >> 6));
                Out += char(0x80 | (Code & 0x3F));
            } else {
                // Three-byte form. For example, U+3042 becomes 0xE3 0x81 0x82.
                Out += char(0xE0 | (Code >> 12));
                Out += char(0x80 | ((Code >> 6) & 0x3F));
                Out += char(0x80 | (Code & 0x3F));
            }
            break;
        }
        default: Out += E;
        }
    }
    // Steps past the closing quote, which is where callers continue.
    ++At;
    return Out;
}

// The cast to unsigned char keeps isspace defined for bytes above 0x7F.
void SkipSpace(const std::string& Json, std::size_t& At)
{
    while (At < Json.size() && std::isspace(static_cast<unsigned char>(Json[At]))) ++At;
}

// Any JSON value as text: strings unescaped, everything else as written.
std::string ParseValue(const std::string& Json, std::size_t& At)
{
    SkipSpace(Json, At);
    if (Json[At] == '"') return ParseString(Json, At);
    // A value that is not a string ends at the first comma or closing bracket at depth 0. Brackets
    // opened inside it raise Depth.
    const std::size_t Start = At;
    int Depth = 0;
    for (; At < Json.size(); ++At) {
        const char C = Json[At];
        if (C == '"') {
            // A nested string is skipped whole, so brackets or commas inside it are not counted.
            // ParseString leaves At after the quote, and --At cancels the loop's ++At.
            ParseString(Json, At);
            --At;
        } else if (C == '[' || C == '{') {
            ++Depth;
        } else if (C == ']' || C == '}') {
            // A closer at depth 0 belongs to the enclosing object or array. It ends the value and
            // is left for the caller.
            if (Depth == 0) break;
            --Depth;
        } else if (C == ',' && Depth == 0) {
            break;
        }
    }
    // The raw text of the value, for example "72" or "[1, 2]", with trailing whitespace trimmed.
    std::string Text = Json.substr(Start, At - Start);
    while (!Text.empty() && std::isspace(static_cast<unsigned char>(Text.back()))) Text.pop_back();
    return Text;
}

}  // namespace

std::string SummaryStart(std::size_t Converted, std::size_t Skipped, std::size_t Failed)
{
    // Passes "T" as the fourth argument, the time, and cuts at the first "T". This only works
    // while the message holds no "T" before that slot.
    const std::string Line =
        FormatMessage(cli::CliMessages::Summary, {std::to_string(Converted), std::to_string(Skipped), std::to_string(Failed), "T"});
    return "monoka-cli: " + Line.substr(0, Line.find("T"));
}

std::vector<std::string> EnglishWords(std::string Line, std::vector<std::string> Allowed)
{
    // The program name and the command names are always allowed.
    Allowed.insert(Allowed.end(), {"monoka-cli", "convert", "decode", "encode", "info", "help"});
    // Longest first, so that a path goes whole before a part of it.
    std::sort(Allowed.begin(), Allowed.end(), [](const std::string& A, const std::string& B) { return A.size() > B.size(); });
    // Longest first, each allowed word is replaced by a space wherever it occurs, so the text on
    // either side cannot join into one word. For example, "x /tmp/a.bmp y" with "/tmp/a.bmp"
    // allowed becomes "x   y".
    for (const std::string& Word : Allowed) {
        // An empty word would be found at At itself, and At would never advance.
        if (Word.empty()) continue;
        std::string Rest;
        for (std::size_t At = 0;;) {
            const std::size_t Found = Line.find(Word, At);
            Rest.append(Line, At, Found == std::string::npos ? std::string::npos : Found - At);
            if (Found == std::string::npos) break;
            Rest += ' ';
            At = Found + Word.size();
        }
        Line.swap(Rest);
    }
    std::vector<std::string> Words;
    // Collects runs that start with a letter and continue over letters, digits and hyphens.
    for (std::size_t I = 0; I < Line.size();) {
        if (!std::isalpha(static_cast<unsigned char>(Line[I]))) {
            ++I;
            continue;
        }
        std::size_t End = I;
        while (End < Line.size() && (std::isalnum(static_cast<unsigned char>(Line[End])) || Line[End] == '-')) ++End;
        // A run right after '-' is an option name, such as "out-dir" in "--out-dir", and is
        // dropped. Single-letter runs are dropped too. So "-o" never counts, while "bmp" in
        // "x.bmp" does.
        const bool Option = I > 0 && Line[I - 1] == '-';
        if (!Option && End - I > 1) Words.push_back(Line.substr(I, End - I));
        I = End;
    }
    return Words;
}

// `command -v` exits 0 only when python3 is found on PATH.
bool HavePython() { return RunCommand("command -v python3 >/dev/null") == 0; }

std::vector<TReportLine> ReadReport(const std::string& FileName)
{
    // Each string as hexadecimal bytes, fields split by tabs, warnings by commas.
    static const char* const Script = R"(
import json, sys
def hexbytes(s): return s.encode('utf-8', 'surrogateescape').hex()
for raw in open(sys.argv[1], 'rb'):
    e = json.loads(raw.decode('utf-8'))
    assert list(e) == ['input', 'output', 'status', 'message', 'warnings', 'milliseconds'], list(e)
    assert all(isinstance(e[k], str) for k in ('input', 'output', 'status'))
    assert e['message'] is None or isinstance(e['message'], str)
    assert isinstance(e['warnings'], list) and all(isinstance(w, str) for w in e['warnings'])
    assert isinstance(e['milliseconds'], int) and e['milliseconds'] >= 0
    print(hexbytes(e['input']), hexbytes(e['output']), e['status'], '-' if e['message'] is None else hexbytes(e['message']),
          ','.join(hexbytes(w) for w in e['warnings']), e['milliseconds'], sep='\t')
)";
    TTempDir Dir;
    // The script goes to a temporary file and runs with the report path as its argument. A failed
    // assert or a JSON error gives a non-zero exit, and its output becomes the exception text.
    WriteWholeFile(Dir.File("read.py"), std::vector<std::uint8_t>(Script, Script + std::strlen(Script)));
    std::string Output;
    if (RunCommand("python3 " + ShellQuote(Dir.File("read.py")) + " " + ShellQuote(FileName), &Output) != 0)
        throw std::runtime_error("the report does not read as JSON Lines: " + Output);
    // Turns hex pairs back into bytes. For example, "4869" becomes "Hi".
    const auto Bytes = [](const std::string& Hex) {
        std::string Out;
        for (std::size_t I = 0; I + 1 < Hex.size(); I += 2) Out += char(std::stoi(Hex.substr(I, 2), nullptr, 16));
        return Out;
    };
    // Keeps empty parts: "a,,b" gives "a", "", "b", and "" gives one empty part. That is why an
    // empty warnings field is tested before it is split.
    const auto Split = [](const std::string& Text, char By) {
        std::vector<std::string> Parts;
        std::size_t Start = 0;
        for (std::size_t End; (End = Text.find(By, Start)) != std::string::npos; Start = End + 1) Parts.push_back(Text.substr(Start, End - Start));
        Parts.push_back(Text.substr(Start));
        return Parts;
    };
    std::vector<TReportLine> Lines;
    // The trailing newline yields an empty last row, which is skipped.
    for (const std::string& Row : Split(Output, '\n')) {
        if (Row.empty()) continue;
        const std::vector<std::string> Fields = Split(Row, '\t');
        if (Fields.size() != 6) throw std::runtime_error("unexpected row: " + Row);
        // "-" marks a null message, since hex text never equals "-". An empty string message has
        // empty hex. So null and "" both end as an empty Message.
        TReportLine Line{Bytes(Fields[0]), Bytes(Fields[1]), Fields[2], Fields[3] == "-" ? "" : Bytes(Fields[3]), {}, std::stoll(Fields[5])};
        if (!Fields[4].empty())
            for (const std::string& W : Split(Fields[4], ',')) Line.Warnings.push_back(Bytes(W));
        Lines.push_back(Line);
    }
    return Lines;
}

double MeanChannelSpread(const TBytes& Bgr)
{
    // Returns early so an empty buffer is not divided by a zero pixel count.
    if (Bgr.empty()) return 0;
    double Sum = 0;
    // Whole triples only; the order of the three channels does not matter for max minus min. For
    // example, (10,20,30) and (5,5,5) spread 20 and 0, so the mean is 10.
    for (std::size_t I = 0; I + 2 < Bgr.size(); I += 3) {
        const auto [Low, High] = std::minmax({Bgr[I], Bgr[I + 1], Bgr[I + 2]});
        Sum += High - Low;
    }
    return Sum / double(Bgr.size() / 3);
}

std::vector<TExiftoolObject> ParseExiftoolJson(const std::string& Json)
{
    std::vector<TExiftoolObject> Objects;
    // Reading starts at the first '['. Without one, the result is empty. It stops at anything
    // other than '{'.
    std::size_t At = Json.find('[');
    if (At == std::string::npos) return Objects;
    ++At;
    for (;;) {
        SkipSpace(Json, At);
        if (At >= Json.size() || Json[At] != '{') break;
        ++At;
        TExiftoolObject Object;
        for (;;) {
            SkipSpace(Json, At);
            if (At >= Json.size() || Json[At] == '}') break;
            // Each key is read as a JSON string. The colon after it is stepped over without being
            // checked.
            std::string Key = ParseString(Json, At);
            SkipSpace(Json, At);
            ++At;  // ':'
            const std::string Value = ParseValue(Json, At);
            // A repeated key gets a suffix: the second "A" is stored as "A (1)".
            for (int Copy = 1; Object.count(Key); ++Copy) Key += " (" + std::to_string(Copy) + ")";
            Object[Key] = Value;
            SkipSpace(Json, At);
            if (At < Json.size() && Json[At] == ',') ++At;
        }
        // Steps over the '}' that ended the inner loop, then over an optional comma before the
        // next object.
        ++At;  // '}'
        Objects.push_back(std::move(Object));
        SkipSpace(Json, At);
        if (At < Json.size() && Json[At] == ',') ++At;
    }
    return Objects;
}

TBytes SmallIccProfile()
{
    // 156 bytes, all zero except what is copied in. The head goes at offset 0, "acsp" at offset
    // 36, and the tag table and text at offset 128.
    TBytes Icc(156, 0);
    const std::string Head = std::string("\0\0\0\x9C", 4) + "none" + std::string("\x02\x10\0\0", 4) + "mntrGRAYXYZ ";
    std::copy(Head.begin(), Head.end(), Icc.begin());
    const std::string Signature = "acsp";
    std::copy(Signature.begin(), Signature.end(), Icc.begin() + 36);
    const std::string Table = std::string("\0\0\0\x01", 4) + "cprt" + std::string("\0\0\0\x90\0\0\0\x0C", 8) + "text" +
                              std::string("\0\0\0\0", 4) + std::string("Mo\0\0", 4);
    std::copy(Table.begin(), Table.end(), Icc.begin() + 128);
    return Icc;
}

std::vector<TExiftoolObject> RunExiftoolJson(const std::string& Arguments, const std::vector<std::string>& Files)
{
    TTempDir Dir;
    // One exiftool call for all files. Arguments are passed as given; each file is quoted.
    std::string Command = "(exiftool -j " + Arguments;
    for (const std::string& File : Files) Command.append(" ").append(ShellQuote(File));
    // Only the JSON goes to the file: exiftool's summary and its warnings about files go to stderr.
    Command += " > " + ShellQuote(Dir.File("out.json")) + " 2> /dev/null)";
    // The exit status is ignored. Whatever objects reached out.json are used.
    RunCommand(Command);  // exits 1 when a file has no tags asked for; the objects say what was found
    const TBytes Bytes = ReadWholeFile(Dir.File("out.json"));
    std::vector<TExiftoolObject> Objects = ParseExiftoolJson(std::string(Bytes.begin(), Bytes.end()));
    // In the order of Files, matched by SourceFile.
    std::vector<TExiftoolObject> Ordered(Files.size());
    for (auto& Object : Objects) {
        const auto It = std::find(Files.begin(), Files.end(), Object["SourceFile"]);
        if (It != Files.end()) Ordered[std::size_t(It - Files.begin())] = std::move(Object);
    }
    return Ordered;
}

}  // namespace monoka::test
