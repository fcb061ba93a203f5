// The maker's web site and the user manual under it: their addresses, and the one
// way a window opens the manual (the tray menu's Help, the settings window's Help).
#pragma once

#include <QString>
#include <functional>

namespace quellix {

// The maker's web site, opened from the About window; the manual lives under it.
inline constexpr const char* kMakerSite = "https://www.marvendolix.com/products/quellix/";
inline constexpr const char* kManualUrl = "https://www.marvendolix.com/products/quellix/manual/";

// Opens the manual through open (false: no browser could be started); failing that,
// tells the user its address through tell (a message box, whose text can be copied).
void OpenManual(const std::function<bool(const QString& url)>& open,
                const std::function<void(const QString& text)>& tell);

}  // namespace quellix
