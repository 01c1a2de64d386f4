// E2eSupport.cpp: exiftool as an oracle, and what the end-to-end tests measure in pixels.
#include "E2eSupport.h"

#include "TestSupport.h"

#include <algorithm>
#include <cctype>

namespace monoka::test {

namespace {

// A JSON string starting at Json[At] == '"'; At ends after the closing quote.
std::string ParseString(const std::string& Json, std::size_t& At)
{
    std::string Out;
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
            const unsigned Code = unsigned(std::stoul(Json.substr(At + 1, 4), nullptr, 16));
            At += 4;
            // UTF-8 of a code point below U+10000 (surrogates do not occur in what we compare).
            if (Code < 0x80) Out += char(Code);
            else if (Code < 0x800) {
                Out += char(0xC0 | (Code >> 6));
                Out += char(0x80 | (Code & 0x3F));
            } else {
                Out += char(0xE0 | (Code >> 12));
                Out += char(0x80 | ((Code >> 6) & 0x3F));
                Out += char(0x80 | (Code & 0x3F));
            }
            break;
        }
        default: Out += E;
        }
    }
    ++At;
    return Out;
}

void SkipSpace(const std::string& Json, std::size_t& At)
{
    while (At < Json.size() && std::isspace(static_cast<unsigned char>(Json[At]))) ++At;
}

// Any JSON value as text: strings unescaped, everything else as written.
std::string ParseValue(const std::string& Json, std::size_t& At)
{
    SkipSpace(Json, At);
    if (Json[At] == '"') return ParseString(Json, At);
    const std::size_t Start = At;
    int Depth = 0;
    for (; At < Json.size(); ++At) {
        const char C = Json[At];
        if (C == '"') {
            ParseString(Json, At);
            --At;
        } else if (C == '[' || C == '{') {
            ++Depth;
        } else if (C == ']' || C == '}') {
            if (Depth == 0) break;
            --Depth;
        } else if (C == ',' && Depth == 0) {
            break;
        }
    }
    std::string Text = Json.substr(Start, At - Start);
    while (!Text.empty() && std::isspace(static_cast<unsigned char>(Text.back()))) Text.pop_back();
    return Text;
}

}  // namespace

double MeanChannelSpread(const TBytes& Bgr)
{
    if (Bgr.empty()) return 0;
    double Sum = 0;
    for (std::size_t I = 0; I + 2 < Bgr.size(); I += 3) {
        const auto [Low, High] = std::minmax({Bgr[I], Bgr[I + 1], Bgr[I + 2]});
        Sum += High - Low;
    }
    return Sum / double(Bgr.size() / 3);
}

std::vector<TExiftoolObject> ParseExiftoolJson(const std::string& Json)
{
    std::vector<TExiftoolObject> Objects;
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
            std::string Key = ParseString(Json, At);
            SkipSpace(Json, At);
            ++At;  // ':'
            const std::string Value = ParseValue(Json, At);
            for (int Copy = 1; Object.count(Key); ++Copy) Key += " (" + std::to_string(Copy) + ")";
            Object[Key] = Value;
            SkipSpace(Json, At);
            if (At < Json.size() && Json[At] == ',') ++At;
        }
        ++At;  // '}'
        Objects.push_back(std::move(Object));
        SkipSpace(Json, At);
        if (At < Json.size() && Json[At] == ',') ++At;
    }
    return Objects;
}

std::vector<TExiftoolObject> RunExiftoolJson(const std::string& Arguments, const std::vector<std::string>& Files)
{
    TTempDir Dir;
    std::string Command = "(exiftool -j " + Arguments;
    for (const std::string& File : Files) Command.append(" ").append(ShellQuote(File));
    // Only the JSON goes to the file: exiftool's summary and its warnings about files go to stderr.
    Command += " > " + ShellQuote(Dir.File("out.json")) + " 2> /dev/null)";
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
