// The tray popup's figures from the program's singletons: the registry's rates,
// running and unsaved totals, the database's period sums, the applications' rates,
// and the settings' colours and font. Nothing is decided here.
#include "core/adapters.h"
#include "core/db.h"
#include "core/settings.h"
#include "general/date_time.h"
#include "general/lang.h"
#include "gui/controls/qt_colors.h"
#include "gui/process_rates.h"
#include "gui/tray_click_popup.h"
#include "gui/x11_panels.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>

namespace quellix {

namespace {

// Apart from the icon's geometry call it holds no state: each answer is read from the singletons
// when asked, so a changed setting or language shows at the next call.
class TProgramTrayPopupServices final : public TTrayPopupServices {
public:
    explicit TProgramTrayPopupServices(std::function<std::optional<QRect>()> iconGeometry)
        : m_iconGeometry(std::move(iconGeometry))
    {
    }

    TPopupFigures Figures(int kind) override
    {
        // Only the fields of the asked kind are filled; the others, and every field for an unknown
        // kind, keep the defaults of the struct.
        TPopupFigures f;
        TAdapterListEx& list = AdapterList();
        switch (kind) {
        case pkRates:
            f.RateIn = list.HistoryIn.GetAverage();
            f.RateOut = list.HistoryOut.GetAverage();
            break;
        case pkSession: {
            TUsageTotals totals;
            list.GetRunningTotals(totals);
            // The totals are signed and the figures are not: without the clamp a total of -1 would
            // be cast to 18446744073709551615.
            f.SessionIn = uint64_t(std::max<int64_t>(0, totals.DataIn));
            f.SessionOut = uint64_t(std::max<int64_t>(0, totals.DataOut));
            // Times are day numbers, so the difference is a fraction of days: half a day gives
            // 43200 seconds. With no reset time the span stays at its default instead of counting
            // from day zero.
            if (list.ResetTime > 0)
                f.SessionSeconds = int64_t((Now() - list.ResetTime) * kSecondsPerDay);
            break;
        }
        case pkToday:
        case pkThisWeek:
        case pkThisMonth: {
            TUsageTotals totals;
            QString caption;
            const TUsageFilter all;
            const TSettings& s = Settings();
            if (kind == pkToday)
                Database().GetUsageToday(totals, caption, all);
            else if (kind == pkThisWeek)
                Database().GetUsageThisWeek(totals, caption, all, s.WeekStartsOn);
            else
                Database().GetUsageThisMonth(totals, caption, all, s.MonthStartsOn);
            // The database lacks the traffic not saved yet, so the same unsaved amount is added to
            // whichever period is asked. Each part is clamped by itself: a stored -5 with 100
            // unsaved shows 100, not 95.
            TUsageTotals unsaved;
            list.GetUnsavedTotals(unsaved);
            f.PeriodIn = uint64_t(std::max<int64_t>(0, totals.DataIn)) + uint64_t(std::max<int64_t>(0, unsaved.DataIn));
            f.PeriodOut =
                uint64_t(std::max<int64_t>(0, totals.DataOut)) + uint64_t(std::max<int64_t>(0, unsaved.DataOut));
            break;
        }
        case pkApplications: {
            // The list lives only for this call and is filled by UpdateRates, which must run
            // before Count and Items. At most its first three rows are taken, in the list's own
            // order; an empty list leaves Apps empty.
            TProcessRateList rates;
            rates.UpdateRates();
            for (int i = 0; i < rates.Count() && i < 3; ++i) {
                const TProcessRateItem* item = rates.Items(i);
                f.Apps << TPopupAppRate{ProcessRateText(*item, 0), item->RateIn, item->RateOut};
            }
            break;
        }
        default: break;
        }
        return f;
    }

    // Only the session's heading depends on hover. The period headings map the popup's kinds to
    // the settings' own period kinds, and an unknown kind gives a null string.
    QString Title(int kind, bool hover) override
    {
        const TLanguageEx& lang = Lang();
        // GetPeriod needs these two as arguments; only the text it returns is used here.
        TDateTime lo = 0, hi = 0;
        switch (kind) {
        case pkRates: return lang.Translate(QStringLiteral("Current transfer rate"));
        case pkSession:
            return lang.Translate(hover ? QStringLiteral("Current session") : QStringLiteral("Session traffic"));
        case pkToday: return Settings().GetPeriod(pkDay, lo, hi);
        case pkThisWeek: return Settings().GetPeriod(pkWeek, lo, hi);
        case pkThisMonth: return Settings().GetPeriod(pkMonth, lo, hi);
        case pkApplications: return lang.Translate(QStringLiteral("Applications"));
        default: return {};
        }
    }

    TPopupLook Look() override
    {
        const TSettings& s = Settings();
        TPopupLook look;
        look.Back = ToQColor(s.BackColor);
        look.Gradient = ToQColor(s.GradientColor);
        look.EnableGradient = s.EnableGradient;
        look.Text = ToQColor(s.TextColor);
        look.Recv = ToQColor(s.RecvColor);
        look.Send = ToQColor(s.SendColor);
        const QFont app = QApplication::font();
        // The stored name "default", in any letter case, stands for the application's font family
        // and must not reach the popup as a family name.
        look.FontName = s.FontName.compare(QLatin1String("default"), Qt::CaseInsensitive) == 0 ? app.family()
                                                                                              : s.FontName;
        // Points to pixels at the screen's dpi; 0 takes the desktop's font size.
        const QScreen* screen = QGuiApplication::primaryScreen();
        const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
        // Qt reports a point size of -1 for a font that was set in pixels; 9 points then stand in.
        const double points = s.FontSize > 0 ? s.FontSize : (app.pointSizeF() > 0 ? app.pointSizeF() : 9.0);
        // A point is 1/72 inch: 9 points at 96 dpi give 12 pixels, 10 points give 13.33, rounded
        // to 13.
        look.FontPixels = qRound(points * dpi / 72.0);
        return look;
    }

    uint8_t DisplayOrder() override { return Settings().DisplayOrder; }
    QList<TScreenPanels> Panels() override { return CurrentScreenPanels(); }
    // Calling an empty std::function throws, so without a callback the answer is "no geometry".
    std::optional<QRect> IconGeometry() override { return m_iconGeometry ? m_iconGeometry() : std::nullopt; }
    QPoint Cursor() override { return QCursor::pos(); }

private:
    // Called for as long as this object lives, so whatever it captures must live as long.
    std::function<std::optional<QRect>()> m_iconGeometry;
};

}  // namespace

// The caller owns the result and sees only the interface, as the class is local to this file. An
// empty function is allowed.
std::unique_ptr<TTrayPopupServices> CreateTrayPopupServices(std::function<std::optional<QRect>()> iconGeometry)
{
    return std::make_unique<TProgramTrayPopupServices>(std::move(iconGeometry));
}

}  // namespace quellix
