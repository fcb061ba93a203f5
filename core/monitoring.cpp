// The remote sources' polling loop, the device factory, the Applications source, and
// the SNMP and UPnP router sources with their JSON configurations and the secrets a
// router's own poll protects and reveals (those of its save and of the program's
// start, which rename its row and item, are core/router_secrets.cpp's).
#include "core/monitoring.h"

#include "core/config_rows.h"
#include "core/db.h"
#include "core/db_settings.h"
#include "core/multi_sync.h"
#include "core/net_util.h"
#include "core/process_track.h"
#include "core/upnp.h"
#include "general/date_time.h"
#include "general/guard.h"
#include "general/log.h"

#include <QSet>
#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

namespace quellix {

namespace {

TRemoteDeviceFactory& Factory()
{
    static TRemoteDeviceFactory factory;
    return factory;
}

}  // namespace

TRemoteDevice::TRemoteDevice() = default;

TRemoteDevice::~TRemoteDevice()
{
    StopAndWait();
}

void TRemoteDevice::Reset()
{
    ZeroOctets(false);
}

void TRemoteDevice::PublishFailed(const QString& why)
{
    ZeroOctets(true, why);
}

void TRemoteDevice::NewIdentity()
{
    std::lock_guard guard(m_readingLock);
    ++m_identity;
}

bool TRemoteDevice::ZeroOctets(bool failed, const QString& why)
{
    std::lock_guard guard(m_readingLock);
    InOctets.store(0, std::memory_order_relaxed);
    OutOctets.store(0, std::memory_order_relaxed);
    // A source that numbers its polls keeps the failed one among them: the owner
    // sees it in its turn.
    if (m_seq != 0) {
        const uint64_t now = GetTickCount64();
        m_fromTick = m_toTick = now;
        m_kept.push_back(TReading{0, 0, InPkts.load(std::memory_order_relaxed), OutPkts.load(std::memory_order_relaxed),
                                  now, now, ++m_seq, failed, failed ? why : QString(), m_identity});
        if (m_kept.size() > kKeptReadings)
            m_kept.pop_front();
        return true;
    }
    return false;
}

void TRemoteDevice::Publish(const TReading& reading)
{
    std::lock_guard guard(m_readingLock);
    InOctets.store(reading.InOctets, std::memory_order_relaxed);
    OutOctets.store(reading.OutOctets, std::memory_order_relaxed);
    InPkts.store(reading.InPkts, std::memory_order_relaxed);
    OutPkts.store(reading.OutPkts, std::memory_order_relaxed);
    m_fromTick = reading.FromTick;
    m_toTick = reading.ToTick;
    m_kept.push_back(reading);
    m_kept.back().Seq = ++m_seq;
    m_kept.back().Failed = false;
    m_kept.back().Identity = m_identity;
    if (m_kept.size() > kKeptReadings)
        m_kept.pop_front();
}

TRemoteDevice::TReading TRemoteDevice::Reading() const
{
    std::lock_guard guard(m_readingLock);
    return TReading{InOctets.load(std::memory_order_relaxed),
                    OutOctets.load(std::memory_order_relaxed),
                    InPkts.load(std::memory_order_relaxed),
                    OutPkts.load(std::memory_order_relaxed),
                    m_fromTick,
                    m_toTick,
                    m_seq,
                    false,
                    {},
                    m_identity};
}

std::vector<TRemoteDevice::TReading> TRemoteDevice::ReadingsAfter(uint64_t seq) const
{
    std::lock_guard guard(m_readingLock);
    std::vector<TReading> readings;
    for (const TReading& reading : m_kept) {
        if (reading.Seq > seq)
            readings.push_back(reading);
    }
    return readings;
}

bool TRemoteDevice::PollOnce()
{
    QString why;
    bool polled = false;
    try {
        Poll();
        polled = true;
    } catch (const EUPnPAbort& e) {
        why = e.Why();
    } catch (...) {
        why = CurrentExceptionText();
    }
    if (polled) {
        if (m_failing.Succeeded())
            qCInfo(lcNet).noquote() << "polling" << Caption() << "works again";
    } else if (!ZeroOctets(true, why) && m_failing.Failed()) {
        // No numbered poll for the owner to say it by.
        qCWarning(lcNet).noquote() << "polling" << Caption() << "failed:" << why;
    }
    PollError.store(!polled, std::memory_order_relaxed);
    return polled;
}

void TRemoteDevice::Run()
{
    while (!Terminated()) {
        const uint64_t started = GetTickCount64();
        PollOnce();
        const uint64_t elapsed = GetTickCount64() - started;
        // A poll that took the whole interval is followed at once by the next one.
        if (elapsed < static_cast<uint64_t>(kPollIntervalMs))
            Wake().WaitFor(kPollIntervalMs - static_cast<int>(elapsed));
    }
}

std::unique_ptr<TRemoteDevice> CreateRemoteDevice(TAdapterKind kind)
{
    const TRemoteDeviceFactory& factory = Factory();
    if (factory)
        return factory(kind);
    switch (kind) {
    case akApplications:
        return std::make_unique<TProcessDevice>();
    case akSnmpRouter:
        return std::make_unique<TSNMPDevice>();
    case akUPnPRouter:
        return std::make_unique<TUPnPDevice>();
    default:
        return nullptr;
    }
}

// --- the Applications source ---------------------------------------------------------

TProcessDevice::TProcessDevice(TIsPrimary isPrimary) : m_isPrimary(std::move(isPrimary))
{
    if (!m_isPrimary)
        m_isPrimary = [] { return MultiSync().IsPrimary(); };
    ProcessTrack().Clear();
    // The program's own first requests wait for the collector's helper: made before
    // it watches, their connections would be booked to no application.
    OwnRequestGate().Expect();
    if (m_isPrimary())
        CreateCollector();
    else
        m_needCollector = true;
}

TProcessDevice::~TProcessDevice()
{
    StopAndWait();
    m_collector.reset();
    OwnRequestGate().Off();
    ProcessTrack().Clear();
}

void TProcessDevice::EndForQuit()
{
    // No poll runs beside the end: the stop cuts a poll's wait short, and the end
    // reads the rest of that answer.
    StopAndWait();
    if (m_collector)
        Guard(lcNet, "ending the per-application helper", [this] { m_collector->End(); });
    OwnRequestGate().Off();
}

void TProcessDevice::TerminatedSet()
{
    TRemoteDevice::TerminatedSet();
    std::lock_guard guard(m_collectorLock);
    if (m_collector)
        m_collector->Stop();
}

void TProcessDevice::CreateCollector()
{
    // A collector that cannot be made leaves the source publishing nothing, and that
    // is no error.
    std::unique_ptr<TProcessCollector> collector;
    Guard(lcNet, "creating the per-application collector", [&] { collector = TProcessCollector::CreatePlatform(); });
    {
        std::lock_guard guard(m_collectorLock);
        m_collector = std::move(collector);
        // Made on the device's thread after the stop was said: it hears it now.
        if (m_collector && Terminated())
            m_collector->Stop();
    }
    if (!m_collector)
        OwnRequestGate().Off();
    else if (m_collector->Attached())
        OwnRequestGate().Attached();
    else
        m_attaching = true;
}

void TProcessDevice::AttachCollector()
{
    // The same words as a collector that could not be made: to the user a start that
    // fails late is one that fails at once.
    if (Guard(lcNet, "creating the per-application collector", [this] { m_collector->Attach(); })) {
        // Not when a stop ended the wait: the destructor closes the gate.
        if (!Terminated()) {
            m_attaching = false;
            OwnRequestGate().Attached();
        }
        return;
    }
    m_attaching = false;
    std::unique_ptr<TProcessCollector> failed;
    {
        std::lock_guard guard(m_collectorLock);
        failed = std::move(m_collector);
    }
    OwnRequestGate().Off();
}

void TProcessDevice::Reset()
{
    TRemoteDevice::Reset();
    ProcessTrack().Clear();
}

void TProcessDevice::Poll()
{
    if (!m_isPrimary())
        return;
    if (m_needCollector) {
        m_needCollector = false;
        CreateCollector();
    }
    if (m_attaching && !Terminated())
        AttachCollector();
    if (!m_collector || Terminated())
        return;
    m_collector->Poll();

    // The excluded images first, under the database lock alone: the table's lock is
    // then taken with no other held.
    const QStringList excludedList = Database().GetExcludedProcesses();
    const QSet<QString> excluded(excludedList.begin(), excludedList.end());
    {
        TProcessTrackLock track(ProcessTrack());
        for (const auto& [key, process] : track.Dict()) {
            if (!process->ImagePath.isEmpty())
                process->Excluded = excluded.contains(process->ImagePath);
            for (const auto& [id, connection] : process->Connections) {
                int64_t secIn = 0;
                int64_t secOut = 0;
                connection->NextSecond(secIn, secOut);
                if (!process->Excluded) {
                    m_totalIn += static_cast<uint64_t>(secIn);
                    m_totalOut += static_cast<uint64_t>(secOut);
                }
            }
        }
        InOctets.store(m_totalIn, std::memory_order_relaxed);
        OutOctets.store(m_totalOut, std::memory_order_relaxed);
    }
}

void SetRemoteDeviceFactory(TRemoteDeviceFactory factory)
{
    Factory() = std::move(factory);
}

// --- configurations ------------------------------------------------------------------------

namespace {

using TJson = nlohmann::ordered_json;

std::string Utf8(const QString& text)
{
    return text.toStdString();
}

QString ToQString(const TJson& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

int64_t ToInteger(const TJson& object, const char* key, int64_t fallback)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return fallback;
    if (it->is_number_float())
        return static_cast<int64_t>(it->get<double>());
    return it->is_number_unsigned() ? static_cast<int64_t>(it->get<uint64_t>()) : it->get<int64_t>();
}

// The text as a JSON object, or nothing (not JSON, or not an object).
std::optional<TJson> ParseObject(const QString& text)
{
    TJson parsed = TJson::parse(text.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    return parsed;
}

QString Compact(const TJson& object)
{
    // No blanks, UTF-8 as it is; text that is not UTF-8 never gets here (QString).
    return QString::fromStdString(object.dump(-1, ' ', false, TJson::error_handler_t::replace));
}

}  // namespace

TBaseConfig::~TBaseConfig() = default;

bool IsConfigObject(const QString& text)
{
    return ParseObject(text).has_value();
}

QString TSNMPConfig::ToJSON() const
{
    TJson object = TJson::object();
    object["wanifname"] = Utf8(WanIfName);
    object["target"] = Utf8(CommInfo.Target);
    object["version"] = CommInfo.Version;
    if (CommInfo.Version == 1 || CommInfo.Version == 2)
        object["community"] = Utf8(CommInfo.Community);
    if (CommInfo.Version == 3) {
        object["username"] = Utf8(CommInfo.UserName);
        object["authpass"] = Utf8(CommInfo.AuthPass);
        object["privpass"] = Utf8(CommInfo.PrivPass);
        object["authpriv"] = CommInfo.SecurityLevel;
        object["authtype"] = CommInfo.AuthType;
        object["privtype"] = CommInfo.PrivType;
    }
    return Compact(object);
}

void TSNMPConfig::FromJSON(const QString& text)
{
    const std::optional<TJson> object = ParseObject(text);
    if (!object)
        return;
    TCommInfo info;
    const QString wanIfName = ToQString(*object, "wanifname");
    info.Target = ToQString(*object, "target");
    info.Version = static_cast<int32_t>(ToInteger(*object, "version", 1));
    if (info.Version == 1 || info.Version == 2)
        info.Community = ToQString(*object, "community");
    if (info.Version == 3) {
        info.UserName = ToQString(*object, "username");
        info.AuthPass = ToQString(*object, "authpass");
        info.PrivPass = ToQString(*object, "privpass");
        info.SecurityLevel = static_cast<uint8_t>(ToInteger(*object, "authpriv", 0));
        info.AuthType = static_cast<uint8_t>(ToInteger(*object, "authtype", 0));
        info.PrivType = static_cast<uint8_t>(ToInteger(*object, "privtype", 0));
    }
    CommInfo = info;
    WanIfName = wanIfName;
}

QString TSNMPConfig::ToString() const
{
    return CommInfo.Target + QLatin1Char(' ') + WanIfName;
}

std::vector<TSnmpSecretField> SnmpSecretFields(const TCommInfo& info)
{
    if (info.Version == 1 || info.Version == 2)
        return {{"community", &TCommInfo::Community}};
    if (info.Version == 3)
        return {{"authpass", &TCommInfo::AuthPass}, {"privpass", &TCommInfo::PrivPass}};
    return {};
}

QString SnmpSecretScope(const TCommInfo& info, const char* field)
{
    return QStringLiteral("snmp/") + info.Target + QLatin1Char('/') + QLatin1String(field);
}

bool HasPlainSnmpSecrets(const QString& text)
{
    if (!ParseObject(text))
        return false;
    TSNMPConfig config;
    config.FromJSON(text);
    for (const TSnmpSecretField& field : SnmpSecretFields(config.CommInfo)) {
        const QString& value = config.CommInfo.*field.Field;
        if (!value.isEmpty() && !IsSecretMarker(value))
            return true;
    }
    return false;
}

QString ProtectSnmpConfig(const QString& text, TSecretStatus& status)
{
    status = TSecretStatus::Ok;
    if (!HasPlainSnmpSecrets(text))
        return text;
    TSNMPConfig config;
    config.FromJSON(text);
    TCommInfo& info = config.CommInfo;
    std::vector<QString> stored;
    for (const TSnmpSecretField& field : SnmpSecretFields(info)) {
        QString marker;
        status = ProtectSecret(SnmpSecretScope(info, field.Name), info.*field.Field, marker);
        if (status != TSecretStatus::Ok) {
            // Entries already made for this text are of no use without it.
            for (size_t i = 0; i < stored.size(); ++i)
                ForgetSecret(SnmpSecretScope(info, SnmpSecretFields(info)[i].Name), stored[i]);
            return text;
        }
        stored.push_back(marker);
    }
    const std::vector<TSnmpSecretField> fields = SnmpSecretFields(info);
    for (size_t i = 0; i < fields.size(); ++i)
        info.*fields[i].Field = stored[i];
    return config.ToJSON();
}

void RevealSnmpSecrets(TCommInfo& info)
{
    // All or nothing; only the secret fields change (others may be read meanwhile).
    const std::vector<TSnmpSecretField> fields = SnmpSecretFields(info);
    std::vector<QString> secrets(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        const TSecretStatus status =
            RevealSecret(SnmpSecretScope(info, fields[i].Name), info.*fields[i].Field, secrets[i]);
        if (status != TSecretStatus::Ok)
            throw ESecretUnavailable(status);
    }
    for (size_t i = 0; i < fields.size(); ++i)
        info.*fields[i].Field = secrets[i];
}

QString TUPnPConfig::ToJSON() const
{
    TJson object = TJson::object();
    object["udn"] = Utf8(UDN);
    object["name"] = Utf8(Name);
    return Compact(object);
}

void TUPnPConfig::FromJSON(const QString& text)
{
    const std::optional<TJson> object = ParseObject(text);
    if (!object)
        return;
    UDN = ToQString(*object, "udn");
    Name = ToQString(*object, "name");
}

// --- the SNMP router source ------------------------------------------------------------------

TSNMPDevice::TSNMPDevice() = default;

TSNMPDevice::~TSNMPDevice()
{
    StopAndWait();
}

void TSNMPDevice::TakeSecrets()
{
    if (m_protectPending) {
        // Once a run: a keyring that declined is not asked again until the next start.
        m_protectPending = false;
        TSecretStatus status = TSecretStatus::Ok;
        const QString stored = ProtectSnmpConfig(GetConfig(), status);
        if (status == TSecretStatus::Ok) {
            std::lock_guard guard(m_storedLock);
            m_stored = stored;
        } else if (status == TSecretStatus::Refused) {
            qCWarning(lcNet).noquote() << "the keyring did not take the secrets of the router" << Config.ToString()
                                       << "(they stay in the database as they were)";
        }
    }
    if (!m_revealPending)
        return;
    // A declined unlock is not asked again every second.
    if (m_revealFailed && GetTickCount64() < m_revealRetryTick)
        throw ESecretUnavailable(m_revealStatus);
    try {
        RevealSnmpSecrets(Config.CommInfo);
        m_revealPending = false;
        m_revealFailed = false;
    } catch (const ESecretUnavailable& e) {
        constexpr uint64_t kSecretRetryMs = 10 * 60 * 1000;
        m_revealFailed = true;
        m_revealStatus = e.Status;
        m_revealRetryTick = GetTickCount64() + kSecretRetryMs;
        throw;
    }
}

void TSNMPDevice::Poll()
{
    TakeSecrets();
    uint32_t inOctets = 0;
    uint32_t outOctets = 0;
    uint32_t inUcast = 0;
    uint32_t outUcast = 0;
    TReading reading;
    reading.FromTick = GetTickCount64();
    // Counters left frozen without an error would read as a line that went quiet.
    if (!SnmpGetInterfaceCounters(Config.CommInfo, Config.WanIfName, inOctets, outOctets, inUcast, outUcast))
        throw ESnmpError("The router gave no counters");
    reading.ToTick = GetTickCount64();
    // The link speed of the row found, before its counters are published; asked again
    // now and then and whenever the row changes. Not knowing it is no failed poll.
    if (Config.CommInfo.OidDescr != m_speedRow || ++m_pollsSinceSpeed >= kLinkSpeedEveryPolls) {
        m_speedRow = Config.CommInfo.OidDescr;
        m_pollsSinceSpeed = 0;
        uint64_t speed = 0;
        try {
            if (!SnmpGetInterfaceSpeed(Config.CommInfo, speed))
                speed = 0;
        } catch (const ESnmpError&) {
            speed = 0;
        }
        LinkInBitsPerSecond.store(speed, std::memory_order_relaxed);
        LinkOutBitsPerSecond.store(speed, std::memory_order_relaxed);
    }
    reading.InOctets = inOctets;
    reading.OutOctets = outOctets;
    reading.InPkts = inUcast;
    reading.OutPkts = outUcast;
    Publish(reading);
}

void TSNMPDevice::SetConfig(const QString& text)
{
    Config.FromJSON(text);
    m_protectPending = HasPlainSnmpSecrets(text);
    m_revealPending = false;
    for (const TSnmpSecretField& field : SnmpSecretFields(Config.CommInfo))
        m_revealPending = m_revealPending || IsSecretMarker(Config.CommInfo.*field.Field);
    m_revealFailed = false;
    std::lock_guard guard(m_storedLock);
    m_stored = Config.ToJSON();
}

void TSNMPDevice::KeepStoredText(const QString& text)
{
    std::lock_guard guard(m_storedLock);
    m_stored = text;
}

QString TSNMPDevice::GetConfig()
{
    std::lock_guard guard(m_storedLock);
    return m_stored.isEmpty() ? Config.ToJSON() : m_stored;
}

// --- the UPnP router source -------------------------------------------------------------------

TUPnPDevice::TUPnPDevice(TDiscoveryProvider discovery) : m_discovery(std::move(discovery)) {}

TUPnPDevice::~TUPnPDevice()
{
    StopAndWait();
}

void TUPnPDevice::Poll()
{
    TUPnPDiscovery& discovery = m_discovery ? m_discovery() : UPnPDiscovery();
    const TUPnPConfig config = ConfigCopy();
    // Every announcement of the UDN, and of another UDN under the name, copied under
    // the lock; which of them to trust is decided without it.
    std::vector<TUPnPServiceItem> byUdn;
    std::vector<std::pair<QString, TUPnPServiceItem>> byName;
    {
        TUPnPRootLock lock(discovery.ServiceRoot);
        for (const auto& [usn, list] : discovery.ServiceRoot.Lists) {
            for (const auto& [udn, item] : list->Items) {
                if (udn == config.UDN)
                    byUdn.push_back(item);
                else if (item.Name == config.Name)
                    byName.emplace_back(udn, item);
            }
        }
    }
    std::optional<QStringList> gateways;  // asked only when needed, once a poll
    const auto isDefaultGateway = [&gateways](const QString& host) {
        if (!gateways)
            gateways = DefaultIPv4Gateways();
        return gateways->contains(host);
    };
    std::optional<TUPnPServiceItem> service;
    QString adopted;
    QString foreign;  // an address that announced it and is not trusted with it
    bool foreignByName = false;
    for (const TUPnPServiceItem& item : byUdn) {
        const QString host = item.Host();
        const bool trusted = !m_host.isEmpty() ? host == m_host
                                               : (!m_knownHost.isEmpty() && host == m_knownHost) || isDefaultGateway(host);
        if (trusted) {
            service = item;
            break;
        }
        foreign = host;
    }
    if (!service) {
        // A new UDN (a firmware update) under the old name. A name is anyone's to
        // announce: taken from the address the gateway answered from in this run,
        // or, before that, from the gateway this machine routes through.
        for (const auto& [udn, item] : byName) {
            const QString host = item.Host();
            if (!m_host.isEmpty() ? host == m_host : isDefaultGateway(host)) {
                adopted = udn;
                break;
            }
            foreign = host;
            foreignByName = true;
        }
    }
    if (!foreign.isEmpty() && !m_toldForeign) {
        m_toldForeign = true;
        if (m_host.isEmpty() && foreignByName)
            qCWarning(lcNet).noquote() << "UPnP:" << foreign << "announces the gateway" << config.Name
                                       << "under another UDN but is not this machine's default gateway; ignored";
        else if (m_host.isEmpty())
            qCWarning(lcNet).noquote() << "UPnP:" << foreign << "announces the gateway" << config.Name
                                       << "but is neither the address it answered from before nor this machine's "
                                          "default gateway; ignored";
        else
            qCWarning(lcNet).noquote() << "UPnP:" << foreign << "announces the gateway" << config.Name
                                       << "that answered from" << m_host << "; ignored";
    }
    if (!adopted.isEmpty()) {
        qCInfo(lcNet).noquote() << "UPnP: the gateway" << config.Name << "is announced under a new UDN; adopted";
        {
            std::lock_guard guard(m_configLock);
            m_config.UDN = adopted;
        }
        // Another gateway's counters: nothing of them goes on from this one's.
        NewIdentity();
        return;
    }
    if (!service) {
        // A gateway that is not (or no longer) announced is no failed poll: the
        // counters keep their last values and the source shows no error. Said once in
        // the log when the search has had its chance, and again should it come back
        // and go missing once more.
        if (discovery.Settled() && !m_toldMissing) {
            m_toldMissing = true;
            qCInfo(lcNet).noquote() << "UPnP: the stored gateway" << config.Name << "(" + config.UDN + ")"
                                    << "was not found";
        }
        return;
    }
    m_toldMissing = false;
    // The requests go out with no lock held.
    if (m_host.isEmpty() || ++m_pollsSinceSpeed >= kLinkSpeedEveryPolls)
        QueryLinkSpeeds(*service);
    TReading reading;
    reading.FromTick = GetTickCount64();
    // An answer without its value is a failed poll, not a reading of 0.
    reading.OutOctets = service->ReadCounter(QStringLiteral("TotalBytesSent"));
    reading.InOctets = service->ReadCounter(QStringLiteral("TotalBytesReceived"));
    reading.ToTick = GetTickCount64();
    reading.OutPkts = service->ReadCounter(QStringLiteral("TotalPacketsSent"));
    reading.InPkts = service->ReadCounter(QStringLiteral("TotalPacketsReceived"));
    if (m_host != service->Host()) {
        if (!m_host.isEmpty())
            NewIdentity();
        m_host = service->Host();
        std::lock_guard guard(m_configLock);
        m_answeredHost = m_host;
    }
    Publish(reading);
}

void TUPnPDevice::SetKnownHost(const QString& host)
{
    m_knownHost = host;
}

QString TUPnPDevice::GatewayHost()
{
    std::lock_guard guard(m_configLock);
    return m_answeredHost;
}

void TUPnPDevice::QueryLinkSpeeds(const TUPnPServiceItem& service)
{
    m_pollsSinceSpeed = 0;
    uint64_t down = 0;
    uint64_t up = 0;
    // A gateway without the action keeps the general limit; that is no failed poll.
    try {
        service.GetLinkSpeeds(down, up);
    } catch (const EUPnPAbort&) {
        down = up = 0;
    }
    LinkInBitsPerSecond.store(down, std::memory_order_relaxed);
    LinkOutBitsPerSecond.store(up, std::memory_order_relaxed);
}

void TUPnPDevice::SetConfig(const QString& text)
{
    std::lock_guard guard(m_configLock);
    m_config.FromJSON(text);
}

QString TUPnPDevice::GetConfig()
{
    std::lock_guard guard(m_configLock);
    return m_config.ToJSON();
}

QString TUPnPDevice::ToString()
{
    std::lock_guard guard(m_configLock);
    return m_config.Name;
}

TUPnPConfig TUPnPDevice::ConfigCopy()
{
    std::lock_guard guard(m_configLock);
    return m_config;
}

QString UPnPGatewayHostKey(const QString& udn)
{
    return OwnConfigRowName(TOwnRow::UPnPGatewayHost, udn);
}

QString StoredUPnPGatewayHost(TQuellixDB& db, const QString& udn)
{
    TSQLiteLock lock(db);
    return udn.isEmpty() ? QString() : StoredConfigText(db, UPnPGatewayHostKey(udn));
}

void StoreUPnPGatewayHost(TQuellixDB& db, const QString& udn, const QString& host)
{
    if (!udn.isEmpty())
        StoreConfigText(db, UPnPGatewayHostKey(udn), host);
}

// --- captions -------------------------------------------------------------------

QString RemoteSourceCaption(TAdapterKind kind, const QString& name)
{
    switch (kind) {
    case akSnmpRouter: {
        TSNMPConfig config;
        config.FromJSON(name);
        return config.ToString().trimmed();
    }
    case akUPnPRouter: {
        TUPnPConfig config;
        config.FromJSON(name);
        return config.Name;
    }
    default:
        return name;
    }
}

}  // namespace quellix
