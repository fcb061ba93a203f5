#include "gui/common_tree.h"

#include "core/dialogs.h"
#include "core/natural_order.h"
#include "core/settings.h"
#include "general/guard.h"
#include "general/lang.h"
#include "general/log.h"
#include "general/str_format.h"
#include "gui/controls/qt_colors.h"
#include "reporting/csv.h"
#include "reporting/html.h"
#include "reporting/json.h"
#include "reporting/txt.h"
#include "reporting/xml.h"
#include "smarttree/header.h"
#include "smarttree/themes.h"

#include <QClipboard>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace quellix {

// ---- TUpdateAction ----------------------------------------------------------------

TUpdateAction::TUpdateAction(const QString& text, QObject* parent) : QAction(text, parent)
{
    // A menu command that fails (a file that cannot be written, a clipboard that
    // refuses) is reported to the user; nothing leaves the slot. The box belongs to
    // the window of the first widget up the action's parents (the list's), and stands
    // on it: after a file dialog no window is active.
    connect(this, &QAction::triggered, this, [this] {
        Guard(lcGui, "menu command", [this] {
            if (OnExecute)
                OnExecute(this);
        }, [this](const QString& error) {
            QObject* owner = this->parent();
            while (owner && !owner->isWidgetType())
                owner = owner->parent();
            ShowErrorMessageFor(owner, error);
        });
    });
}

bool TUpdateAction::Update()
{
    if (!OnUpdate)
        return false;
    OnUpdate(this);
    return true;
}

void UpdateMenuActions(QMenu& menu)
{
    for (QAction* item : menu.actions()) {
        if (auto* action = dynamic_cast<TUpdateAction*>(item))
            Guard(lcGui, "menu item update", [action] { action->Update(); });
    }
}

// ---- helpers ------------------------------------------------------------------------

namespace {

// Delphi-style trimming: every character below 33 (blanks, TABs, line breaks,
// control characters) counts as white space.
bool IsBlank(QChar c)
{
    return c.unicode() < 33;
}

void TrimRight(QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && IsBlank(text.at(end - 1)))
        --end;
    text.truncate(end);
}

void Trim(QString& text)
{
    TrimRight(text);
    qsizetype start = 0;
    while (start < text.size() && IsBlank(text.at(start)))
        ++start;
    text.remove(0, start);
}

}  // namespace

bool ReportCellNumber(const QString& text, quint64& value)
{
    if (text.isEmpty() || text.size() >= 256)
        return false;
    quint64 result = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        const quint64 digit = quint64(c.unicode() - '0');
        if (result > (~quint64(0) - digit) / 10)
            return false;  // more than 64 bits
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

TReportFileKind ReportFileKind(const QString& fileName)
{
    // ".html" belongs to the web page too: a page saved under the usual long
    // extension must not come out as a text table.
    if (fileName.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive) ||
        fileName.endsWith(QLatin1String(".html"), Qt::CaseInsensitive))
        return TReportFileKind::HTML;
    if (fileName.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        return TReportFileKind::CSV;
    if (fileName.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive))
        return TReportFileKind::XML;
    if (fileName.endsWith(QLatin1String(".json"), Qt::CaseInsensitive))
        return TReportFileKind::JSON;
    return TReportFileKind::Text;
}

// ---- TCommonTree ------------------------------------------------------------------

TCommonTree::TCommonTree(QWidget* parent) : TSmartStringTree(parent) {}

void TCommonTree::SetTreeOptions(TCommonTreeOptions flags)
{
    m_commonOptions = flags;
    TStringTreeOptions& options = TreeOptions();
    if (flags.testFlag(ctoCheckBoxes))
        options.SetMiscOptions(options.MiscOptions() | toCheckSupport);
    if (flags.testFlag(ctoTreeMode)) {
        options.SetPaintOptions(options.PaintOptions() | toShowRoot);
        options.SetPaintOptions(options.PaintOptions() & ~TVTPaintOptions(toShowTreeLines));
    } else {
        options.SetPaintOptions(options.PaintOptions() & ~TVTPaintOptions(toShowRoot));
        options.SetPaintOptions(options.PaintOptions() | toShowTreeLines);
    }
    if (flags.testFlag(ctoHeaderSort))
        Header().SetOptions(Header().Options() | hoVisible | hoHeaderClickAutoSort);
    if (flags.testFlag(ctoHeader))
        Header().SetOptions(Header().Options() | hoVisible);
    if (flags.testFlag(ctoMultiSelect)) {
        options.SetSelectionOptions(options.SelectionOptions() | toMultiSelect);
        options.SetSelectionOptions(options.SelectionOptions() & ~TVTSelectionOptions(toRightClickSelect));
    }
    if (QMenu* popup = PopupMenu())
        BuildPopupItems(*popup);
    Header().SetOptions(Header().Options() | hoAutoResize | hoDblClickResize);
    SetNodeDataSize(qint32(sizeof(void*)));
}

void TCommonTree::mousePressEvent(QMouseEvent* event)
{
    const TVTSelectionOptions selection = TreeOptions().SelectionOptions();
    if (event->button() == Qt::RightButton && selection.testFlag(toMultiSelect)
        && !selection.testFlag(toRightClickSelect)) {
        // The viewport holds the header above the rows.
        const QPoint p = event->position().toPoint();
        const int y = p.y() - HeaderHeightShown();
        PVirtualNode node = y >= 0 ? GetNodeAt(p.x(), y) : nullptr;
        if (node && !Selected(node)) {
            ClearSelection();
            SetFocusedNode(node);
            SetSelected(node, true);
        }
    }
    TSmartStringTree::mousePressEvent(event);
}

void* TCommonTree::GetNodeObject(PVirtualNode node)
{
    void** data = GetNodeData<void*>(node);
    return data ? *data : nullptr;
}

void TCommonTree::SetNodeObject(PVirtualNode node, void* object)
{
    if (void** data = GetNodeData<void*>(node))
        *data = object;
}

void TCommonTree::DrawCellBar(QPainter& canvas, const QRect& cellRect, quint64 value, quint64 max, TColor color)
{
    // A maximum of 0 would divide by zero: such a cell has no bar to show.
    if (value == 0 || max == 0)
        return;
    const int left = cellRect.left() + 1;
    const int right = cellRect.left() + cellRect.width() - 1;  // exclusive
    const int top = cellRect.top() + 1;
    const int bottom = cellRect.top() + cellRect.height() - 1;  // exclusive
    // Not clamped: a value above the maximum draws past the cell, as the owners
    // pass the column's largest value as the maximum.
    const double width = std::nearbyint(double(value) / double(max) * double(right - left));
    if (width <= 0 || bottom <= top)
        return;
    // Painted on a list, the bar follows the list's own light or dark look (its
    // palette), as the tree's glyphs do: a light bar under the light text of a dark
    // palette would hide the cell's value.
    const auto* widget = dynamic_cast<const QWidget*>(canvas.device());
    const bool dark = Settings().DarkMode || (widget && ThemeModeFor(widget->palette()) == tmDark);
    // On a dark list the bar's outline stands out from the list by 3:1 whatever the
    // colour setting (the default navy, darkened, would vanish); its fill stays
    // subdued under the cell's light text.
    QPen pen = canvas.pen();
    QColor outline = ToQColor(dark ? DarkenColor(color, 60) : LightenColor(color, 60));
    if (dark)
        outline = WithContrast(outline, widget ? widget->palette().color(QPalette::Base) : QColor(42, 42, 42), 3.0);
    pen.setColor(outline);
    QBrush brush = canvas.brush();
    // A painter's brush starts empty where a window canvas's starts solid.
    if (brush.style() == Qt::NoBrush)
        brush.setStyle(Qt::SolidPattern);
    brush.setColor(ToQColor(dark ? DarkenColor(color, 75) : LightenColor(color, 75)));
    canvas.save();
    canvas.setPen(pen);
    canvas.setBrush(brush);
    canvas.setRenderHint(QPainter::Antialiasing, true);
    // The outline runs along the inside of the pixels the bar covers.
    const double half = std::max(pen.widthF(), 1.0) / 2;
    const QRectF bar(left + half, top + half, width - 2 * half, double(bottom - top) - 2 * half);
    canvas.drawRoundedRect(bar, 1, 1);
    canvas.restore();
}

int TCommonTree::DoCompare(PVirtualNode node1, PVirtualNode node2, TColumnIndex column)
{
    int result = 0;
    if (OnCompareNodes) {
        OnCompareNodes(this, node1, node2, column, result);
        return result;
    }
    QString text1;
    QString text2;
    DoGetText(node1, column, ttNormal, text1);
    DoGetText(node2, column, ttNormal, text2);
    return CompareNatural(text1, text2);
}

void TCommonTree::Sort(PVirtualNode node, TColumnIndex column, TSortDirection direction, bool doInit)
{
    // A whole-tree sort passes doInit = false for each level and initialises nodes
    // only after their level is sorted; a header click on a long list would hand the
    // owner rows that were never painted and carry no object yet.
    if (column > InvalidColumn)
        EnsureChildrenInitialized(node, false);
    TSmartStringTree::Sort(node, column, direction, doInit);
}

QMenu* TCommonTree::DoGetPopupMenu(PVirtualNode node, TColumnIndex column, QPoint p)
{
    QMenu* menu = TSmartStringTree::DoGetPopupMenu(node, column, p);
    if (menu || !(m_commonOptions & (ctoCopy | ctoSave)))
        return menu;
    if (!m_ownPopupMenu) {
        m_ownPopupMenu = new QMenu(this);
        BuildPopupItems(*m_ownPopupMenu);
    }
    return m_ownPopupMenu;
}

TUpdateAction* TCommonTree::AddPopupAction(QMenu& popup, const char* text)
{
    auto* action = new TUpdateAction(Lang().Translate(QString::fromUtf8(text)), m_popupActions);
    popup.addAction(action);
    return action;
}

void TCommonTree::BuildPopupItems(QMenu& popup)
{
    if (m_popupBuilt)
        return;
    m_popupActions = new QObject(this);
    const bool copy = m_commonOptions.testFlag(ctoCopy);
    const bool save = m_commonOptions.testFlag(ctoSave);
    if (copy || save) {
        // One separator after the window's own items, when one of them is a live
        // command; plain items (no update handler) never ask for one.
        for (QAction* item : popup.actions()) {
            auto* action = dynamic_cast<TUpdateAction*>(item);
            if (action && action->Update() && action->isVisible()) {
                popup.addSeparator();
                break;
            }
        }
    }
    if (copy) {
        TUpdateAction* copyRow = AddPopupAction(popup, "Copy Row");
        copyRow->OnUpdate = [this](TUpdateAction* sender) { sender->setEnabled(SelectedCount() > 0); };
        copyRow->OnExecute = [this](TUpdateAction*) { CopyToClipboard(true); };
        TUpdateAction* copyAll = AddPopupAction(popup, "Copy All");
        copyAll->OnUpdate = [this](TUpdateAction* sender) { HasRowsUpdate(sender); };
        copyAll->OnExecute = [this](TUpdateAction*) { CopyToClipboard(false); };
    }
    if (save) {
        TUpdateAction* saveToFile = AddPopupAction(popup, "Save to File");
        saveToFile->OnUpdate = [this](TUpdateAction* sender) { HasRowsUpdate(sender); };
        saveToFile->OnExecute = [this](TUpdateAction*) { SaveToFile(); };
    }
    if (copy || save)
        connect(&popup, &QMenu::aboutToShow, m_popupActions, [&popup] { UpdateMenuActions(popup); });
    m_popupBuilt = true;
}

void TCommonTree::HasRowsUpdate(QAction* sender)
{
    if (sender)
        sender->setEnabled(RootNodeCount() != 0);
}

void TCommonTree::GetRowLines(bool selectedOnly, QStringList& lines)
{
    const int lastColumn = std::max(Header().Columns().Count() - 1, 0);
    // One text passes from cell to cell: the owners set or clear every cell.
    QString text;
    auto addLine = [&](PVirtualNode node) {
        QString line(qsizetype(GetNodeLevel(node)), QLatin1Char(' '));
        for (TColumnIndex column = 0; column <= lastColumn; ++column) {
            DoGetText(node, column, ttExportDisplay, text);
            line += text;
            line += QLatin1Char('\t');
        }
        TrimRight(line);
        lines << line;
    };
    if (selectedOnly) {
        for (PVirtualNode node : SelectedNodes(false))
            addLine(node);
    } else {
        const bool withFiltered = TreeOptions().PaintOptions().testFlag(toShowFilteredNodes);
        for (PVirtualNode node : VisibleNodes(nullptr, true, withFiltered))
            addLine(node);
    }
}

void TCommonTree::CopyToClipboard(bool selectedOnly)
{
    QStringList lines;
    GetRowLines(selectedOnly, lines);
    QString text;
    for (const QString& line : lines) {
        text += line;
        text += QLatin1String("\r\n");
    }
    Trim(text);
    QGuiApplication::clipboard()->setText(text);
}

void TCommonTree::WriteReport(TReportWriter& writer)
{
    // The caption of the window that holds the tree (frames are passed through).
    QString caption;
    for (QWidget* run = parentWidget(); run; run = run->parentWidget()) {
        if (run->isWindow()) {
            caption = run->windowTitle();
            break;
        }
    }
    writer.BeginTable(QStringLiteral("export"), caption);
    const std::vector<TVirtualTreeColumn*> columns = Header().Columns().GetVisibleColumns();
    QStringList names;
    for (const TVirtualTreeColumn* column : columns)
        names << column->Text();
    writer.WriteHeader(names);
    const TVSTTextType kind = writer.UsesLocaleFormat() ? ttExportDisplay : ttExportRaw;
    const bool withFiltered = TreeOptions().PaintOptions().testFlag(toShowFilteredNodes);
    QString text;
    for (PVirtualNode node : VisibleNodes(nullptr, true, withFiltered)) {
        writer.BeginRow();
        for (const TVirtualTreeColumn* column : columns) {
            DoGetText(node, column->Index(), kind, text);
            quint64 number = 0;
            if (ReportCellNumber(text, number))
                writer.WriteQWord(number);
            else
                writer.WriteCell(text);
        }
        writer.EndRow();
    }
    writer.EndTable();
    writer.Finish();
}

void TCommonTree::SaveToNamedFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(
            Format(Lang().Translate(QStringLiteral("Cannot create the file %s: %s")), {fileName, file.errorString()})
                .toStdString());
    std::unique_ptr<TReportWriter> writer;
    switch (ReportFileKind(fileName)) {
    case TReportFileKind::HTML:
        // The page's title is the tree's own text, empty unless the owner set one.
        writer = std::make_unique<THTMLReportWriter>(file, windowTitle());
        break;
    case TReportFileKind::CSV:
        writer = std::make_unique<TCSVReportWriter>(file);
        break;
    case TReportFileKind::XML:
        writer = std::make_unique<TXMLReportWriter>(file);
        break;
    case TReportFileKind::JSON:
        writer = std::make_unique<TJSONReportWriter>(file);
        break;
    case TReportFileKind::Text:
        writer = std::make_unique<TTextReportWriter>(file);
        break;
    }
    try {
        WriteReport(*writer);
    } catch (const EReportWriteError& error) {
        throw std::runtime_error(Format(Lang().Translate(QStringLiteral("Cannot write the file %s: %s")),
                                        {fileName, QString::fromStdString(error.what())})
                                     .toStdString());
    }
}

QString DocumentsFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return folder.isEmpty() || !QFileInfo(folder).isDir() ? QDir::homePath() : folder;
}

QString SuggestedSavePath(const QString& kind, const QString& extension, const QDate& date)
{
    const QString folder = DocumentsFolder();
    QString name = kind.simplified() + QLatin1Char(' ') + date.toString(QStringLiteral("yyyy-MM-dd"));
    for (QChar& c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':')
            || c.category() == QChar::Other_Control)
            c = QLatin1Char('-');
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    return QDir(folder).filePath(name + extension);
}

void TCommonTree::SaveToFile()
{
    const QString filter = Lang().TranslateDelimited(
        QStringLiteral("Plain text|*.txt|CSV|*.csv|HTML|*.htm|XML|*.xml|JSON|*.json"), QLatin1Char('|'));
    QString kind;
    for (QWidget* run = parentWidget(); run; run = run->parentWidget())
        if (run->isWindow()) {
            kind = run->windowTitle();
            break;
        }
    QString fileName = SuggestedSavePath(kind.isEmpty() ? QStringLiteral("Quellix") : kind, QStringLiteral(".txt"),
                                         QDate::currentDate());
    if (!ExecuteFileDialog(fileName, filter, QStringLiteral(".txt"), QString(), QString(), true))
        return;
    SaveToNamedFile(fileName);
}

}  // namespace quellix
