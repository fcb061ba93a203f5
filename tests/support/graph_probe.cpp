/*
 * Sets up a probe's application state from its arguments, then opens graph windows whose services
 * answer from memory. Bounds travel through a map keyed by adapter name, written by
 * SaveGraphBounds and read back by LoadGraphRow. The probe object has to exist before a window is
 * opened, since it holds the QApplication that widgets need.
 */
#include "support/graph_probe.h"

#include "core/settings.h"
#include "gui/dark_mode.h"
#include "gui/gui_services.h"
#include "support/x_probe.h"

#include <QApplication>
#include <QScreen>

namespace quellix::test {

TWindowProbe::TWindowProbe(int& argc, char** argv) : App(argc, argv)
{
    InstallGuiServices();
    What = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    bool dark = false;
    // Unknown words are skipped, as is a final shot without a path: "bounds dark shot a.png" gives
    // What "bounds", the dark palette and Shot "a.png".
    for (int i = 2; i < argc; ++i) {
        if (qstrcmp(argv[i], "dark") == 0)
            dark = true;
        else if (qstrcmp(argv[i], "shot") == 0 && i + 1 < argc)
            Shot = QString::fromLocal8Bit(argv[++i]);
    }
    QApplication::setStyle(CreateProgramStyle());
    QApplication::setPalette(dark ? DarkModePalette() : LightModePalette());
    Ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    Settings.AlwaysOnTop = true;
    Settings.GraphTitleBar = true;
    Settings.GraphToolbar = true;
}

TProbeGraphServices::TProbeGraphServices(TSettings& settings, bool keepRows)
    : m_settings(settings), m_keepRows(keepRows)
{
}

void TProbeGraphServices::ShowError(const QString& text)
{
    Say(QStringLiteral("error ") + text);
}

TGraphRow TProbeGraphServices::LoadGraphRow(const QString& adapterName)
{
    if (!m_keepRows)
        return {};
    // operator[] makes a default row for a name not yet saved, so with kept rows Found is set even
    // on the first read.
    TGraphRow row = m_rows[adapterName];
    row.Found = true;
    return row;
}

void TProbeGraphServices::SaveGraphBounds(const QString& adapterName, const QRect& bounds)
{
    if (!m_keepRows)
        return;
    TGraphRow& row = m_rows[adapterName];
    row.Left = bounds.left();
    row.Top = bounds.top();
    row.Width = bounds.width();
    row.Height = bounds.height();
}

std::unique_ptr<TfmGraph> OpenGraph(const QString& name, std::unique_ptr<TGraphServices> services)
{
    auto graph = std::make_unique<TfmGraph>(name, std::move(services));
    // The returned unique_ptr owns the window; if closing also deleted it, it would be freed
    // twice.
    graph->setAttribute(Qt::WA_DeleteOnClose, false);
    graph->setWindowTitle(name);
    graph->OnGetHistories = [](TRateHistory&, TRateHistory&) {};
    graph->show();
    WaitFramed(*graph);
    return graph;
}

}  // namespace quellix::test
