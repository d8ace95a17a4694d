#pragma once
// The per-user folder where Quennix keeps its files.
#include <string>

namespace quennix {

// "$XDG_DATA_HOME/Quennix", else "$HOME/.local/share/Quennix"; empty when neither variable gives
// an absolute folder (then nothing is read or written).
std::string DataFolderPath();

// "settings.ini" in that folder, or "" when there is no folder.
std::string SettingsFilePath();

// Creates the folder and any missing parents, each for the user only (0700). True when the
// folder exists afterwards.
bool EnsureDataFolder(const std::string& path);

}  // namespace quennix
