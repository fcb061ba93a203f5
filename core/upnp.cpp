// SSDP search, device descriptions (pugixml) and SOAP counter queries (libcurl).
// Nothing here trusts a reply further than the host that sent it: the description
// and the control URLs must be plain http on that host, and every transfer has a
// time-out and a size cap.
#include "core/upnp.h"

#include "core/net_util.h"
#include "general/curl_global.h"
#include "general/guard.h"
#include "general/log.h"
#include "general/singleton.h"

#include <QUrl>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pugixml.hpp>
#include <sys/socket.h>
#include <unistd.h>

namespace quellix {

namespace {

constexpr qsizetype kMaxSoapReplyBytes = 64 * 1024;
constexpr size_t kMaxDatagram = 64 * 1024;

struct TCapturedBody {
    QByteArray Data;
    qsizetype Limit = 0;
    bool Overflow = false;
};

size_t WriteCapped(char* data, size_t size, size_t count, void* user)
{
    auto* body = static_cast<TCapturedBody*>(user);
    const size_t bytes = size * count;
    if (body->Data.size() + static_cast<qsizetype>(bytes) > body->Limit) {
        body->Overflow = true;
        return 0;  // ends the transfer with a write error
    }
    body->Data.append(data, static_cast<qsizetype>(bytes));
    return bytes;
}

// One plain-http exchange without keep-alive. True with the body when the server
// answered 200 within timeoutMs and the body fits in maxBytes; else false, with the
// kind of failure in failure when given ("HTTP status 500", "time-out", ...).
bool HttpExchange(const QString& url, const QByteArray* postBody, const QList<QByteArray>& headers, int timeoutMs,
                  qsizetype maxBytes, QByteArray& body, QString* failure = nullptr)
{
    CurlGlobalInit();
    CURL* curl = curl_easy_init();
    if (!curl) {
        if (failure)
            *failure = QStringLiteral("no HTTP transfer could be made");
        return false;
    }
    curl_slist* list = nullptr;
    for (const QByteArray& header : headers)
        list = curl_slist_append(list, header.constData());
    // No keep-alive, and no 100-continue pause before the body.
    list = curl_slist_append(list, "Connection: close");
    list = curl_slist_append(list, "Expect:");
    const QByteArray urlBytes = url.toUtf8();
    TCapturedBody captured;
    captured.Limit = maxBytes;
    curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // A gateway is on the local link; a proxy would be the wrong way to it.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs));
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteCapped);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &captured);
    if (postBody) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody->constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
    }
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    curl_slist_free_all(list);
    if (code != CURLE_OK || status != 200 || captured.Overflow) {
        if (!failure)
            return false;
        if (captured.Overflow || code == CURLE_FILESIZE_EXCEEDED)
            *failure = QStringLiteral("an answer larger than %1 bytes").arg(maxBytes);
        else if (code == CURLE_OPERATION_TIMEDOUT)
            *failure = QStringLiteral("time-out");
        else if (code != CURLE_OK)
            *failure = QString::fromUtf8(curl_easy_strerror(code));
        else
            *failure = QStringLiteral("HTTP status %1").arg(status);
        return false;
    }
    body = std::move(captured.Data);
    return true;
}

QString ChildText(const pugi::xml_node& node, const char* name)
{
    return QString::fromUtf8(node.child(name).text().get()).trimmed();
}

// The control URL resolved against the base: standard relative-reference resolution,
// or the raw text when that gives nothing usable.
QString ResolveAgainst(const QString& base, const QString& relative)
{
    const QUrl baseUrl(base);
    const QUrl ref(relative);
    if (baseUrl.isValid() && ref.isValid()) {
        const QUrl resolved = baseUrl.resolved(ref);
        if (resolved.isValid() && !resolved.isRelative())
            return resolved.toString();
    }
    return relative;
}

void ParseDevice(const pugi::xml_node& device, const QString& gatewayName, const QString& baseUrl, const QString& host,
                 TUPnPServiceList& list)
{
    const QString name = gatewayName.isEmpty() ? ChildText(device, "friendlyName") : gatewayName;
    const QString udn = ChildText(device, "UDN");
    for (const pugi::xml_node& service : device.child("serviceList").children()) {
        if (service.type() != pugi::node_element)
            continue;
        if (QString::fromUtf8(service.child("serviceType").text().get()) != QLatin1String(kUPnPCounterService))
            continue;
        TUPnPServiceItem item;
        item.Name = name;
        item.ServiceId = ChildText(service, "serviceId");
        item.ControlURL = ResolveAgainst(baseUrl, ChildText(service, "controlURL"));
        // A description may not send the counter queries to another machine.
        if (!UrlOnHost(item.ControlURL, host))
            continue;
        // A second declaration under one UDN keeps the first.
        list.Items.emplace(udn, std::move(item));
    }
    for (const pugi::xml_node& child : device.child("deviceList").children()) {
        if (child.type() == pugi::node_element)
            ParseDevice(child, gatewayName, baseUrl, host, list);
    }
}

}  // namespace

// --- texts ------------------------------------------------------------------------------

QByteArray UPnPSearchRequest()
{
    return QByteArrayLiteral("M-SEARCH * HTTP/1.1\r\n"
                             "HOST: 239.255.255.250:1900\r\n"
                             "MAN: \"ssdp:discover\"\r\n"
                             "MX: 1\r\n"
                             "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                             "\r\n");
}

QByteArray UPnPSoapBody(const QString& name)
{
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                             "<s:Envelope s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                             "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n"
                             "<s:Body>\r\n"
                             "<u:Get") +
           name.toUtf8() +
           QByteArrayLiteral(" xmlns:u=\"urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1\" />\r\n"
                             "</s:Body>\r\n"
                             "</s:Envelope>\r\n");
}

bool ParseSsdpReply(const QByteArray& datagram, QString& usn, QString& location)
{
    usn.clear();
    location.clear();
    const qsizetype end = datagram.indexOf("\r\n\r\n");
    const QByteArray head = end < 0 ? datagram : datagram.left(end);
    for (const QByteArray& raw : head.split('\n')) {
        const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
        if (line.size() >= 4 && qstrnicmp(line.constData(), "USN:", 4) == 0)
            usn = QString::fromUtf8(line.mid(4)).trimmed();
        else if (line.size() >= 9 && qstrnicmp(line.constData(), "Location:", 9) == 0)
            location = QString::fromUtf8(line.mid(9)).trimmed();
    }
    return !usn.isEmpty() && !location.isEmpty();
}

bool UrlOnHost(const QString& url, const QString& host)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("http") || host.isEmpty())
        return false;
    return parsed.host() == host && parsed.userInfo().isEmpty();
}

namespace {

// pugixml builds its tree without recursion; this walk is iterative too.
int TreeDepth(const pugi::xml_node& top, int limit)
{
    int depth = 0;
    int deepest = 0;
    pugi::xml_node node = top.first_child();
    while (node) {
        if (node.type() == pugi::node_element) {
            deepest = std::max(deepest, depth + 1);
            if (deepest > limit)
                return deepest;
        }
        if (node.first_child()) {
            node = node.first_child();
            ++depth;
            continue;
        }
        while (node && !node.next_sibling() && node != top) {
            node = node.parent();
            --depth;
        }
        if (!node || node == top)
            break;
        node = node.next_sibling();
    }
    return deepest;
}

}  // namespace

int XmlDepth(const QByteArray& xml, int limit)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.constData(), static_cast<size_t>(xml.size())))
        return 0;
    return TreeDepth(doc, limit);
}

bool ParseDeviceDescription(const QByteArray& xml, const QString& location, const QString& host,
                            TUPnPServiceList& list)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.constData(), static_cast<size_t>(xml.size())))
        return true;
    if (TreeDepth(doc, kMaxDescriptionDepth) > kMaxDescriptionDepth)
        return false;
    const pugi::xml_node root = doc.document_element();
    if (!root)
        return true;
    QString base = ChildText(root, "URLBase");
    if (base.isEmpty())
        base = location;
    const pugi::xml_node device = root.child("device");
    if (device)
        ParseDevice(device, ChildText(device, "friendlyName"), base, host, list);
    return true;
}

namespace {

// The trimmed text of the reply's "New" + name element; false when there is none.
bool ReplyValueText(const QByteArray& xml, const QString& name, QByteArray& text)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.constData(), static_cast<size_t>(xml.size())) || !doc.document_element())
        return false;
    // The name is one of the program's own, never outside text.
    const QByteArray query = "//New" + name.toLatin1();
    try {
        const pugi::xpath_node node = doc.select_node(query.constData());
        if (!node)
            return false;
        text = QByteArray(node.node().text().get()).trimmed();
        return true;
    } catch (const pugi::xpath_exception&) {
        return false;
    }
}

}  // namespace

bool ParseCounterValue(const QByteArray& xml, const QString& name, uint32_t& value)
{
    QByteArray text;
    if (!ReplyValueText(xml, name, text))
        return false;
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok);
    if (!ok)
        return false;
    value = static_cast<uint32_t>(static_cast<qulonglong>(number));
    return true;
}

uint32_t ParseCounterReply(const QByteArray& xml, const QString& name)
{
    uint32_t value = 0;
    return ParseCounterValue(xml, name, value) ? value : 0;
}

uint64_t ParseReplyValue(const QByteArray& xml, const QString& name)
{
    QByteArray text;
    if (!ReplyValueText(xml, name, text))
        return 0;
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    return ok ? value : 0;
}

// --- the service item -----------------------------------------------------------------

namespace {

// The reply to the action "Get" + name; raises EUPnPAbort without one.
QByteArray SoapQuery(const QString& controlUrl, const QString& name)
{
    const QByteArray body = UPnPSoapBody(name);
    const QList<QByteArray> headers = {
        QByteArrayLiteral("Content-Type: text/xml"),
        "SOAPAction: \"" + QByteArray(kUPnPCounterService) + "#Get" + name.toUtf8() + '"',
    };
    QByteArray reply;
    QString failure;
    if (!HttpExchange(controlUrl, &body, headers, TUPnPServiceItem::kQueryTimeoutMs, kMaxSoapReplyBytes, reply,
                      &failure))
        throw EUPnPAbort(failure);
    return reply;
}

}  // namespace

uint32_t TUPnPServiceItem::QueryCounter(const QString& name) const
{
    return ParseCounterReply(SoapQuery(ControlURL, name), name);
}

uint32_t TUPnPServiceItem::ReadCounter(const QString& name) const
{
    uint32_t value = 0;
    if (!ParseCounterValue(SoapQuery(ControlURL, name), name, value))
        throw EUPnPAbort(QLatin1String(kUnreadableAnswer));
    return value;
}

void TUPnPServiceItem::GetLinkSpeeds(uint64_t& downBitsPerSecond, uint64_t& upBitsPerSecond) const
{
    const QByteArray reply = SoapQuery(ControlURL, QStringLiteral("CommonLinkProperties"));
    // Whole: a 10 Gbit/s line's speed does not fit the counters' 32 bits.
    downBitsPerSecond = ParseReplyValue(reply, QStringLiteral("Layer1DownstreamMaxBitRate"));
    upBitsPerSecond = ParseReplyValue(reply, QStringLiteral("Layer1UpstreamMaxBitRate"));
}

QString TUPnPServiceItem::Host() const
{
    return QUrl(ControlURL).host();
}

// --- the discovery ----------------------------------------------------------------------

TUPnPDiscovery::TUPnPDiscovery(const TOptions& options) : m_options(options)
{
    Start();
}

TUPnPDiscovery::TUPnPDiscovery() : TUPnPDiscovery(TOptions{}) {}

TUPnPDiscovery::~TUPnPDiscovery()
{
    StopAndWait();
    CloseSockets();
}

void TUPnPDiscovery::CloseSockets()
{
    for (const int fd : m_sockets)
        ::close(fd);
    m_sockets.clear();
}

void TUPnPDiscovery::Run()
{
    // An exception out of a pass is a fault of ours or an exhausted machine (every
    // reply a gateway can send is handled without one), not a gateway's doing: the
    // discovery ends for the rest of the run, as a failed pass would likely fail
    // again every second, and says so in the log. The table keeps its contents.
    while (!Terminated()) {
        const bool passed = Guard(lcNet, "searching for UPnP gateways", [this] {
            if (PassCount() % std::max<uint32_t>(1, m_options.SearchEveryPasses) == 0)
                Search();
            ReadReplies();
        });
        if (!passed) {
            m_ended.store(true, std::memory_order_release);
            qCWarning(lcNet) << "UPnP discovery ended; gateways found so far stay known until the program ends";
            CloseSockets();
            return;
        }
        m_passCount.fetch_add(1, std::memory_order_acq_rel);
        if (Wake().WaitFor(m_options.PassMs) && Terminated())
            break;
    }
}

void TUPnPDiscovery::Search()
{
    CloseSockets();
    if (!m_options.SendSearches) {
        Purge();
        return;
    }
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(m_options.GroupPort);
    if (::inet_pton(AF_INET, m_options.GroupAddress.constData(), &group.sin_addr) != 1)
        return;
    const QByteArray request = UPnPSearchRequest();
    const std::unique_ptr<TIfList> adapters = TIfList::CreatePlatform();
    for (const auto& adapter : *adapters) {
        for (const uint32_t address : adapter->IPv4Addrs) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0)
                continue;
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = address;
            in_addr outgoing{};
            outgoing.s_addr = address;
            // The search leaves through this address's own interface.
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
                ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof(outgoing)) != 0) {
                ::close(fd);
                continue;
            }
            m_sockets.push_back(fd);
            ::sendto(fd, request.constData(), static_cast<size_t>(request.size()), 0,
                     reinterpret_cast<const sockaddr*>(&group), sizeof(group));
        }
    }
    Purge();
}

void TUPnPDiscovery::ReadReplies()
{
    std::vector<char> buffer(kMaxDatagram);
    for (const int fd : m_sockets) {
        while (!Terminated()) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof(from);
            const ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                           &fromLength);
            if (got < 0)
                break;  // nothing more waiting (EAGAIN) or an error on this socket
            char text[INET_ADDRSTRLEN] = {};
            if (from.sin_family != AF_INET || !::inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text)))
                continue;
            HandleReply(QByteArray(buffer.data(), static_cast<qsizetype>(got)), QString::fromLatin1(text));
        }
    }
}

void TUPnPDiscovery::HandleReply(const QByteArray& datagram, const QString& sender)
{
    QString usn;
    QString location;
    if (!ParseSsdpReply(datagram, usn, location))
        return;
    auto list = std::make_unique<TUPnPServiceList>();
    list->Location = location;
    list->LastSeen = Now();
    list->LastSeenUtcMs = ClockNowUtcMSecs();
    // The description only from the machine that answered, and without the lock:
    // a slow gateway delays this thread, never the readers.
    QByteArray xml;
    if (UrlOnHost(location, sender) &&
        HttpExchange(location, nullptr, {}, m_options.DescriptionTimeoutMs, m_options.MaxDescriptionBytes, xml) &&
        !ParseDeviceDescription(xml, location, sender, *list)) {
        // Once per sender (of the first few): a host that keeps answering every search
        // with the same description must not write a line a minute.
        std::lock_guard guard(m_refusedLock);
        if (std::find(m_refusedHosts.begin(), m_refusedHosts.end(), sender) == m_refusedHosts.end() &&
            m_refusedHosts.size() < 32) {
            m_refusedHosts.push_back(sender);
            qCWarning(lcNet).noquote() << "UPnP: the device description of" << sender << "nests deeper than"
                                       << kMaxDescriptionDepth << "elements; refused";
        }
    }
    TUPnPRootLock lock(ServiceRoot);
    ServiceRoot.Lists[usn] = std::move(list);
}

void TUPnPDiscovery::Purge()
{
    const int64_t now = ClockNowUtcMSecs();
    const int64_t expiry = static_cast<int64_t>(m_options.ExpirySeconds) * 1000;
    TUPnPRootLock lock(ServiceRoot);
    for (auto it = ServiceRoot.Lists.begin(); it != ServiceRoot.Lists.end();) {
        // Whole seconds: a list is gone once ExpirySeconds full seconds have passed.
        if ((now - it->second->LastSeenUtcMs) / 1000 * 1000 >= expiry)
            it = ServiceRoot.Lists.erase(it);
        else
            ++it;
    }
}

// --- the single instance ------------------------------------------------------------------

namespace {

TSingleton<TUPnPDiscovery> g_discovery;

}  // namespace

TUPnPDiscovery& UPnPDiscovery()
{
    return g_discovery.Get();
}

void FreeUPnPDiscovery()
{
    g_discovery.Free();
}

}  // namespace quellix
