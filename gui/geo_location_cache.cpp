// Country flags from the IP database; see geo_location_cache.h.
#include "gui/geo_location_cache.h"

#include "general/log.h"
#include "general/max_mind.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <cmath>

namespace quellix {

namespace {

// Two ASCII letters, so a code from the file can only ever name a flag resource.
bool IsCountryCode(const QString& code)
{
    return code.size() == 2 && std::all_of(code.begin(), code.end(), [](QChar c) {
               return c >= QLatin1Char('a') && c <= QLatin1Char('z');
           });
}

}  // namespace

TGeoLocationCache::TGeoLocationCache(QWidget* owner, const QString& fileName) : TDynamicImageList(owner)
{
    QFile stream(fileName);
    if (!stream.open(QIODevice::ReadOnly))
        return;
    try {
        m_reader = std::make_unique<TMMDBReader>(stream);  // maps the file; the handle may close
    } catch (const std::exception& e) {
        qCInfo(lcNet, "IP database %s not used: %s", qUtf8Printable(fileName), e.what());
    }
}

TGeoLocationCache::~TGeoLocationCache() = default;

QString TGeoLocationCache::CountryCode(const QString& address)
{
    if (!m_reader)
        return {};
    const auto known = m_codes.constFind(address);
    if (known != m_codes.constEnd())
        return *known;
    if (m_codes.size() >= kMaxCachedAddresses)
        m_codes.clear();
    const QString code = Look(address);
    m_codes.insert(address, code);
    return code;
}

QString TGeoLocationCache::Look(const QString& address)
{
    try {
        // Only the code is read, not the whole record with its names in every language.
        if (!m_reader->LookupPath(address, {"country", "iso_code"}, m_record))
            return {};
        const std::string_view text = m_record.Entries.front().TextView();  // empty unless a text
        const QString lower = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
        return IsCountryCode(lower) ? lower : QString();
    } catch (const std::exception& e) {
        qCDebug(lcNet, "no country for %s: %s", qUtf8Printable(address), e.what());
        return {};
    }
}

int32_t TGeoLocationCache::GetImageIndex(const QString& address)
{
    const QString code = CountryCode(address);
    if (code.isEmpty())
        return GetDefaultIndex();
    return TDynamicImageList::GetImageIndex(code);
}

bool TGeoLocationCache::LoadImage(const QString& code, QImage& picture)
{
    if (!IsCountryCode(code))
        return false;
    const QString resource = QStringLiteral(":/flags/%1.svg").arg(code);
    if (!QFile::exists(resource))
        return false;
    QSvgRenderer svg(resource);
    if (!svg.isValid())
        return false;

    const double scale = GetScaleFactor();
    const QSize device(static_cast<int>(std::lround(Width() * scale)), static_cast<int>(std::lround(Height() * scale)));
    QImage image(device, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QSizeF fitted = QSizeF(svg.defaultSize()).scaled(QSizeF(device), Qt::KeepAspectRatio);
    const QRectF target(QPointF((device.width() - fitted.width()) / 2, (device.height() - fitted.height()) / 2), fitted);
    svg.render(&p, target);
    // The flags round themselves with an SVG mask, which Qt's renderer draws as a
    // plain square before Qt 6.7: keep only the circle, antialiased. (A composition
    // mode acts only where something is drawn, so the circle comes as a whole image.)
    QImage circle(device, QImage::Format_ARGB32_Premultiplied);
    circle.fill(Qt::transparent);
    {
        QPainter c(&circle);
        c.setRenderHint(QPainter::Antialiasing);
        c.setPen(Qt::NoPen);
        c.setBrush(Qt::black);
        c.drawEllipse(target);
    }
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(0, 0, circle);
    p.end();
    image.setDevicePixelRatio(scale);
    picture = image;
    return true;
}

}  // namespace quellix
