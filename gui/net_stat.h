// The connections list ("Netstat"): every TCP and UDP endpoint of the computer with
// its application and icon, addresses, TCP state, the per-connection rates of the
// process tracker and the remote address's country flag, refreshed once a second.
// Rows stay in place between refreshes: only endpoints that appear or vanish add or
// delete rows, and only rows whose rates changed are repainted. The window reads the
// connection table and the tracker; it writes nothing but the IP database its link
// downloads. It does not resolve names or look at packets.
#pragma once

#include "core/net_util.h"
#include "general/user_text.h"
#include "smarttree/core_types.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

class QLabel;
class QLineEdit;
class QMenu;

namespace quellix {

class TCommonTree;
class TGeoLocationCache;
class TGeoLocationFetcher;
class TProcessDict;
class TProcessIconCache;
class TUpdateAction;
class TVTImageList;
struct TSettings;

// A hash of a fixed run of bytes (the keys below).
struct TBytesHash {
    template <size_t N>
    size_t operator()(const std::array<uint8_t, N>& bytes) const
    {
        return HashBytes(bytes.data(), N);
    }
    static size_t HashBytes(const uint8_t* data, size_t length);
};

// A connection's current rates in bytes per second; the zero pair: none known.
struct TRatePair {
    int64_t RateIn = 0;
    int64_t RateOut = 0;
    bool operator==(const TRatePair&) const = default;
};

// The copy of one endpoint a row shows, with its rates and the row showing it.
class TNetStatItemEx : public TNetStatItem {
public:
    TRatePair Rates;
    void* Row = nullptr;  // the tree node; the window's business

    // False when both equal the stored pair; else stores them.
    bool UpdateRates(int64_t rateIn, int64_t rateOut);
};

// What identifies an endpoint from one refresh to the next: every field of it,
// compared whole (a hash only picks the bucket, so two endpoints never share a row).
// The state is part of it, so a connection whose state changes gets a new row.
struct TNetStatKey {
    explicit TNetStatKey(const TNetStatItem& item);
    // Protocol, state, both 20-byte address records, both ports, process id.
    std::array<uint8_t, 50> Fixed{};
    QString ModulePath;
    QString ModuleName;
    bool operator==(const TNetStatKey&) const = default;
};

struct TNetStatKeyHash {
    size_t operator()(const TNetStatKey& key) const;
};

// The tracker's per-connection rates for one refresh, read in one walk under the
// tracker's lock (the list then never takes the lock once per endpoint). An endpoint
// finds the first connection of a process with its id whose protocol, addresses and
// ports are its own.
class TConnectionRates {
public:
    void Read(const TProcessDict& processes);
    void Clear() { m_rates.clear(); }
    TRatePair Find(const TNetStatItem& item) const;
    int Count() const { return static_cast<int>(m_rates.size()); }

private:
    std::unordered_map<std::array<uint8_t, 49>, TRatePair, TBytesHash> m_rates;
};

// The rows of the list between refreshes, owning their items. Apply brings them in
// line with a table just read, telling the window what to do with each row.
class TNetStatRows {
public:
    struct TEvents {
        std::function<void(TNetStatItemEx&)> OnAdded;         // a new row, rates set
        std::function<void(TNetStatItemEx&)> OnRemoving;      // the item goes after this
        std::function<void(TNetStatItemEx&)> OnRatesChanged;  // repaint the row
    };
    struct TCounts {
        int Added = 0;
        int Removed = 0;
        int Repainted = 0;
        int Unchanged = 0;
    };

    TNetStatRows();
    ~TNetStatRows();
    TNetStatRows(const TNetStatRows&) = delete;
    TNetStatRows& operator=(const TNetStatRows&) = delete;

    // Vanished endpoints first, then the table in its order: a known endpoint gets
    // its rates, a new one a row. Endpoints the table lists twice alike share one.
    TCounts Apply(const TNetStat& table, const std::function<TRatePair(const TNetStatItem&)>& rates,
                  const TEvents& events);
    // Every row goes (OnRemoving for each).
    void Clear(const std::function<void(TNetStatItemEx&)>& onRemoving = {});
    int Count() const { return static_cast<int>(m_rows.size()); }
    TNetStatItemEx* Find(const TNetStatItem& item) const;

private:
    std::unordered_map<TNetStatKey, std::unique_ptr<TNetStatItemEx>, TNetStatKeyHash> m_rows;
};

// The list's columns.
enum TNetStatColumn : int {
    nscApplication = 0,
    nscProtocol,
    nscLocalAddress,
    nscRemoteAddress,
    nscState,
    nscUpload,
    nscDownload,
    nscCount
};

// A cell's text (the same for display and export): see the column table in
// net_stat.cpp.
QString NetStatCellText(const TNetStatItemEx& item, int column);

// Whether a remote address is worth a country look-up: a public address by the
// engine's rule, less the blocks that rule lets through but no country owns (all of
// 127/8, 0/8 and the carriers' shared 100.64/10).
bool NeedsCountryLookup(const TIPAddr& addr);

// The flag's cache key of an address: family and its 16 bytes, no hash, so two
// addresses never share a flag.
using TAddrKey = std::array<uint8_t, 17>;
TAddrKey AddrKey(const TIPAddr& addr);

// What the window works with; the program's own go over the platform, the tracker,
// the settings and the desktop.
class TNetStatServices {
public:
    virtual ~TNetStatServices();
    virtual std::unique_ptr<TNetStat> CreateTable();
    // The tracker's rates of this moment, under its lock.
    virtual void ReadRates(TConnectionRates& rates);
    // The tracker's description of a process's image, or empty.
    virtual QString ProcessDescription(uint32_t pid);
    virtual const TSettings& ViewSettings();
    virtual QString GeoDatabaseFile();
    // The database's folder takes a download.
    virtual bool CanDownloadGeoDatabase();
    // A fetcher not yet started for the settings' URL and GeoDatabaseFile().
    virtual std::unique_ptr<TGeoLocationFetcher> CreateFetcher();
    virtual void OpenFileLocation(const QString& path);
    virtual void SearchWeb(const QString& text);
    // A failure of a step of owner (a save after its file dialog, say), in a box on owner.
    virtual void ShowError(QWidget* owner, const QString& text);
};

class TfmNetStat : public QWidget {
    Q_OBJECT
public:
    // Design size of the window and the border around its controls.
    static constexpr int kWidth = 956;
    static constexpr int kHeight = 576;
    static constexpr int kBorderWidth = 15;

    // services: null for the program's own.
    explicit TfmNetStat(std::unique_ptr<TNetStatServices> services = nullptr, QWidget* parent = nullptr);
    ~TfmNetStat() override;

    QLineEdit* edFind = nullptr;
    TCommonTree* stNetStat = nullptr;
    QLabel* lbEnableGeolocation = nullptr;
    // Why the last download failed, as plain text above the link that tries again.
    QLabel* lbGeolocationError = nullptr;
    TUpdateAction* acOpenLocation = nullptr;
    TUpdateAction* acSearchWeb = nullptr;
    TUpdateAction* acProperties = nullptr;
    QMenu* pmNetstat = nullptr;
    QTimer tmUpdate;
    // The find box's caret rests (stays lit, without blinking) after this long without
    // typing, as desktops that time the blink out do: a window left open with the
    // caret blinking would repaint twice a second for nothing.
    static constexpr int kCaretRestMs = 10000;
    QTimer tmCaretRest;
    // Rests the caret (the timer's step, public for tests) or lets it blink again.
    void RestCaret(bool rest);

    // One refresh: the table read, the rows brought in line, the filter applied.
    TNetStatRows::TCounts RefreshList();
    QString GetCellText(PVirtualNode node, int column);
    // The image list and index of a cell (null: no image).
    TVTImageList* CellImage(PVirtualNode node, int column, int& index);
    // The item of a row, or null.
    TNetStatItemEx* Item(PVirtualNode node);

    const TNetStatRows& Rows() const { return m_rows; }
    TGeoLocationCache& GeoCache() const { return *m_geoCache; }
    // Look-ups of the database since the window opened (each address at most once).
    int FlagLookups() const { return m_flagLookups; }
    bool Downloading() const { return m_fetcher != nullptr; }

    // The link's click: starts the download unless one runs.
    void lbEnableGeolocationClick();
    // Cancels a running download and waits for its thread (at most a second).
    void CancelDownload();
    void acOpenLocationExecute();
    void acSearchWebExecute();
    QWidget* acPropertiesExecute();

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Step(const char* name, const std::function<void()>& body);
    void DownloadProgress(int64_t bytes);
    void DownloadTerminated();
    void ShowLink();
    void SetLinkStyle(bool active);
    TNetStatItemEx* SelectedItem();

    std::unique_ptr<TNetStatServices> m_services;
    std::unique_ptr<TNetStat> m_netStat;
    TNetStatRows m_rows;
    TConnectionRates m_rates;
    std::unordered_map<TAddrKey, int32_t, TBytesHash> m_flagIndexes;
    std::unique_ptr<TProcessIconCache> m_iconCache;
    std::unique_ptr<TGeoLocationCache> m_geoCache;
    TVTImageList* m_iconImages = nullptr;  // the icons as the tree paints them; children
    TVTImageList* m_flagImages = nullptr;
    std::unique_ptr<TGeoLocationFetcher> m_fetcher;
    // What the link line says, composed in the language in use whenever shown: the
    // offer (no server), where a download is trying (no bytes yet) or how far it got.
    QString m_linkServer;
    int64_t m_linkBytes = -1;
    TUserText m_geolocationError;  // what the error line says, in the language of the moment
    int m_flagLookups = 0;
    // The desktop's caret flash time while the caret rests, else -1.
    int m_restedFlashTime = -1;
};

}  // namespace quellix
