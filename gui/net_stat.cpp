// The connections list; see net_stat.h.
//
// Invariants:
//  1. Every row of stNetStat carries exactly one TNetStatItemEx of m_rows as its node
//     object, and that item's Row is the row: a row is deleted before its item is
//     freed, and the rows go (Clear) before the items at destruction.
//  2. A flag is looked up in the database at most once per address while a cache
//     lives: m_flagIndexes remembers misses (-1) too, and is emptied only together
//     with the cache it indexes.
//  3. At most one download runs (m_fetcher), and it is cancelled and joined when the
//     window closes or the program quits, so no worker outlives the window.
#include "gui/net_stat.h"

#include "core/db.h"
#include "core/formatter.h"
#include "core/geo_location.h"
#include "core/natural_order.h"
#include "core/os_util.h"
#include "core/process_track.h"
#include "core/settings.h"
#include "core/dialogs.h"
#include "general/guard.h"
#include "general/lang.h"
#include "general/log.h"
#include "general/str_format.h"
#include "gui/common_tree.h"
#include "gui/form_placement.h"
#include "gui/form_translation.h"
#include "gui/geo_location_cache.h"
#include "gui/process_icon.h"
#include "gui/process_lookup.h"
#include "gui/process_properties.h"
#include "gui/controls/qt_colors.h"
#include "gui/queued_step.h"
#include "smarttree/columns.h"
#include "smarttree/header.h"
#include "smarttree/image_list.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QStyleHints>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace quellix {

namespace {

// Family, three zero bytes and the 16 address bytes: the record as it is stored (an
// IPv4 address fills the first four, the rest stays zero).
void PutAddr(uint8_t* out, const TIPAddr& addr)
{
    out[0] = addr.AddrType;
    out[1] = out[2] = out[3] = 0;
    std::memcpy(out + 4, addr.V6.Bytes, 16);
}

void PutLE(uint8_t* out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The protocol numbers the tracker keeps (IPPROTO_TCP, IPPROTO_UDP).
uint8_t IPProtocol(uint8_t protocol)
{
    return protocol == kProtocolUdp ? 17 : 6;
}

// The rate key of one connection: process id, IP protocol, then both endpoints,
// addresses as the IPv4 address a mapped IPv6 one stands for. UDP keys leave the
// remote side zero: the tracker and the table spell an unconnected peer differently.
std::array<uint8_t, 49> RateKey(uint32_t pid, uint8_t ipProtocol, const TIPAddr& local, uint16_t localPort,
                                const TIPAddr& remote, uint16_t remotePort)
{
    std::array<uint8_t, 49> key{};
    PutLE(key.data(), pid, 4);
    key[4] = ipProtocol;
    PutAddr(key.data() + 5, NormalizeIPAddr(local));
    PutLE(key.data() + 25, localPort, 2);
    if (ipProtocol != 17) {
        PutAddr(key.data() + 27, NormalizeIPAddr(remote));
        PutLE(key.data() + 47, remotePort, 2);
    }
    return key;
}

int CompareEndpoints(const TIPAddr& a, uint16_t portA, const TIPAddr& b, uint16_t portB)
{
    const int c = IPAddrCompare(a, b);
    if (c != 0)
        return c;
    return portA < portB ? -1 : (portA > portB ? 1 : 0);
}

// The offer's caption; a key of the language table.
constexpr char kLinkCaption[] = "Download IP address database and enable geolocation";

}  // namespace

// --- keys, rates and rows ----------------------------------------------------------------

size_t TBytesHash::HashBytes(const uint8_t* data, size_t length)
{
    return qHashBits(data, length, 0);
}

bool TNetStatItemEx::UpdateRates(int64_t rateIn, int64_t rateOut)
{
    if (Rates.RateIn == rateIn && Rates.RateOut == rateOut)
        return false;
    Rates = {rateIn, rateOut};
    return true;
}

TNetStatKey::TNetStatKey(const TNetStatItem& item) : ModulePath(item.ModulePath), ModuleName(item.ModuleName)
{
    Fixed[0] = item.Protocol;
    Fixed[1] = item.State;
    PutAddr(Fixed.data() + 2, item.LocalAddr);
    PutAddr(Fixed.data() + 22, item.RemoteAddr);
    PutLE(Fixed.data() + 42, item.LocalPort, 2);
    PutLE(Fixed.data() + 44, item.RemotePort, 2);
    PutLE(Fixed.data() + 46, item.PID, 4);
}

size_t TNetStatKeyHash::operator()(const TNetStatKey& key) const
{
    size_t h = TBytesHash::HashBytes(key.Fixed.data(), key.Fixed.size());
    h ^= qHash(key.ModulePath, 0) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= qHash(key.ModuleName, 0) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h;
}

void TConnectionRates::Read(const TProcessDict& processes)
{
    m_rates.clear();
    for (const auto& [processKey, process] : processes) {
        for (const auto& [id, connection] : process->Connections) {
            const TConnectionEndpoints& e = connection->ConnInfo;
            if (e.Protocol != 6 && e.Protocol != 17)
                continue;  // booked traffic has no endpoint
            // The first connection met keeps its place, as a walk would find it.
            m_rates.try_emplace(
                RateKey(processKey.PID, e.Protocol, e.LocalAddr, e.LocalPort, e.RemoteAddr, e.RemotePort),
                TRatePair{connection->GetRateIn(), connection->GetRateOut()});
        }
    }
}

TRatePair TConnectionRates::Find(const TNetStatItem& item) const
{
    if (m_rates.empty())
        return {};
    const auto it = m_rates.find(RateKey(item.PID, IPProtocol(item.Protocol), item.LocalAddr, item.LocalPort,
                                         item.RemoteAddr, item.RemotePort));
    return it == m_rates.end() ? TRatePair{} : it->second;
}

TNetStatRows::TNetStatRows() = default;

TNetStatRows::~TNetStatRows() = default;

TNetStatRows::TCounts TNetStatRows::Apply(const TNetStat& table,
                                          const std::function<TRatePair(const TNetStatItem&)>& rates,
                                          const TEvents& events)
{
    TCounts counts;
    std::vector<TNetStatKey> keys;
    keys.reserve(static_cast<size_t>(table.Count()));
    for (const auto& item : table)
        keys.emplace_back(*item);

    // The vanished rows go before any row is added, so a row never waits beside the
    // one that replaces it.
    if (!m_rows.empty()) {
        const std::unordered_set<TNetStatKey, TNetStatKeyHash> current(keys.begin(), keys.end());
        for (auto it = m_rows.begin(); it != m_rows.end();) {
            if (current.count(it->first)) {
                ++it;
                continue;
            }
            if (events.OnRemoving)
                events.OnRemoving(*it->second);
            it = m_rows.erase(it);
            ++counts.Removed;
        }
    }

    for (size_t i = 0; i < keys.size(); ++i) {
        const TNetStatItem& item = *table.Items(static_cast<int>(i));
        const TRatePair r = rates ? rates(item) : TRatePair{};
        const auto found = m_rows.find(keys[i]);
        if (found != m_rows.end()) {
            if (found->second->UpdateRates(r.RateIn, r.RateOut)) {
                ++counts.Repainted;
                if (events.OnRatesChanged)
                    events.OnRatesChanged(*found->second);
            } else {
                ++counts.Unchanged;
            }
            continue;
        }
        auto fresh = std::make_unique<TNetStatItemEx>();
        item.AssignTo(*fresh);
        fresh->Rates = r;
        TNetStatItemEx& added = *fresh;
        m_rows.emplace(std::move(keys[i]), std::move(fresh));
        ++counts.Added;
        if (events.OnAdded)
            events.OnAdded(added);
    }
    return counts;
}

void TNetStatRows::Clear(const std::function<void(TNetStatItemEx&)>& onRemoving)
{
    if (onRemoving)
        for (auto& [key, item] : m_rows)
            onRemoving(*item);
    m_rows.clear();
}

TNetStatItemEx* TNetStatRows::Find(const TNetStatItem& item) const
{
    const auto it = m_rows.find(TNetStatKey(item));
    return it == m_rows.end() ? nullptr : it->second.get();
}

// | column | text |
// | Application | the module name; without one the translated "Unknown" and the
// |   process id in hex, "Unknown (0x1a2b)"; process id 0 the translated "System" |
// | Protocol | "TCP" or "UDP" |
// | Local / Remote Address | "addr:port", IPv6 in brackets; UDP's remote "*:*" |
// | State | the TCP state's name, empty for UDP |
// | Upload / Download | "▲ rate" / "▼ rate" from 1024 bytes per second, else empty |
QString NetStatCellText(const TNetStatItemEx& item, int column)
{
    switch (column) {
    case nscApplication:
        if (!item.ModuleName.isEmpty())
            return item.ModuleName;
        if (item.PID == 0)
            return Tr("System");
        return Format(QStringLiteral("%s (0x%s)"), {Tr("Unknown"), QString::number(item.PID, 16)});
    case nscProtocol: return item.Protocol == kProtocolUdp ? QStringLiteral("UDP") : QStringLiteral("TCP");
    case nscLocalAddress: return item.GetLocalEndpoint();
    case nscRemoteAddress: return item.GetRemoteEndpoint();
    case nscState: return item.GetStateText();
    case nscUpload:
        return Formatter().FormatRate(static_cast<uint64_t>(std::max<int64_t>(item.Rates.RateOut, 0)),
                                      QStringLiteral("\u25B2"), 1024);
    case nscDownload:
        return Formatter().FormatRate(static_cast<uint64_t>(std::max<int64_t>(item.Rates.RateIn, 0)),
                                      QStringLiteral("\u25BC"), 1024);
    default: return {};
    }
}

bool NeedsCountryLookup(const TIPAddr& addr)
{
    if (!IsPublicAddr(addr))
        return false;
    const TIPAddr a = NormalizeIPAddr(addr);
    if (a.AddrType != atIPv4)
        return true;
    const auto* o = reinterpret_cast<const uint8_t*>(&a.V4);  // first dotted octet first
    return o[0] != 127 && o[0] != 0 && !(o[0] == 100 && (o[1] & 0xC0) == 64);
}

TAddrKey AddrKey(const TIPAddr& addr)
{
    TAddrKey key{};
    key[0] = addr.AddrType;
    std::memcpy(key.data() + 1, addr.V6.Bytes, 16);
    return key;
}

// --- services over the program -------------------------------------------------------------

TNetStatServices::~TNetStatServices() = default;

std::unique_ptr<TNetStat> TNetStatServices::CreateTable()
{
    return TNetStat::CreatePlatform();
}

void TNetStatServices::ReadRates(TConnectionRates& rates)
{
    TProcessTrackLock track(ProcessTrack());
    rates.Read(track.Dict());
}

QString TNetStatServices::ProcessDescription(uint32_t pid)
{
    TProcessTrackLock track(ProcessTrack());
    for (const auto& [key, process] : track.Dict())
        if (key.PID == pid && !process->Description.isEmpty())
            return process->Description;
    return {};
}

const TSettings& TNetStatServices::ViewSettings()
{
    return Settings();
}

QString TNetStatServices::GeoDatabaseFile()
{
    return GeoDatabaseFileName();
}

bool TNetStatServices::CanDownloadGeoDatabase()
{
    const QString folder = QFileInfo(GeoDatabaseFile()).absolutePath();
    // The data folder is made on the first start; a missing one is made by the download.
    return !QFileInfo::exists(folder) || GetOSUtil().IsFolderWritable(folder);
}

std::unique_ptr<TGeoLocationFetcher> TNetStatServices::CreateFetcher()
{
    return std::make_unique<TGeoLocationFetcher>(Settings().GeoDatabaseUrl, GeoDatabaseFile());
}

void TNetStatServices::OpenFileLocation(const QString& path)
{
    ProcessLookup().OpenFileLocation(path);
}

void TNetStatServices::SearchWeb(const QString& text)
{
    ProcessLookup().SearchWeb(text);
}

void TNetStatServices::ShowError(QWidget* owner, const QString& text)
{
    ShowErrorMessageFor(owner, text);
}

// --- the window ------------------------------------------------------------------------------

TfmNetStat::TfmNetStat(std::unique_ptr<TNetStatServices> services, QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_services(services ? std::move(services) : std::make_unique<TNetStatServices>())
{
    setObjectName(QStringLiteral("fmNetStat"));
    setWindowTitle(QStringLiteral("Netstat"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kBorderWidth, kBorderWidth, kBorderWidth, kBorderWidth);
    layout->setSpacing(0);

    edFind = new QLineEdit(this);
    edFind->setObjectName(QStringLiteral("edFind"));
    edFind->setPlaceholderText(QStringLiteral("Find..."));
    edFind->setClearButtonEnabled(true);
    layout->addWidget(edFind);
    layout->addSpacing(10);

    stNetStat = new TCommonTree(this);
    stNetStat->setObjectName(QStringLiteral("stNetStat"));
    layout->addWidget(stNetStat, 1);

    layout->addSpacing(5);
    lbGeolocationError = new QLabel(this);
    lbGeolocationError->setObjectName(QStringLiteral("lbGeolocationError"));
    lbGeolocationError->setTextFormat(Qt::PlainText);
    lbGeolocationError->setWordWrap(true);
    lbGeolocationError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Composed by the window itself, in the language of the moment.
    lbGeolocationError->setProperty(kNoTranslate, true);
    lbGeolocationError->hide();
    layout->addWidget(lbGeolocationError);
    lbEnableGeolocation = new QLabel(QString::fromLatin1(kLinkCaption), this);
    lbEnableGeolocation->setObjectName(QStringLiteral("lbEnableGeolocation"));
    lbEnableGeolocation->installEventFilter(this);
    layout->addWidget(lbEnableGeolocation);

    // 1. The table: owned endpoints only, by module name, listening and established
    //    TCP (UDP endpoints are always kept).
    m_netStat = m_services->CreateTable();
    m_netStat->HideUnowned = true;
    m_netStat->SortBy = 1;
    m_netStat->StateFilter = TcpStateBit(tsListen) | TcpStateBit(tsEstab);

    // 2. The pictures: application icons and country flags.
    m_iconCache = std::make_unique<TProcessIconCache>(this);
    m_geoCache = std::make_unique<TGeoLocationCache>(this, m_services->GeoDatabaseFile());
    m_iconImages = new TVTImageList(m_iconCache->Size(), this);
    m_flagImages = new TVTImageList(m_geoCache->Size(), this);
    stNetStat->SetImages(m_iconImages);

    // 3. Columns and options.
    const char* captions[] = {"Application", "Protocol", "Local Address", "Remote Address", "State", "Upload",
                              "Download"};
    const int widths[] = {220, 100, 150, 150, 120, 100, 100};
    TVTHeader& header = stNetStat->Header();
    for (int column = 0; column < nscCount; ++column) {
        TVirtualTreeColumn* c = header.Columns().Add();
        c->SetText(QString::fromLatin1(captions[column]));
        c->SetWidth(widths[column]);
    }
    header.SetAutoSizeIndex(nscApplication);
    const TSettings& settings = m_services->ViewSettings();
    // 4. Per-connection rates exist only while applications are tracked.
    if (settings.TrackMode != 1)
        for (int column : {nscUpload, nscDownload})
            header.Columns()[column]->SetOptions(header.Columns()[column]->Options() & ~TVTColumnOptions(coVisible));
    // 5. Download first unless the settings put upload first.
    if (settings.DisplayOrder == 0) {
        header.Columns()[nscUpload]->SetPosition(nscDownload);
        header.Columns()[nscDownload]->SetPosition(nscUpload);
    }
    // 6. The address columns take the spare width; protocol and state fit their texts.
    header.SetOptions(header.Options() | hoAutoSpring);
    for (int column : {nscApplication, nscLocalAddress, nscRemoteAddress})
        header.Columns()[column]->SetOptions(header.Columns()[column]->Options() | coAutoSpring);
    for (int column : {nscProtocol, nscState})
        header.Columns()[column]->SetOptions(header.Columns()[column]->Options() | coSmartResize);

    // Actions and the popup; the tree appends its copy and save items.
    auto makeAction = [this](const char* name, const char* caption) {
        auto* action = new TUpdateAction(QString::fromLatin1(caption), this);
        action->setObjectName(QString::fromLatin1(name));
        action->OnUpdate = [this](TUpdateAction* sender) { sender->setEnabled(stNetStat->SelectedCount() > 0); };
        return action;
    };
    acOpenLocation = makeAction("acOpenLocation", "Open File Location");
    acSearchWeb = makeAction("acSearchWeb", "Search the Web");
    acProperties = makeAction("acProperties", "Properties");
    connect(acOpenLocation, &QAction::triggered, this,
            [this] { Step("opening the application's folder", [this] { acOpenLocationExecute(); }); });
    connect(acSearchWeb, &QAction::triggered, this,
            [this] { Step("searching the web", [this] { acSearchWebExecute(); }); });
    connect(acProperties, &QAction::triggered, this,
            [this] { Step("the application's properties", [this] { acPropertiesExecute(); }); });
    pmNetstat = new QMenu(stNetStat);
    pmNetstat->setObjectName(QStringLiteral("pmNetstat"));
    pmNetstat->addActions({acProperties, acOpenLocation, acSearchWeb});
    stNetStat->SetPopupMenu(pmNetstat);
    connect(pmNetstat, &QMenu::aboutToShow, this, [this] { UpdateMenuActions(*pmNetstat); });
    // After the popup is set: the copy and save items go into it.
    stNetStat->SetTreeOptions(TCommonTreeOptions(ctoHeaderSort | ctoCopy | ctoSave | ctoMultiSelect | ctoHeader));

    stNetStat->OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex column, TVSTTextType,
                                  QString& text) {
        // Every text kind alike, so copies and files get what is shown.
        text = GetCellText(node, column);
    };
    stNetStat->OnPaintText = [this](TBaseVirtualTree*, QPainter& canvas, PVirtualNode, TColumnIndex column,
                                    TVSTTextType) {
        const TSettings& s = m_services->ViewSettings();
        if (column == nscUpload)
            canvas.setPen(ToQColor(s.SendColor));
        else if (column == nscDownload)
            canvas.setPen(ToQColor(s.RecvColor));
    };
    stNetStat->OnGetImageIndexEx = [this](TBaseVirtualTree*, PVirtualNode node, TVTImageKind kind,
                                          TColumnIndex column, bool&, int& index, TVTImageList*& list) {
        if (kind != ikNormal && kind != ikSelected)
            return;
        if (TVTImageList* images = CellImage(node, column, index))
            list = images;
    };
    stNetStat->OnCompareNodes = [this](TBaseVirtualTree*, PVirtualNode node1, PVirtualNode node2,
                                       TColumnIndex column, int& result) {
        const TNetStatItemEx* a = Item(node1);
        const TNetStatItemEx* b = Item(node2);
        if (!a || !b)
            return;
        auto order = [](int64_t x, int64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
        switch (column) {
        case nscLocalAddress:
            result = CompareEndpoints(a->LocalAddr, a->LocalPort, b->LocalAddr, b->LocalPort);
            break;
        case nscRemoteAddress:
            result = CompareEndpoints(a->RemoteAddr, a->RemotePort, b->RemoteAddr, b->RemotePort);
            break;
        case nscUpload: result = order(a->Rates.RateOut, b->Rates.RateOut); break;
        case nscDownload: result = order(a->Rates.RateIn, b->Rates.RateIn); break;
        default: result = CompareNatural(GetCellText(node1, column), GetCellText(node2, column));
        }
    };

    connect(edFind, &QLineEdit::textChanged, this, [this](const QString& text) {
        Step("filtering the connections", [&] { stNetStat->ApplyTextFilter(text); });
    });

    // 7. The offer of the database while there is none and it can be stored.
    lbEnableGeolocation->setVisible(!m_geoCache->Available() && m_services->CanDownloadGeoDatabase());
    SetLinkStyle(true);

    // The quit has five seconds: a download stops and its thread is joined now, not
    // when (or whether) the window is destroyed.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        tmUpdate.stop();
        CancelDownload();
    });

    // A tool window the user dismisses as a dialog; a shortcut, so that Escape works
    // wherever the focus is (the list keeps its keys to itself).
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    resize(kWidth, kHeight);
    setMinimumSize(400, 300);
    CenterOnScreen(this);
    edFind->setFocus();
    // The flash time is the application's: it is changed only while the find box has
    // the focus, the only caret that could blink then, and given back when it leaves.
    tmCaretRest.setSingleShot(true);
    tmCaretRest.setInterval(kCaretRestMs);
    connect(&tmCaretRest, &QTimer::timeout, this, [this] { RestCaret(true); });
    edFind->installEventFilter(this);

    tmUpdate.setInterval(1000);
    connect(&tmUpdate, &QTimer::timeout, this, [this] { Step("refreshing the connections", [this] { RefreshList(); }); });
    // 8. The first refresh.
    Step("reading the connections", [this] { RefreshList(); });
    tmUpdate.start();
}

TfmNetStat::~TfmNetStat()
{
    RestCaret(false);
    tmUpdate.stop();
    CancelDownload();
    // The rows go before the items they point at (invariant 1).
    stNetStat->OnGetText = nullptr;
    stNetStat->OnGetImageIndexEx = nullptr;
    stNetStat->OnCompareNodes = nullptr;
    stNetStat->OnPaintText = nullptr;
    stNetStat->Clear();
    m_rows.Clear();
}

void TfmNetStat::Step(const char* name, const std::function<void()>& body)
{
    TNetStatServices* services = m_services.get();
    QueuedStep(*this, name, body, [this, services](const QString& text) { services->ShowError(this, text); });
}

TNetStatRows::TCounts TfmNetStat::RefreshList()
{
    m_rates.Clear();
    m_services->ReadRates(m_rates);
    m_netStat->Update();
    // The list is opened for changes only once a row changes: an update block repaints
    // the whole list at its end, and most refreshes of a quiet machine change nothing.
    bool updating = false;
    const auto change = [this, &updating] {
        if (!updating)
            stNetStat->BeginUpdate();
        updating = true;
    };
    TNetStatRows::TEvents events;
    events.OnRemoving = [this, &change](TNetStatItemEx& item) {
        change();
        if (item.Row)
            stNetStat->DeleteNode(static_cast<PVirtualNode>(item.Row));
        item.Row = nullptr;
    };
    events.OnAdded = [this, &change](TNetStatItemEx& item) {
        change();
        PVirtualNode node = stNetStat->AddChild(nullptr);
        stNetStat->SetNodeObject(node, &item);
        item.Row = node;
    };
    events.OnRatesChanged = [this, &change](TNetStatItemEx& item) {
        change();
        if (item.Row)
            stNetStat->InvalidateNode(static_cast<PVirtualNode>(item.Row));
    };
    TNetStatRows::TCounts counts;
    try {
        counts = m_rows.Apply(
            *m_netStat, [this](const TNetStatItem& item) { return m_rates.Find(item); }, events);
        // New rows are filtered like the others.
        if (updating && !edFind->text().isEmpty())
            stNetStat->ApplyTextFilter(edFind->text());
    } catch (...) {
        if (updating)
            stNetStat->EndUpdate();
        throw;
    }
    if (updating)
        stNetStat->EndUpdate();
    return counts;
}

TNetStatItemEx* TfmNetStat::Item(PVirtualNode node)
{
    return node ? stNetStat->GetNodeObject<TNetStatItemEx>(node) : nullptr;
}

QString TfmNetStat::GetCellText(PVirtualNode node, int column)
{
    const TNetStatItemEx* item = Item(node);
    return item ? NetStatCellText(*item, column) : QString();
}

TVTImageList* TfmNetStat::CellImage(PVirtualNode node, int column, int& index)
{
    const TNetStatItemEx* item = Item(node);
    if (!item)
        return nullptr;
    if (column == nscApplication) {
        index = m_iconCache->GetImageIndex(item->ModulePath);
        // The cache only grows: new pictures join the painted list in its order.
        while (m_iconImages->Count() < m_iconCache->Count())
            m_iconImages->Add(QIcon(QPixmap::fromImage(m_iconCache->Image(m_iconImages->Count()))));
        return m_iconImages;
    }
    // Private, loopback and other non-public peers never reach the database.
    if (column != nscRemoteAddress || !NeedsCountryLookup(item->RemoteAddr))
        return nullptr;
    const TIPAddr addr = NormalizeIPAddr(item->RemoteAddr);
    const auto [it, fresh] = m_flagIndexes.try_emplace(AddrKey(addr), -1);
    if (fresh) {
        ++m_flagLookups;
        it->second = m_geoCache->GetImageIndex(IPAddrToStr(addr));
    }
    if (it->second < 0)
        return nullptr;
    while (m_flagImages->Count() < m_geoCache->Count())
        m_flagImages->Add(QIcon(QPixmap::fromImage(m_geoCache->Image(m_flagImages->Count()))));
    index = it->second;
    return m_flagImages;
}

TNetStatItemEx* TfmNetStat::SelectedItem()
{
    return Item(stNetStat->GetFirstSelected());
}

void TfmNetStat::acOpenLocationExecute()
{
    if (const TNetStatItemEx* item = SelectedItem(); item && !item->ModulePath.isEmpty())
        m_services->OpenFileLocation(item->ModulePath);
}

void TfmNetStat::acSearchWebExecute()
{
    if (const TNetStatItemEx* item = SelectedItem(); item && !item->ModuleName.isEmpty())
        m_services->SearchWeb(item->ModuleName);
}

QWidget* TfmNetStat::acPropertiesExecute()
{
    const TNetStatItemEx* item = SelectedItem();
    if (!item)
        return nullptr;
    auto* properties = new TfmProcessProperties(this);
    properties->AddProperty(QStringLiteral("Process ID"), QString::number(item->PID));
    properties->AddProperty(QStringLiteral("Application"), item->ModulePath);
    const QString description = m_services->ProcessDescription(item->PID);
    if (!description.isEmpty())
        properties->AddProperty(QStringLiteral("Description"), description);
    properties->show();
    return properties;
}

// --- the database download ---------------------------------------------------------------

void TfmNetStat::SetLinkStyle(bool active)
{
    QFont font = lbEnableGeolocation->font();
    font.setBold(active);
    font.setUnderline(active);
    lbEnableGeolocation->setFont(font);
    lbEnableGeolocation->setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TfmNetStat::ShowLink()
{
    // The offer reads as its key; the other states are the window's own texts,
    // composed here so that a language switch reaches them too.
    if (m_linkServer.isEmpty())
        lbEnableGeolocation->setText(Tr(kLinkCaption));
    else if (m_linkBytes < 0)
        lbEnableGeolocation->setText(Format(Tr("Connecting to %s"), {m_linkServer}));
    else
        lbEnableGeolocation->setText(
            Format(QStringLiteral("%s: %s"), {Tr("Download"), Formatter().FormatVolume(uint64_t(m_linkBytes))}));
}

void TfmNetStat::lbEnableGeolocationClick()
{
    // One download at a time: a click while one runs is ignored (the link reads
    // "Connecting to" the server or the progress meanwhile, so the user sees why).
    if (m_fetcher)
        return;
    m_fetcher = m_services->CreateFetcher();
    SetLinkStyle(false);
    lbGeolocationError->hide();
    m_geolocationError = TUserText();
    // Until the first bytes come, which may take the whole time-out of a server
    // that does not answer: where it is trying.
    const QUrl url(m_fetcher->Url());
    QString server = url.host().isEmpty() ? m_fetcher->Url() : url.host();
    if (!url.host().isEmpty() && url.port() > 0)
        server += QLatin1Char(':') + QString::number(url.port());
    m_linkServer = server;
    m_linkBytes = -1;
    ShowLink();
    m_fetcher->OnProgress = [this](int64_t bytes) { DownloadProgress(bytes); };
    TGeoLocationFetcher* fetcher = m_fetcher.get();
    m_fetcher->OnTerminate = [this, fetcher] {
        // Not from inside the fetcher's own call, which its end frees; and only for
        // this download, should another have replaced it by then.
        QMetaObject::invokeMethod(
            this,
            [this, fetcher] {
                if (m_fetcher.get() == fetcher)
                    Step("ending the download", [this] { DownloadTerminated(); });
            },
            Qt::QueuedConnection);
    };
    m_fetcher->Start();
}

void TfmNetStat::DownloadProgress(int64_t bytes)
{
    if (!m_fetcher)
        return;
    m_linkBytes = std::max<int64_t>(bytes, 0);
    ShowLink();
}

void TfmNetStat::DownloadTerminated()
{
    if (!m_fetcher)
        return;
    std::unique_ptr<TGeoLocationFetcher> fetcher = std::move(m_fetcher);
    fetcher->WaitFor();
    if (fetcher->Completed()) {
        // A new cache opens the new file; the indexes of the old one mean nothing to it,
        // so addresses painted before get their flags now (invariant 2).
        stNetStat->BeginUpdate();
        m_flagIndexes.clear();
        m_flagImages->Clear();
        m_geoCache.reset();
        m_geoCache = std::make_unique<TGeoLocationCache>(this, m_services->GeoDatabaseFile());
        stNetStat->EndUpdate();
        stNetStat->Invalidate();
        m_linkServer.clear();
        lbEnableGeolocation->hide();
        return;
    }
    // Why it failed, in plain text (it is no link), and the link again below it: a
    // failed download can be tried again by another click.
    m_geolocationError = fetcher->Error();
    if (m_geolocationError.IsEmpty())
        m_geolocationError = TUserText::Of("Unknown error");
    lbGeolocationError->setText(m_geolocationError.Text());
    lbGeolocationError->show();
    m_linkServer.clear();
    ShowLink();
    SetLinkStyle(true);
}

void TfmNetStat::CancelDownload()
{
    if (!m_fetcher)
        return;
    m_fetcher->OnProgress = nullptr;
    m_fetcher->OnTerminate = nullptr;
    m_fetcher.reset();  // cancels and joins; calls still queued are dropped
}

// --- events ------------------------------------------------------------------------------

void TfmNetStat::RestCaret(bool rest)
{
    QStyleHints* hints = QGuiApplication::styleHints();
    if (rest && m_restedFlashTime < 0 && edFind->hasFocus()) {
        m_restedFlashTime = hints->cursorFlashTime();
        hints->setCursorFlashTime(0);
    } else if (!rest && m_restedFlashTime >= 0) {
        hints->setCursorFlashTime(m_restedFlashTime);
        m_restedFlashTime = -1;
    }
}

bool TfmNetStat::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edFind) {
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::InputMethod:
            RestCaret(false);
            tmCaretRest.start();
            break;
        case QEvent::FocusOut:
        case QEvent::Hide:
            RestCaret(false);
            tmCaretRest.stop();
            break;
        default: break;
        }
        return QWidget::eventFilter(watched, event);
    }
    if (watched == lbEnableGeolocation && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && lbEnableGeolocation->rect().contains(mouse->position().toPoint()))
            Step("downloading the IP database", [this] { lbEnableGeolocationClick(); });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TfmNetStat::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        Guard(lcGui, "translating the connections list", [this] {
            // "Unknown", "System", the link's texts and the download's error line are
            // composed here (a library's or the system's words in the error stay as
            // they came).
            ShowLink();
            if (!m_geolocationError.IsEmpty())
                lbGeolocationError->setText(m_geolocationError.Text());
            stNetStat->Invalidate();
        });
}

void TfmNetStat::keyPressEvent(QKeyEvent* event)
{
    // Escape reaching the window itself, where no shortcut map saw it.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TfmNetStat::closeEvent(QCloseEvent* event)
{
    tmUpdate.stop();
    CancelDownload();
    QWidget::closeEvent(event);
}

}  // namespace quellix
