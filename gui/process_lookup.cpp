// Web search and "show in folder" for an application.
#include "gui/process_lookup.h"

#include "core/os_util.h"
#include "general/log.h"
#include "general/singleton.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QUrlQuery>

namespace quellix {

namespace {
TSingleton<TProcessLookup> g_processLookup;
}  // namespace

TProcessLookup::TProcessLookup(QString searchRoot, QString busAddress)
    : m_searchRoot(std::move(searchRoot)), m_busAddress(std::move(busAddress))
{
}

QString TProcessLookup::DefaultSearchRoot()
{
    return QStringLiteral("https://duckduckgo.com");
}

QUrl TProcessLookup::SearchUrl(const QString& root, const QString& text)
{
    QUrl url(root);
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/search"));
    // Encoded by hand: QUrlQuery leaves '+', '&' and '#' to be read as separators, and
    // a description is free text.
    url.setQuery(QStringLiteral("q=") + QString::fromLatin1(QUrl::toPercentEncoding(text)), QUrl::StrictMode);
    return url;
}

void TProcessLookup::SearchWeb(const QString& text) const
{
    GetOSUtil().OpenDocument(SearchUrl(m_searchRoot, text).toString(QUrl::FullyEncoded));
}

bool TProcessLookup::OpenFileLocation(const QString& path) const
{
    if (path.isEmpty())
        return false;
    // A named connection per bus address stays open: a message queued on a connection
    // that is closed at once may never leave.
    const QString connectionName = QStringLiteral("qx-file-manager ") + m_busAddress;
    QDBusConnection bus = m_busAddress.isEmpty() ? QDBusConnection::sessionBus()
                                                 : QDBusConnection::connectToBus(m_busAddress, connectionName);
    bool sent = false;
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        // A file URI: the path needs no quoting of its own, whatever it contains.
        call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
        call.setAutoStartService(true);
        sent = bus.send(call);
    } else {
        qCWarning(lcGui) << "no session bus to reach the file manager:" << bus.lastError().message();
    }
    return sent;
}

TProcessLookup& ProcessLookup()
{
    return g_processLookup.Get();
}

void FreeProcessLookup()
{
    g_processLookup.Free();
}

}  // namespace quellix
