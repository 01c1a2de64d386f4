// Help.h: monoka-cli's help and version texts, built from one entry per command and per option.
#pragma once

#include <string>

namespace monoka::cli {

// The synopsis lines of every command (what a usage error shows after its message).
std::string UsageText();

// The whole help (--help, -h, help), or one command's (COMMAND --help, help COMMAND).
std::string HelpText();
std::string CommandHelpText(const std::string& Command);
bool IsCommand(const std::string& Name);

// "monoka-cli VERSION".
std::string VersionText();

}  // namespace monoka::cli
