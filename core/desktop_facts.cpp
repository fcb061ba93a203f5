// The desktop's answers for the settings' defaults; see desktop_facts.h.
#include "core/desktop_facts.h"

#include "core/display_services.h"
#include "core/os_util.h"
#include "general/guard.h"
#include "general/log.h"

namespace quellix {

namespace {

bool AskIsDarkTheme()
{
    bool dark = false;
    Guard(lcApp, "reading the desktop theme", [&] { dark = GetOSUtil().IsDarkTheme(); });
    return dark;
}

// Set while Load runs on this thread, so that the desktop is asked once per load:
// the theme query may wait for D-Bus.
thread_local const TDesktopFacts* g_loading = nullptr;

TDesktopFacts AskDesktop()
{
    TDesktopFacts facts;
    facts.Dark = AskIsDarkTheme();
    facts.FirstDayOfWeek = GetOSUtil().GetFirstDayOfWeek();
    facts.Dpi = DisplayServices().ScreenDpi();
    if (facts.Dpi <= 0)
        facts.Dpi = 96;
    return facts;
}

}  // namespace

bool DesktopIsDark()
{
    return g_loading ? g_loading->Dark : AskIsDarkTheme();
}

const TDesktopFacts& Desktop()
{
    if (g_loading)
        return *g_loading;
    thread_local TDesktopFacts asked;  // a default computed outside Load
    asked = AskDesktop();
    return asked;
}

TDesktopScope::TDesktopScope() : m_facts(AskDesktop())
{
    g_loading = &m_facts;
}

TDesktopScope::~TDesktopScope()
{
    g_loading = nullptr;
}

}  // namespace quellix
