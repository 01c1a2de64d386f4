// Presets.cpp: the built-in presets' figures and where each comes from.
#include "app/Presets.h"

#include <algorithm>

namespace monoka {

namespace {

// The conversion divides the weighted sum by the sum of the weights, so a set whose sum is not
// 1000 gives the same grey levels as the same set scaled to 1000: figures from tools that expect
// "preserve luminosity" or a sum of one carry over unscaled. Only the one-level tint rule reads
// the sum itself (its remainder is taken modulo the sum).
constexpr TWeightPreset Presets[] = {
    // The program's default weights, which "defult" also puts back.
    {"standard", "標準", 289, 586, 114},
    // ITU-R BT.601 luma: 0.299, 0.587, 0.114 in thousandths.
    {"bt601", "ITU-R BT.601", 299, 587, 114},
    // ITU-R BT.709 luma: 0.2126, 0.7152, 0.0722, each rounded to the nearest thousandth (212.6 to
    // 213, 715.2 to 715, 72.2 to 72); the rounded set still sums to 1000.
    {"bt709", "ITU-R BT.709", 213, 715, 72},
    // The plain average of the three channels; the sum is 999, one short of 1000, which changes
    // only the tint rule's divisor.
    {"equal", "均等 (3分の1ずつ)", 333, 333, 333},
    // Colour filter looks: the channel mixer figures of Martin Egger's "Black & White" Script-Fu
    // for GIMP, version 2.8 (2012), as published on registry.gimp.org and kept in the pixls.us
    // archive, https://raw.githubusercontent.com/pixlsus/registry.gimp.org_static/master/
    // registry.gimp.org/files/Eg-BlackandWhite.scm ("B&W + RED filter" 1.0, 0.15, -0.15 and so on),
    // each times 1000. Only the figures are taken.
    {"red", "赤フィルター", 1000, 150, -150},
    {"orange", "オレンジフィルター", 750, 200, 200},
    {"yellow", "黄フィルター", 600, 300, 100},
    {"green", "緑フィルター", 350, 550, 200},
    {"blue", "青フィルター", 150, 150, 800},
    // Black-and-white film looks: the grey output row of darktable's channel mixer presets
    // "B/W Ilford Delta 100-400" and the others (src/iop/channelmixer.c), in thousandths; each sums
    // to 1000. The film names are their makers' trademarks and name a look, nothing more.
    {"ilford-delta-100-400", "Ilford Delta 100-400", 210, 420, 370},
    {"ilford-delta-3200", "Ilford Delta 3200", 310, 360, 330},
    {"ilford-fp4", "Ilford FP4", 280, 410, 310},
    {"ilford-hp5", "Ilford HP5", 230, 370, 400},
    {"ilford-sfx", "Ilford SFX", 360, 310, 330},
    {"kodak-tmax-100", "Kodak T-Max 100", 240, 370, 390},
    {"kodak-tmax-400", "Kodak T-Max 400", 270, 360, 370},
    {"kodak-trix-400", "Kodak Tri-X 400", 250, 350, 400},
};

}  // namespace

std::span<const TWeightPreset> BuiltInPresets() { return Presets; }

const TWeightPreset* FindPreset(std::string_view Name)
{
    const auto* Found = std::find_if(std::begin(Presets), std::end(Presets), [&](const TWeightPreset& P) { return Name == P.Name; });
    return Found == std::end(Presets) ? nullptr : Found;
}

std::string PresetNameList()
{
    std::string List;
    for (const TWeightPreset& Preset : Presets) {
        if (!List.empty()) List += ", ";
        List += Preset.Name;
    }
    return List;
}

std::string PresetWeightsText(const TWeightPreset& Preset)
{
    return std::to_string(Preset.Red) + "," + std::to_string(Preset.Green) + "," + std::to_string(Preset.Blue);
}

}  // namespace monoka
