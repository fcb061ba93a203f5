// The "All Connections" dialog: which sources are counted, their names, the deletion
// of a router source with its usage, an adapter's addresses, and the entry to add a
// router. Rows remember a source by kind and name, never by address: the registry
// owns the items, and an item found gone is skipped. Check marks take effect on OK
// only; renames, deletions and added routers are done at once.
#pragma once

#include "core/adapter_kind.h"
#include "gui/base_dialog.h"

#include <QString>
#include <functional>

class QAction;
class QLabel;
class QListWidget;
class QListWidgetItem;

namespace quellix {

class TAdapterItem;
class TAdapterListEx;

// What the dialog needs of the program; tests replace the parts that would ask the
// user or reach beyond the registry and the database.
class TAdaptersServices {
public:
    virtual ~TAdaptersServices() = default;
    virtual TAdapterListEx& Adapters();
    // Deletes the source's ADAPTER row (its usage goes with it). Errors propagate.
    virtual void DeleteAdapterRow(const QString& name);
    // The input box: true with the text when confirmed.
    virtual bool AskText(QWidget* owner, const QString& title, const QString& prompt, QString& text);
    virtual bool ConfirmDelete(const QString& text);
    // The addresses of a local adapter, or the running source of an active router;
    // false when there is nothing to show.
    virtual bool GetDetails(const TAdapterItem& item, QString& text);
    // The sources changed: the main form rebuilds its graph menu.
    virtual void AdaptersChanged();
};

// The router choice: true with the source's configuration text, description and
// kind (akSnmpRouter or akUPnPRouter). Without one the button is not offered.
using TRouterSelector =
    std::function<bool(QWidget* owner, QString& config, QString& description, TAdapterKind& kind)>;

class TfmAdapters : public TfmBaseDialog {
    Q_OBJECT
public:
    // services must outlive the dialog; null uses the program's own.
    explicit TfmAdapters(TAdaptersServices* services = nullptr, TRouterSelector selectRouter = {},
                         QWidget* owner = nullptr);
    ~TfmAdapters() override;

    // The settings window's entry: the dialog over the program's registry with the
    // router selection dialog behind its "Router Monitoring" button, shown modally.
    // True when closed with OK (the check marks were applied).
    static bool Execute(QWidget* owner = nullptr);

    QListWidget* clAdapters() const { return m_clAdapters; }
    // The details line: its translated caption ("IP address", "Name") and the value.
    QString DetailsText() const;
    QLabel* lbDetails() const { return m_lbDetails; }
    QAction* acRename() const { return m_acRename; }
    QAction* acDeleteAdapter() const { return m_acDeleteAdapter; }
    QPushButton* btRouter() const { return m_btRouter; }

    // The item a row stands for, looked up now; null when it has gone.
    TAdapterItem* ItemOfRow(int row) const;

    void acRenameExecute();
    void acDeleteAdapterExecute();
    void RouterMonitoringClick();
    // Applies the check marks; never refuses.
    void ValidateInput(bool& ok) override;

private:
    void Fill();
    QListWidgetItem* AddRow(const TAdapterItem& item, bool checked);
    void SelectionChange();
    void UpdateActions();

    TAdaptersServices* m_services;
    std::unique_ptr<TAdaptersServices> m_ownServices;
    TRouterSelector m_selectRouter;
    QListWidget* m_clAdapters;
    QLabel* m_lbDetailsCaption;
    QLabel* m_lbDetails;
    QAction* m_acRename;
    QAction* m_acDeleteAdapter;
    QPushButton* m_btRouter = nullptr;
};

}  // namespace quellix
