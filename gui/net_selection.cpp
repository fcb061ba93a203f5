// The network selection dialog; see net_selection.h.
#include "gui/net_selection.h"

#include "core/dialogs.h"
#include "core/formatter.h"
#include "core/net_selection.h"
#include "general/lang.h"
#include "gui/common_tree.h"
#include "gui/form_translation.h"
#include "gui/queued_step.h"
#include "smarttree/columns.h"
#include "smarttree/header.h"

#include <QGroupBox>
#include <QInputDialog>
#include <QPainter>
#include <QPointer>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

namespace quellix {

// --- the program's services ---------------------------------------------------------------

TNetSelectionDict& TNetSelectionServices::Networks()
{
    return NetSelection();
}

QList<THWAddr> TNetSelectionServices::CurrentGateways()
{
    return NetConfigMonitor().GetGateways();
}

// One earlier handler is remembered at a time, so calls come in pairs: a watch, then an empty
// function to end it. Ending puts the remembered handler back whatever the monitor holds by then,
// and does not look at `context`.
void TNetSelectionServices::WatchNetworks(QObject* context, std::function<void()> onChange)
{
    TNetConfigMonitor& monitor = NetConfigMonitor();
    if (!onChange) {
        monitor.OnChange = std::move(m_previous);
        // A moved-from std::function has an unspecified value, so it is emptied explicitly.
        m_previous = {};
        return;
    }
    // Chained, so that whoever listened before still hears every change.
    m_previous = monitor.OnChange;
    // The handler holds its own copy of the earlier one, while m_previous keeps another for
    // putting back. QPointer turns null once the context is destroyed, so onChange is not run for
    // a dead object.
    monitor.OnChange = [previous = m_previous, guard = QPointer<QObject>(context),
                        onChange = std::move(onChange)](TNetConfigMonitor* sender) {
        if (previous)
            previous(sender);
        if (guard)
            onChange();
    };
}

bool TNetSelectionServices::AskText(QWidget* owner, const QString& title, const QString& prompt, QString& text)
{
    bool ok = false;
    // `text` goes in as the proposed answer and is replaced only on OK; after a cancel the caller
    // still has its old value.
    const QString answer = QInputDialog::getText(owner, title, prompt, QLineEdit::Normal, text, &ok);
    if (ok)
        text = answer;
    return ok;
}

// --- the dialog ------------------------------------------------------------------------------

TfmNetSelection::TfmNetSelection(TNetSelectionServices* services, QWidget* owner)
    : TfmBaseDialog(owner), m_services(services), m_rgNetSelection(new QGroupBox(QStringLiteral("Monitor usage in"), this)),
      m_rbAll(new QRadioButton(QStringLiteral("All networks I connect to"), m_rgNetSelection)),
      m_rbSelected(new QRadioButton(QStringLiteral("Only networks selected below"), m_rgNetSelection)),
      m_stNetworks(new TCommonTree(this))
{
    if (!m_services) {
        m_ownServices = std::make_unique<TNetSelectionServices>();
        m_services = m_ownServices.get();
    }
    setObjectName(QStringLiteral("fmNetSelection"));
    setWindowTitle(QStringLiteral("Networks"));
    m_rgNetSelection->setObjectName(QStringLiteral("rgNetSelection"));
    auto* group = new QVBoxLayout(m_rgNetSelection);
    group->addWidget(m_rbAll);
    group->addWidget(m_rbSelected);
    m_rbAll->setChecked(true);

    m_stNetworks->setObjectName(QStringLiteral("stNetworks"));
    for (const char* caption : {"Name", "Gateway MAC Address", "Last Connected"}) {
        TVirtualTreeColumn* column = m_stNetworks->Header().Columns().Add();
        column->SetText(QString::fromLatin1(caption));
        column->SetWidth(150);
    }
    m_stNetworks->SetTreeOptions(TCommonTreeOptions(ctoHeader | ctoCheckBoxes));
    m_stNetworks->OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex column, TVSTTextType,
                                     QString& text) {
        // Fill adds one top-level node per entry of m_rows, so the node's index is also the row.
        // The range check matters during a refill, when m_rows is already new but the old nodes
        // still stand.
        const int row = static_cast<int>(node->Index);
        text = row < RowCount() ? CellText(row, column) : QString();
    };
    m_stNetworks->OnPaintText = [this](TBaseVirtualTree*, QPainter& canvas, PVirtualNode node, TColumnIndex,
                                       TVSTTextType) {
        // The network the computer is on now stands out.
        if (RowIsCurrent(static_cast<int>(node->Index))) {
            QFont font = canvas.font();
            font.setBold(true);
            canvas.setFont(font);
        }
    };
    // A tick is only noted here by MAC; the network's Enabled stays as it was until done() runs
    // with OK.
    m_stNetworks->OnChecked = [this](TBaseVirtualTree*, PVirtualNode node) {
        const int row = static_cast<int>(node->Index);
        if (row < RowCount())
            m_checked[HWAddrToInt(m_rows[static_cast<size_t>(row)])] =
                m_stNetworks->GetCheckState(node) == csCheckedNormal;
    };
    m_stNetworks->OnNodeDblClick = [this](TBaseVirtualTree*, const THitInfo& hit) {
        if (!hit.HitNode)
            return;
        // The row number is captured, not the node: RenameRow checks it against the rows of that
        // moment and goes on by MAC.
        const int row = static_cast<int>(hit.HitNode->Index);
        QueuedStep(*this, "renaming a network", [this, row] { RenameRow(row); }, ShowErrorMessage);
    };

    ContentLayout()->addWidget(m_rgNetSelection);
    ContentLayout()->addWidget(m_stNetworks, 1);
    resize(550, 400);
    if (!owner)
        CenterOnScreen(this);

    // Read before the rows are made, since RowIsCurrent compares against this list when a row is
    // painted.
    m_gateways = m_services->CurrentGateways();
    m_services->WatchNetworks(this, [this] {
        QueuedStep(*this, "a network change", [this] { ConfigChange(); }, ShowErrorMessage);
    });
    Fill();
}

TfmNetSelection::~TfmNetSelection()
{
    // The watch ends first, so that no network change can refill a dialog being taken down. The
    // tree is then emptied while m_rows and m_checked, which its handlers use, still exist.
    m_services->WatchNetworks(this, {});
    m_stNetworks->Clear();
}

bool TfmNetSelection::Execute(uint8_t& selection, QWidget* owner)
{
    TfmNetSelection dialog(nullptr, owner);
    dialog.SetSelection(selection);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // By now done() has copied the ticks into the shared list, so the Save below stores them. On a
    // cancel, `selection` keeps the caller's value.
    selection = static_cast<uint8_t>(dialog.Selection());
    NetSelection().Save();
    return true;
}

int TfmNetSelection::Selection() const
{
    return m_rbSelected->isChecked() ? 1 : 0;
}

// Anything but 1 means all networks: after SetSelection(2), Selection() answers 0.
void TfmNetSelection::SetSelection(int value)
{
    (value == 1 ? m_rbSelected : m_rbAll)->setChecked(true);
}

void TfmNetSelection::Fill()
{
    // The ticks of rows shown so far are kept by MAC before the rows go.
    m_rows.clear();
    // Only the MACs are copied. Later reads look the item up again, so a network that has left the
    // list gives null instead of a stale pointer.
    for (const TNetSelectionItem* item : m_services->Networks().GetValues())
        m_rows.push_back(item->HWAddr);
    m_stNetworks->Clear();
    for (const THWAddr& mac : m_rows) {
        PVirtualNode node = m_stNetworks->AddChild(nullptr);
        m_stNetworks->SetCheckType(node, ctCheckBox);
        const auto known = m_checked.constFind(HWAddrToInt(mac));
        const TNetSelectionItem* item = m_services->Networks().Find(mac);
        // The user's tick wins over the stored one: a network with Enabled true that was unticked
        // here has false in m_checked, and comes back unticked after a refill.
        const bool checked = known != m_checked.constEnd() ? *known : (item && item->Enabled);
        m_stNetworks->SetCheckState(node, checked ? csCheckedNormal : csUncheckedNormal);
    }
    m_stNetworks->update();
}

QString TfmNetSelection::CellText(int row, int column)
{
    // The row must be in range; it is not checked here, so OnGetText tests it first.
    const TNetSelectionItem* item = m_services->Networks().Find(m_rows[static_cast<size_t>(row)]);
    if (!item)
        return QString();
    switch (column) {
    case 0:
        return item->Name.isEmpty() ? Tr("Unnamed") : item->Name;
    case 1:
        return HWAddrToStr(item->HWAddr, QLatin1Char('-')).toUpper();
    case 2:
        return item->LastSeen != 0 ? Formatter().FormatDay(item->LastSeen, true) : QString();
    default:
        return QString();
    }
}

// Walks from the first node, so row 2 takes two steps. A row past the end answers false.
bool TfmNetSelection::RowChecked(int row)
{
    PVirtualNode node = m_stNetworks->GetFirst();
    for (int i = 0; node && i < row; ++i)
        node = m_stNetworks->GetNext(node);
    return node && m_stNetworks->GetCheckState(node) == csCheckedNormal;
}

void TfmNetSelection::SetRowChecked(int row, bool checked)
{
    PVirtualNode node = m_stNetworks->GetFirst();
    for (int i = 0; node && i < row; ++i)
        node = m_stNetworks->GetNext(node);
    if (!node)
        return;
    m_stNetworks->SetCheckState(node, checked ? csCheckedNormal : csUncheckedNormal);
    // Noted here directly, so keeping the tick does not depend on the tree reporting a change made
    // by code.
    m_checked[HWAddrToInt(m_rows[static_cast<size_t>(row)])] = checked;
}

// There may be several gateways, and a row matching any of them counts as current.
bool TfmNetSelection::RowIsCurrent(int row) const
{
    if (row < 0 || row >= RowCount())
        return false;
    const THWAddr& mac = m_rows[static_cast<size_t>(row)];
    return std::any_of(m_gateways.begin(), m_gateways.end(), [&mac](const THWAddr& g) { return g == mac; });
}

void TfmNetSelection::ConfigChange()
{
    m_gateways = m_services->CurrentGateways();
    // The answer is not used; the call is made for its effect on the list, and has to precede Fill
    // for newly recorded networks to get a row.
    m_services->Networks().IsCurrentNetworkSelected(m_gateways);
    Fill();
}

void TfmNetSelection::RenameRow(int row)
{
    if (row < 0 || row >= RowCount())
        return;
    // A copy, not a reference: a refill while the input box is open replaces the contents of
    // m_rows.
    const THWAddr mac = m_rows[static_cast<size_t>(row)];
    const TNetSelectionItem* item = m_services->Networks().Find(mac);
    if (!item)
        return;
    QString name = item->Name;
    // An empty answer is accepted too; CellText then shows the network as "Unnamed".
    if (!m_services->AskText(this, Tr("Name"), Tr("Name"), name))
        return;
    // The box ran an event loop: the list may have changed meanwhile.
    if (TNetSelectionItem* current = m_services->Networks().Find(mac))
        current->Name = name;
    // Repainting is enough, as CellText reads the name from the list each time.
    m_stNetworks->update();
}

void TfmNetSelection::done(int result)
{
    // Enabled is written before the base class ends the dialog, so whoever waits in exec() finds
    // it set. Networks no longer in the list are skipped, and any other result leaves Enabled
    // alone.
    if (result == QDialog::Accepted)
        for (int row = 0; row < RowCount(); ++row)
            if (TNetSelectionItem* item = m_services->Networks().Find(m_rows[static_cast<size_t>(row)]))
                item->Enabled = RowChecked(row);
    TfmBaseDialog::done(result);
}

}  // namespace quellix
