// TCommonTree, the class of every list and tree on the program's windows. It adds
// to the string tree only what all of them share: one call that turns a byte of
// option flags into the tree's, header's and popup's settings; a popup with
// "Copy Row", "Copy All" and "Save to File" (the visible rows written through the
// report writers); natural order of cell texts when the owner does not compare
// rows itself; typed access to the one object pointer each node carries; and a
// painter for a proportional bar inside a cell. It declares no events of its own.
#pragma once

#include "core/colors.h"
#include "smarttree/string_tree.h"

#include <QAction>
#include <QFlags>
#include <QStringList>
#include <functional>

class QMenu;
class QPainter;
class QRect;

namespace quellix {

class TReportWriter;

// A menu action whose enabled state an update handler decides each time its menu
// is about to show (the handler receives the action and sets its state). Items of
// window popups that depend on the window's state are made of these.
class TUpdateAction : public QAction {
public:
    TUpdateAction(const QString& text, QObject* parent);

    std::function<void(TUpdateAction* sender)> OnUpdate;
    std::function<void(TUpdateAction* sender)> OnExecute;

    // Runs OnUpdate; true when there is one (the update was handled).
    bool Update();
};

// Runs the update handler of every TUpdateAction among the menu's items.
void UpdateMenuActions(QMenu& menu);

enum TCommonTreeOption : quint8 {
    ctoHeaderSort = 0x01,   // header visible, a click on a column sorts by it
    ctoCopy = 0x02,         // popup items "Copy Row" and "Copy All"
    ctoSave = 0x04,         // popup item "Save to File"
    ctoCheckBoxes = 0x08,   // check boxes on nodes
    ctoMultiSelect = 0x10,  // multi-selection on, right-click selection off
    ctoHeader = 0x20,       // header visible
    ctoTreeMode = 0x40,     // root shown without tree lines (else lines without root)
};
Q_DECLARE_FLAGS(TCommonTreeOptions, TCommonTreeOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TCommonTreeOptions)

class TCommonTree : public TSmartStringTree {
public:
    explicit TCommonTree(QWidget* parent = nullptr);

    using TSmartStringTree::SetTreeOptions;
    // Adds the flags' options (the tree-mode pair is set either way), header
    // auto-resize and double-click resize, one object pointer of node data, and the
    // popup items on the window's popup when the tree has one. Never removes what an
    // earlier call added; popup items are built once per tree.
    void SetTreeOptions(TCommonTreeOptions flags);
    TCommonTreeOptions CommonOptions() const { return m_commonOptions; }

    // The object stored in a node of this tree (the node must belong to it and the
    // node data size be one pointer, as SetTreeOptions makes it).
    void* GetNodeObject(PVirtualNode node);
    template <typename T>
    T* GetNodeObject(PVirtualNode node) { return static_cast<T*>(GetNodeObject(node)); }
    void SetNodeObject(PVirtualNode node, void* object);

    // A bar as wide as value / max of the cell (less 1 pixel on every side), in a
    // lightened colour (darkened in dark mode). Nothing for value 0 or max 0.
    static void DrawCellBar(QPainter& canvas, const QRect& cellRect, quint64 value, quint64 max, TColor color);

    // The "Save to File" command: asks for a file name (through the display
    // services' file dialog), then writes the visible columns and rows as a report
    // file in the format of the name's extension. The table's caption is the title
    // of the window holding the tree; an HTML page's title is the tree's own
    // windowTitle(), empty unless the owner sets it. Failures throw (the popup's
    // command shows them).
    void SaveToFile();
    // Update handler for the windows' actions that need rows (export, copy).
    void HasRowsUpdate(QAction* sender);

    // The clipboard text of the selected rows, or of every visible row.
    void CopyToClipboard(bool selectedOnly);
    // One line per row: one space per level, then every column's export text
    // followed by a TAB, trailing blanks and control characters removed.
    void GetRowLines(bool selectedOnly, QStringList& lines);

    // Builds the popup items once (into the window's popup or the tree's own).
    void BuildPopupItems(QMenu& popup);
    // The tree's own popup (null until it was needed).
    QMenu* OwnPopupMenu() const { return m_ownPopupMenu; }
    bool PopupBuilt() const { return m_popupBuilt; }

    // Writes the visible columns and rows through a writer: display texts for the
    // writers that use locale formats, machine texts for the others.
    void WriteReport(TReportWriter& writer);

    // Initialises the children before they are compared: the order asks the owner,
    // and owners read the object an initialised node carries.
    void Sort(PVirtualNode node, TColumnIndex column, TSortDirection direction, bool doInit = true) override;

protected:
    // A right click on a row outside the selection of a multi-select list makes it the
    // selection, so the menu that follows acts on the row under the pointer; one on a
    // selected row keeps the whole selection.
    void mousePressEvent(QMouseEvent* event) override;
    int DoCompare(PVirtualNode node1, PVirtualNode node2, TColumnIndex column) override;
    QMenu* DoGetPopupMenu(PVirtualNode node, TColumnIndex column, QPoint p) override;

private:
    // The report writer for a file name's extension, on an open stream.
    void SaveToNamedFile(const QString& fileName);
    TUpdateAction* AddPopupAction(QMenu& popup, const char* text);

    bool m_popupBuilt = false;
    QMenu* m_ownPopupMenu = nullptr;     // child of the tree
    QObject* m_popupActions = nullptr;   // child of the tree, parent of the actions
    TCommonTreeOptions m_commonOptions;
};

// Plain decimal digits that fit in 64 bits (leading zeros allowed, fewer than 256
// characters); the cells Save to File writes as numbers.
bool ReportCellNumber(const QString& text, quint64& value);
// The writer Save to File picks for a file name: by its last characters, without
// regard to case; "HTML", "CSV", "XML", "JSON" or "Text".
enum class TReportFileKind { Text, CSV, HTML, XML, JSON };
TReportFileKind ReportFileKind(const QString& fileName);

// Where a save dialog first points: "<kind> <yyyy-MM-dd><extension>" in the user's
// documents folder (the home folder when there is none). Characters a file name
// cannot hold, or that would lead out of the folder, become '-'.
QString SuggestedSavePath(const QString& kind, const QString& extension, const QDate& date);
// The user's documents folder, or the home folder when there is none.
QString DocumentsFolder();

}  // namespace quellix
