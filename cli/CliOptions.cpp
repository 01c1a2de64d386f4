// CliOptions.cpp: parsing and checking monoka-cli's arguments before any work starts.
#include "cli/CliOptions.h"

#include "app/Grey.h"
#include "app/JpegCommands.h"
#include "cli/Help.h"
#include "platform/Exceptions.h"

#include <cstdio>

namespace monoka::cli {

namespace {

int ParseNumber(const std::string& Option, const std::string& Text, int Min, int Max)
{
    std::int32_t Value = 0;
    if (!TryStrToInt(Text, Value) || Value < Min || Value > Max) {
        throw TUsageError{Option + " expects a whole number from " + std::to_string(Min) + " to " +
                          std::to_string(Max) + ", not '" + Text + "'"};
    }
    return Value;
}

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
    if (Parts.size() != 3) throw TUsageError{"--weights expects three integers R,G,B, not '" + Text + "'"};
    // The desktop program's reading of the weights (full-width digits and signs, spaces around)
    // and its refusal of what the conversion would silently fall back on.
    const TWeightCheck Check = CheckWeights(TFixedWeights(Parts[0], Parts[1], Parts[2]));
    if (Check.Fault == TWeightFault::ZeroSum) throw TUsageError{"--weights " + Text + ": the weights sum to zero"};
    if (Check.Fault != TWeightFault::None) {
        throw TUsageError{"--weights: '" + Parts[Check.Channel] + "' is not a signed 32-bit decimal integer"};
    }
    for (int I = 0; I < 3; ++I) Weights[I] = Parts[I];
}

}  // namespace

int ReportFileFailure(const std::string& File, const std::string& Message)
{
    std::fprintf(stderr, "monoka-cli: %s: %s\n", File.c_str(), Message.c_str());
    return 1;
}

void ReportFileWarning(const std::string& File, const std::string& Message)
{
    std::fprintf(stderr, "monoka-cli: %s: %s%s\n", File.c_str(), WarningPrefix, Message.c_str());
}

TOptions ParseOptions(const std::vector<std::string>& Args)
{
    if (Args.empty()) throw TUsageError{"no command given\n" + UsageText()};
    TOptions O;
    O.Command = Args[0];
    if (O.Command == "--help" || O.Command == "-h" || O.Command == "help") {
        if (Args.size() > 2) throw TUsageError{Args[0] + " takes one command name at most"};
        if (Args.size() == 2 && !IsCommand(Args[1])) throw TUsageError{"unknown command '" + Args[1] + "'\n" + UsageText()};
        O.Command = "help";
        if (Args.size() == 2) O.Inputs.push_back(Args[1]);
        return O;
    }
    if (O.Command == "--version") {
        if (Args.size() > 1) throw TUsageError{"--version takes no arguments"};
        O.Command = "version";
        return O;
    }
    if (!IsCommand(O.Command)) throw TUsageError{"unknown command '" + O.Command + "'\n" + UsageText()};
    // A command's help wins over everything else on its line, as with GNU tools, so that a half
    // typed command line can be finished with the help's guidance.
    for (std::size_t I = 1; I < Args.size() && Args[I] != "--"; ++I) {
        if (Args[I] == "--help" || Args[I] == "-h") {
            O.Inputs = {O.Command};
            O.Command = "help";
            return O;
        }
    }
    auto Value = [&](std::size_t& I) -> const std::string& {
        if (I + 1 >= Args.size()) throw TUsageError{Args[I] + " needs a value"};
        return Args[++I];
    };
    bool OptionsEnded = false;
    for (std::size_t I = 1; I < Args.size(); ++I) {
        const std::string& A = Args[I];
        if (OptionsEnded || A.empty() || A[0] != '-' || A == "-") {
            O.Inputs.push_back(A);
        } else if (A == "--") {
            OptionsEnded = true;
        } else if (A == "--weights" && O.Command == "convert") {
            ParseWeights(Value(I), O.Weights);
        } else if (A == "--quality" && (O.Command == "convert" || O.Command == "encode")) {
            O.Quality = ParseNumber(A, Value(I), 0, 100);
        } else if (A == "-o" && O.Command == "convert") {
            O.Output = Value(I);
        } else if (A == "--out-dir" && O.Command == "convert") {
            O.OutDir = Value(I);
        } else if (A == "--overwrite" && O.Command == "convert") {
            O.Overwrite = true;
        } else if (A == "--keep-metadata" && O.Command == "convert") {
            O.KeepMetadata = true;
        } else if (A == "--progress" && O.Command == "convert") {
            O.Progress = true;
        } else if (A == "--jobs" && O.Command == "convert") {
            O.Jobs = ParseNumber(A, Value(I), 1, 256);
        } else if (A == "--json" && O.Command == "info") {
            O.Json = true;
        } else if (A == "--grey" && O.Command == "encode") {
            O.Grey = true;
        } else {
            throw TUsageError{"unknown option '" + A + "' for " + O.Command};
        }
    }
    if (O.Command == "convert") {
        if (O.Inputs.empty()) throw TUsageError{"convert needs at least one input file"};
        if (O.Output.empty() == O.OutDir.empty()) throw TUsageError{"convert needs either -o OUT or --out-dir DIR"};
        if (!O.Output.empty() && O.Inputs.size() != 1) throw TUsageError{"-o names the output of a single input; use --out-dir for several"};
    } else if (O.Command == "decode" || O.Command == "encode") {
        if (O.Inputs.size() != 2) throw TUsageError{O.Command + " needs an input and an output file"};
        O.Output = O.Inputs[1];
        O.Inputs.pop_back();
    } else if (O.Command == "info") {
        if (O.Inputs.size() != 1) throw TUsageError{"info needs one input file"};
    }
    return O;
}

}  // namespace monoka::cli
