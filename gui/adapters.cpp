// The adapters dialog; see adapters.h.
#include "gui/adapters.h"

#include "core/adapters.h"
#include "core/db.h"
#include "core/dialogs.h"
#include "core/monitoring.h"
#include "core/net_util.h"
#include "core/router_secrets.h"
#include "general/lang.h"
#include "general/log.h"
#include "general/str_format.h"
#include "gui/form_translation.h"
#include "gui/main_view.h"
#include "gui/queued_step.h"
#include "gui/router_select.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>
#include <memory>

namespace quellix {

namespace {

// Lists the registry's sources as checkable rows and carries out what the user does with them,
// reaching the registry, the database and the prompts through a replaceable services object. A row
// holds just a kind and a name, and ItemOfRow turns these back into a registry item at each use,
// so no item pointer is kept between user actions. Rename, delete and add change the registry at
// once and then call AdaptersChanged, while check marks wait in the rows until ValidateInput
// compares them with Active(). Handlers that open a prompt copy the kind and name first and search
// again afterwards.
constexpr int kKindRole = Qt::UserRole;
// Both roles together identify a source: AddRow writes them and ItemOfRow reads them back, so a
// change in how one is stored must be made in both places.
constexpr int kNameRole = Qt::UserRole + 1;

bool IsRouter(TAdapterKind kind)
{
    return kind == akSnmpRouter || kind == akUPnPRouter;
}

}  // namespace

// --- the program's services ---------------------------------------------------------------

TAdapterListEx& TAdaptersServices::Adapters()
{
    return AdapterList();
}

void TAdaptersServices::DeleteAdapterRow(const QString& name)
{
    // If this throws, the line that forgets the secrets is not reached, so a router whose row
    // could not be deleted keeps them.
    Database().DeleteAdapter(name);
    // A deleted router's secrets are of no use to anyone.
    ForgetSnmpSecrets(name);
}

bool TAdaptersServices::AskText(QWidget* owner, const QString& title, const QString& prompt, QString& text)
{
    bool ok = false;
    // The current text is offered for editing. On cancel the caller's text stays as it was; a
    // confirmed empty answer still counts as confirmed and comes back as an empty string.
    const QString answer = QInputDialog::getText(owner, title, prompt, QLineEdit::Normal, text, &ok);
    if (ok)
        text = answer;
    return ok;
}

bool TAdaptersServices::ConfirmDelete(const QString& text)
{
    return ConfirmYesNo(text);
}

bool TAdaptersServices::GetDetails(const TAdapterItem& item, QString& text)
{
    if (item.Kind == akInterface) {
        // The list is built anew for each request, so the addresses are those of the moment. It
        // must stay alive until they are copied, because found points to an entry the list handed
        // out.
        const std::unique_ptr<TIfList> interfaces = TIfList::CreatePlatform();
        const TIfItem* found = interfaces ? interfaces->Find(item.Name) : nullptr;
        if (!found)
            return false;
        QStringList addresses;
        for (uint32_t v4 : found->IPv4Addrs)
            if (v4 != 0)
                addresses << IPv4ToStr(v4);
        for (const TIn6_addr& v6 : found->IPv6Addrs)
            if (In6AddrNotEqual(v6, TIn6_addr{}))
                addresses << IPv6ToStr(v6);
        // text is written even when no address was found; the result, not the text, tells the
        // caller whether there is something to show.
        text = addresses.join(QStringLiteral(", "));
        return !addresses.isEmpty();
    }
    // The kind is tested before the device is touched. A router that is switched off, or has no
    // device yet, gives no details.
    if (!IsRouter(item.Kind) || !item.Active() || !item.Device())
        return false;
    // The device's own class decides, not item.Kind. If neither cast fits, text keeps what the
    // caller passed in, so callers should start with an empty string, as SelectionChange does.
    if (auto* snmp = dynamic_cast<TSNMPDevice*>(item.Device()))
        text = snmp->ToString();
    else if (auto* upnp = dynamic_cast<TUPnPDevice*>(item.Device()))
        text = upnp->ToString();
    return !text.isEmpty();
}

void TAdaptersServices::AdaptersChanged()
{
    // The main view may not exist, in which case there is no menu to rebuild.
    if (TfmMainView* main = fmMainView.data())
        main->UpdateGraphMenu();
}

// --- the dialog ------------------------------------------------------------------------------

TfmAdapters::TfmAdapters(TAdaptersServices* services, TRouterSelector selectRouter, QWidget* owner)
    : TfmBaseDialog(owner), m_services(services), m_selectRouter(std::move(selectRouter)),
      m_clAdapters(new QListWidget(this)), m_lbDetailsCaption(new QLabel(this)), m_lbDetails(new QLabel(this)),
      m_acRename(new QAction(QStringLiteral("Rename..."), this)),
      m_acDeleteAdapter(new QAction(QStringLiteral("Delete"), this))
{
    // This must come before Fill, which already reads the registry through m_services.
    // m_ownServices only holds ownership; the rest of the class uses the plain pointer in either
    // case.
    if (!m_services) {
        m_ownServices = std::make_unique<TAdaptersServices>();
        m_services = m_ownServices.get();
    }
    setObjectName(QStringLiteral("fmAdapters"));
    setWindowTitle(QStringLiteral("All Connections"));
    m_clAdapters->setObjectName(QStringLiteral("clAdapters"));
    // With this policy Qt builds the context menu from the widget's own actions, so the enabled
    // states set in UpdateActions show up there without further code.
    m_clAdapters->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_clAdapters->addAction(m_acRename);
    m_clAdapters->addAction(m_acDeleteAdapter);
    // Source names are the user's or the system's, never table keys.
    m_clAdapters->setProperty(kNoTranslate, true);
    m_acRename->setObjectName(QStringLiteral("acRename"));
    m_acDeleteAdapter->setObjectName(QStringLiteral("acDeleteAdapter"));
    auto* pnDetails = new QFrame(this);
    pnDetails->setObjectName(QStringLiteral("pnDetails"));
    pnDetails->setFrameShape(QFrame::Panel);
    pnDetails->setFrameShadow(QFrame::Sunken);
    pnDetails->setFixedHeight(30);
    // The caption goes through the language table (also when the language changes
    // while the dialog is open); the addresses after it are data.
    auto* detailsLayout = new QHBoxLayout(pnDetails);
    detailsLayout->setContentsMargins(6, 2, 6, 2);
    detailsLayout->setSpacing(0);
    m_lbDetailsCaption->setObjectName(QStringLiteral("lbDetailsCaption"));
    m_lbDetails->setObjectName(QStringLiteral("lbDetails"));
    m_lbDetails->setProperty(kNoTranslate, true);
    m_lbDetails->setTextInteractionFlags(Qt::TextSelectableByMouse);
    detailsLayout->addWidget(m_lbDetailsCaption);
    detailsLayout->addWidget(m_lbDetails, 1);
    ContentLayout()->addWidget(m_clAdapters, 1);
    ContentLayout()->addWidget(pnDetails);

    // m_btRouter stays null without a selector, so users of btRouter() must allow for that.
    if (m_selectRouter) {
        m_btRouter = AddButton(QStringLiteral("Router Monitoring"));
        m_btRouter->setObjectName(QStringLiteral("btRouter"));
        connect(m_btRouter, &QPushButton::clicked, this, [this] {
            QueuedStep(*this, "the router monitoring button", [this] { RouterMonitoringClick(); },
                       ShowErrorMessage);
        });
    }
    connect(m_acRename, &QAction::triggered, this, [this] {
        QueuedStep(*this, "renaming a connection", [this] { acRenameExecute(); },
                   ShowErrorMessage);
    });
    connect(m_acDeleteAdapter, &QAction::triggered, this, [this] {
        QueuedStep(*this, "deleting a connection", [this] { acDeleteAdapterExecute(); },
                   ShowErrorMessage);
    });
    // The signal's row number is dropped: SelectionChange asks the list for its current row, which
    // lets other methods call it directly too.
    connect(m_clAdapters, &QListWidget::currentRowChanged, this, &TfmAdapters::SelectionChange);

    Fill();
    resize(600, 450);
    if (!owner)
        CenterOnScreen(this);
    // With no current row both actions are switched off here, before a first selection has had a
    // chance to do it.
    UpdateActions();
}

TfmAdapters::~TfmAdapters() = default;

bool TfmAdapters::Execute(QWidget* owner)
{
    TfmAdapters dialog(nullptr, &TfmRouterSelect::Select, owner);
    return dialog.exec() == QDialog::Accepted;
}

void TfmAdapters::Fill()
{
    // Clearing first makes a repeated call rebuild the list instead of doubling it. The
    // akApplications entry is not offered as a row.
    m_clAdapters->clear();
    for (const auto& item : m_services->Adapters())
        if (item->Kind != akApplications)
            AddRow(*item, item->Active());
}

QListWidgetItem* TfmAdapters::AddRow(const TAdapterItem& item, bool checked)
{
    // Passing the list to the constructor appends the row and makes the list its owner. checked is
    // separate from the item's state so that a router just added can be shown ticked whatever its
    // Active() says.
    auto* row = new QListWidgetItem(item.GetDisplayName(), m_clAdapters);
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    row->setData(kKindRole, static_cast<int>(item.Kind));
    row->setData(kNameRole, item.Name);
    return row;
}

TAdapterItem* TfmAdapters::ItemOfRow(int row) const
{
    // QListWidget returns null for a row out of range, including the -1 that currentRow() gives
    // without a selection, so callers can pass currentRow() unchecked.
    const QListWidgetItem* entry = m_clAdapters->item(row);
    if (!entry)
        return nullptr;
    return m_services->Adapters().Find(static_cast<TAdapterKind>(entry->data(kKindRole).toInt()),
                                       entry->data(kNameRole).toString());
}

QString TfmAdapters::DetailsText() const
{
    return m_lbDetailsCaption->text() + m_lbDetails->text();
}

void TfmAdapters::SelectionChange()
{
    // The old details go first, so each early return below leaves an empty line and not the
    // previous source's addresses.
    m_lbDetailsCaption->clear();
    m_lbDetails->clear();
    // The actions depend on the source alone, so they are set before the details, which may be
    // missing.
    UpdateActions();
    const TAdapterItem* item = ItemOfRow(m_clAdapters->currentRow());
    if (!item)
        return;
    QString text;
    if (!m_services->GetDetails(*item, text))
        return;
    m_lbDetailsCaption->setText(item->Kind == akInterface ? Tr("IP address") : Tr("Name"));
    m_lbDetails->setText(QStringLiteral(": ") + text);
}

void TfmAdapters::UpdateActions()
{
    const TAdapterItem* item = ItemOfRow(m_clAdapters->currentRow());
    m_acRename->setEnabled(item != nullptr);
    // Local adapters come back with the next reading: only routers can go.
    m_acDeleteAdapter->setEnabled(item && IsRouter(item->Kind));
}

void TfmAdapters::acRenameExecute()
{
    const int row = m_clAdapters->currentRow();
    TAdapterItem* item = ItemOfRow(row);
    if (!item)
        return;
    // These copies outlive the item: once the input box is open, the pointer may no longer be
    // valid.
    const TAdapterKind kind = item->Kind;
    const QString name = item->Name;
    QString text = item->GetDisplayName();
    if (!m_services->AskText(this, Tr("Rename"), Tr("Connection"), text))
        return;
    // The input box ran an event loop: look the item up again.
    item = m_services->Adapters().Find(kind, name);
    if (!item)
        return;
    // Only the description changes. The name remains the key for the row, the registry and the
    // database, so the lookup in ItemOfRow still works after a rename.
    item->Description = text;
    // The row takes its text from the item and not from the input, so it shows what the registry
    // will show. The row may have gone during the prompt, hence the test.
    if (QListWidgetItem* entry = m_clAdapters->item(row))
        entry->setText(item->GetDisplayName());
    m_services->AdaptersChanged();
}

void TfmAdapters::acDeleteAdapterExecute()
{
    const int row = m_clAdapters->currentRow();
    const TAdapterItem* item = ItemOfRow(row);
    // The same condition enables the action, but the method is public and can be called without
    // it.
    if (!item || !IsRouter(item->Kind))
        return;
    // Kept by value because the confirmation may let other events run; the item is searched for
    // again before it is removed.
    const TAdapterKind kind = item->Kind;
    const QString name = item->Name;
    if (!m_services->ConfirmDelete(Tr("This will delete all usage data associated with this network interface. Do "
                                      "you want to continue?")))
        return;
    // The row first: should it fail, the source is still there and still counted,
    // not gone from the registry with its usage left behind.
    m_services->DeleteAdapterRow(name);
    // An item that vanished meanwhile is no error: its database row is deleted already, and the
    // list row still has to go.
    if (TAdapterItem* current = m_services->Adapters().Find(kind, name))
        m_services->Adapters().Remove(current);
    // takeItem hands ownership to the caller, so the row must be deleted here. It returns null for
    // a row that no longer exists, which delete accepts.
    delete m_clAdapters->takeItem(row);
    m_services->AdaptersChanged();
    // Another source may now stand at the same row number, so details and actions are worked out
    // afresh.
    SelectionChange();
}

void TfmAdapters::RouterMonitoringClick()
{
    if (!m_selectRouter)
        return;
    QString config;
    QString description;
    // Starts as a kind that is not a router, so a selector that returns true without setting it is
    // turned away by the IsRouter test below.
    TAdapterKind kind = akInterface;
    if (!m_selectRouter(this, config, description, kind) || config.isEmpty() || !IsRouter(kind))
        return;
    TAdapterListEx& adapters = m_services->Adapters();
    for (int row = 0; row < m_clAdapters->count(); ++row) {
        // The name alone is compared, whatever the kind. Choosing a router that is already listed
        // selects its row and changes neither its description nor its check mark.
        if (m_clAdapters->item(row)->data(kNameRole).toString() == config) {
            m_clAdapters->setCurrentRow(row);
            return;
        }
    }
    if (adapters.Find(kind, config))
        return;  // known but not listed (cannot happen for routers); nothing to add
    // The item is filled in before Add takes ownership. After the move the local pointer is null,
    // so the row is built from the pointer Add returns.
    std::unique_ptr<TAdapterItem> item = adapters.NewItem();
    item->Name = config;
    item->Description = description;
    item->Kind = kind;
    const TAdapterItem* added = adapters.Add(std::move(item));
    // The row is ticked, but this method does not call SetActive. On OK, ValidateInput does so if
    // the item is not active by then.
    QListWidgetItem* row = AddRow(*added, true);
    m_clAdapters->setCurrentItem(row);
    m_services->AdaptersChanged();
}

void TfmAdapters::ValidateInput(bool& ok)
{
    // Nothing below sets this back to false, so a source that cannot be switched does not keep the
    // dialog from closing.
    ok = true;
    for (int row = 0; row < m_clAdapters->count(); ++row) {
        TAdapterItem* item = ItemOfRow(row);
        // The source left the registry while the dialog was open; its check mark has nothing to
        // act on.
        if (!item)
            continue;
        const bool checked = m_clAdapters->item(row)->checkState() == Qt::Checked;
        // Only a change: setting a running router active again would restart it.
        if (item->Active() != checked)
            QueuedStep(*qApp, "switching a connection", [&] { item->SetActive(checked); }, ShowErrorMessage);
    }
    // Called once after the loop, however many sources were switched, and also when none was.
    m_services->AdaptersChanged();
}

}  // namespace quellix
