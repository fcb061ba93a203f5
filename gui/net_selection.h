// The choice of networks usage is recorded on: every network, or only the known
// networks (known by their gateway's MAC) the user ticks. Rows are keyed by the MAC,
// never by position, so a refill while the dialog is open (the computer changed
// network) keeps each tick on its network. Ticks take effect on OK only; a rename is
// done at once in the shared list of known networks.
#pragma once

#include "core/net_util.h"
#include "gui/base_dialog.h"

#include <QHash>
#include <QList>
#include <functional>
#include <vector>

class QRadioButton;
class QGroupBox;

namespace quellix {

class TCommonTree;
class TNetSelectionDict;

// What the dialog needs of the program; tests replace the parts that would ask the
// user or watch the real network.
class TNetSelectionServices {
public:
    virtual ~TNetSelectionServices() = default;
    virtual TNetSelectionDict& Networks();
    // The current gateways' MACs (the network the computer is on).
    virtual QList<THWAddr> CurrentGateways();
    // Hears of network changes until `onChange` is taken back (empty function). The
    // network monitor's own handler keeps running.
    virtual void WatchNetworks(QObject* context, std::function<void()> onChange);
    virtual bool AskText(QWidget* owner, const QString& title, const QString& prompt, QString& text);

private:
    std::function<void(class TNetConfigMonitor*)> m_previous;
};

class TfmNetSelection : public TfmBaseDialog {
    Q_OBJECT
public:
    // services must outlive the dialog; null uses the program's own.
    explicit TfmNetSelection(TNetSelectionServices* services = nullptr, QWidget* owner = nullptr);
    ~TfmNetSelection() override;

    // Shows the dialog with `selection` (the NetSelection setting); on OK answers the
    // new choice, applies the ticks and saves the known networks. True on OK.
    static bool Execute(uint8_t& selection, QWidget* owner = nullptr);

    // 0: all networks, 1: only those ticked.
    int Selection() const;
    void SetSelection(int value);

    TCommonTree* stNetworks() const { return m_stNetworks; }
    QGroupBox* rgNetSelection() const { return m_rgNetSelection; }
    // The MAC of a shown row (rows in tree order).
    int RowCount() const { return static_cast<int>(m_rows.size()); }
    THWAddr RowMac(int row) const { return m_rows[static_cast<size_t>(row)]; }
    QString CellText(int row, int column);
    bool RowChecked(int row);
    void SetRowChecked(int row, bool checked);
    bool RowIsCurrent(int row) const;

    // A network change reported while open: the current gateways again, unknown ones
    // recorded, the list refilled.
    void ConfigChange();
    // Renames the network of a row through the input box.
    void RenameRow(int row);

protected:
    void done(int result) override;

private:
    void Fill();

    TNetSelectionServices* m_services;
    std::unique_ptr<TNetSelectionServices> m_ownServices;
    QGroupBox* m_rgNetSelection;
    QRadioButton* m_rbAll;
    QRadioButton* m_rbSelected;
    TCommonTree* m_stNetworks;
    QList<THWAddr> m_gateways;
    std::vector<THWAddr> m_rows;
    // The ticks as the user left them, by MAC; a network not in it shows its Enabled.
    QHash<quint64, bool> m_checked;
};

}  // namespace quellix
