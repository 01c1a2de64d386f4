// CliOptions.cpp: parsing and checking monoka-cli's arguments before any work starts.
#include "cli/CliOptions.h"

#include "app/Grey.h"
#include "app/Presets.h"
#include "cli/CliMessages.h"
#include "cli/Help.h"
#include "platform/Exceptions.h"

namespace monoka::cli {

namespace {

// Marked noreturn so callers can use it where a value or a return would otherwise be needed.
[[noreturn]] void Refuse(const char* Pattern, std::initializer_list<std::string> Args)
{
    throw TUsageError{FormatMessage(Pattern, Args)};
}

// Min and Max are both allowed: for --quality 0..100, "100" passes and "101", "-1" or "ten" each
// raise NumberOutOfRange with the option and its text.
int ParseNumber(const std::string& Option, const std::string& Text, int Min, int Max)
{
    std::int32_t Value = 0;
    if (!TryStrToInt(Text, Value) || Value < Min || Value > Max) {
        Refuse(CliMessages::NumberOutOfRange, {Option, Text, std::to_string(Min), std::to_string(Max)});
    }
    return Value;
}

// Splitting at every comma keeps empty parts: "1,2," gives three parts, the last one empty, left
// for CheckWeights; "1,,2,3" gives four and is refused; text with no comma gives one.
void ParseWeights(const std::string& Text, std::string (&Weights)[3])
{
    std::vector<std::string> Parts;
    std::size_t Start = 0;
    for (;;) {
        const std::size_t Comma = Text.find(',', Start);
        Parts.push_back(Text.substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start));
        if (Comma == std::string::npos) break;
        Start = Comma + 1;
    }
    if (Parts.size() != 3) Refuse(CliMessages::WeightsNotThree, {Text});
    // The desktop program's reading of the weights (full-width digits and signs, spaces around),
    // and its refusal, in its words, of what the conversion would silently fall back on.
    const TFixedWeights Source(Parts[0], Parts[1], Parts[2]);
    // A non-None Fault refuses here with the desktop program's text, so the conversion never meets
    // weights it would fall back from.
    const TWeightCheck Check = CheckWeights(Source);
    if (Check.Fault != TWeightFault::None) Refuse(CliMessages::WeightsRefused, {Text, WeightCheckMessage(Check, Source)});
    // The parts are kept as text, not as numbers, after all checks have passed.
    for (int I = 0; I < 3; ++I) Weights[I] = Parts[I];
}

}  // namespace

TOptions ParseOptions(const std::vector<std::string>& Args)
{
    // No arguments at all: the message followed by the usage text.
    if (Args.empty()) throw TUsageError{std::string(CliMessages::NoCommand) + "\n" + UsageText()};
    TOptions O;
    O.Command = Args[0];
    // The three help spellings take at most one further argument, which must be a command name;
    // "help convert" puts "convert" in Inputs.
    if (O.Command == "--help" || O.Command == "-h" || O.Command == "help") {
        if (Args.size() > 2) Refuse(CliMessages::HelpTakesOneCommand, {Args[0]});
        if (Args.size() == 2 && !IsCommand(Args[1])) {
            throw TUsageError{FormatMessage(CliMessages::UnknownCommand, {Args[1]}) + "\n" + UsageText()};
        }
        O.Command = "help";
        if (Args.size() == 2) O.Inputs.push_back(Args[1]);
        return O;
    }
    // --version stands only alone: "--version x" is refused.
    if (O.Command == "--version") {
        if (Args.size() > 1) Refuse(CliMessages::VersionTakesNothing, {});
        O.Command = "version";
        return O;
    }
    // Every other first argument must be a command before its options are read.
    if (!IsCommand(O.Command)) throw TUsageError{FormatMessage(CliMessages::UnknownCommand, {O.Command}) + "\n" + UsageText()};
    // A command's help wins over everything else on its line, as with GNU tools, so that a half
    // typed command line can be finished with the help's guidance.
    for (std::size_t I = 1; I < Args.size() && Args[I] != "--"; ++I) {
        // The search stops at "--", so a file named --help after it stays an input.
        if (Args[I] == "--help" || Args[I] == "-h") {
            O.Inputs = {O.Command};
            O.Command = "help";
            return O;
        }
    }
    auto Value = [&](std::size_t& I) -> const std::string& {
        if (I + 1 >= Args.size()) Refuse(CliMessages::OptionNeedsValue, {Args[I]});
        return Args[++I];
    };
    const bool Convert = O.Command == "convert";
    bool OptionsEnded = false;
    // --weights and --preset both set the weights: a second setting would silently win.
    bool WeightsGiven = false;
    for (std::size_t I = 1; I < Args.size(); ++I) {
        const std::string& A = Args[I];
        // Operands are: everything after "--", the empty string, a lone "-", and anything not
        // starting with '-'.
        if (OptionsEnded || A.empty() || A[0] != '-' || A == "-") {
            O.Inputs.push_back(A);
        } else if (A == "--") {
            OptionsEnded = true;
        } else if (A == "--weights" && Convert) {
            if (WeightsGiven) Refuse(CliMessages::WeightsTwice, {});
            WeightsGiven = true;
            ParseWeights(Value(I), O.Weights);
        } else if (A == "--preset" && Convert) {
            if (WeightsGiven) Refuse(CliMessages::WeightsTwice, {});
            WeightsGiven = true;
            const std::string& Name = Value(I);
            const TWeightPreset* Preset = FindPreset(Name);
            if (!Preset) Refuse(CliMessages::UnknownPreset, {Name, PresetNameList()});
            // The preset's figures are written as text, so both ways of setting weights fill
            // O.Weights alike.
            O.Weights[0] = std::to_string(Preset->Red);
            O.Weights[1] = std::to_string(Preset->Green);
            O.Weights[2] = std::to_string(Preset->Blue);
        } else if (A == "--quality" && (Convert || O.Command == "encode")) {
            O.Quality = ParseNumber(A, Value(I), 0, 100);
        } else if (A == "-o" && Convert) {
            O.Output = Value(I);
        } else if (A == "--out-dir" && Convert) {
            O.OutDir = Value(I);
        } else if (A == "--overwrite" && Convert) {
            O.Overwrite = true;
        } else if (A == "--keep-metadata" && Convert) {
            O.KeepMetadata = true;
        } else if (A == "--progress" && Convert) {
            O.Progress = true;
        } else if (A == "--jobs" && Convert) {
            // Given --jobs must be 1..256; left out it stays 0.
            O.Jobs = ParseNumber(A, Value(I), 1, 256);
        } else if (A == "--files-from" && Convert) {
            // Each --files-from adds one more list, so several may be given.
            O.FilesFrom.push_back(Value(I));
        } else if ((A == "-0" || A == "--null") && Convert) {
            O.NullSeparated = true;
        } else if (A == "--skip-existing" && Convert) {
            O.SkipExisting = true;
        } else if (A == "--report" && Convert) {
            O.Report = Value(I);
        } else if (A == "--json" && O.Command == "info") {
            O.Json = true;
        } else if (A == "--grey" && O.Command == "encode") {
            O.Grey = true;
        } else {
            // An option that belongs to another command lands here too, e.g. --json with convert.
            Refuse(CliMessages::UnknownOption, {A, O.Command});
        }
    }
    if (Convert) {
        // Inputs come from operands, lists or both; only one of them needs to be present.
        if (O.Inputs.empty() && O.FilesFrom.empty()) Refuse(CliMessages::ConvertNeedsInput, {});
        // Equal emptiness means both or neither of -o and --out-dir, and each is refused.
        if (O.Output.empty() == O.OutDir.empty()) Refuse(CliMessages::ConvertNeedsOneOutput, {});
        if (O.NullSeparated && O.FilesFrom.empty()) Refuse(CliMessages::NullWithoutList, {});
        // With lists, the count is known once they are read (RunConvertCommand).
        if (!O.Output.empty() && O.Inputs.size() > 1) Refuse(CliMessages::OutputOfSeveral, {std::to_string(O.Inputs.size())});
    } else if (O.Command == "decode" || O.Command == "encode") {
        // decode and encode take two operands: the second becomes Output, leaving one input.
        if (O.Inputs.size() != 2) Refuse(CliMessages::NeedsInputAndOutput, {O.Command});
        O.Output = O.Inputs[1];
        O.Inputs.pop_back();
    } else if (O.Command == "info") {
        if (O.Inputs.size() != 1) Refuse(CliMessages::InfoNeedsOneInput, {});
    } else if (O.Command == "presets") {
        // presets refuses any operand, naming the first.
        if (!O.Inputs.empty()) Refuse(CliMessages::PresetsTakesNothing, {O.Inputs[0]});
    }
    // Commands without checks here (help and version returned earlier) pass as parsed.
    return O;
}

}  // namespace monoka::cli
