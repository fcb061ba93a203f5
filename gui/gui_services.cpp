/*
 * Answers the program's questions about its display (icon size, dpi, system colours, message
 * boxes, file choice, hotkeys) from Qt and X11. Each method first checks that what it needs is
 * there: a QApplication, the main thread, a screen or X11 hotkeys. Where it is not, the call goes
 * to the same method of TDisplayServices, so callers get an answer in either case. A file dialog's
 * filter string is turned into Qt name filters, and the chosen one is read back to find the
 * extension to add. The program icon is drawn by its own engine, and installing the services also
 * sets that icon for the application.
 */
#include "gui/gui_services.h"

#include "core/os_util.h"
#include "general/log.h"
#include "gui/controls/svg_renderer.h"
#include "gui/x11_hotkeys.h"
#include "smarttree/contrast.h"

#include <QApplication>
#include <QFileDialog>
#include <QHash>
#include <QIconEngine>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <algorithm>
#include <cmath>

namespace quellix {

namespace {

// A name typed without an extension gets the chosen format's, not always the
// default's: the writer is picked by the name's end afterwards. Filters that name
// no extension ("All files") fall back to the default. Qt's own dialog adds the
// suffix in accept(); a native dialog reports the chosen filter as it changes.
class TFileDialog : public QFileDialog {
public:
    TFileDialog(QWidget* parent, const QString& defaultExt) : QFileDialog(parent), m_defaultExt(defaultExt)
    {
        // The default holds until a filter is followed; a dialog that never calls
        // FollowChosenFilter, as when opening, keeps it throughout.
        setDefaultSuffix(defaultExt);
    }
    void FollowChosenFilter()
    {
        connect(this, &QFileDialog::filterSelected, this, [this](const QString& filter) { UseFilter(filter); });
        m_follow = true;
    }
    void accept() override
    {
        // The suffix has to be set before the base accept, which completes the typed name with it.
        if (m_follow)
            UseFilter(selectedNameFilter());
        QFileDialog::accept();
    }

private:
    void UseFilter(const QString& nameFilter)
    {
        // Going from "CSV (*.csv)" to "All (*)" brings back the caller's extension; without the
        // fallback, "csv" or nothing would be appended.
        const QString suffix = TGuiServices::NameFilterSuffix(nameFilter);
        setDefaultSuffix(suffix.isEmpty() ? m_defaultExt : suffix);
    }

    QString m_defaultExt;
    bool m_follow = false;
};

bool OnGuiThread()
{
    // False also when no application object exists, so callers take their windowless path then
    // too.
    return qApp && QThread::currentThread() == qApp->thread();
}

TColor FromQColor(const QColor& c)
{
    // Alpha is dropped; only the three colour channels are carried over.
    return RGBColor(quint8(c.red()), quint8(c.green()), quint8(c.blue()));
}

}  // namespace

QSize TGuiServices::SmallIconSize()
{
    // The style belongs to the application, so nothing is asked of it before one exists.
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
    // Rounded, not cut: a screen reporting 95.9 counts as 96.
    const int dpi = int(std::lround(screen->logicalDotsPerInch()));
    return dpi > 0 ? dpi : TDisplayServices::ScreenDpi();
}

TColor TGuiServices::SysColor(int index)
{
    if (!qApp)
        return TDisplayServices::SysColor(index);
    // The palette is read anew at each call, so a changed colour scheme shows in the next answer;
    // a caller that stores a colour has to ask again.
    const QPalette pal = QApplication::palette();
    switch (index) {
    case SysColorIndex(clMenu): return FromQColor(pal.color(QPalette::Window));
    case SysColorIndex(clWindow): return FromQColor(pal.color(QPalette::Base));
    case SysColorIndex(clWindowFrame): return FromQColor(pal.color(QPalette::Shadow));
    case SysColorIndex(clMenuText): return FromQColor(pal.color(QPalette::WindowText));
    case SysColorIndex(clWindowText): return FromQColor(pal.color(QPalette::Text));
    case SysColorIndex(clHighlight): return FromQColor(pal.color(QPalette::Highlight));
    case SysColorIndex(clHighlightText): return FromQColor(pal.color(QPalette::HighlightedText));
    case SysColorIndex(clBtnFace): return FromQColor(pal.color(QPalette::Button));
    case SysColorIndex(clBtnShadow): return FromQColor(pal.color(QPalette::Mid));
    case SysColorIndex(clGrayText): return FromQColor(ReadableGreyText(pal));
    case SysColorIndex(clBtnText): return FromQColor(pal.color(QPalette::ButtonText));
    case SysColorIndex(clBtnHighlight): return FromQColor(pal.color(QPalette::Light));
    case SysColorIndex(cl3DDkShadow): return FromQColor(pal.color(QPalette::Shadow));
    case SysColorIndex(cl3DLight): return FromQColor(pal.color(QPalette::Midlight));
    case SysColorIndex(clInfoText): return FromQColor(pal.color(QPalette::ToolTipText));
    case SysColorIndex(clInfoBk): return FromQColor(pal.color(QPalette::ToolTipBase));
    case SysColorIndex(clHotLight): return FromQColor(pal.color(QPalette::Link));
    default: return TDisplayServices::SysColor(index);
    }
}

bool TGuiServices::MessageBox(TMessageKind kind, const QString& text)
{
    // Without an owner the box goes to the active window.
    return OwnedMessageBox(nullptr, kind, text);
}

bool TGuiServices::OwnedMessageBox(QObject* owner, TMessageKind kind, const QString& text)
{
    if (!OnGuiThread()) {
        // Widgets belong to the main thread; a worker's message is logged instead.
        qCWarning(lcGui) << "message box asked for off the main thread:" << text;
        // The base class gives the answer, so the worker is not held up by a box on the screen.
        return TDisplayServices::MessageBox(kind, text);
    }
    // The cast gives null for a null owner and for a QObject that is no widget; both fall back to
    // the active window. A child widget is replaced by its top-level window.
    auto* ownerWidget = qobject_cast<QWidget*>(owner);
    QMessageBox box(ownerWidget ? ownerWidget->window() : QApplication::activeWindow());
    box.setWindowTitle(QStringLiteral("Quellix"));
    box.setText(text);
    // What a box says (an address, an error) can be selected and copied.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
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
    case mkNoYes:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // Enter and Escape both answer No here, so a Yes has to be chosen deliberately; mkYesNo
        // sets neither button.
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        break;
    }
    const int answer = box.exec();
    // True only for an agreement to a question. Ok gives true for mkOkCancel but false for mkError
    // and mkInfo, where it merely closes the box; Yes gives true, and Cancel or No false.
    return answer == QMessageBox::Ok ? kind == mkOkCancel : answer == QMessageBox::Yes;
}

QStringList TGuiServices::NameFilters(const QString& filter)
{
    QStringList result;
    const QStringList parts = filter.split(QLatin1Char('|'));
    // Captions and patterns alternate, so the step is two; a last caption without its pattern part
    // is left out. "Data|*.csv;*.txt" becomes "Data (*.csv *.txt)".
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

QString TGuiServices::NameFilterSuffix(const QString& nameFilter)
{
    // The last parentheses are taken, since a caption may hold its own: "Data (old) (*.csv)" gives
    // "csv".
    const qsizetype open = nameFilter.lastIndexOf(QLatin1Char('('));
    const qsizetype close = nameFilter.lastIndexOf(QLatin1Char(')'));
    if (open < 0 || close < open)
        return {};
    const QStringList patterns
        = nameFilter.mid(open + 1, close - open - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (patterns.isEmpty() || !patterns.first().startsWith(QLatin1String("*.")))
        return {};
    // The two characters "*." are cut off; "*.tar.gz" gives "tar.gz", as inner dots are allowed
    // below.
    const QString suffix = patterns.first().mid(2);
    // Only a plain extension: "*.*" or "*.tar*" are no names to append.
    for (QChar c : suffix)
        if (!c.isLetterOrNumber() && c != QLatin1Char('.') && c != QLatin1Char('_') && c != QLatin1Char('-'))
            return {};
    return suffix;
}

bool TGuiServices::FileDialog(QString& fileName, const QString& filter, const QString& defaultExt,
                              const QString& title, const QString& initialDir, bool save)
{
    if (!OnGuiThread())
        return TDisplayServices::FileDialog(fileName, filter, defaultExt, title, initialDir, save);
    TFileDialog dialog(QApplication::activeWindow(), defaultExt);
    if (save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);  // Qt asks before overwriting by default
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (!title.isEmpty())
        dialog.setWindowTitle(title);
    const QStringList filters = NameFilters(filter);
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    if (save)
        dialog.FollowChosenFilter();
    // The directory comes before the file name, because selecting a name with an absolute path
    // moves the dialog to that path's folder.
    if (!initialDir.isEmpty())
        dialog.setDirectory(initialDir);
    if (!fileName.isEmpty())
        dialog.selectFile(fileName);
    // On cancel fileName keeps the caller's value; it is written only once a file was chosen.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return false;
    // Both file modes set above allow a single file, so the first is the whole choice.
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

namespace {

// The logo drawn from its SVG at the size asked for, when asked for: on the
// offscreen platform never, on X11 when a window is made (its _NET_WM_ICON takes
// every listed size, and the X server keeps them). Only the small sizes, asked
// for again by every window, are kept: the large ones (64 px and up, nearly all
// of the memory eight kept sizes would hold) are drawn again when wanted.
class TProgramIconEngine final : public QIconEngine {
public:
    static constexpr int kKeptSide = 48;

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        // The logo is square, so the shorter side decides: 64 by 32 gives 32 by 32. Mode and state
        // are ignored, so a disabled icon looks like a normal one.
        const int side = std::min(size.width(), size.height());
        // An empty size gives a null pixmap and never reaches the renderer or the cache.
        if (side <= 0)
            return {};
        const auto kept = m_kept.constFind(side);
        if (kept != m_kept.cend())
            return *kept;
        const QPixmap drawn = QPixmap::fromImage(
            SVGRenderer().Render(QStringLiteral("main_icon"), QSize(side, side), false, taCenter, tlCenter));
        if (side <= kKeptSide)
            m_kept.insert(side, drawn);
        return drawn;
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        // Has to follow the same rule as pixmap, so that the size announced is the size drawn.
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const int side : {16, 22, 24, 32, 48, 64, 128, 256})
            sizes << QSize(side, side);
        return sizes;
    }
    // The copy starts with an empty cache and draws its sizes again when asked.
    QIconEngine* clone() const override { return new TProgramIconEngine; }
    QString key() const override { return QStringLiteral("quellix-program"); }

private:
    // Keyed by the side in pixels; only sides up to kKeptSide enter, which bounds its size.
    QHash<int, QPixmap> m_kept;
};

}  // namespace

QIcon ProgramIcon()
{
    // The QIcon owns the engine. Each call makes a new one with its own cache, while copies of one
    // QIcon share theirs.
    return QIcon(new TProgramIconEngine);
}

void InstallGuiServices()
{
    SetDisplayServices(std::make_unique<TGuiServices>());
    QApplication::setWindowIcon(ProgramIcon());
}

}  // namespace quellix
