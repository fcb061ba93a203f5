// SNMP requests through net-snmp's single-session API. net-snmp keeps its user-based
// security state (engine ids, engine times, users) in process-wide lists, so every
// call into it runs under one lock; a router source makes one exchange a second,
// which keeps that lock cheap.
#include "core/snmp.h"

#include "general/log.h"

#include <QCryptographicHash>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <arpa/inet.h>
#include <openssl/crypto.h>

namespace quellix {

namespace {

constexpr long kTimeoutUs = 1000 * 1000;
constexpr uint16_t kAgentPort = 161;
// A walk that never leaves the table (an agent that repeats itself) ends here.
constexpr int kMaxWalkSteps = 10000;
constexpr qsizetype kMaxIfDescrBytes = 255;

// Recursive: a request that drops its session closes it with the lock held.
std::recursive_mutex& NetSnmpLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// Once per process, under NetSnmpLock: no MIB files, no configuration files and no
// persistent state under /var/lib/snmp; numeric OIDs only.
void InitNetSnmp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    if (!qEnvironmentVariableIsSet("MIBS"))
        qputenv("MIBS", "");
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    // Its certificate index (for TLS transports we never use) would otherwise be made
    // under /var/lib/snmp; a persistent folder that cannot hold folders keeps it off disk.
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, "/dev/null");
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_QUICK_PRINT, 1);
    // net-snmp would otherwise write its own complaints to stderr.
    snmp_disable_log();
    init_snmp("quellix");
    snmp_disable_log();
}

std::vector<oid> ParseOid(const QString& text)
{
    std::vector<oid> result;
    const QStringList parts = text.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        bool ok = false;
        const qulonglong value = part.toULongLong(&ok);
        if (!ok || value > 0xFFFFFFFFull)
            throw ESnmpError("Invalid OID");
        result.push_back(static_cast<oid>(value));
    }
    if (result.size() < 2 || result.size() > MAX_OID_LEN)
        throw ESnmpError("Invalid OID");
    return result;
}

QString OidText(const oid* name, size_t length)
{
    QString text;
    for (size_t i = 0; i < length; ++i) {
        if (i)
            text += QLatin1Char('.');
        text += QString::number(static_cast<qulonglong>(name[i]));
    }
    return text;
}

QByteArray ValueText(const netsnmp_variable_list& var)
{
    switch (var.type) {
    case ASN_OCTET_STR:
    case ASN_OPAQUE:
        return QByteArray(reinterpret_cast<const char*>(var.val.string), static_cast<qsizetype>(var.val_len));
    case ASN_INTEGER:
        return QByteArray::number(static_cast<qlonglong>(*var.val.integer));
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER:
        return QByteArray::number(static_cast<qulonglong>(static_cast<unsigned long>(*var.val.integer) & 0xFFFFFFFFul));
    case ASN_COUNTER64:
        return QByteArray::number((static_cast<qulonglong>(var.val.counter64->high) << 32) |
                                  static_cast<qulonglong>(var.val.counter64->low & 0xFFFFFFFFul));
    case ASN_OBJECT_ID:
        return OidText(var.val.objid, var.val_len / sizeof(oid)).toLatin1();
    case ASN_IPADDRESS:
        if (var.val_len == 4)
            return QByteArray::number(var.val.string[0]) + '.' + QByteArray::number(var.val.string[1]) + '.' +
                   QByteArray::number(var.val.string[2]) + '.' + QByteArray::number(var.val.string[3]);
        return {};
    default:
        // NULL and the SNMPv2 exceptions (noSuchObject, noSuchInstance, endOfMibView).
        return {};
    }
}

bool IsException(uint8_t type)
{
    return type == SNMP_NOSUCHOBJECT || type == SNMP_NOSUCHINSTANCE || type == SNMP_ENDOFMIBVIEW;
}

uint32_t ToUInt32(const QByteArray& text)
{
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    return ok ? static_cast<uint32_t>(value) : 0;
}

oid* AuthOid(uint8_t type, size_t& length)
{
    static const int kTypes[] = {NETSNMP_USMAUTH_HMACMD5, NETSNMP_USMAUTH_HMACSHA1, NETSNMP_USMAUTH_HMAC192SHA256,
                                 NETSNMP_USMAUTH_HMAC256SHA384, NETSNMP_USMAUTH_HMAC384SHA512};
    if (type >= std::size(kTypes))
        throw ESnmpError("Unknown SNMPv3 authentication protocol");
    oid* result = sc_get_auth_oid(kTypes[type], &length);
    if (!result)
        throw ESnmpError("SNMPv3 authentication protocol not available");
    return result;
}

oid* PrivOid(uint8_t type, size_t& length)
{
    static const int kTypes[] = {USM_CREATE_USER_PRIV_DES, USM_CREATE_USER_PRIV_3DES, USM_CREATE_USER_PRIV_AES,
                                 USM_CREATE_USER_PRIV_AES192, USM_CREATE_USER_PRIV_AES256};
    if (type >= std::size(kTypes))
        throw ESnmpError("Unknown SNMPv3 privacy protocol");
    oid* result = sc_get_priv_oid(kTypes[type], &length);
    if (!result)
        throw ESnmpError("SNMPv3 privacy protocol not available");
    return result;
}

// What a session was opened for: a digest, so the record's secrets are not copied.
QByteArray SessionKey(const TCommInfo& info)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& part : {info.Target, info.Community, info.UserName, info.AuthPass, info.PrivPass}) {
        const QByteArray bytes = part.toUtf8();
        hash.addData(QByteArray::number(bytes.size()) + ':' + bytes);
    }
    hash.addData(QByteArray::number(info.Version) + ',' + QByteArray::number(info.SecurityLevel) + ',' +
                 QByteArray::number(info.AuthType) + ',' + QByteArray::number(info.PrivType));
    return hash.result();
}

}  // namespace

// --- the session ---------------------------------------------------------------------

class TSnmpSession {
public:
    TSnmpSession(const TCommInfo& info, QByteArray key);
    ~TSnmpSession();
    TSnmpSession(const TSnmpSession&) = delete;
    TSnmpSession& operator=(const TSnmpSession&) = delete;

    const QByteArray Key;
    void* Handle = nullptr;
};

TSnmpSession::TSnmpSession(const TCommInfo& info, QByteArray key) : Key(std::move(key))
{
    // Called with NetSnmpLock held.
    InitNetSnmp();
    netsnmp_session session;
    snmp_sess_init(&session);
    // The keys made from the passphrases are wiped however this ends, a refused
    // privacy passphrase after a usable authentication one included.
    struct TKeyWipe {
        netsnmp_session& Session;
        ~TKeyWipe()
        {
            OPENSSL_cleanse(Session.securityAuthKey, sizeof(Session.securityAuthKey));
            OPENSSL_cleanse(Session.securityPrivKey, sizeof(Session.securityPrivKey));
        }
    } wipe{session};
    QByteArray peer = SnmpPeerName(info.Target);
    session.peername = peer.data();
    session.timeout = kTimeoutUs;
    session.retries = 0;
    QByteArray community = info.Community.toUtf8();
    QByteArray user = info.UserName.toUtf8();
    switch (info.Version) {
    case 1:
    case 2:
        session.version = info.Version == 1 ? SNMP_VERSION_1 : SNMP_VERSION_2c;
        session.community = reinterpret_cast<u_char*>(community.data());
        session.community_len = static_cast<size_t>(community.size());
        break;
    case 3: {
        session.version = SNMP_VERSION_3;
        session.securityName = user.data();
        session.securityNameLen = static_cast<size_t>(user.size());
        if (info.SecurityLevel > 2)
            throw ESnmpError("Unknown SNMPv3 security level");
        static const int kLevels[] = {SNMP_SEC_LEVEL_NOAUTH, SNMP_SEC_LEVEL_AUTHNOPRIV, SNMP_SEC_LEVEL_AUTHPRIV};
        session.securityLevel = kLevels[info.SecurityLevel];
        if (info.SecurityLevel >= 1) {
            size_t length = 0;
            session.securityAuthProto = AuthOid(info.AuthType, length);
            session.securityAuthProtoLen = length;
            const QByteArray pass = info.AuthPass.toUtf8();
            session.securityAuthKeyLen = USM_AUTH_KU_LEN;
            if (pass.size() < USM_LENGTH_P_MIN ||
                generate_Ku(session.securityAuthProto, static_cast<u_int>(session.securityAuthProtoLen),
                            reinterpret_cast<const u_char*>(pass.constData()), static_cast<size_t>(pass.size()),
                            session.securityAuthKey, &session.securityAuthKeyLen) != SNMPERR_SUCCESS)
                throw ESnmpError("The SNMPv3 authentication password is not usable (at least 8 characters)");
        }
        if (info.SecurityLevel == 2) {
            size_t length = 0;
            session.securityPrivProto = PrivOid(info.PrivType, length);
            session.securityPrivProtoLen = length;
            const QByteArray pass = info.PrivPass.toUtf8();
            session.securityPrivKeyLen = USM_PRIV_KU_LEN;
            if (pass.size() < USM_LENGTH_P_MIN ||
                generate_Ku(session.securityAuthProto, static_cast<u_int>(session.securityAuthProtoLen),
                            reinterpret_cast<const u_char*>(pass.constData()), static_cast<size_t>(pass.size()),
                            session.securityPrivKey, &session.securityPrivKeyLen) != SNMPERR_SUCCESS)
                throw ESnmpError("The SNMPv3 privacy password is not usable (at least 8 characters)");
        }
        break;
    }
    default:
        throw ESnmpError("Unknown SNMP version");
    }
    // The session copies what it keeps; an SNMPv3 session discovers the engine here.
    Handle = snmp_sess_open(&session);
    if (!Handle) {
        // A v3 engine that does not answer its discovery is a missing reply like any other.
        if (session.s_snmp_errno == SNMPERR_TIMEOUT)
            return;
        int libError = 0;
        int sysError = 0;
        char* message = nullptr;
        snmp_error(&session, &libError, &sysError, &message);
        const std::string text = message ? message : "SNMP session cannot be opened";
        SNMP_FREE(message);
        throw ESnmpError(text);
    }
}

TSnmpSession::~TSnmpSession()
{
    if (!Handle)
        return;
    std::lock_guard guard(NetSnmpLock());
    // net-snmp keeps an SNMPv3 user, with the keys of the first session that met its
    // engine, in a process-wide list and reuses it for later sessions: without this a
    // changed (or wrong) passphrase would go on being answered with the old keys.
    netsnmp_session* session = snmp_sess_session(Handle);
    if (session && session->version == SNMP_VERSION_3 && session->securityEngineIDLen > 0 && session->securityName) {
        usmUser* user = usm_get_user(session->securityEngineID, session->securityEngineIDLen, session->securityName);
        if (user) {
            usm_remove_user(user);
            usm_free_user(user);
        }
    }
    snmp_sess_close(Handle);
}

TSnmpSessionSlot::TSnmpSessionSlot() = default;
TSnmpSessionSlot::~TSnmpSessionSlot() = default;

TSnmpSessionSlot& TSnmpSessionSlot::operator=(const TSnmpSessionSlot& other)
{
    if (this != &other)
        Session.reset();
    return *this;
}

// --- helpers -------------------------------------------------------------------------------

bool SnmpOidInColumn(const QString& oidText, const QString& column)
{
    return oidText.size() > column.size() + 1 && oidText.startsWith(column) && oidText[column.size()] == QLatin1Char('.');
}

QByteArray SnmpPeerName(const QString& target)
{
    const QString t = target.trimmed();
    if (t.isEmpty())
        throw ESnmpError("No SNMP target");
    QString host = t;
    uint16_t port = kAgentPort;
    const auto takePort = [&](const QString& text) {
        bool ok = false;
        const uint value = text.toUInt(&ok);
        if (!ok || value == 0 || value > 65535)
            throw ESnmpError("Invalid SNMP target");
        port = static_cast<uint16_t>(value);
    };
    if (t.startsWith(QLatin1Char('['))) {
        const qsizetype close = t.indexOf(QLatin1Char(']'));
        if (close < 0)
            throw ESnmpError("Invalid SNMP target");
        host = t.mid(1, close - 1);
        const QString rest = t.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                throw ESnmpError("Invalid SNMP target");
            takePort(rest.mid(1));
        }
    } else if (t.count(QLatin1Char(':')) == 1) {
        host = t.section(QLatin1Char(':'), 0, 0);
        takePort(t.section(QLatin1Char(':'), 1));
    }
    // Only a host name or an address: net-snmp's transport prefixes ("tcp:", "unix:")
    // and paths are no router address.
    const QByteArray hostBytes = host.toLatin1();
    unsigned char address[16];
    if (::inet_pton(AF_INET6, hostBytes.constData(), address) == 1)
        return "udp6:[" + hostBytes + "]:" + QByteArray::number(port);
    if (::inet_pton(AF_INET, hostBytes.constData(), address) == 1)
        return "udp:" + hostBytes + ':' + QByteArray::number(port);
    for (const QChar c : host) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-') && c != QLatin1Char('.'))
            throw ESnmpError("Invalid SNMP target");
    }
    return "udp:" + host.toLatin1() + ':' + QByteArray::number(port);
}

// --- the request object ---------------------------------------------------------------

TSnmpSend::TSnmpSend(TCommInfo& info) : m_info(info)
{
    m_id = std::atomic_ref<int32_t>(info.RequestId).fetch_add(1) + 1;
    if (info.Version == 2 || info.Version == 3)
        MaxRepetitions = info.MaxRepetitions;
}

TSnmpSend::~TSnmpSend() = default;

bool TSnmpSend::Send(TSnmpPdu kind)
{
    ErrorStatus = 0;
    PduType = 0;
    Vars.clear();
    m_answered = false;

    std::vector<std::vector<oid>> oids;
    for (const QString& text : Oids)
        oids.push_back(ParseOid(text));

    std::lock_guard guard(NetSnmpLock());
    const QByteArray key = SessionKey(m_info);
    std::unique_ptr<TSnmpSession>& session = m_info.Session.Session;
    if (session && session->Key != key)
        session.reset();
    if (!session)
        session = std::make_unique<TSnmpSession>(m_info, key);
    if (!session->Handle) {
        // The engine discovery went unanswered; the next request tries again.
        session.reset();
        return false;
    }

    const int command = kind == spGet ? SNMP_MSG_GET : kind == spGetNext ? SNMP_MSG_GETNEXT : SNMP_MSG_GETBULK;
    netsnmp_pdu* pdu = snmp_pdu_create(command);
    if (!pdu)
        throw ESnmpError("Out of memory");
    if (kind == spGetBulk) {
        pdu->non_repeaters = 0;
        pdu->max_repetitions = MaxRepetitions;
    }
    for (const std::vector<oid>& name : oids)
        snmp_add_null_var(pdu, name.data(), name.size());

    netsnmp_pdu* response = nullptr;
    const int status = snmp_sess_synch_response(session->Handle, pdu, &response);
    if (status != STAT_SUCCESS || !response) {
        if (response)
            snmp_free_pdu(response);
        // No reply, or one the security layer refused: a fresh session (and engine
        // discovery) next time, in case the agent restarted under a new engine id.
        session.reset();
        return false;
    }
    const qsizetype asked = Oids.size();
    const qsizetype most = kind == spGetBulk ? asked * std::max<qsizetype>(1, MaxRepetitions) : asked;
    qsizetype count = 0;
    for (netsnmp_variable_list* var = response->variables; var; var = var->next_variable)
        ++count;
    if (count > most) {
        snmp_free_pdu(response);
        qCDebug(lcNet) << "SNMP: a reply of" << count << "variables to a request for at most" << most << "dropped";
        return false;
    }
    m_answered = true;
    ErrorStatus = response->errstat;
    PduType = response->command;
    Vars.reserve(count);
    for (netsnmp_variable_list* var = response->variables; var; var = var->next_variable)
        Vars.append(TSnmpVar{OidText(var->name, var->name_length), ValueText(*var), var->type});
    snmp_free_pdu(response);
    return true;
}

bool TSnmpSend::SendWalkStep()
{
    const bool bulk = (m_info.Version == 2 || m_info.Version == 3) && MaxRepetitions > 0;
    return Send(bulk ? spGetBulk : spGetNext);
}

bool TSnmpSend::Accepted() const
{
    return m_answered && ErrorStatus == SNMP_ERR_NOERROR && PduType == kSnmpGetResponse;
}

// --- the operations -------------------------------------------------------------------

std::unique_ptr<TSnmpSend> CreateSnmpSend(TCommInfo& info)
{
    return std::make_unique<TSnmpSend>(info);
}

bool SnmpIsValid(const TCommInfo& info)
{
    switch (info.Version) {
    case 1:
    case 2:
        return !info.Community.isEmpty();
    case 3:
        if (info.UserName.isEmpty())
            return false;
        switch (info.SecurityLevel) {
        case 0:
            return true;
        case 1:
            return !info.AuthPass.isEmpty();
        case 2:
            return !info.AuthPass.isEmpty() && !info.PrivPass.isEmpty();
        default:
            return false;
        }
    default:
        return false;
    }
}

namespace {

// A refused walk step: retry smaller bulks on tooBig or genErr while there is room.
// The reduced size stays in the record for as long as the configuration lives.
bool BackOff(TCommInfo& info, TSnmpSend& send)
{
    if ((send.ErrorStatus == kSnmpTooBig || send.ErrorStatus == kSnmpGenErr) && info.MaxRepetitions >= 10) {
        info.MaxRepetitions -= 10;
        send.MaxRepetitions = info.MaxRepetitions;
        return true;
    }
    return false;
}

bool Answered(const TSnmpSend& send)
{
    return send.PduType != 0;
}

}  // namespace

bool SnmpGetInterfaces(TCommInfo& info, QStringList& list, QList<int>& statuses)
{
    list.clear();
    statuses.clear();
    const QString descr = QLatin1String(snmp_oid::kIfDescr);
    const QString status = QLatin1String(snmp_oid::kIfOperStatus);
    std::unique_ptr<TSnmpSend> send = CreateSnmpSend(info);
    send->Oids = {descr, status};
    int rows = 0;
    for (int step = 0; step < kMaxWalkSteps; ++step) {
        send->SendWalkStep();
        if (!send->Accepted()) {
            if (Answered(*send) && BackOff(info, *send))
                continue;
            return false;
        }
        const QStringList before = send->Oids;
        QStringList last;
        for (qsizetype i = 0; i + 1 < send->Vars.size(); i += 2) {
            const TSnmpVar& d = send->Vars[i];
            const TSnmpVar& s = send->Vars[i + 1];
            if (IsException(d.Type) || IsException(s.Type) || !SnmpOidInColumn(d.Oid, descr) ||
                !SnmpOidInColumn(s.Oid, status))
                return !list.isEmpty();
            if (++rows > kMaxSnmpRows)
                return !list.isEmpty();
            bool ok = false;
            const int value = s.Value.toInt(&ok);
            if (ok && value == 1) {
                // ifDescr is a DisplayString of at most 255 octets; a longer one is cut
                // there, so the list stays within kMaxSnmpRows x 255 bytes.
                list.append(QString::fromUtf8(d.Value.left(kMaxIfDescrBytes)));
                statuses.append(value);
            }
            last = {d.Oid, s.Oid};
        }
        // An empty or repeating reply would walk for ever.
        if (last.isEmpty() || last == before)
            return !list.isEmpty();
        send->Oids = last;
    }
    return !list.isEmpty();
}

bool SnmpGetInterfaceCounters(TCommInfo& info, const QString& wanName, uint32_t& inOctets, uint32_t& outOctets,
                              uint32_t& inUcast, uint32_t& outUcast)
{
    const QString columns[5] = {QLatin1String(snmp_oid::kIfDescr), QLatin1String(snmp_oid::kIfInOctets),
                                QLatin1String(snmp_oid::kIfOutOctets), QLatin1String(snmp_oid::kIfInUcastPkts),
                                QLatin1String(snmp_oid::kIfOutUcastPkts)};
    QString* fields[5] = {&info.OidDescr, &info.OidInOctets, &info.OidOutOctets, &info.OidInUcast, &info.OidOutUcast};
    const auto uncache = [&] {
        for (int i = 0; i < 5; ++i)
            *fields[i] = columns[i];
        info.Cached = false;
    };
    for (int i = 0; i < 5; ++i) {
        if (fields[i]->isEmpty())
            *fields[i] = columns[i];
    }
    const QByteArray wanBytes = wanName.toUtf8();
    std::unique_ptr<TSnmpSend> send = CreateSnmpSend(info);
    for (int i = 0; i < 5; ++i)
        send->Oids.append(*fields[i]);

    int rows = 0;
    for (int step = 0; step < kMaxWalkSteps; ++step) {
        const bool cached = info.Cached;
        if (cached)
            send->Send(spGet);
        else
            send->SendWalkStep();
        if (!send->Accepted()) {
            if (!cached && Answered(*send) && BackOff(info, *send))
                continue;
            // A cached row the agent no longer has (an SNMPv1 agent whose table
            // changed answers noSuchName) is walked for again next time, not asked
            // for forever. Any other refusal concerns the agent, not the row: the
            // cache stays. A bulk size means nothing to a GetRequest, so a tooBig or
            // genErr there does not shrink the walk's.
            if (cached && Answered(*send) && send->ErrorStatus == kSnmpNoSuchName)
                uncache();
            return false;
        }
        const QStringList before = send->Oids;
        QStringList last;
        for (qsizetype g = 0; g + 5 <= send->Vars.size(); g += 5) {
            if (++rows > kMaxSnmpRows) {
                uncache();
                return false;
            }
            bool row = true;
            for (int i = 0; i < 5 && row; ++i) {
                const TSnmpVar& var = send->Vars[g + i];
                row = !IsException(var.Type) && SnmpOidInColumn(var.Oid, columns[i]);
            }
            if (!row) {
                uncache();
                return false;
            }
            if (send->Vars[g].Value == wanBytes) {
                inOctets = ToUInt32(send->Vars[g + 1].Value);
                outOctets = ToUInt32(send->Vars[g + 2].Value);
                inUcast = ToUInt32(send->Vars[g + 3].Value);
                outUcast = ToUInt32(send->Vars[g + 4].Value);
                for (int i = 0; i < 5; ++i)
                    *fields[i] = send->Vars[g + i].Oid;
                info.Cached = true;
                return true;
            }
            last.clear();
            for (int i = 0; i < 5; ++i)
                last.append(send->Vars[g + i].Oid);
        }
        // The cached row no longer carries the WAN name: walk again next time.
        if (cached) {
            uncache();
            return false;
        }
        if (last.isEmpty() || last == before)
            return false;
        send->Oids = last;
    }
    return false;
}

bool SnmpGetInterfaceSpeed(TCommInfo& info, uint64_t& bitsPerSecond)
{
    const QString column = QLatin1String(snmp_oid::kIfDescr);
    if (!info.Cached || !SnmpOidInColumn(info.OidDescr, column))
        return false;
    const QString index = info.OidDescr.mid(column.size());  // ".<ifIndex>"
    const auto number = [](const TSnmpVar& var, uint64_t& value) {
        bool ok = false;
        value = IsException(var.Type) ? 0 : var.Value.toULongLong(&ok);
        return ok;
    };
    std::unique_ptr<TSnmpSend> send = CreateSnmpSend(info);
    // Both at once; an SNMPv1 agent without the ifXTable refuses the pair with
    // noSuchName, and is asked for ifSpeed alone.
    send->Oids = {QLatin1String(snmp_oid::kIfSpeed) + index, QLatin1String(snmp_oid::kIfHighSpeed) + index};
    send->Send(spGet);
    uint64_t speed = 0;
    uint64_t highSpeed = 0;
    if (send->Accepted() && send->Vars.size() == 2) {
        const bool hasSpeed = number(send->Vars[0], speed);
        if (number(send->Vars[1], highSpeed) && highSpeed > 0 && highSpeed <= UINT64_MAX / 1'000'000) {
            bitsPerSecond = highSpeed * 1'000'000;
            return true;
        }
        if (hasSpeed) {
            bitsPerSecond = speed;
            return true;
        }
        return false;
    }
    send->Oids = {QLatin1String(snmp_oid::kIfSpeed) + index};
    send->Send(spGet);
    if (!send->Accepted() || send->Vars.size() != 1 || !number(send->Vars[0], speed))
        return false;
    bitsPerSecond = speed;
    return true;
}

bool SnmpGetSystemInfo(TCommInfo& info, QStringList& values)
{
    values.clear();
    std::unique_ptr<TSnmpSend> send = CreateSnmpSend(info);
    send->Oids = {QLatin1String(snmp_oid::kSysName), QLatin1String(snmp_oid::kSysDescr),
                  QLatin1String(snmp_oid::kSysContact), QLatin1String(snmp_oid::kSysLocation)};
    send->Send(spGet);
    if (!send->Accepted())
        return false;
    for (const TSnmpVar& var : std::as_const(send->Vars)) {
        if (var.Type == ASN_OCTET_STR && !var.Value.isEmpty())
            values.append(QString::fromUtf8(var.Value));
    }
    return true;
}

}  // namespace quellix
