// The exchange's wire formats and its threads; its statements of USAGE, PEER and
// PEER_USAGE are core/db_peer_sync.cpp's. Lock order: the transfer list's lock is
// never held while the database lock is taken or a thread is joined.
#include "core/peer_sync.h"

#include "core/config_rows.h"
#include "core/db.h"
#include "core/db_peer_sync.h"
#include "core/os_util.h"
#include "general/date_time.h"
#include "general/guard.h"
#include "general/log.h"
#include "general/singleton.h"
#include "general/sqlite_db.h"

#include <QStringDecoder>
#include <QUuid>
#include <QtEndian>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace quellix {

// --- wire formats -------------------------------------------------------------------------

namespace {

void PutDouble(uint8_t* at, double value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    qToLittleEndian(bits, at);
}

double GetDouble(const uint8_t* at)
{
    const uint64_t bits = qFromLittleEndian<uint64_t>(at);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool ValidNameText(const QByteArray& bytes, QString& name)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    name = decoder(bytes);
    if (decoder.hasError() || name.isEmpty())
        return false;
    return std::none_of(name.begin(), name.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

}  // namespace

TPeerInstanceId NewPeerInstanceId()
{
    const QUuid uuid = QUuid::createUuid();
    TPeerInstanceId id{};
    qToLittleEndian<uint32_t>(uuid.data1, id.data());
    qToLittleEndian<uint16_t>(uuid.data2, id.data() + 4);
    qToLittleEndian<uint16_t>(uuid.data3, id.data() + 6);
    std::memcpy(id.data() + 8, uuid.data4, 8);
    return id;
}

QByteArray PeerNameBytes(const QString& name)
{
    QByteArray bytes = name.toUtf8();
    if (bytes.size() <= 255)
        return bytes;
    // Back up to the first byte of a character: continuation bytes are 10xxxxxx.
    qsizetype cut = 255;
    while (cut > 0 && (static_cast<uint8_t>(bytes[cut]) & 0xC0) == 0x80)
        --cut;
    bytes.truncate(cut);
    return bytes;
}

QByteArray BuildAnnouncement(const TPeerInstanceId& id, double newestDay, const QString& name)
{
    QByteArray datagram(static_cast<qsizetype>(kAnnouncementSize), '\0');
    auto* p = reinterpret_cast<uint8_t*>(datagram.data());
    std::memcpy(p, id.data(), id.size());
    PutDouble(p + 16, newestDay);
    const QByteArray nameBytes = PeerNameBytes(name);
    p[24] = static_cast<uint8_t>(nameBytes.size());
    std::memcpy(p + 25, nameBytes.constData(), static_cast<size_t>(nameBytes.size()));
    return datagram;
}

std::optional<TPeerAnnouncement> ParseAnnouncement(const QByteArray& datagram)
{
    if (datagram.size() != static_cast<qsizetype>(kAnnouncementSize))
        return std::nullopt;
    const auto* p = reinterpret_cast<const uint8_t*>(datagram.constData());
    TPeerAnnouncement a;
    std::memcpy(a.InstanceId.data(), p, a.InstanceId.size());
    a.NewestDay = GetDouble(p + 16);
    if (!IsValidPeerSince(a.NewestDay))
        return std::nullopt;
    const int length = p[24];
    if (length == 0 || !ValidNameText(datagram.mid(25, length), a.Name))
        return std::nullopt;
    return a;
}

bool IsValidPeerDay(double day)
{
    return std::isfinite(day) && day >= 1.0 && day <= kMaxPeerDay && std::floor(day) == day;
}

bool IsValidPeerRecord(const TPeerRecord& record)
{
    return IsValidPeerDay(record.Day) && record.Hour >= 0 && record.Hour <= 23 && record.DataIn >= 0 &&
           record.DataOut >= 0;
}

bool IsValidPeerSince(double since)
{
    return std::isfinite(since) && since >= 0.0 && since <= kMaxPeerDay;
}

QByteArray EncodePeerSince(double since)
{
    QByteArray bytes(8, '\0');
    PutDouble(reinterpret_cast<uint8_t*>(bytes.data()), since);
    return bytes;
}

double DecodePeerSince(const QByteArray& bytes)
{
    if (bytes.size() != 8)
        return std::nan("");
    return GetDouble(reinterpret_cast<const uint8_t*>(bytes.constData()));
}

QByteArray EncodePeerReply(const std::vector<TPeerRecord>& records)
{
    QByteArray bytes(static_cast<qsizetype>(4 + records.size() * kPeerRecordSize), '\0');
    auto* p = reinterpret_cast<uint8_t*>(bytes.data());
    qToLittleEndian<uint32_t>(static_cast<uint32_t>(records.size()), p);
    p += 4;
    for (const TPeerRecord& r : records) {
        PutDouble(p, r.Day);
        qToLittleEndian<int32_t>(r.Hour, p + 8);
        qToLittleEndian<int64_t>(r.DataIn, p + 12);
        qToLittleEndian<int64_t>(r.DataOut, p + 20);
        p += kPeerRecordSize;
    }
    return bytes;
}

size_t KeepMeasurablePeerRecords(std::vector<TPeerRecord>& records, double since, double today)
{
    const double first = std::max(since, kFirstStoredDay);
    const double last = today + 1;
    const auto before = records.size();
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&](const TPeerRecord& r) {
                                     return r.Day < first || r.Day > last || r.DataIn > kMaxPeerBytesPerHour ||
                                            r.DataOut > kMaxPeerBytesPerHour;
                                 }),
                  records.end());
    return before - records.size();
}

bool DecodePeerRecords(const QByteArray& bytes, uint32_t count, std::vector<TPeerRecord>& records,
                       size_t* refused)
{
    records.clear();
    if (refused)
        *refused = 0;
    if (static_cast<uint64_t>(bytes.size()) != static_cast<uint64_t>(count) * kPeerRecordSize)
        return false;
    records.reserve(count);
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    for (uint32_t i = 0; i < count; ++i, p += kPeerRecordSize) {
        TPeerRecord r;
        r.Day = GetDouble(p);
        r.Hour = qFromLittleEndian<int32_t>(p + 8);
        r.DataIn = qFromLittleEndian<int64_t>(p + 12);
        r.DataOut = qFromLittleEndian<int64_t>(p + 20);
        if (!IsValidPeerRecord(r)) {
            if (refused)
                ++*refused;
            continue;
        }
        records.push_back(r);
    }
    return true;
}

// --- subnets ------------------------------------------------------------------------------

std::vector<TPeerSubnet> PeerSubnets(const TIfList& adapters)
{
    std::vector<TPeerSubnet> subnets;
    for (const auto& item : adapters) {
        const auto n = std::min(item->IPv4Addrs.size(), item->IPv4Masks.size());
        for (qsizetype i = 0; i < n; ++i) {
            const uint32_t addr = item->IPv4Addrs[i];
            const uint32_t mask = item->IPv4Masks[i];
            if (addr != 0 && mask != 0)
                subnets.push_back({addr, mask});
        }
    }
    return subnets;
}

bool InPeerSubnet(uint32_t v4, const std::vector<TPeerSubnet>& subnets)
{
    for (const TPeerSubnet& s : subnets) {
        if ((v4 & s.Mask) != (s.Addr & s.Mask))
            continue;
        // A /31 or /32 has no network and broadcast address of its own.
        const bool pointToPoint = (~ntohl(s.Mask)) <= 1u;
        if (pointToPoint || (v4 != (s.Addr & s.Mask) && v4 != s.Broadcast()))
            return true;
    }
    return false;
}

// --- what is stored ------------------------------------------------------------------------

QString PeerAddressKey(const QString& name)
{
    return OwnConfigRowName(TOwnRow::PeerAddress, name);
}

QString PeerHeardKey(const QString& name)
{
    return OwnConfigRowName(TOwnRow::PeerHeard, name);
}

QString PeerFloorKey(const QString& name)
{
    return OwnConfigRowName(TOwnRow::PeerFloor, name);
}

QString PeerConflictKey(const QString& name)
{
    return OwnConfigRowName(TOwnRow::PeerConflict, name);
}

// --- the thread base ------------------------------------------------------------------------

TPeerThread::TPeerThread(TPeerSync& sync, TSocket socket) : m_sync(sync), m_socket(std::move(socket)) {}

TPeerThread::~TPeerThread()
{
    StopAndWait();
}

void TPeerThread::TerminatedSet()
{
    m_waker.Set();
}

void TPeerThread::Execute()
{
    Guard(lcNet, "a usage exchange thread", [this] { Run(); }, [this](const QString&) { SetFailed(true); });
    // Only this thread ever used the socket, so closing it here is safe; a peer sees
    // the end of the exchange now, not when the finished thread is collected.
    m_socket.Close();
}

// --- locator --------------------------------------------------------------------------------

TPeerLocator::TPeerLocator(TPeerSync& sync) : TPeerThread(sync), m_instanceId(NewPeerInstanceId())
{
    Start();
}

TPeerLocator::~TPeerLocator()
{
    StopAndWait();
}

bool TPeerLocator::Bind()
{
    TSocket socket = TSocket::Create(SOCK_DGRAM);
    const int on = 1;
    if (socket.Valid() && ::setsockopt(socket.Fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 &&
        BindAnyIPv4(socket.Fd(), kPeerPort, false)) {
        m_socket = std::move(socket);
        SetBound();
        if (Failed())
            qCInfo(lcNet) << "peer exchange: announcements on UDP port" << kPeerPort << "work again";
        SetFailed(false);
        return true;
    }
    if (!Failed())
        qCWarning(lcNet) << "peer exchange: cannot use UDP port" << kPeerPort << "(" << SocketErrorText(errno)
                         << "); trying again later";
    SetFailed(true);
    return false;
}

void TPeerLocator::Run()
{
    const TPeerSyncConfig& config = m_sync.Config();
    while (!Terminated()) {
        const uint32_t pass = m_passCount.load(std::memory_order_relaxed);
        m_subnetsFresh = false;
        if (!m_socket.Valid() && pass % static_cast<uint32_t>(std::max(1, config.BindRetryPasses)) == 0)
            Bind();
        if (m_socket.Valid()) {
            if (pass % static_cast<uint32_t>(std::max(1, config.AnnounceEveryPasses)) == 0)
                Guard(lcNet, "announcing this computer", [this] { Announce(); }, {}, &m_announceError);
            Receive();
        } else {
            WaitSocket(m_waker.Fd(), 0, m_waker, config.PassMs);
        }
        m_passCount.fetch_add(1, std::memory_order_acq_rel);
    }
}

void TPeerLocator::Announce()
{
    const QByteArray datagram = BuildAnnouncement(m_instanceId, NewestUsageDay(m_sync.Db()), m_sync.ComputerName());
    const std::unique_ptr<TIfList> adapters = TIfList::CreatePlatform();
    m_subnets = PeerSubnets(*adapters);
    m_subnetsFresh = true;
    for (const TPeerSubnet& subnet : m_subnets) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kPeerPort);
        to.sin_addr.s_addr = subnet.Broadcast();
        if (::sendto(m_socket.Fd(), datagram.constData(), static_cast<size_t>(datagram.size()), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
            qCDebug(lcNet) << "peer exchange: announcement to" << IPv4ToStr(subnet.Broadcast())
                           << "failed:" << SocketErrorText(errno);
    }
}

void TPeerLocator::Receive()
{
    const int passMs = m_sync.Config().PassMs;
    while (!Terminated()) {
        if (WaitSocket(m_socket.Fd(), POLLIN, m_waker, passMs) != TWaitResult::Ready)
            return;
        // One byte more than an announcement, and MSG_TRUNC for the real length, so a
        // longer datagram is told from one of the right size.
        QByteArray buffer(static_cast<qsizetype>(kAnnouncementSize + 1), '\0');
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t n = ::recvfrom(m_socket.Fd(), buffer.data(), static_cast<size_t>(buffer.size()), MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return;
        }
        if (static_cast<size_t>(n) != kAnnouncementSize || from.sin_family != AF_INET)
            return;
        buffer.truncate(static_cast<qsizetype>(kAnnouncementSize));
        Guard(lcNet, "handling an announcement", [&] { Handle(buffer, from.sin_addr.s_addr, ntohs(from.sin_port)); });
    }
}

void TPeerLocator::Handle(const QByteArray& datagram, uint32_t fromV4, uint16_t fromPort)
{
    const std::optional<TPeerAnnouncement> a = ParseAnnouncement(datagram);
    if (!a) {
        qCDebug(lcNet) << "peer exchange: malformed announcement from" << IPv4ToStr(fromV4);
        return;
    }
    if (a->InstanceId == m_instanceId)
        return;  // our own broadcast
    // Only a copy's own port, and only on a subnet we are on: an announcement must not
    // make us connect to any host and port its sender likes.
    if (fromPort != kPeerPort)
        return;
    if (!InPeerSubnet(fromV4, m_subnets) && !m_subnetsFresh) {
        m_subnets = PeerSubnets(*TIfList::CreatePlatform());
        m_subnetsFresh = true;
    }
    if (!InPeerSubnet(fromV4, m_subnets)) {
        qCDebug(lcNet) << "peer exchange: announcement from outside our subnets ignored:" << IPv4ToStr(fromV4);
        return;
    }
    if (m_sync.RefusedForCap(a->Name))
        return;
    bool known = false;
    int64_t peers = 0;
    KnownPeers(m_sync.Db(), a->Name, known, peers);
    if (!known && peers >= m_sync.Config().MaxPeers) {
        // Nothing of it could be stored: not even asked for.
        m_sync.RefuseForCap(a->Name);
        if (m_sync.FirstRefusalOf(a->Name))
            qCWarning(lcNet).noquote() << "peer exchange: usage of" << a->Name
                                       << "(" + IPv4ToStr(fromV4) + ") refused: already" << m_sync.Config().MaxPeers
                                       << "computers are kept";
        return;
    }
    // A known computer's hours come from the address they came from, or from a new one
    // once that one is gone; a name is anyone's to announce.
    uint32_t oldV4 = 0;
    if (known && m_sync.AddressAllowed(a->Name, StoredPeerAddress(m_sync.Db(), a->Name), fromV4, oldV4) ==
                     TPeerSync::TAddressVerdict::avRefuse)
        return;
    m_sync.StartClient(fromV4, *a, oldV4);
}

// --- listener -------------------------------------------------------------------------------

TPeerListener::TPeerListener(TPeerSync& sync) : TPeerThread(sync)
{
    Start();
}

TPeerListener::~TPeerListener()
{
    StopAndWait();
}

bool TPeerListener::Bind()
{
    TSocket socket = TSocket::Create(SOCK_STREAM);
    if (socket.Valid() && BindAnyIPv4(socket.Fd(), kPeerPort, true) && ::listen(socket.Fd(), 16) == 0) {
        m_socket = std::move(socket);
        SetBound();
        if (Failed())
            qCInfo(lcNet) << "peer exchange: listening on TCP port" << kPeerPort << "again";
        SetFailed(false);
        return true;
    }
    if (!Failed())
        qCWarning(lcNet) << "peer exchange: cannot listen on TCP port" << kPeerPort << "("
                         << SocketErrorText(errno) << "); trying again later";
    SetFailed(true);
    return false;
}

void TPeerListener::Run()
{
    const TPeerSyncConfig& config = m_sync.Config();
    uint32_t pass = 0;
    while (!Terminated()) {
        if (!m_socket.Valid() && pass % static_cast<uint32_t>(std::max(1, config.BindRetryPasses)) == 0)
            Bind();
        ++pass;
        if (!m_socket.Valid()) {
            WaitSocket(m_waker.Fd(), 0, m_waker, config.PassMs);
            continue;
        }
        if (WaitSocket(m_socket.Fd(), POLLIN, m_waker, config.PassMs) != TWaitResult::Ready)
            continue;
        for (;;) {
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            const int fd = ::accept4(m_socket.Fd(), reinterpret_cast<sockaddr*>(&from), &fromSize,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                break;
            TSocket accepted(fd);
            if (from.sin_family == AF_INET)
                m_sync.StartServer(std::move(accepted), from.sin_addr.s_addr);
        }
    }
}

// --- transfers --------------------------------------------------------------------------------

TPeerClientConnection::TPeerClientConnection(TPeerSync& sync, uint32_t hostV4, double since,
                                             TPeerAnnouncement announcement, uint32_t oldV4)
    : TPeerThread(sync), m_hostV4(hostV4), m_oldV4(oldV4), m_since(since), m_announcement(std::move(announcement))
{
    Start();
}

TPeerClientConnection::~TPeerClientConnection()
{
    StopAndWait();
}

void TPeerClientConnection::Run()
{
    const TPeerSyncConfig& config = m_sync.Config();
    const QString host = IPv4ToStr(m_hostV4);
    if (m_oldV4 != 0 && !OldAddressGone())
        return;
    m_socket = ConnectTcp(m_hostV4, kPeerPort, m_waker, config.ConnectTimeoutMs);
    if (!m_socket.Valid()) {
        qCDebug(lcNet) << "peer exchange: cannot reach" << host;
        return;
    }
    const QByteArray request = EncodePeerSince(m_since);
    if (!SendAll(m_socket.Fd(), request.constData(), static_cast<size_t>(request.size()), m_waker,
                 config.TransferTimeoutMs))
        return;
    uint8_t countBytes[4] = {};
    if (!ReceiveExact(m_socket.Fd(), countBytes, sizeof countBytes, m_waker, config.TransferTimeoutMs))
        return;
    const uint32_t count = qFromLittleEndian<uint32_t>(countBytes);
    if (count == 0)
        return;
    // The oldest hours come first: what is left unread comes with the next pull, from
    // the last day stored on.
    const uint32_t taken = std::min(count, config.MaxRecords);
    QByteArray body(static_cast<qsizetype>(taken) * static_cast<qsizetype>(kPeerRecordSize), '\0');
    if (!ReceiveExact(m_socket.Fd(), body.data(), static_cast<size_t>(body.size()), m_waker,
                      config.TransferTimeoutMs))
        return;
    // The connection has served its purpose: the peer is not kept waiting on our disk.
    m_socket.Close();
    std::vector<TPeerRecord> records;
    size_t invalid = 0;
    DecodePeerRecords(body, taken, records, &invalid);
    // A reply cut short goes on at the next pull from its last day, even when nothing
    // of it could be stored: the pull always moves on. A reply of a single day's hours
    // that was cut moves on a day. Nothing before 1990 is ever stored: a pull that
    // asked for earlier days goes on from 1990 at once, however many years before it
    // the computer has, and one that got all it asked for asks from 1990 next.
    double pulledTo = 0;
    if (taken < count) {
        const double last = records.empty() ? m_since : records.back().Day;
        pulledTo = last > m_since ? last : m_since + 1;
    }
    const bool skipsToFloor = m_since < kFirstStoredDay && pulledTo < kFirstStoredDay;
    if (skipsToFloor)
        pulledTo = kFirstStoredDay;
    m_sync.SetPulledTo(m_announcement.Name, pulledTo);
    size_t beforeFloor = 0;
    for (const TPeerRecord& r : records)
        beforeFloor += r.Day < kFirstStoredDay ? 1 : 0;
    const size_t unmeasurable = KeepMeasurablePeerRecords(records, m_since, Date());
    size_t keptAsStored = 0;
    if (!records.empty())
        Store(records, keptAsStored);
    // Said at every pull that left something out: a hostile or broken peer is heard of
    // at most once a pull, and a long history's years before 1990 once, at the pull
    // that skips them. (Hours an earlier address gave, skipped for the floor, are no
    // loss and go unsaid.)
    if (invalid > 0 || unmeasurable > 0)
        qCWarning(lcNet).noquote() << "peer exchange:" << invalid + unmeasurable << "of" << taken << "hours from"
                                   << m_announcement.Name << "(" + host + ") left out:" << invalid
                                   << "malformed," << unmeasurable
                                   << QStringLiteral("before the day asked for or 1990, after tomorrow, or more bytes "
                                                     "than 10 Gbit/s carry in an hour")
                                          + (skipsToFloor && beforeFloor > 0
                                                 ? QStringLiteral("; its hours before 1990 are not asked for again")
                                                 : QString());
}

bool TPeerClientConnection::OldAddressGone()
{
    // The old address is gone when the exchange's port there refuses, or says nothing
    // within the probe's time (the host is off or elsewhere). Nothing is sent: a copy
    // there ends the connection when no request follows.
    TSocket probe = ConnectTcp(m_oldV4, kPeerPort, m_waker, m_sync.Config().OldAddressProbeMs);
    if (!probe.Valid())
        return !Terminated();
    probe.Close();
    m_sync.OldAddressAnswers(m_announcement.Name, m_oldV4, m_hostV4);
    return false;
}

void TPeerClientConnection::Store(const std::vector<TPeerRecord>& records, size_t& keptAsStored)
{
    if (StorePeerUsage(m_sync.Db(), m_announcement.Name, m_hostV4, ClockNowUtcMSecs(), records,
                       m_sync.Config().MaxPeers, &keptAsStored) == TPeerStore::psStored) {
        m_sync.NoteStored(m_announcement.Name, m_hostV4);
        return;
    }
    m_sync.RefuseForCap(m_announcement.Name);
    if (m_sync.FirstRefusalOf(m_announcement.Name))
        qCWarning(lcNet).noquote() << "peer exchange: usage of" << m_announcement.Name << "("
                                         + IPv4ToStr(m_hostV4) + ") refused: already"
                                   << m_sync.Config().MaxPeers << "computers are kept";
}

TPeerServerConnection::TPeerServerConnection(TPeerSync& sync, TSocket socket, uint32_t fromV4)
    : TPeerThread(sync, std::move(socket)), m_fromV4(fromV4)
{
    Start();
}

TPeerServerConnection::~TPeerServerConnection()
{
    StopAndWait();
}

void TPeerServerConnection::Run()
{
    const TPeerSyncConfig& config = m_sync.Config();
    QByteArray request(8, '\0');
    if (!ReceiveExact(m_socket.Fd(), request.data(), 8, m_waker, config.TransferTimeoutMs))
        return;
    const double since = DecodePeerSince(request);
    if (!IsValidPeerSince(since)) {
        qCDebug(lcNet) << "peer exchange: malformed request from" << IPv4ToStr(m_fromV4);
        return;
    }
    // The rows are copied out under the lock and sent after it is released, so a
    // peer that reads slowly never holds up the program's own writes.
    const QByteArray reply = EncodePeerReply(UsageSince(m_sync.Db(), std::floor(since), config.MaxServedRecords));
    if (SendAll(m_socket.Fd(), reply.constData(), static_cast<size_t>(reply.size()), m_waker,
                config.TransferTimeoutMs))
        ::shutdown(m_socket.Fd(), SHUT_WR);
}

// --- the switch -------------------------------------------------------------------------------

TPeerSync::TPeerSync(TPeerSyncConfig config)
    : m_config(std::move(config)), m_db(m_config.Db ? m_config.Db : static_cast<TSQLiteDBEx*>(&Database()))
{
}

TPeerSync::~TPeerSync()
{
    SetEnabled(false);
    StopTransfers();
}

void TPeerSync::SetEnabled(bool value)
{
    if (value == Enabled())
        return;
    if (value) {
        m_computerName = m_config.ComputerName.isEmpty() ? GetOSUtil().GetComputerName() : m_config.ComputerName;
        {
            std::lock_guard<std::mutex> guard(m_transferLock);
            m_accepting = true;
        }
        m_locator = std::make_unique<TPeerLocator>(*this);
        m_listener = std::make_unique<TPeerListener>(*this);
    } else {
        m_locator.reset();
        m_listener.reset();
        std::lock_guard<std::mutex> guard(m_transferLock);
        m_accepting = false;
        ReapLocked();
    }
}

bool TPeerSync::FirstRefusalOf(const QString& name)
{
    std::lock_guard<std::mutex> guard(m_transferLock);
    if (m_refusalsTold.size() >= 64 ||
        std::find(m_refusalsTold.begin(), m_refusalsTold.end(), name) != m_refusalsTold.end())
        return false;
    m_refusalsTold.push_back(name);
    return true;
}

TPeerSync::TAddressVerdict TPeerSync::AddressAllowed(const QString& name, const TStoredPeerAddress& stored,
                                                     uint32_t fromV4, uint32_t& oldV4)
{
    const int64_t now = ClockNowUtcMSecs();
    oldV4 = 0;
    {
        std::lock_guard<std::mutex> guard(m_peerLock);
        auto it = m_addresses.find(name);
        // First heard this run: the stored address as last heard before (a time ahead of
        // the clock, one set back since, counts as now). Hours stored by an earlier
        // version have no address; the first address that is pulled becomes it, and
        // one without the time counts as heard now.
        if (it == m_addresses.end()) {
            const int64_t heard = stored.HeardMs > 0 ? std::min(stored.HeardMs, now) : now;
            it = m_addresses.emplace(name, TPeerAddress{stored.V4, heard}).first;
        }
        TPeerAddress& entry = it->second;
        if (entry.V4 == 0 || entry.V4 == fromV4) {
            entry.V4 = fromV4;
            entry.LastHeardMs = now;
            return TAddressVerdict::avPull;
        }
        // Silent for two announcements: the pull probes the old address first, and its
        // store makes this one the address.
        if (now - entry.LastHeardMs >= m_config.AddressSilenceMs()) {
            oldV4 = entry.V4;
            return TAddressVerdict::avPullIfOldGone;
        }
    }
    NoteConflict(name, fromV4);
    if (FirstRefusalOf(name + QStringLiteral(" from ") + IPv4ToStr(fromV4)))
        qCWarning(lcNet).noquote() << "peer exchange:" << IPv4ToStr(fromV4) << "announces" << name
                                   << "whose usage comes from another address; ignored while that one announces";
    return TAddressVerdict::avRefuse;
}

void TPeerSync::NoteConflict(const QString& name, uint32_t otherV4)
{
    // Written for the Computers page when first heard and then once a minute at most:
    // an announcement comes about once a minute anyway.
    const int64_t now = ClockNowUtcMSecs();
    {
        std::lock_guard<std::mutex> guard(m_peerLock);
        auto& noted = m_conflictNoted[name];
        if (noted.first == otherV4 && now >= noted.second && now - noted.second < 60'000)
            return;
        noted = {otherV4, now};
    }
    NotePeerConflict(*m_db, name, otherV4, now);
}

double TPeerSync::PulledTo(const QString& name)
{
    std::lock_guard<std::mutex> guard(m_peerLock);
    const auto it = m_pulledTo.find(name);
    return it == m_pulledTo.end() ? 0.0 : it->second;
}

void TPeerSync::SetPulledTo(const QString& name, double day)
{
    std::lock_guard<std::mutex> guard(m_peerLock);
    if (day <= 0) {
        m_pulledTo.erase(name);
        return;
    }
    // Pulls run for at most a few names at once; a flood of names starts afresh.
    if (m_pulledTo.size() >= 256 && !m_pulledTo.count(name))
        m_pulledTo.clear();
    m_pulledTo[name] = day;
}

void TPeerSync::OldAddressAnswers(const QString& name, uint32_t oldV4, uint32_t fromV4)
{
    NoteConflict(name, fromV4);
    if (FirstRefusalOf(name + QStringLiteral(" answered at ") + IPv4ToStr(oldV4)))
        qCWarning(lcNet).noquote() << "peer exchange:" << IPv4ToStr(fromV4) << "announces" << name << "but"
                                   << IPv4ToStr(oldV4) << "where its usage comes from still answers; ignored";
}

void TPeerSync::NoteStored(const QString& name, uint32_t hostV4)
{
    std::lock_guard<std::mutex> guard(m_peerLock);
    m_addresses[name] = TPeerAddress{hostV4, ClockNowUtcMSecs()};
}

void TPeerSync::RefuseForCap(const QString& name)
{
    const int64_t now = ClockNowUtcMSecs();
    std::lock_guard<std::mutex> guard(m_peerLock);
    // A flood of names keeps a few hundred at most: the expired go first, then the
    // one that expires soonest.
    constexpr size_t kMaxRemembered = 256;
    if (m_capRefusedUntil.size() >= kMaxRemembered && !m_capRefusedUntil.count(name)) {
        std::erase_if(m_capRefusedUntil, [now](const auto& entry) { return entry.second <= now; });
        if (m_capRefusedUntil.size() >= kMaxRemembered)
            m_capRefusedUntil.erase(std::min_element(m_capRefusedUntil.begin(), m_capRefusedUntil.end(),
                                                     [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
    m_capRefusedUntil[name] = now + kPeerCapRefusalMs;
}

bool TPeerSync::RefusedForCap(const QString& name)
{
    std::lock_guard<std::mutex> guard(m_peerLock);
    const auto it = m_capRefusedUntil.find(name);
    if (it == m_capRefusedUntil.end())
        return false;
    if (ClockNowUtcMSecs() < it->second)
        return true;
    m_capRefusedUntil.erase(it);
    return false;
}

bool TPeerSync::Failed() const
{
    return (m_locator && m_locator->Failed()) || (m_listener && m_listener->Failed());
}

int TPeerSync::ActiveTransfers()
{
    std::lock_guard<std::mutex> guard(m_transferLock);
    ReapLocked();
    const auto running = [](const auto& t) { return !t->Finished(); };
    return static_cast<int>(std::count_if(m_clients.begin(), m_clients.end(), running) +
                            std::count_if(m_servers.begin(), m_servers.end(), running));
}

void TPeerSync::ReapLocked()
{
    // Finished threads are joined at once: their bodies have returned.
    m_clients.remove_if([](const auto& t) { return t->Finished(); });
    m_servers.remove_if([](const auto& t) { return t->Finished(); });
}

void TPeerSync::StartClient(uint32_t hostV4, const TPeerAnnouncement& announcement, uint32_t oldV4)
{
    std::lock_guard<std::mutex> guard(m_transferLock);
    if (!m_accepting)
        return;
    ReapLocked();
    // One pull per peer at a time, by name (a second would write the same rows) and by
    // address (a sender of many names must not start many pulls); a few at most.
    if (static_cast<int>(m_clients.size()) >= m_config.MaxClientConnections)
        return;
    for (const auto& client : m_clients)
        if (client->PeerName() == announcement.Name || client->HostV4() == hostV4)
            return;
    // A computer never pulled before is pulled in full (since 0), a known one from its
    // newest day on; a pull cut short goes on from where its reply ended. Read only
    // now, no pull of the name running: one that ended since the announcement came
    // has stored its hours and where it got to, and asking from before that would
    // pull (and tell of) the same hours again.
    const double since = std::max(NewestPeerDay(*m_db, announcement.Name), PulledTo(announcement.Name));
    if (!std::isfinite(since) || since > announcement.NewestDay)
        return;
    m_clients.push_back(std::make_unique<TPeerClientConnection>(*this, hostV4, since, announcement, oldV4));
}

void TPeerSync::StartServer(TSocket socket, uint32_t fromV4)
{
    std::lock_guard<std::mutex> guard(m_transferLock);
    if (!m_accepting)
        return;  // the socket closes as it goes
    ReapLocked();
    if (static_cast<int>(m_servers.size()) >= m_config.MaxServerConnections)
        return;
    for (const auto& server : m_servers)
        if (server->FromV4() == fromV4)
            return;
    m_servers.push_back(std::make_unique<TPeerServerConnection>(*this, std::move(socket), fromV4));
}

void TPeerSync::StopTransfers()
{
    std::list<std::unique_ptr<TPeerClientConnection>> clients;
    std::list<std::unique_ptr<TPeerServerConnection>> servers;
    {
        std::lock_guard<std::mutex> guard(m_transferLock);
        m_accepting = false;
        clients.swap(m_clients);
        servers.swap(m_servers);
    }
    // Woken first, all together, then joined (outside the lock) as the lists go.
    for (const auto& t : clients)
        t->Terminate();
    for (const auto& t : servers)
        t->Terminate();
}

namespace {
TSingleton<TPeerSync> g_peerSync;
}  // namespace

TPeerSync& PeerSync()
{
    return g_peerSync.Get();
}

void FreePeerSync()
{
    g_peerSync.Free();
}

}  // namespace quellix
