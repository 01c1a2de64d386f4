// Settings.h: what the desktop program keeps between runs: the windows' places and sizes, each
// dialog's last folder, the menu's check marks and the user's own presets. A first start finds
// nothing kept and starts with the program's defaults.
#pragma once

#include <QString>

#include <memory>
#include <vector>

class QSettings;

namespace monoka {

// The store: an INI file under the user's configuration folder (~/.config/monoka/monoka.ini).
// Tests point Qt's INI path for the user scope elsewhere (QSettings::setPath), never at the user's.
std::unique_ptr<QSettings> OpenSettings();

namespace SettingKeys {
inline constexpr const char* MainWindow = "MainWindow/Geometry";
inline constexpr const char* ParamsWindow = "ParamsWindow/Geometry";
inline constexpr const char* ParamsVisible = "ParamsWindow/Visible";
inline constexpr const char* OpenFolder = "OpenDialog/Folder";
inline constexpr const char* SaveFolder = "SaveDialog/Folder";
inline constexpr const char* BatchFolder = "BatchDialog/Folder";        // where its file and folder choosers start
inline constexpr const char* BatchOutFolder = "BatchDialog/OutFolder";  // the output folder last used
inline constexpr const char* KeepMetadata = "File/KeepMetadata";
inline constexpr const char* LivePreview = "View/LivePreview";
inline constexpr const char* FitToWindow = "View/FitToWindow";
inline constexpr const char* UserPresets = "UserPresets";
}  // namespace SettingKeys

// A preset the user saved: the weights that stood in the edits, as integers.
struct TUserPreset {
    QString Name;
    int Red = 0, Green = 0, Blue = 0;
};
std::vector<TUserPreset> LoadUserPresets(QSettings& Settings);
void SaveUserPresets(QSettings& Settings, const std::vector<TUserPreset>& Presets);

}  // namespace monoka
