// The usage a quit could not write into the database (another program held its
// lock past the quit's short wait), kept in small files beside it, and their
// booking at a later start, exactly once. The record: "QXKEPT", a format version,
// the file's id, the bookings, then a SHA-256 over everything before it. Nothing
// here decides when to keep or to book; that is the recorder's.
#include "core/db.h"

#include "core/config_rows.h"
#include "general/files.h"
#include "general/log.h"
#include "general/str_format.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace quellix {

namespace {

constexpr char kMagic[] = "QXKEPT";
constexpr quint32 kFormatVersion = 1;
// Far above any real quit's (one or two hours, a few hundred applications), far
// below what could hurt: a damaged count is refused, not allocated.
constexpr quint32 kMaxEntries = 100000;

QString KeptPrefix(const QString& databaseFileName)
{
    return QFileInfo(databaseFileName).fileName() + QStringLiteral(".unsaved-");
}

QString ConfigName(const QString& id)
{
    return OwnConfigRowName(TOwnRow::KeptUsage, id);
}

QByteArray Encode(const QString& id, const std::vector<TMinuteBooking>& bookings)
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out.writeRawData(kMagic, sizeof kMagic - 1);
    out << kFormatVersion << id << static_cast<quint32>(bookings.size());
    for (const TMinuteBooking& b : bookings) {
        out << b.LastSeen << b.User << b.Day << static_cast<qint32>(b.Hour);
        out << static_cast<quint32>(b.Adapters.size());
        for (const TAdapterRecord& a : b.Adapters)
            out << a.Name << a.Description << static_cast<quint8>(a.Kind) << a.Active;
        out << static_cast<quint32>(b.Usage.size());
        for (const TAdapterHourUsage& u : b.Usage)
            out << u.AdapterName << static_cast<qint64>(u.DataIn) << static_cast<qint64>(u.DataOut);
        out << b.ApplicationsAdapter << static_cast<quint32>(b.Processes.size());
        for (const TProcessHourUsage& p : b.Processes)
            out << p.ImagePath << p.Description << static_cast<qint64>(p.DataIn) << static_cast<qint64>(p.DataOut);
    }
    return body + QCryptographicHash::hash(body, QCryptographicHash::Sha256);
}

// The id and bookings of a kept file; false when anything is off (checksum,
// magic, version, counts, values, trailing bytes).
bool Decode(const QByteArray& bytes, QString& id, std::vector<TMinuteBooking>& bookings, QString& why)
{
    constexpr int kHash = 32;
    if (bytes.size() < kHash + static_cast<int>(sizeof kMagic)) {
        why = QStringLiteral("too short");
        return false;
    }
    const QByteArray body = bytes.left(bytes.size() - kHash);
    if (QCryptographicHash::hash(body, QCryptographicHash::Sha256) != bytes.right(kHash)) {
        why = QStringLiteral("checksum mismatch");
        return false;
    }
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_4);
    char magic[sizeof kMagic - 1] = {};
    quint32 version = 0;
    quint32 count = 0;
    in.readRawData(magic, sizeof magic);
    in >> version;
    if (QByteArray(magic, sizeof magic) != QByteArray(kMagic) || version != kFormatVersion) {
        why = QStringLiteral("unknown format or version %1").arg(version);
        return false;
    }
    in >> id >> count;
    if (count > kMaxEntries) {
        why = QStringLiteral("too many bookings");
        return false;
    }
    bookings.clear();
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        TMinuteBooking b;
        qint32 hour = 0;
        quint32 n = 0;
        in >> b.LastSeen >> b.User >> b.Day >> hour >> n;
        b.Hour = hour;
        if (n > kMaxEntries || hour < 0 || hour > 23)
            break;
        for (quint32 j = 0; j < n && in.status() == QDataStream::Ok; ++j) {
            TAdapterRecord a;
            quint8 kind = 0;
            in >> a.Name >> a.Description >> kind >> a.Active;
            a.Kind = kind;
            b.Adapters.push_back(a);
        }
        in >> n;
        if (n > kMaxEntries)
            break;
        for (quint32 j = 0; j < n && in.status() == QDataStream::Ok; ++j) {
            TAdapterHourUsage u;
            qint64 dataIn = 0;
            qint64 dataOut = 0;
            in >> u.AdapterName >> dataIn >> dataOut;
            u.DataIn = dataIn;
            u.DataOut = dataOut;
            b.Usage.push_back(u);
        }
        in >> b.ApplicationsAdapter >> n;
        if (n > kMaxEntries)
            break;
        for (quint32 j = 0; j < n && in.status() == QDataStream::Ok; ++j) {
            TProcessHourUsage p;
            qint64 dataIn = 0;
            qint64 dataOut = 0;
            in >> p.ImagePath >> p.Description >> dataIn >> dataOut;
            p.DataIn = dataIn;
            p.DataOut = dataOut;
            b.Processes.push_back(p);
        }
        bookings.push_back(std::move(b));
    }
    if (in.status() != QDataStream::Ok || bookings.size() != count || !in.atEnd() || id.isEmpty()) {
        why = QStringLiteral("malformed record");
        return false;
    }
    return true;
}

void WriteAllOrThrow(int fd, const QByteArray& bytes, const QByteArray& name)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("Cannot write " + name.toStdString() + ": " + std::strerror(errno));
        done += n;
    }
}

}  // namespace

QString KeepBookings(const QString& databaseFileName, const std::vector<TMinuteBooking>& bookings)
{
    if (databaseFileName.isEmpty() || databaseFileName == QLatin1String(":memory:"))
        throw std::runtime_error("No database file to keep the usage beside");
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QFileInfo database(databaseFileName);
    const QString name = database.absolutePath() + QLatin1Char('/') + KeptPrefix(databaseFileName) + id;
    const QByteArray part = QFile::encodeName(name + QStringLiteral(".part"));
    // Written under a name the booking never reads, synced, then renamed: a power
    // cut leaves either no file or a complete one.
    const int fd = ::open(part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw std::runtime_error("Cannot create " + part.toStdString() + ": " + std::strerror(errno));
    try {
        WriteAllOrThrow(fd, Encode(id, bookings), part);
        if (::fsync(fd) != 0)
            throw std::runtime_error("Cannot sync " + part.toStdString() + ": " + std::strerror(errno));
    } catch (...) {
        ::close(fd);
        ::unlink(part.constData());
        throw;
    }
    ::close(fd);
    if (::rename(part.constData(), QFile::encodeName(name).constData()) != 0) {
        const int error = errno;
        ::unlink(part.constData());
        throw std::runtime_error("Cannot rename " + part.toStdString() + ": " + std::strerror(error));
    }
    SyncFolder(database.absolutePath());
    return name;
}

int TQuellixDB::BookKeptUsage()
{
    // Into the new file when this one turns out damaged.
    AwaitCheck();
    if (FileName().isEmpty() || FileName() == QLatin1String(":memory:"))
        return 0;
    const QFileInfo database(FileName());
    const QDir folder = database.absoluteDir();
    const QString prefix = KeptPrefix(FileName());
    int booked = 0;
    for (const QString& entry : folder.entryList({prefix + QLatin1Char('*')}, QDir::Files, QDir::Name)) {
        if (entry.endsWith(QLatin1String(".part")))
            continue;  // never completed: nothing in it was promised to anyone
        const QString path = folder.filePath(entry);
        QFile file(path);
        QString id;
        std::vector<TMinuteBooking> bookings;
        QString why;
        if (!file.open(QIODevice::ReadOnly) || !Decode(file.read(64 * 1024 * 1024), id, bookings, why)
            || entry != prefix + id) {
            qCWarning(lcDb).noquote() << Format(QStringLiteral("the kept usage %s cannot be booked (%s); it stays "
                                                              "where it is"),
                                               {path, why.isEmpty() ? file.errorString() : why});
            continue;
        }
        file.close();
        {
            TSQLiteLock lock(*this);
            TSQLiteTransaction transaction(*this, TTransactionMode::Immediate);
            bool already = false;
            {
                TSQLiteStatement find(*this, QStringLiteral("SELECT 1 FROM CONFIG WHERE PARAM_NAME = :NAME"));
                find.BindTextByName(QStringLiteral("NAME"), ConfigName(id));
                already = find.Step();
            }
            if (!already) {
                for (const TMinuteBooking& booking : bookings)
                    WriteBooking(booking);
                // A quit's file: that copy ended cleanly, and the counter readings of
                // its last minute save leave nothing unbooked any more.
                WriteCounterReadings(TReadingsChange::Clear, {});
                TSQLiteStatement mark(
                    *this, QStringLiteral("INSERT INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES (:NAME, :VALUE)"));
                mark.BindTextByName(QStringLiteral("NAME"), ConfigName(id));
                mark.BindTextByName(QStringLiteral("VALUE"), entry);
                mark.Execute();
            }
            transaction.Commit();
            if (!already) {
                ++booked;
                qCInfo(lcDb).noquote() << "the usage kept at a quit in" << path << "is booked";
            }
        }
        if (!QFile::remove(path)) {
            qCWarning(lcDb).noquote() << "cannot remove the booked kept usage" << path << "; it is not booked again";
            continue;
        }
        SyncFolder(folder.absolutePath());
        // Only once the file is gone for good: until then the mark keeps it from
        // being booked a second time.
        TSQLiteStatement forget(*this, QStringLiteral("DELETE FROM CONFIG WHERE PARAM_NAME = :NAME"));
        forget.BindTextByName(QStringLiteral("NAME"), ConfigName(id));
        forget.Execute();
    }
    ForgetBookedMarks(folder, prefix);
    return booked;
}

void TQuellixDB::ForgetBookedMarks(const QDir& folder, const QString& prefix)
{
    // A start ended between removing a booked file and forgetting its mark leaves
    // the mark behind: its booking is in the file, and with the file gone the mark
    // guards nothing any more.
    QStringList gone;
    {
        TSQLiteStatement marks(*this, QStringLiteral("SELECT PARAM_NAME FROM CONFIG WHERE substr(PARAM_NAME, 1, "
                                                     ":LENGTH) = :PREFIX"));
        const QString markPrefix = ConfigName(QString());
        marks.BindIntByName(QStringLiteral("LENGTH"), static_cast<int32_t>(markPrefix.size()));
        marks.BindTextByName(QStringLiteral("PREFIX"), markPrefix);
        while (marks.Step()) {
            const QString name = marks.GetText(0);
            const QString id = name.mid(markPrefix.size());
            // Only an id this program makes names a file; anything else is left alone.
            if (QUuid::fromString(id).isNull() || id.contains(QLatin1Char('/')))
                continue;
            if (!QFileInfo::exists(folder.filePath(prefix + id)))
                gone << name;
        }
    }
    for (const QString& name : gone) {
        TSQLiteStatement forget(*this, QStringLiteral("DELETE FROM CONFIG WHERE PARAM_NAME = :NAME"));
        forget.BindTextByName(QStringLiteral("NAME"), name);
        forget.Execute();
        qCInfo(lcDb).noquote() << "the mark of the kept usage" << name.mid(ConfigName(QString()).size())
                               << "is forgotten: it was booked and its file is gone";
    }
}

}  // namespace quellix
