// main.cpp: monoka-cli, the desktop program's work without a display, for batches, scripts and tests.
#include "cli/CliOptions.h"
#include "cli/ConvertCommand.h"
#include "cli/Decode.h"
#include "cli/Diagnostics.h"
#include "cli/Encode.h"
#include "cli/Help.h"
#include "cli/Info.h"
#include "app/Presets.h"
#include "codec/Tessel.h"
#include "platform/BitmapFile.h"
#include "platform/JPEGImage.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace monoka;
using namespace monoka::cli;

// Formats are registered before the options are parsed, because every command may read or write
// images. Usage errors exit with 2, other failures with 1, and a command's own result is returned
// as is.
int main(int Argc, char** Argv)
{
    RegisterPlatformFileFormats();
    RegisterJpegImageFormat();
    const TTesselFormatRegistration TesselFormat;
    try {
        const TOptions O = ParseOptions(std::vector<std::string>(Argv + 1, Argv + Argc));
        if (O.Command == "help") {
            // Without a word after "help" the general text is printed; otherwise the help for the
            // command named by the first input is printed.
            std::fputs((O.Inputs.empty() ? HelpText() : CommandHelpText(O.Inputs[0])).c_str(), stdout);
            return 0;
        }
        if (O.Command == "version") {
            std::fputs(VersionText().c_str(), stdout);
            return 0;
        }
        if (O.Command == "convert") return RunConvertCommand(O);
        if (O.Command == "decode") return RunDecodeCommand(O);
        if (O.Command == "encode") return RunEncodeCommand(O);
        if (O.Command == "presets") {
            for (const TWeightPreset& Preset : BuiltInPresets()) std::printf("%s %s\n", Preset.Name, PresetWeightsText(Preset).c_str());
            return 0;
        }
        // Any command not matched above reaches the info command.
        return RunInfoCommand(O);
    } catch (const TUsageError& E) {
        std::fprintf(stderr, "monoka-cli: %s\n", E.Message.c_str());
        return 2;
    } catch (...) {
        // What the commands do not report on a file of theirs (no thread for the batch, say).
        std::fprintf(stderr, "monoka-cli: %s\n", CurrentFailure().Message.c_str());
        return 1;
    }
}
