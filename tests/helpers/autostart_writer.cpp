// Switches the autostart entry on as the program does: a QApplication first (the
// program's own kind of application object), then AutoStart().SetEnabled(true) with
// the defaults: the running executable, the user's autostart folder. Prints the
// entry's path. With the argument "wait" it first prints "ready" and waits for a line
// on standard input, so that a test can replace the executable file in between, as
// a package upgrade does to a running program.
#include "core/auto_start.h"
#include "core/os_util.h"

#include <QApplication>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "wait") {
        std::printf("ready\n");
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
    }
    try {
        quellix::AutoStart().SetEnabled(true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "autostart: %s\n", e.what());
        return 3;
    }
    std::printf("%s\n", qPrintable(quellix::AutoStart().EntryPath()));
    quellix::FreeAutoStart();
    quellix::FreeOSUtil();
    return 0;
}
