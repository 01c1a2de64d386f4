// Settings.cpp: the store of the kept settings and the user's presets in it.
#include "app/gui/Settings.h"

#include <QSettings>

namespace monoka {

std::unique_ptr<QSettings> OpenSettings()
{
    // INI in every case, so that one path setting moves the whole store (tests) and the file is
    // one a person can read.
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("monoka"),
                                       QStringLiteral("monoka"));
}

std::vector<TUserPreset> LoadUserPresets(QSettings& Settings)
{
    std::vector<TUserPreset> Presets;
    const int Count = Settings.beginReadArray(QString::fromLatin1(SettingKeys::UserPresets));
    for (int I = 0; I < Count; ++I) {
        Settings.setArrayIndex(I);
        TUserPreset Preset;
        Preset.Name = Settings.value(QStringLiteral("Name")).toString();
        bool Ok[3] = {};
        Preset.Red = Settings.value(QStringLiteral("Red")).toInt(&Ok[0]);
        Preset.Green = Settings.value(QStringLiteral("Green")).toInt(&Ok[1]);
        Preset.Blue = Settings.value(QStringLiteral("Blue")).toInt(&Ok[2]);
        // An entry edited by hand into something unusable is passed over, not offered.
        if (!Preset.Name.isEmpty() && Ok[0] && Ok[1] && Ok[2]) Presets.push_back(Preset);
    }
    Settings.endArray();
    return Presets;
}

void SaveUserPresets(QSettings& Settings, const std::vector<TUserPreset>& Presets)
{
    Settings.remove(QString::fromLatin1(SettingKeys::UserPresets));
    Settings.beginWriteArray(QString::fromLatin1(SettingKeys::UserPresets), int(Presets.size()));
    for (int I = 0; I < int(Presets.size()); ++I) {
        Settings.setArrayIndex(I);
        Settings.setValue(QStringLiteral("Name"), Presets[std::size_t(I)].Name);
        Settings.setValue(QStringLiteral("Red"), Presets[std::size_t(I)].Red);
        Settings.setValue(QStringLiteral("Green"), Presets[std::size_t(I)].Green);
        Settings.setValue(QStringLiteral("Blue"), Presets[std::size_t(I)].Blue);
    }
    Settings.endArray();
}

}  // namespace monoka
