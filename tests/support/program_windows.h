// The program's windows and dialogs, one list for every test that walks them all
// (the language test, the picture helper): each made through its constructor as the
// program makes it, over services that reach nothing outside the process (a router
// discovery that sends no searches, a speed test and an IP database download aimed at
// a loopback port that never answers, a connection monitor that is switched off).
// Not shown yet: the caller shows and translates.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

namespace quellix {

class TAutoSpeedTest;
class TNetSelectionServices;
class TQuellixDB;
class TRouterSelectServices;
class TUptime;

namespace test {

// What the windows share for as long as they are open: make it before the windows and
// free it after them. db: the usage database of the test (a monitor and a speed test
// write there). The downloads go to a port on loopback that takes connections and
// never answers, so a window that starts one shows it trying for as long as it is open.
class TProgramWindowParts {
public:
    explicit TProgramWindowParts(TQuellixDB& db);
    ~TProgramWindowParts();
    TProgramWindowParts(const TProgramWindowParts&) = delete;
    TProgramWindowParts& operator=(const TProgramWindowParts&) = delete;

    TQuellixDB& Db;
    int SilentPort = 0;
    std::unique_ptr<TUptime> Monitor;
    std::unique_ptr<TAutoSpeedTest> SpeedTest;
    std::unique_ptr<TRouterSelectServices> Router;  // the dialogs keep a pointer
    std::unique_ptr<TNetSelectionServices> Net;
    // The speed test's and the connections list's errors go to the program's boxes
    // (else nowhere).
    bool ProgramBoxes = false;

private:
    int m_listener = -1;
};

struct TProgramWindow {
    QString Name;  // as the pictures are named: "settings", "usage-report", ...
    std::function<std::unique_ptr<QWidget>(TProgramWindowParts&)> Make;
};

// Every window, in a fixed order.
const std::vector<TProgramWindow>& ProgramWindows();

}  // namespace test
}  // namespace quellix
