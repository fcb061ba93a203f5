// Quellix start-up. For now the program only reports its version; the monitor
// itself is started here once the main loop exists.
#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quellix"));
    std::printf("Quellix %s: the traffic monitor's main loop is not built yet; nothing is recorded.\n",
                QUELLIX_VERSION);
    return 0;
}
