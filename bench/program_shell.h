// The program's modules and main form set up as the program does, for the bench
// programs that drive one of its windows (wakeups_window, report_cycle): a first
// run's welcome window is closed with its defaults, as a click on its button.
#pragma once

#include "core/engine_services.h"
#include "core/settings.h"
#include "general/lang.h"
#include "gui/graph_registry.h"
#include "gui/main_view.h"
#include "gui/welcome.h"

#include <QTimer>
#include <memory>

namespace quellix::bench {

inline std::unique_ptr<TfmMainView> CreateMainForm()
{
    Lang();
    InitSettingsModule();
    InstallGraphWindows();
    auto view = std::make_unique<TfmMainView>(std::make_unique<TMainViewServices>(), CreateProgramEngineServices());
    QTimer::singleShot(500, view.get(), [form = view.get()] {
        if (TfmWelcome* welcome = form->Welcome())
            welcome->close();
    });
    return view;
}

}  // namespace quellix::bench
