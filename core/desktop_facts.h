// What the settings' defaults take from the desktop: the dark theme, the first day
// of the week and the screen's dpi. A load of the settings asks once for all its
// keys (the theme query may wait for D-Bus); a default computed outside a load asks
// again. Without a desktop the answers are the headless ones.
#pragma once

namespace quellix {

struct TDesktopFacts {
    bool Dark = false;
    int FirstDayOfWeek = 1;
    int Dpi = 96;
};

// The facts of the load running on this thread, else asked now.
const TDesktopFacts& Desktop();
bool DesktopIsDark();

// While one lives, Desktop() on its thread answers the facts asked when it was made.
class TDesktopScope {
public:
    TDesktopScope();
    ~TDesktopScope();
    TDesktopScope(const TDesktopScope&) = delete;
    TDesktopScope& operator=(const TDesktopScope&) = delete;

private:
    TDesktopFacts m_facts;
};

}  // namespace quellix
