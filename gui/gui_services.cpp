#include "gui/gui_services.h"

#include "core/os_util.h"
#include "general/log.h"
#include "gui/x11_hotkeys.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <cmath>

namespace quellix {

namespace {

bool OnGuiThread()
{
    return qApp && QThread::currentThread() == qApp->thread();
}

TColor FromQColor(const QColor& c)
{
    return RGBColor(quint8(c.red()), quint8(c.green()), quint8(c.blue()));
}

}  // namespace

QSize TGuiServices::SmallIconSize()
{
    if (!qApp)
        return TDisplayServices::SmallIconSize();
    const int size = QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize);
    return size > 0 ? QSize(size, size) : TDisplayServices::SmallIconSize();
}

int TGuiServices::ScreenDpi()
{
    const QScreen* screen = qApp ? QGuiApplication::primaryScreen() : nullptr;
    if (!screen)
        return TDisplayServices::ScreenDpi();
    const int dpi = int(std::lround(screen->logicalDotsPerInch()));
    return dpi > 0 ? dpi : TDisplayServices::ScreenDpi();
}

TColor TGuiServices::SysColor(int index)
{
    if (!qApp)
        return TDisplayServices::SysColor(index);
    const QPalette pal = QApplication::palette();
    switch (index) {
    case 4: return FromQColor(pal.color(QPalette::Window));
    case 5: return FromQColor(pal.color(QPalette::Base));
    case 6: return FromQColor(pal.color(QPalette::Shadow));
    case 7: return FromQColor(pal.color(QPalette::WindowText));
    case 8: return FromQColor(pal.color(QPalette::Text));
    case 13: return FromQColor(pal.color(QPalette::Highlight));
    case 14: return FromQColor(pal.color(QPalette::HighlightedText));
    case 15: return FromQColor(pal.color(QPalette::Button));
    case 16: return FromQColor(pal.color(QPalette::Mid));
    case 17: return FromQColor(pal.color(QPalette::Disabled, QPalette::Text));
    case 18: return FromQColor(pal.color(QPalette::ButtonText));
    case 20: return FromQColor(pal.color(QPalette::Light));
    case 21: return FromQColor(pal.color(QPalette::Shadow));
    case 22: return FromQColor(pal.color(QPalette::Midlight));
    case 23: return FromQColor(pal.color(QPalette::ToolTipText));
    case 24: return FromQColor(pal.color(QPalette::ToolTipBase));
    case 26: return FromQColor(pal.color(QPalette::Link));
    default: return TDisplayServices::SysColor(index);
    }
}

bool TGuiServices::MessageBox(TMessageKind kind, const QString& text)
{
    if (!OnGuiThread()) {
        // Widgets belong to the main thread; a worker's message is logged instead.
        qCWarning(lcGui) << "message box asked for off the main thread:" << text;
        return TDisplayServices::MessageBox(kind, text);
    }
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(QStringLiteral("Quellix"));
    box.setText(text);
    switch (kind) {
    case mkError:
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case mkInfo:
        box.setIcon(QMessageBox::Information);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case mkOkCancel:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case mkYesNo:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    }
    const int answer = box.exec();
    return answer == QMessageBox::Ok ? kind == mkOkCancel : answer == QMessageBox::Yes;
}

QStringList TGuiServices::NameFilters(const QString& filter)
{
    QStringList result;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (QString p : parts.at(i + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            p = p.trimmed();
            // "*.*" means every file; on Linux it would miss names without a dot.
            patterns << (p == QLatin1String("*.*") ? QStringLiteral("*") : p);
        }
        if (!patterns.isEmpty())
            result << QStringLiteral("%1 (%2)").arg(parts.at(i).trimmed(), patterns.join(QLatin1Char(' ')));
    }
    return result;
}

bool TGuiServices::FileDialog(QString& fileName, const QString& filter, const QString& defaultExt,
                              const QString& title, const QString& initialDir, bool save)
{
    if (!OnGuiThread())
        return TDisplayServices::FileDialog(fileName, filter, defaultExt, title, initialDir, save);
    QFileDialog dialog(QApplication::activeWindow());
    if (save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);  // Qt asks before overwriting by default
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (!title.isEmpty())
        dialog.setWindowTitle(title);
    dialog.setDefaultSuffix(defaultExt);
    const QStringList filters = NameFilters(filter);
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    if (!initialDir.isEmpty())
        dialog.setDirectory(initialDir);
    if (!fileName.isEmpty())
        dialog.selectFile(fileName);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return false;
    fileName = chosen.first();
    return true;
}

bool TGuiServices::HotKeysSupported()
{
    return X11HotKeysAvailable();
}

std::unique_ptr<THotKeyGrabber> TGuiServices::CreateHotKeyGrabber()
{
    if (X11HotKeysAvailable())
        return CreateX11HotKeyGrabber();
    return TDisplayServices::CreateHotKeyGrabber();
}

void InstallGuiServices()
{
    SetDisplayServices(std::make_unique<TGuiServices>());
}

}  // namespace quellix
