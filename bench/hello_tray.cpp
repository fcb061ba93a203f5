// The smallest Qt tray program: an application, one icon in the notification area,
// the event loop. The anchor the program's idle wake-ups (bench/wakeups.py) and idle
// memory (idle_memory_bench) and start-up time (start_up_time.py) are read against; it
// links Qt's widgets only.
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::darkCyan);
    QSystemTrayIcon icon{QIcon(pixmap)};
    icon.setToolTip(QStringLiteral("hello"));
    icon.show();
    // The mark bench/start_up_time.py times the start by.
    qInfo("tray icon shown");
    return QApplication::exec();
}
