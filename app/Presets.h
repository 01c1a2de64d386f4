// Presets.h: the named channel weights both programs offer: the desktop program's プリセット menu
// and monoka-cli's presets command and convert --preset read this one table.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace monoka {

struct TWeightPreset {
    const char* Name;   // what the command line types: lower-case ASCII, digits and hyphens
    const char* Label;  // what the menu shows (UTF-8)
    std::int32_t Red, Green, Blue;  // thousandths, as the weight edits hold them
};

// In the menu's order: the program's own weights first, then the video standards, the filter
// looks and the film looks.
std::span<const TWeightPreset> BuiltInPresets();
// The built-in preset of that name (exactly as listed), null when there is none.
const TWeightPreset* FindPreset(std::string_view Name);
// "standard, bt601, ...": the names for a message that lists them.
std::string PresetNameList();
// "R,G,B" in plain decimal digits, as --weights takes them.
std::string PresetWeightsText(const TWeightPreset& Preset);

}  // namespace monoka
