// What the probe programs that open the program's windows on a real X server share:
// their start (the arguments that pick what is done and the look) and graph windows
// over services kept in memory. The answers and the X server's side are x_probe.h's.
#pragma once

#include "core/settings.h"
#include "gui/graph_window.h"

#include <QApplication>
#include <QString>
#include <map>
#include <memory>

namespace quellix {

namespace test {

// A window probe's start, the first thing its main makes: its QApplication, the
// program's GUI services, style and the look the arguments ask for, and the settings
// as the graph windows have them here (on top, with their title bar and tool bar).
// The first argument picks what is done; after it "dark" asks for the dark look and
// "shot PATH" for pictures of the screen at PATH.
class TWindowProbe {
public:
    TWindowProbe(int& argc, char** argv);

    QApplication App;  // first: what follows needs it
    TSettings Settings;
    QString What;
    QString Shot;
    // The X server's pixels per pixel of the program's (QT_SCALE_FACTOR).
    qreal Ratio = 1;
};

// A graph window's services in a probe: the probe's settings, nothing saved, an
// error answered as "error TEXT", docking as the program's X11 services do it. With
// keepRows the window's ADAPTER row is kept in memory, what it writes there for its
// next read; without, it has none, as a new adapter's.
class TProbeGraphServices : public TGraphServices {
public:
    TProbeGraphServices(TSettings& settings, bool keepRows);
    bool IsPrimary() override { return true; }
    void Refresh() override {}
    void SaveToDB() override {}
    void ResetItem(const QString&) override {}
    void ShowError(const QString& text) override;
    TSettings& Settings() override { return m_settings; }
    void SaveSettings() override {}
    TGraphRow LoadGraphRow(const QString& adapterName) override;
    void SaveGraphBounds(const QString& adapterName, const QRect& bounds) override;
    void SaveGraphFlags(const QString&, bool, double, int, bool) override {}

private:
    TSettings& m_settings;
    const bool m_keepRows;
    std::map<QString, TGraphRow> m_rows;
};

// The graph window of the adapter name, titled with it, without histories, shown
// and framed by the window manager.
std::unique_ptr<TfmGraph> OpenGraph(const QString& name, std::unique_ptr<TGraphServices> services);

}  // namespace test
}  // namespace quellix
