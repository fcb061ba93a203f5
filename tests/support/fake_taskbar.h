// A taskbar mini window's services for tests: its own settings object (the graph
// colours and the mini-window defaults), fixed rate histories, a settable cursor and
// compositor, a taskbar list fed by the test, and a log of every call the window
// hands to the main form.
#pragma once

#include "core/settings.h"
#include "gui/taskbar_form.h"
#include "gui/taskbar_list.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace quellix::test {

class TFakeTaskbarServices : public TTaskbarServices {
public:
    TFakeTaskbarServices() : Values(QStringList{})
    {
        TSettings& s = Values;
        s.BackColor = 0xFFFFFF;
        s.GradientColor = 0xFFAAAA;
        s.RecvColor = 0x800000;  // 0x00BBGGRR: dark blue
        s.SendColor = 0x008000;
        s.TextColor = 0x000000;
        s.LineType = 4;
        s.DisplayUnit = 1;
        s.DisplayOrder = 1;
        s.FontName = QStringLiteral("default");
        s.TaskWidth = 180;
        s.TaskHeight = 100;
        s.TaskAnchor = 2;
        s.TaskShowRates = true;
        s.TaskShowGraph = true;
        s.TrayHover = 1;
        s.Hidden.MeanSamples = 1;
        for (int i = 0; i < 300; ++i) {
            In.Push(uint64_t(40000 + 30000 * ((i / 20) % 3)));
            Out.Push(uint64_t(8000 + 500 * (i % 7)));
        }
        Tray.SetSource([this] { return Screens; });
    }

    TSettings& Settings() override { return Values; }
    void SaveSettings() override { Log << "SaveSettings"; }
    const TRateHistory& HistoryIn() override { return In; }
    const TRateHistory& HistoryOut() override { return Out; }
    QString FormatRate(uint64_t bytesPerSecond, const QString& prefix) override
    {
        return prefix + QLatin1Char(' ') + QString::number(double(bytesPerSecond) / 1000.0, 'f', 1)
               + QStringLiteral(" kB/s");
    }
    bool Compositing() override { return CompositingValue; }
    QPoint Cursor() override { return CursorPos; }
    TMultimonTray& Taskbars() override { return Tray; }
    void Click() override { Log << "Click"; }
    void ContextMenu(QPoint) override { Log << "ContextMenu"; }
    void HoverOpen() override { Log << "HoverOpen"; }
    void HoverClose() override { Log << "HoverClose"; }

    TSettings Values;
    TRateHistory In;
    TRateHistory Out;
    bool CompositingValue = false;
    QPoint CursorPos{-1000, -1000};
    QList<TTaskbarScreen> Screens;
    TMultimonTray Tray;
    QStringList Log;
};

}  // namespace quellix::test
