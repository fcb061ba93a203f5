// The settings' smaller dialogs driven as a user would: the peak-hours grid (its
// week-day mapping, clicks and drags, a save that rewrites only changed hours), the
// hidden settings (read back with limits when the window closes, a bad range
// refused), the adapters dialog (check marks on OK only, rename, delete of a router
// with its usage, an added router), the network selection (ticks keyed by the
// gateway's MAC through a change of network, rename kept on Cancel) and the e-mail
// settings (load, refusals, store, and the test send on a
// worker against a loopback SMTP server, with OK waiting and Cancel abandoning it).
#include "gui/adapters.h"
#include "gui/email_settings.h"
#include "gui/hidden_settings.h"
#include "gui/hour_display.h"
#include "gui/net_selection.h"
#include "gui/router_select.h"
#include "gui/settings_snmp.h"

#include "core/adapters.h"
#include "core/db.h"
#include "core/monitoring.h"
#include "core/net_selection.h"
#include "core/router_queries.h"
#include "core/secret_store.h"
#include "core/settings.h"
#include "core/upnp.h"
#include "general/email.h"
#include "general/lang.h"
#include "gui/common_tree.h"
#include "gui/controls/labeled_edit.h"
#include "gui/form_translation.h"
#include "support/modal.h"
#include "support/python_process.h"
#include "support/recording_display.h"
#include "support/snmp_agent.h"
#include "support/sqlite_helpers.h"
#include "support/text_visible.h"
#include "support/window_check.h"
#include "support/window_shots.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QPalette>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>


namespace quellix {
namespace {

using test::kStartBoundMs;
using test::PixelsUnlike;
using test::QueryText;
using test::ScopedLook;
using test::ScopedRecordingDisplay;
using test::Shot;
using test::TPythonServer;
using test::WhenModal;

// The common ground of the fixtures below: a new database file in a temporary directory, the
// English interface and a display that records messages instead of showing them. Tests may
// therefore change settings and tables freely, as long as nothing of the previous test survives in
// the process-wide objects that SetUp replaces and TearDown frees.
class DialogTest : public ::testing::Test {
protected:
    // The order matters: the database is put in place before the settings are dropped, so that the
    // Settings() object made on the next use belongs to this test's database and not to the
    // previous one's.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        Lang().SetLanguage(QStringLiteral("English"));
        SetDatabase(std::make_unique<TQuellixDB>(dir.filePath(QStringLiteral("Quellix.db3"))));
        FreeSettings();
    }
    // The mail sender and the router queries are ended first, and then the event loop delivers
    // what their workers had queued. That has to happen while the settings, the database and the
    // recording display still exist; freeing the database earlier would leave a late result with
    // nothing to work on.
    void TearDown() override
    {
        EmailSender().WaitForPending();
        FreeRouterQueries();
        QCoreApplication::processEvents();
        Lang().SetLanguage(QStringLiteral("English"));
        FreeSettings();
        FreeDatabase();
    }

    // Declared before the display and therefore destroyed after it. The files are removed when the
    // fixture object goes, which is after TearDown has closed the database inside the directory.
    QTemporaryDir dir;
    // Log->Messages holds pairs of a message's kind and its text in the order shown, and
    // Log->Answer is what a yes/no question gets back. Tests with several parts clear the messages
    // between them, so that a count refers to one part.
    ScopedRecordingDisplay display;
};

// --- peak-hours grid ---------------------------------------------------------------------

// The day names are words of the interface: in its language under an English locale,
// and in the locale's own forms when the locale speaks that language.
TEST(HourDisplay, DayNamesFollowTheInterfaceLanguageNotTheLocale)
{
    // The default locale belongs to the whole process. It is remembered here and put back at the
    // end, since the tests that follow would otherwise run under the British one.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Pairs an interface language with the locale whose short day names are expected. The default
    // locale is American English throughout the loop, so a day name taken from it would fail in
    // each row but the English one.
    struct Case {
        const char* language;
        QLocale locale;
    } cases[] = {
        {"English", QLocale(QLocale::English, QLocale::UnitedStates)},
        {"Japanese", QLocale(QLocale::Japanese)},
        {"Chinese (Simplified)", QLocale(QLocale::Chinese, QLocale::China)},
        {"Chinese (Traditional)", QLocale(QLocale::Chinese, QLocale::Taiwan)},
        {"German", QLocale(QLocale::German)},
        {"Norwegian", QLocale(QLocale::NorwegianBokmal)},
    };
    for (const Case& c : cases) {
        Lang().SetLanguage(QString::fromLatin1(c.language));
        // Qt numbers the days from 1 for Monday to 7 for Sunday and the rows count from 0 for
        // Monday, hence row + 1: row 6 asks for day 7, Sunday.
        for (int row = 0; row < THourDisplay::kDays; ++row)
            EXPECT_EQ(THourDisplay::DayName(row), c.locale.dayName(row + 1, QLocale::ShortFormat)) << c.language;
    }
    // The loop compares one computed text with another. This check holds the result against a
    // literal, so that a change of language without effect on the names would be noticed.
    EXPECT_NE(THourDisplay::DayName(0), QStringLiteral("Mon"));  // Norwegian, still selected
    // A British locale under the English interface keeps its own forms.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    // English has to be selected again because the loop ends in Norwegian. With interface and
    // default locale now both English, the British forms of the locale are expected, not the
    // American ones of the loop's first row.
    Lang().SetLanguage(QStringLiteral("English"));
    EXPECT_EQ(THourDisplay::DayName(0),
              QLocale(QLocale::English, QLocale::UnitedKingdom).dayName(1, QLocale::ShortFormat));
    QLocale::setDefault(before);
}

// Checks both directions of the mapping against a written-out table. Sunday, day 0, goes to the
// last row, 6, and the other days move up by one, so Monday, day 1, is row 0. In one formula the
// row is (weekDay + 6) % 7; a plain weekDay - 1 would give -1 for Sunday.
TEST(HourDisplay, WeekDaysMapToRowsMondayFirst)
{
    // HOUR.WEEK_DAY counts from Sunday; the grid's rows from Monday.
    const int rowOfWeekDay[7] = {6, 0, 1, 2, 3, 4, 5};
    for (int weekDay = 0; weekDay < 7; ++weekDay) {
        EXPECT_EQ(THourDisplay::RowOfWeekDay(weekDay), rowOfWeekDay[weekDay]) << weekDay;
        EXPECT_EQ(THourDisplay::WeekDayOfRow(rowOfWeekDay[weekDay]), weekDay) << weekDay;
    }
}

// Adds a visible grid that has already read the schema's HOUR table. Clicks go to the cells'
// centres by row, while the database is asked by the table's own week day, so the tests see
// whether the two numberings are translated correctly in between.
class HourDisplayTest : public DialogTest {
protected:
    // The base class has to run first because LoadFromDB needs the new database. The grid is given
    // a size and shown before a test asks for cell rectangles, which depend on that size.
    void SetUp() override
    {
        DialogTest::SetUp();
        grid.resize(700, 210);
        grid.show();
        grid.LoadFromDB(Database());
    }
    // The middle of a cell is at a distance from the outlines that neighbouring cells share, so a
    // click there cannot land in the cell beside it.
    QPoint Centre(int row, int hour) const { return grid.CellRect(row, hour).center(); }
    QString Status(int weekDay, int hour)
    {
        return QueryText(Database(), QStringLiteral("SELECT STATUS FROM HOUR WHERE WEEK_DAY = %1 AND HOUR_DAY = %2")
                                         .arg(weekDay)
                                         .arg(hour));
    }

    THourDisplay grid;
};

TEST_F(HourDisplayTest, LoadsTheTableIntoMondayFirstRows)
{
    {
        // The lock covers the two direct writes and is released at the closing brace, before the
        // grid reads the table again.
        TSQLiteLock lock(Database());
        // Two days from the ends of the mapping are changed: week day 0 has to turn up in row 6
        // and week day 1 in row 0. Different statuses and hours keep them apart, so a swapped pair
        // of days could not pass.
        Database().Exec(QStringLiteral("UPDATE HOUR SET STATUS = 'I' WHERE WEEK_DAY = 0 AND HOUR_DAY = 23"));
        Database().Exec(QStringLiteral("UPDATE HOUR SET STATUS = 'N' WHERE WEEK_DAY = 1 AND HOUR_DAY = 12"));
    }
    grid.LoadFromDB(Database());
    EXPECT_EQ(grid.GetCell(6, 23), hsIgnoreHour);  // Sunday 23:00
    EXPECT_EQ(grid.GetCell(0, 12), hsOffPeakHour);  // Monday noon
    EXPECT_EQ(grid.GetCell(0, 9), hsOnPeakHour);
    EXPECT_EQ(grid.GetCell(3, 3), hsOffPeakHour);  // the schema's nights
}

TEST_F(HourDisplayTest, SavesOnlyTheChangedHoursWithTheirWeekDay)
{
    // SaveToDB returns the number of table rows it changed, and the counts below rest on that. A
    // grid just loaded agrees with the table, so the result is 0.
    EXPECT_EQ(grid.SaveToDB(Database()), 0);  // nothing clicked: nothing written
    int changes = 0;
    // Counts the notifications. A click is a press followed by a release, and the count of 1 below
    // shows that the two together report one change.
    grid.OnChange = [&changes] { ++changes; };
    // Sunday 23:00 is the last row's last column: peak -> off-peak.
    QTest::mouseClick(&grid, Qt::LeftButton, {}, Centre(6, 23));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(grid.Modified());
    EXPECT_EQ(grid.GetCell(6, 23), hsOffPeakHour);
    EXPECT_EQ(grid.SaveToDB(Database()), 1);
    EXPECT_EQ(Status(0, 23), "N");
    // Monday's 23:00 stays peak. Together with the line above it shows that the save translated
    // row 6 back to week day 0 and did not touch the next day.
    EXPECT_EQ(Status(1, 23), "P");
    // Saved again without a change: Modified stays, but no row differs.
    EXPECT_TRUE(grid.Modified());
    EXPECT_EQ(grid.SaveToDB(Database()), 0);
    // Two more clicks, unmetered then peak: the table holds "N", so one row changes.
    QTest::mouseClick(&grid, Qt::LeftButton, {}, Centre(6, 23));
    QTest::mouseClick(&grid, Qt::LeftButton, {}, Centre(6, 23));
    EXPECT_EQ(grid.GetCell(6, 23), hsOnPeakHour);
    EXPECT_EQ(grid.SaveToDB(Database()), 1);
    EXPECT_EQ(Status(0, 23), "P");
}

// A drag must not cycle each cell it enters, or cells with different statuses would end up
// different. The press decides the status by cycling its own cell, and the cells crossed
// afterwards take over that result.
TEST_F(HourDisplayTest, DraggingPaintsTheFirstClicksStatus)
{
    // Monday 10..13 are peak; the press makes 10 off-peak, the drag copies that.
    QTest::mousePress(&grid, Qt::LeftButton, {}, Centre(0, 10));
    for (int hour = 11; hour <= 13; ++hour)
        QTest::mouseMove(&grid, Centre(0, hour));
    QTest::mouseRelease(&grid, Qt::LeftButton, {}, Centre(0, 13));
    for (int hour = 10; hour <= 13; ++hour)
        EXPECT_EQ(grid.GetCell(0, hour), hsOffPeakHour) << hour;
    // The hour right after the release keeps its status, so the drag ended at the cell where the
    // button was let go.
    EXPECT_EQ(grid.GetCell(0, 14), hsOnPeakHour);
    // Hovering afterwards only describes the cell.
    QTest::mouseMove(&grid, Centre(1, 14));
    EXPECT_EQ(grid.GetCell(1, 14), hsOnPeakHour);
    EXPECT_TRUE(grid.HoverText().contains(QStringLiteral("14:00 - 14:59"))) << grid.HoverText().toStdString();
    EXPECT_TRUE(grid.HoverText().endsWith(QStringLiteral("Peak")));
    // Four rows are written, for the hours 10, 11, 12 and 13. The later move over Tuesday 14:00
    // adds none, which confirms that moving without a button leaves the cells alone.
    EXPECT_EQ(grid.SaveToDB(Database()), 4);
}

// Because neighbouring cells overlap by their outline, a point on it lies in two rectangles and
// HitTest has to choose. On a vertical line the left cell wins, on a horizontal one the lower
// cell; changing the order in which HitTest looks at the cells would change this choice.
TEST_F(HourDisplayTest, SharedLinesBelongToTheEarlierHourAndTheLaterDay)
{
    const QRect a = grid.CellRect(2, 5);
    const QRect right = grid.CellRect(2, 6);
    const QRect below = grid.CellRect(3, 5);
    // Neighbours overlap: their outlines are one line.
    ASSERT_LE(right.left(), a.right());
    ASSERT_LE(below.top(), a.bottom());
    // Start values that no cell has: a HitTest that returned true without filling in the row and
    // the hour would be caught by the comparisons below.
    int row = -1;
    int hour = -1;
    // The x of the left edge of hour 6 at the middle height of row 2: the point is in the cells of
    // the hours 5 and 6, and 5 is the answer.
    ASSERT_TRUE(grid.HitTest(QPoint(right.left(), a.center().y()), row, hour));
    EXPECT_EQ(hour, 5);
    // Here the y is the top edge of row 3 at the middle of hour 5. Rows 2 and 3 both contain the
    // point, and the answer is row 3, the later day.
    ASSERT_TRUE(grid.HitTest(QPoint(a.center().x(), below.top()), row, hour));
    EXPECT_EQ(row, 3);
    EXPECT_FALSE(grid.HitTest(QPoint(2, 2), row, hour));  // the day labels
}

TEST_F(HourDisplayTest, LegendDoubleClickChangesTheColourOnlyWhenConfirmed)
{
    (void)grid.grab();  // the legend's rectangles are those last painted
    const QColor before = grid.Color(hsOffPeakHour);
    bool confirm = false;
    // Takes the place of the colour dialog. It writes a colour even when it returns false, so the
    // first double click shows that the grid goes by the return value and ignores the colour left
    // behind by a refusal.
    grid.PickColor = [&confirm](QColor& color) {
        color = QColor(1, 2, 3);
        return confirm;
    };
    const QPoint swatch = grid.LegendRect(hsOffPeakHour).center();
    QTest::mouseDClick(&grid, Qt::LeftButton, {}, swatch);
    EXPECT_EQ(grid.Color(hsOffPeakHour), before);
    confirm = true;
    QTest::mouseDClick(&grid, Qt::LeftButton, {}, swatch);
    EXPECT_EQ(grid.Color(hsOffPeakHour), QColor(1, 2, 3));
    EXPECT_FALSE(grid.Modified());  // colours are settings, not cells
}

TEST_F(HourDisplayTest, PaintsLightAndDarkWithTheNowMarker)
{
    // The clock is fixed before the grids are made and painted. The date gives row 2, Wednesday
    // counted from Monday as 0, and the time 15:30 falls into hour 15, which is where the marker
    // is looked for.
    SetClockFixed(QDateTime(QDate(2026, 3, 4), QTime(15, 30)));  // a Wednesday
    for (bool dark : {false, true}) {
        ScopedLook look(dark);
        THourDisplay shown;
        shown.resize(640, 200);
        shown.LoadFromDB(Database());
        const QImage image = Shot(shown, dark ? QStringLiteral("hour_display_dark") : QStringLiteral("hour_display_light"));
        // The marker: black in the middle of Wednesday 15:00, off-peak colour elsewhere.
        const QRect cell = shown.CellRect(2, 15);
        EXPECT_EQ(image.pixelColor(cell.center()), QColor(Qt::black));
        EXPECT_EQ(image.pixelColor(shown.CellRect(2, 3).center()), shown.Color(hsOffPeakHour));
    }
    // The fixed time holds for the whole process, so it is given back here; tests that follow
    // expect the running clock.
    ResetClock();
}

// The hours are numbered above the grid (every third at least), the marker of the
// current hour is explained in its tooltip, and below the legend there is nothing
// but the background until the mouse is over a cell.
TEST_F(HourDisplayTest, HoursAreNumberedAndTheMarkerExplained)
{
    SetClockFixed(QDateTime(QDate(2026, 3, 4), QTime(15, 30)));  // a Wednesday
    // One width for each range of the labels' step: below 500, between 500 and 800, and above 800.
    const int widths[] = {380, 640, 900};
    for (const int width : widths)
        for (bool dark : {false, true}) {
            ScopedLook look(dark);
            // On a page of another colour than the grid's own window colour, as in
            // a tab of the settings window: a box drawn under the legend would show.
            QWidget page;
            page.setAutoFillBackground(true);
            QPalette colours = page.palette();
            const QColor background = dark ? QColor(0x20, 0x28, 0x38) : QColor(0xd8, 0xe4, 0xf0);
            colours.setColor(QPalette::Window, background);
            page.setPalette(colours);
            page.resize(width, 200);
            THourDisplay shown(&page);
            // A child widget takes over its parent's palette. The grid gets the application's
            // palette explicitly, so that its own window colour differs from the page's and
            // anything it fills with that colour shows up against the page.
            shown.setPalette(QApplication::palette());
            shown.resize(width, 200);
            shown.LoadFromDB(Database());
            const QImage image = Shot(page, QStringLiteral("hour_display_%1_%2").arg(width).arg(dark ? "dark" : "light"));
            const qreal ratio = image.devicePixelRatio();
            const int step = shown.HourLabelStep();
            // At a width of 380 each third hour must be numbered and at 900 each one. For 640 the
            // expression compares the step with itself, because either is acceptable there; the
            // next check still limits it to 1 or 3.
            EXPECT_EQ(step, width < 500 ? 3 : width > 800 ? 1 : step) << width;
            EXPECT_TRUE(step == 1 || step == 3) << width;
            const int labelBottom = shown.CellRect(0, 0).top();
            // The band above the first row is what the label rectangles are cut from. With no
            // height left there, the rectangles would be empty and the loop would say nothing
            // useful about the numbers.
            ASSERT_GT(labelBottom, 5);
            for (int hour = 0; hour < THourDisplay::kHours; hour += step) {
                const QRect cell = shown.CellRect(0, hour);
                // The strip directly above a cell, from the widget's top edge to one pixel before
                // the cells begin. QRect built from two corners includes both, hence the - 1.
                const QRect label(QPoint(cell.left(), 0), QPoint(cell.right(), labelBottom - 1));
                // The image is measured in device pixels and the widget in logical ones, so
                // position and size are multiplied by the image's ratio. At a ratio of 2, a strip
                // 20 wide at x = 40 becomes 40 wide at x = 80.
                const QRect pixels((QPointF(label.topLeft()) * ratio).toPoint(), (QSizeF(label.size()) * ratio).toSize());
                // A few pixels that differ from the page's colour are enough to tell a number from
                // an empty strip; which number is drawn is not checked here.
                EXPECT_GT(PixelsUnlike(image, pixels, background), 3) << width << " hour " << hour;
            }
            // Under the legend: the background only.
            const QRect legend = shown.LegendRect(hsIgnoreHour);
            // Starts 20 pixels under the last legend entry, which leaves its frame and caption
            // out, and ends at the last pixel row of the 200 high page, 199. No mouse has been
            // over this grid, so there is no hover text to expect.
            const QRect below(QPoint(legend.left(), legend.bottom() + 20), QPoint(width - 1, 199));
            const QRect belowPixels((QPointF(below.topLeft()) * ratio).toPoint(), (QSizeF(below.size()) * ratio).toSize());
            EXPECT_EQ(PixelsUnlike(image, belowPixels, background), 0) << width;
        }

    const QString marker = QStringLiteral("The filled square marks the current hour.");
    // The clock is still fixed at Wednesday 15:30, so the fixture's own grid can be asked too. The
    // tooltip has the hour's range first and the remark about the marker as its last line.
    const QString now = grid.ToolTipAt(Centre(2, 15));
    EXPECT_TRUE(now.startsWith(THourDisplay::DayName(2) + QStringLiteral(" 15:00 - 15:59\n"))) << now.toStdString();
    EXPECT_TRUE(now.endsWith(QLatin1Char('\n') + marker)) << now.toStdString();
    // One neighbour in the hour and one in the day: both have to agree with the clock for the
    // remark to appear. A check of the hour alone would also mark Thursday 15:00.
    EXPECT_FALSE(grid.ToolTipAt(Centre(2, 14)).contains(marker));
    EXPECT_FALSE(grid.ToolTipAt(Centre(3, 15)).contains(marker));
    EXPECT_EQ(grid.ToolTipAt(QPoint(2, 2)), QString());
    Lang().SetLanguage(QStringLiteral("German"));
    // The same grid answers in German without being loaded again, so the text is put together in
    // the language selected when it is asked for.
    EXPECT_TRUE(grid.ToolTipAt(Centre(2, 15)).endsWith(QStringLiteral("Das gefüllte Quadrat markiert die aktuelle Stunde.")));
    Lang().SetLanguage(QStringLiteral("English"));
    ResetClock();
}

// --- hidden settings ------------------------------------------------------------------

// The description of the hovered cell under the legend is shown whole at 1x, in
// the languages with the longest day names and captions and at the narrow and the
// usual width: its widest line fits the room it is drawn in.
TEST_F(HourDisplayTest, TheHoveredCellsTextIsShownWhole)
{
    const QString languages[] = {QStringLiteral("English"), QStringLiteral("German"), QStringLiteral("Swedish"),
                                 QStringLiteral("Japanese"), QStringLiteral("Greek")};
    const int widths[] = {380, 640};
    for (const QString& language : languages)
        for (const int width : widths) {
            SCOPED_TRACE(language.toStdString() + " " + std::to_string(width));
            Lang().SetLanguage(language);
            THourDisplay shown;
            shown.resize(width, 200);
            shown.LoadFromDB(Database());
            shown.show();
            // The widths compared below are font metrics in logical pixels, meant for an unscaled
            // screen. On a scaled one the test stops here instead of giving a result for another
            // case.
            ASSERT_EQ(shown.devicePixelRatioF(), 1.0);
            for (int row = 0; row < THourDisplay::kDays; ++row)
                for (const int hour : {9, 13, 23}) {
                    // Sent straight to the grid: the pointer's own moves depend on where it was.
                    const QPointF at = shown.CellRect(row, hour).center();
                    QMouseEvent move(QEvent::MouseMove, at, shown.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                                     Qt::NoModifier);
                    // sendEvent handles the event before it returns, so the hover text is already
                    // that of this cell when the grid is painted in the next step.
                    QApplication::sendEvent(&shown, &move);
                    shown.grab();  // painted: the room is laid out at the paint
                    ASSERT_FALSE(shown.HoverText().isEmpty());
                    // The rectangle has to be read after the paint of the same cell, since the
                    // paint is what lays it out. Two checks follow: each line's advance width, and
                    // the bounding box of the whole text, which also covers the height.
                    const QRect room = shown.HoverTextRect();
                    for (const QString& line : shown.HoverText().split(QLatin1Char('\n')))
                        EXPECT_LE(shown.fontMetrics().horizontalAdvance(line), room.width()) << line.toStdString();
                    // Drawn as Qt lays it out: one line per line, none wrapped or cut.
                    const QRect needed =
                        shown.fontMetrics().boundingRect(room, Qt::AlignLeft | Qt::AlignTop, shown.HoverText());
                    EXPECT_TRUE(room.contains(needed)) << shown.HoverText().toStdString();
                }
            // Pictures for a person to look at, taken at the narrower width; nothing is compared
            // with them.
            if (width == 380 && (language == QLatin1String("English") || language == QLatin1String("German")))
                for (bool dark : {false, true}) {
                    ScopedLook look(dark);
                    // This grid was made before the look was changed, so the palette of the new
                    // look is handed to it before the picture is taken.
                    shown.setPalette(QApplication::palette());
                    QApplication::processEvents();
                    Shot(shown, QStringLiteral("hour_display_hover_%1_%2").arg(language, dark ? "dark" : "light"));
                }
        }
    Lang().SetLanguage(QStringLiteral("English"));
}

// Sends texts through ReadRow and compares what RowText gives back. Numbers outside the period's
// range end at its limits, so 0 becomes 1 and 99999 becomes 3600, and unusable numbers fall back
// to a fixed value such as 5 samples. In the two switches tried, False, false and 0 mean off,
// while other texts, even an empty one, mean on.
TEST(HiddenSettings, ValuesAreReadBackWithinTheirLimits)
{
    using H = TfmHiddenSettings;
    struct Case { int row; const char* text; const char* stored; } cases[] = {
        {H::hrGraphDataPeriod, "0", "1"},
        {H::hrGraphDataPeriod, "99999", "3600"},
        {H::hrGraphDataPeriod, "-5", "1"},
        {H::hrGraphDataPeriod, "abc", "1"},
        {H::hrGraphDataPeriod, "60", "60"},
        {H::hrMeanSamples, "x", "5"},
        {H::hrMeanSamples, "0", "5"},
        {H::hrMeanSamples, "-3", "5"},
        {H::hrMeanSamples, "12", "12"},
        {H::hrNumberOfDecimals, "two", "0"},
        {H::hrNumberOfDecimals, "2", "2"},
        {H::hrSmoothGraph, "False", "False"},
        {H::hrSmoothGraph, "false", "False"},
        {H::hrSmoothGraph, "0", "False"},
        {H::hrSmoothGraph, "maybe", "True"},
        {H::hrThousandSeparator, "False", "False"},
        {H::hrOriginAxis, "", "True"},
        {H::hrGraphDataFile, "/tmp/graph.csv", "/tmp/graph.csv"},
        {H::hrCustomRanges, "10.0.0.0/8", "10.0.0.0/8"},
    };
    for (const Case& c : cases) {
        // A new record for each case, so that a value left by an earlier one cannot be taken for
        // the result of this reading.
        THidden hidden;
        H::ReadRow(c.row, QString::fromLatin1(c.text), hidden);
        EXPECT_EQ(H::RowText(c.row, hidden), QString::fromLatin1(c.stored)) << H::RowKey(c.row).toStdString() << " "
                                                                            << c.text;
    }
}

TEST_F(DialogTest, HiddenSettingsWriteBackWhenClosedAnyWay)
{
    // The form gets this record and writes to it when it closes. The values are the defaults, as
    // the check for a font that is not bold shows, so an edit is recognised both by its value and
    // by the bold type.
    THidden hidden;
    hidden.SmoothGraph = true;
    hidden.MeanSamples = 5;
    hidden.GraphDataPeriod = 1;
    hidden.ThousandSeparator = true;
    hidden.OriginAxis = true;
    // There is no OK or Cancel: Escape and closing the window both keep the edits.
    for (int key : {int(Qt::Key_Escape), 0}) {
        // Registered before exec(), which does not return until the form is closed; the function
        // runs once the form is up as the modal window. The key is captured by value, 0 standing
        // for a plain close().
        WhenModal<TfmHiddenSettings>([key](TfmHiddenSettings* form) {
            QTableWidget* grid = form->veHiddenSettings();
            EXPECT_EQ(grid->rowCount(), TfmHiddenSettings::hrCount);
            EXPECT_EQ(grid->item(0, 0)->text(), "Smooth graph");
            EXPECT_FALSE(grid->item(TfmHiddenSettings::hrGraphDataPeriod, 1)->font().bold());
            // The texts go into the cells raw. They are checked after the form has closed: 99999
            // comes back as 3600, and the word in place of a number as 5.
            grid->item(TfmHiddenSettings::hrGraphDataPeriod, 1)->setText(QStringLiteral("99999"));
            grid->item(TfmHiddenSettings::hrMeanSamples, 1)->setText(QStringLiteral("many"));
            grid->item(TfmHiddenSettings::hrSmoothGraph, 1)->setText(QStringLiteral("False"));
            // Values off their defaults are bold.
            EXPECT_TRUE(grid->item(TfmHiddenSettings::hrGraphDataPeriod, 1)->font().bold());
            EXPECT_TRUE(grid->item(TfmHiddenSettings::hrSmoothGraph, 0)->font().bold());
            if (key)
                QTest::keyClick(form, static_cast<Qt::Key>(key));
            else
                form->close();
        });
        TfmHiddenSettings form(hidden);
        form.exec();
        EXPECT_EQ(hidden.GraphDataPeriod, 3600) << key;
        EXPECT_EQ(hidden.MeanSamples, 5u) << key;
        EXPECT_FALSE(hidden.SmoothGraph) << key;
        // The second round needs the defaults again: the period's cell must start out not bold,
        // and the switch must be on for its change to False to be visible.
        hidden.SmoothGraph = true;
        hidden.GraphDataPeriod = 1;
    }
}

// Covers the check of the ranges on its own and then through the cell's editor. Unlike the
// numbers, a bad range is not adjusted: it is reported at once and the cell returns to its former
// text, so closing the form afterwards stores the old list.
TEST_F(DialogTest, HiddenSettingsRefuseABadRangeAndKeepTheOldOne)
{
    THidden hidden;
    hidden.CustomRanges = QStringLiteral("10.0.0.0/8");
    QString error;
    // A list is refused as a whole when one entry is bad, even after a valid first one, and the
    // message names the bad entry.
    EXPECT_FALSE(TfmHiddenSettings::CheckRanges(QStringLiteral("10.0.0.0/8, nonsense"), error));
    EXPECT_TRUE(error.contains(QStringLiteral("nonsense"))) << error.toStdString();
    EXPECT_TRUE(TfmHiddenSettings::CheckRanges(QStringLiteral("192.168.1.1-192.168.1.9"), error));

    TfmHiddenSettings form(hidden);
    form.show();
    QTableWidget* grid = form.veHiddenSettings();
    const QModelIndex index = grid->model()->index(TfmHiddenSettings::hrCustomRanges, 1);
    grid->setCurrentIndex(index);  // opens the cell's editor: editing is always on
    // The open editor is a line edit somewhere below the table, so it is found by its type. The
    // assertion stops the test if the cell was not opened for editing.
    auto* editor = grid->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("nonsense"));
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();  // the view commits an editor's text queued
    ASSERT_EQ(display.Log->Messages.size(), 1u);
    EXPECT_TRUE(display.Log->Messages[0].second.contains(QStringLiteral("nonsense")));
    // The cell is back at its former text while the form is still open, so the write-back at
    // closing has nothing wrong to pick up.
    EXPECT_EQ(grid->item(TfmHiddenSettings::hrCustomRanges, 1)->text(), "10.0.0.0/8");
    form.close();
    EXPECT_EQ(hidden.CustomRanges, "10.0.0.0/8");
}

TEST_F(DialogTest, HiddenSettingsLookLightAndDark)
{
    THidden hidden;
    hidden.GraphDataPeriod = 30;
    hidden.SmoothGraph = true;
    for (bool dark : {false, true}) {
        ScopedLook look(dark);
        TfmHiddenSettings form(hidden);
        form.show();
        TFormTranslator::TranslateForm(&form);
        const QImage image = Shot(form, dark ? "hidden_settings_dark" : "hidden_settings_light");
        // A form that failed to paint would be one even area in the window colour; the count of
        // differing pixels rules that out before the texts are examined.
        EXPECT_GT(test::PixelsUnlike(image, image.rect(), form.palette().color(QPalette::Window)), 1000);
        const test::TTextsCheck formTexts = test::CheckTextsShow(form, image);
        // The minimum keeps the two comparisons with an empty list meaningful, since they would
        // also hold if no text had been found.
        EXPECT_GT(formTexts.Texts, 8);
        EXPECT_EQ(formTexts.Unseen, QStringList()) << "dark " << dark;
        EXPECT_EQ(formTexts.SeenWhenHidden, QStringList()) << "texts in their background's colour, dark " << dark;
    }
}

// --- e-mail settings ----------------------------------------------------------------------

// A loopback port that accepts connections (the kernel completes them from the
// backlog) but never answers: a mail transfer to it hangs until cancelled.
// A loopback port that takes requests and never answers: a TCP listener, or with
// SOCK_DGRAM a UDP socket nobody reads.
class SilentListener {
public:
    // The port in the address is left at 0, so the system picks a free one, and getsockname reads
    // back which. If a step fails, Port() stays 0, and tests can assert on that. SOCK_CLOEXEC
    // keeps the socket out of the helper processes that other tests start.
    explicit SilentListener(int type = SOCK_STREAM)
    {
        m_fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
            (type != SOCK_STREAM || listen(m_fd, 4) == 0) &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            m_port = ntohs(addr.sin_port);
    }
    ~SilentListener() { close(m_fd); }
    int Port() const { return m_port; }
    // Datagrams: drops those that arrived so far; whether another arrives within
    // timeoutMs (it is dropped too).
    void Drain()
    {
        // MSG_DONTWAIT makes recv return -1 as soon as nothing is waiting, which ends the loop.
        // The comparison is with >= 0 because a datagram of length 0 is still a datagram.
        char buffer[2048];
        while (recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
        }
    }
    bool WaitDatagram(int timeoutMs)
    {
        // poll returns 1 when something can be read, 0 after the time-out and -1 on an error, so
        // the last two count as no datagram. A time-out of 0 only looks at what has already
        // arrived. The recv removes the datagram, so the next call waits for another one.
        pollfd p{m_fd, POLLIN, 0};
        char buffer[2048];
        return poll(&p, 1, timeoutMs) == 1 && recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Gives the dialog a complete manual mail server to start from. The values are set in the settings
// object and not saved here, so a value the tests find in the CONFIG table was not put there by
// this set-up.
class EmailSettingsTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        TSettings& s = Settings();
        s.SmtpAuto = false;
        s.SmtpHost = QStringLiteral("mail.example.org:2525");
        s.SmtpUser = QStringLiteral("mailer");
        s.SmtpPass = QStringLiteral("s3cret");
        s.SmtpConn = kSmtpStartTLS;
    }
};

// Follows the fields from the record into the dialog and back. The mail address travels beside the
// settings as a value of its own, both in LoadFrom and in StoreTo, because it is not one of the
// SMTP settings.
TEST_F(EmailSettingsTest, LoadsEnablesAndStores)
{
    TfmEmailSettings dialog;
    dialog.LoadFrom(Settings(), QStringLiteral("me@example.org"));
    EXPECT_EQ(dialog.leSmtpHost()->Text(), "mail.example.org:2525");
    EXPECT_EQ(dialog.leSmtpAddr()->Text(), "me@example.org");
    EXPECT_EQ(dialog.cmbSmtpConn()->currentIndex(), kSmtpStartTLS);
    EXPECT_EQ(dialog.leSmtpPass()->Edit()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dialog.leSmtpHost()->isEnabled());
    EXPECT_TRUE(dialog.btTest()->isEnabled());
    // Automatic settings: the SMTP fields go grey, the address stays.
    dialog.cbSmtpAuto()->setChecked(true);
    for (QWidget* w : {static_cast<QWidget*>(dialog.leSmtpHost()), static_cast<QWidget*>(dialog.leSmtpUser()),
                       static_cast<QWidget*>(dialog.leSmtpPass()), static_cast<QWidget*>(dialog.cmbSmtpConn())})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(dialog.leSmtpAddr()->isEnabled());
    // Test needs an address with "@", and a server unless automatic.
    dialog.leSmtpHost()->SetText(QString());
    EXPECT_TRUE(dialog.btTest()->isEnabled());
    dialog.leSmtpAddr()->SetText(QStringLiteral("nobody"));
    EXPECT_FALSE(dialog.btTest()->isEnabled());
    dialog.leSmtpAddr()->SetText(QStringLiteral("a@b"));
    dialog.cbSmtpAuto()->setChecked(false);
    EXPECT_FALSE(dialog.btTest()->isEnabled());

    dialog.leSmtpHost()->SetText(QStringLiteral("[::1]:587"));
    dialog.cmbSmtpConn()->setCurrentIndex(kSmtpTLS);
    TSettings& s = Settings();
    QString address;
    dialog.StoreTo(s, address);
    EXPECT_EQ(address, "a@b");
    EXPECT_EQ(s.SmtpHost, "[::1]:587");
    EXPECT_EQ(s.SmtpConn, kSmtpTLS);
    // The settings keep the server as typed, and GetEmailSettings takes it apart: from "[::1]:587"
    // come the host "::1" without its brackets and the port 587.
    TEmailSettings mail;
    s.GetEmailSettings(mail);
    EXPECT_EQ(mail.Host, "::1");
    EXPECT_EQ(mail.Port, 587);
}

TEST_F(EmailSettingsTest, OkRefusesMissingFieldsAndBadServersWithAMessage)
{
    // A message means that OK is refused with exactly that text; nullptr means that the dialog
    // closes. The port 70000 is above 65535, and a host must not contain a space. The address
    // 2001:db8::1 passes without brackets: with several colons it is taken whole and not as a host
    // followed by a port.
    struct Case { bool automatic; const char* host; const char* address; const char* message; } cases[] = {
        {false, "", "me@x.org", "SMTP server is required"},
        {false, "mail.x.org", "", "Email address is required"},
        {false, "mail.x.org:70000", "me@x.org",
         "The SMTP server must be a host or address, optionally followed by a colon and a port from 1 to 65535"},
        {false, "mail x.org", "me@x.org",
         "The SMTP server must be a host or address, optionally followed by a colon and a port from 1 to 65535"},
        {true, "", "me@x.org", nullptr},  // the disabled server is not required
        {false, "mail.x.org:2525", "me@x.org", nullptr},
        {false, "2001:db8::1", "me@x.org", nullptr},
    };
    for (const Case& c : cases) {
        display.Log->Messages.clear();
        TfmEmailSettings dialog;
        dialog.cbSmtpAuto()->setChecked(c.automatic);
        dialog.leSmtpHost()->SetText(QString::fromLatin1(c.host));
        dialog.leSmtpAddr()->SetText(QString::fromLatin1(c.address));
        dialog.show();
        QTest::keyClick(&dialog, Qt::Key_Return);  // Enter presses OK
        if (c.message) {
            EXPECT_TRUE(dialog.isVisible()) << c.host;
            // The log must hold this one text and no second, so a refused OK stops with a single
            // message.
            EXPECT_EQ(display.Log->Texts(), QStringList{QString::fromLatin1(c.message)}) << c.host;
        } else {
            EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.host;
            EXPECT_TRUE(display.Log->Messages.empty()) << c.host;
        }
    }
}

// Execute loads the dialog from the settings and the given address and runs it modally. After
// Escape the caller's address and the settings must be as before, although the server field had
// been edited; after Enter both carry the new values and the server is in the table.
TEST_F(EmailSettingsTest, ExecuteStoresOnlyOnOk)
{
    QString address = QStringLiteral("old@x.org");
    WhenModal<TfmEmailSettings>([](TfmEmailSettings* dialog) {
        dialog->leSmtpHost()->SetText(QStringLiteral("other.example.org"));
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    EXPECT_FALSE(TfmEmailSettings::Execute(address));
    EXPECT_EQ(address, "old@x.org");
    EXPECT_EQ(Settings().SmtpHost, "mail.example.org:2525");

    WhenModal<TfmEmailSettings>([](TfmEmailSettings* dialog) {
        EXPECT_EQ(dialog->leSmtpAddr()->Text(), "old@x.org");
        dialog->leSmtpHost()->SetText(QStringLiteral("other.example.org"));
        dialog->leSmtpAddr()->SetText(QStringLiteral("new@x.org"));
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    EXPECT_TRUE(TfmEmailSettings::Execute(address));
    EXPECT_EQ(address, "new@x.org");
    EXPECT_EQ(Settings().SmtpHost, "other.example.org");
    // Saved, not only changed in memory.
    EXPECT_EQ(QueryText(Database(), QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = 'SmtpHost'")),
              "other.example.org");
}

// Where no keyring answers: beside the password the dialog says that it goes into the
// private database file, unless the file keeps its passwords in the keyring; there a
// typed password is refused with the message, serves this run only and stays out of
// the file.
TEST_F(EmailSettingsTest, WithoutAKeyringThePasswordsPlaceIsToldAndAKeyringFileTakesNoneInTheClear)
{
    // Installs a store that has no keyring behind it, so the test runs the same way whether or not
    // the machine offers one.
    SetSecretStore(CreateDatabaseOnlyStore());
    // The text that takes the password's place in the SmtpPass row when the password itself is
    // kept in the keyring. Finding it there is what makes this a file that accepts no password in
    // the clear.
    const QString marker = QStringLiteral("$keyring$00112233445566778899aabbccddeeff");
    QString address = QStringLiteral("me@example.org");
    bool noteShown = false;
    QString noteText;
    WhenModal<TfmEmailSettings>([&](TfmEmailSettings* dialog) {
        // isHidden tells whether the label itself was hidden, whatever the state of the windows
        // around it. The results are carried out in variables because the dialog no longer exists
        // once Execute has returned.
        noteShown = !dialog->lbStorage()->isHidden();
        noteText = dialog->lbStorage()->text();
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    EXPECT_FALSE(TfmEmailSettings::Execute(address));
    EXPECT_TRUE(noteShown);
    EXPECT_EQ(noteText, QString::fromLatin1(kDatabaseStorageNote));

    {
        TSQLiteLock lock(Database());
        Database().Exec(QStringLiteral("INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES ('SmtpPass', '%1')")
                            .arg(marker));
    }
    // The settings were already in use when the row was written, so the marker is set in memory as
    // well; the dialog is filled from the settings object and not from the table.
    Settings().SmtpPass = marker;
    WhenModal<TfmEmailSettings>([&](TfmEmailSettings* dialog) {
        noteShown = !dialog->lbStorage()->isHidden();
        dialog->leSmtpPass()->SetText(QStringLiteral("typed-no-keyring-7"));
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    // Execute still reports OK. The refusal concerns the place where the password would be kept:
    // memory has the typed one for this run, and the row in the file keeps the marker.
    EXPECT_TRUE(TfmEmailSettings::Execute(address));
    EXPECT_FALSE(noteShown);
    ASSERT_EQ(display.Log->Messages.size(), 1u);
    EXPECT_EQ(display.Log->Messages[0].first, mkError);
    EXPECT_EQ(display.Log->Messages[0].second,
              KeyringOnlyErrorText() + QStringLiteral(" It is used until Quellix ends."));
    EXPECT_EQ(Settings().SmtpPass, QStringLiteral("typed-no-keyring-7"));
    EXPECT_EQ(QueryText(Database(), QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = 'SmtpPass'")),
              marker);
}

TEST_F(EmailSettingsTest, TestSendRunsOnAWorkerAgainstALoopbackServer)
{
    TPythonServer server(QStringLiteral("smtp_server.py"), QStringList{"--mode", "plain"});
    // Stops the test with the server's own error if it could not start; the checks below would
    // otherwise fail for a reason that has nothing to do with the dialog.
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    TfmEmailSettings dialog;
    dialog.leSmtpHost()->SetText(QStringLiteral("127.0.0.1:%1").arg(server.Port()));
    dialog.leSmtpAddr()->SetText(QStringLiteral("me@example.org"));
    dialog.cmbSmtpConn()->setCurrentIndex(kSmtpRegular);
    dialog.show();
    QTest::mouseClick(dialog.btTest(), Qt::LeftButton);
    // The click returned at once; the transfer runs elsewhere.
    EXPECT_TRUE(dialog.TestRunning());
    EXPECT_TRUE(dialog.lbProgress()->isVisible());
    EXPECT_FALSE(dialog.btTest()->isEnabled());
    // Waiting this way keeps the event loop running, which the result from the worker needs in
    // order to reach the dialog. A blocking wait on this thread would hold that result back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.TestRunning(); }, kStartBoundMs))
        << "the test message did not finish";
    EXPECT_EQ(display.Log->Texts(), QStringList{"Email sent successfully"});
    EXPECT_FALSE(dialog.lbProgress()->isVisible());
    // Reads from the server's side what was delivered, so the success message is confirmed by a
    // mail that really arrived, with its subject and recipient.
    const QJsonObject message = server.WaitEvent(QStringLiteral("message"));
    EXPECT_EQ(message.value("subject").toString(), "Test message from Quellix");
    EXPECT_EQ(message.value("rcpt_tos").toArray().first().toString(), "me@example.org");
}

TEST_F(EmailSettingsTest, AFailedTestShowsTheSendersError)
{
    TfmEmailSettings dialog;
    // Nobody listens on this port, so the connection is refused quickly and the failure does not
    // depend on a time-out.
    dialog.leSmtpHost()->SetText(QStringLiteral("127.0.0.1:%1").arg(test::ClosedLoopbackPort()));
    dialog.leSmtpAddr()->SetText(QStringLiteral("me@example.org"));
    dialog.acTestExecute();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.TestRunning(); }, kStartBoundMs))
        << "the test message did not finish";
    ASSERT_EQ(display.Log->Messages.size(), 1u);
    const QString prefix = QStringLiteral("Email sending failed\n\n");
    EXPECT_EQ(display.Log->Messages[0].first, mkError);
    EXPECT_TRUE(display.Log->Messages[0].second.startsWith(prefix)) << display.Log->Messages[0].second.toStdString();
    EXPECT_GT(display.Log->Messages[0].second.size(), prefix.size());  // the sender's own reason follows
}

TEST_F(EmailSettingsTest, OkWaitsForARunningTestAndCancelAbandonsIt)
{
    SilentListener listener;
    ASSERT_GT(listener.Port(), 0);
    {
        // OK while the test hangs: the dialog stays open with the progress shown.
        TfmEmailSettings dialog;
        dialog.leSmtpHost()->SetText(QStringLiteral("127.0.0.1:%1").arg(listener.Port()));
        dialog.leSmtpAddr()->SetText(QStringLiteral("me@example.org"));
        dialog.show();
        // Started directly and not by a click. The silent listener accepts the connection and
        // sends no greeting, so the transfer is certain to be running still when Enter follows.
        dialog.acTestExecute();
        QTest::keyClick(&dialog, Qt::Key_Return);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.lbProgress()->text(), "Waiting for the test message to finish...");
        EXPECT_FALSE(dialog.fmModalControls()->btOK()->isEnabled());
        // Cancel (Escape) ends the dialog and the transfer without waiting for it.
        QElapsedTimer timer;
        timer.start();
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        // Joins the transfer that Escape left behind. Without this the time measured would be that
        // of closing the dialog alone and would say nothing about the transfer.
        EmailSender().WaitForPending();
        // The silent server would hold the transfer for its ten minutes: it ended by the
        // cancel (how soon is a figure for a benchmark).
        EXPECT_LT(timer.elapsed(), kStartBoundMs);
        // Gives a result that was still queued the chance to arrive while the dialog object
        // exists. The log staying empty then shows that the abandoned test was really cut off.
        QCoreApplication::processEvents();
        EXPECT_TRUE(display.Log->Messages.empty());  // an abandoned test reports nothing
    }
}

TEST_F(EmailSettingsTest, LooksRightLightDarkAndAfterALanguageSwitch)
{
    for (bool dark : {false, true}) {
        ScopedLook look(dark);
        TfmEmailSettings shown;
        shown.LoadFrom(Settings(), QStringLiteral("me@example.org"));
        shown.show();
        TFormTranslator::TranslateForm(&shown);
        const QImage image = Shot(shown, dark ? "email_settings_dark" : "email_settings_light");
        EXPECT_GT(test::PixelsUnlike(image, image.rect(), shown.palette().color(QPalette::Window)), 1000);
        const test::TTextsCheck shownTexts = test::CheckTextsShow(shown, image);
        EXPECT_GT(shownTexts.Texts, 8);
        EXPECT_EQ(shownTexts.Unseen, QStringList()) << "dark " << dark;
        EXPECT_EQ(shownTexts.SeenWhenHidden, QStringList()) << "texts in their background's colour, dark " << dark;
        // A point in the dialog's margin, where no control is expected: it must have the window
        // colour of the look that was selected.
        EXPECT_EQ(image.pixelColor(5, 5), shown.palette().color(QPalette::Window));
    }
    TfmEmailSettings dialog;
    dialog.LoadFrom(Settings(), QStringLiteral("me@example.org"));
    dialog.show();
    TFormTranslator::TranslateForm(&dialog);
    // The language changes while the dialog is open: every text follows by key.
    Lang().SetLanguage(QStringLiteral("German"));
    // A form that has already been translated gets its mark set to 1 before TranslateForm runs on
    // it again. The same pair of calls follows the other language changes in these tests.
    SetTranslationMark(&dialog, 1);
    TFormTranslator::TranslateForm(&dialog);
    EXPECT_EQ(dialog.windowTitle(), Lang().Translate(QStringLiteral("Email Settings")));
    // Translate may give back its key when a language has no entry, and the comparison above would
    // then pass with an English title. This one requires a real translation.
    EXPECT_NE(dialog.windowTitle(), "Email Settings");
    EXPECT_EQ(dialog.leSmtpHost()->EditLabel()->text(), Lang().Translate(QStringLiteral("SMTP server")));
    EXPECT_EQ(dialog.cmbSmtpConn()->itemText(1),
              Lang().Translate(QStringLiteral("Secure to standard port (STARTTLS)")));
    EXPECT_EQ(dialog.btTest()->text(), Lang().Translate(QStringLiteral("Test")));
    QCoreApplication::processEvents();
    Shot(dialog, "email_settings_german");
    Lang().SetLanguage(QStringLiteral("English"));
    SetTranslationMark(&dialog, 1);
    TFormTranslator::TranslateForm(&dialog);
    // Coming back from German works because the captions are looked up by key; a form that took
    // its displayed German text for the key would find nothing.
    EXPECT_EQ(dialog.windowTitle(), "Email Settings");
}

// --- adapters dialog ---------------------------------------------------------------------

// The real registry of the test and the real database; only the input box, the
// details and the graph-menu notice are the test's.
class TestAdaptersServices : public TAdaptersServices {
public:
    TAdapterListEx List;
    QStringList Answers;  // the input box's answers, in order; none: cancelled
    QStringList Prompts;
    int Changes = 0;
    // Makes the next deletions of a row fail as a database error would, to see what the dialog
    // leaves in place.
    bool FailDelete = false;

    TAdapterListEx& Adapters() override { return List; }
    // Throws before the base class touches the database, so after a simulated failure the
    // adapter's row and its usage are both still there.
    void DeleteAdapterRow(const QString& name) override
    {
        if (FailDelete)
            throw std::runtime_error("disk I/O error");
        TAdaptersServices::DeleteAdapterRow(name);
    }
    // Records title, prompt and the text offered for editing, joined by slashes; the offered text
    // shows a test which name the dialog started from. Without a prepared answer it returns false
    // and leaves the text alone, like a cancelled box.
    bool AskText(QWidget*, const QString& title, const QString& prompt, QString& text) override
    {
        Prompts << title + "/" + prompt + "/" + text;
        if (Answers.isEmpty())
            return false;
        text = Answers.takeFirst();
        return true;
    }
    // Only interfaces have details here. Returning false for the other kinds leaves the dialog's
    // details line empty.
    bool GetDetails(const TAdapterItem& item, QString& text) override
    {
        if (item.Kind != akInterface)
            return false;
        text = QStringLiteral("192.0.2.7, 2001:db8::7");
        return true;
    }
    void AdaptersChanged() override { ++Changes; }
};

// A router's configuration text; its target is loopback, should it ever start.
const QString kRouterName =
    QStringLiteral(R"({"wanifname":"eth1","target":"127.0.0.1","version":2,"community":"public"})");

// Starts from three sources: an active Ethernet interface, an inactive SNMP router and the
// inactive source for applications. The services are a member of the fixture and the dialogs are
// locals of the tests, so the dialogs go first and do not point to a registry that is gone.
class AdaptersDialogTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        Add(akInterface, QStringLiteral("eth0"), QStringLiteral("Ethernet"), true);
        Add(akSnmpRouter, kRouterName, QStringLiteral("127.0.0.1 eth1"), false);
        // Inactive: an active one would start the per-application counting.
        Add(akApplications, ApplicationsAdapterName(), QString(), false);
    }
    // The item is filled in before it is handed over. From then on the list owns it, and the
    // returned pointer is only for looking at it and changing it. Activation comes last, on the
    // item that is already in the registry.
    TAdapterItem* Add(TAdapterKind kind, const QString& name, const QString& description, bool active)
    {
        std::unique_ptr<TAdapterItem> item = services.List.NewItem();
        item->Kind = kind;
        item->Name = name;
        item->Description = description;
        TAdapterItem* added = services.List.Add(std::move(item));
        if (active)
            added->SetActive(true);
        return added;
    }
    QStringList RowTexts(const TfmAdapters& dialog) const
    {
        QStringList texts;
        for (int i = 0; i < dialog.clAdapters()->count(); ++i)
            texts << dialog.clAdapters()->item(i)->text();
        return texts;
    }

    TestAdaptersServices services;
};

TEST_F(AdaptersDialogTest, ListsEverySourceButApplicationsAndDeletesOnlyRouters)
{
    TfmAdapters dialog(&services);
    // The registry has three sources and the dialog shows two, without the one for applications.
    // Row numbers in these tests are therefore positions in the dialog and need not be positions
    // in the registry.
    EXPECT_EQ(RowTexts(dialog), (QStringList{"Ethernet", "127.0.0.1 eth1"}));
    EXPECT_EQ(dialog.clAdapters()->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(dialog.clAdapters()->item(1)->checkState(), Qt::Unchecked);
    EXPECT_FALSE(dialog.acRename()->isEnabled());  // nothing selected
    EXPECT_EQ(dialog.btRouter(), nullptr);         // no router choice installed
    dialog.clAdapters()->setCurrentRow(0);
    EXPECT_TRUE(dialog.acRename()->isEnabled());
    EXPECT_FALSE(dialog.acDeleteAdapter()->isEnabled());
    EXPECT_EQ(dialog.DetailsText(), "IP address: 192.0.2.7, 2001:db8::7");
    dialog.clAdapters()->setCurrentRow(1);
    EXPECT_TRUE(dialog.acDeleteAdapter()->isEnabled());
    EXPECT_EQ(dialog.DetailsText(), "");  // an inactive router has no details
}

// Runs the same edits twice, first cancelled and then confirmed. A check mark waits in the dialog
// for OK, so Escape leaves the interface active, while a rename goes to the registry at once:
// "Office" is still its name after Escape.
TEST_F(AdaptersDialogTest, CheckMarksApplyOnOkOnlyWhileRenamesStayAfterCancel)
{
    TAdapterItem* eth0 = services.List.Find(akInterface, QStringLiteral("eth0"));
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        TfmAdapters dialog(&services);
        dialog.show();
        dialog.clAdapters()->item(0)->setCheckState(Qt::Unchecked);
        dialog.clAdapters()->setCurrentRow(0);
        services.Answers = {key == Qt::Key_Escape ? QStringLiteral("Office") : QStringLiteral("Office LAN")};
        dialog.acRenameExecute();
        // Row and registry item show the same name straight after the rename, before the dialog
        // has been closed either way.
        EXPECT_EQ(dialog.clAdapters()->item(0)->text(), eth0->Description);
        QTest::keyClick(&dialog, key);
        EXPECT_EQ(eth0->Active(), key == Qt::Key_Escape) << key;
        EXPECT_EQ(eth0->Description, key == Qt::Key_Escape ? "Office" : "Office LAN") << key;
        eth0->SetActive(true);
    }
    // The second dialog offered "Office" for editing, which is the name given in the cancelled
    // first one. That proves that the rename was in the registry and not only in the old dialog's
    // row.
    EXPECT_EQ(services.Prompts, (QStringList{"Rename/Connection/Ethernet", "Rename/Connection/Office"}));
    // The registry still holds every item, none freed by the dialogs.
    EXPECT_EQ(services.List.Count(), 3);
}

TEST_F(AdaptersDialogTest, DeletingARouterDeletesItsRowAndUsageFirst)
{
    // Puts the router, a user and one hour of traffic into the real database, so that the deletion
    // has a usage row to remove. The assertion on the count makes sure that it is there; a later 0
    // would otherwise mean nothing.
    Database().UpsertAdapters({{kRouterName, QStringLiteral("127.0.0.1 eth1"), akSnmpRouter, true}}, Now());
    Database().AddUser(QStringLiteral("alice"));
    Database().AddHourUsage(QStringLiteral("alice"), Date(), 10, {{kRouterName, 1000, 2000}});
    const QString countUsage = QStringLiteral("SELECT COUNT(*) FROM USAGE");
    ASSERT_EQ(QueryText(Database(), countUsage), "1");

    TfmAdapters dialog(&services);
    dialog.clAdapters()->setCurrentRow(1);
    // The question is asked through the recording display, so this answer stands for pressing No.
    // The source stays in the list and its usage in the table.
    display.Log->Answer = false;  // "No": nothing happens
    dialog.acDeleteAdapterExecute();
    ASSERT_EQ(display.Log->Messages.size(), 1u);
    EXPECT_EQ(display.Log->Messages[0].first, mkYesNo);
    EXPECT_EQ(dialog.clAdapters()->count(), 2);
    EXPECT_EQ(QueryText(Database(), countUsage), "1");

    // A failing delete leaves the source in place, still listed.
    display.Log->Answer = true;
    services.FailDelete = true;
    // The error passes through the dialog to the caller. Since the rows are deleted before the
    // registry item, the item and its line are still there afterwards; in the opposite order the
    // router would be gone from view with its usage left in the database.
    EXPECT_THROW(dialog.acDeleteAdapterExecute(), std::runtime_error);
    EXPECT_NE(services.List.Find(akSnmpRouter, kRouterName), nullptr);
    EXPECT_EQ(dialog.clAdapters()->count(), 2);

    services.FailDelete = false;
    // The same dialog tries once more after the failure, which also shows that the failed attempt
    // left it usable.
    dialog.acDeleteAdapterExecute();
    EXPECT_EQ(services.List.Find(akSnmpRouter, kRouterName), nullptr);
    EXPECT_EQ(RowTexts(dialog), QStringList{"Ethernet"});
    EXPECT_EQ(QueryText(Database(), QStringLiteral("SELECT COUNT(*) FROM ADAPTER WHERE KIND = 1")), "0");
    EXPECT_EQ(QueryText(Database(), countUsage), "0");
    EXPECT_GE(services.Changes, 1);
    // OK after the delete touches only what is left.
    dialog.show();
    // The deleted item's line is gone from the dialog, so applying the check marks on OK must not
    // reach for the freed item.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(AdaptersDialogTest, AnAddedRouterIsListedOnceAndStaysInactiveAfterCancel)
{
    const QString config = QStringLiteral(R"({"udn":"uuid:gw-1","name":"Gateway"})");
    int asked = 0;
    // Takes the place of the router dialog and returns the same router each time. Passing it to
    // the constructor is also what gives the dialog its router button; without it btRouter() is
    // null, as an earlier test checks.
    TfmAdapters dialog(&services, [&](QWidget*, QString& c, QString& description, TAdapterKind& kind) {
        ++asked;
        c = config;
        description = QStringLiteral("Gateway WANIPConn1");
        kind = akUPnPRouter;
        return true;
    });
    ASSERT_NE(dialog.btRouter(), nullptr);
    dialog.RouterMonitoringClick();
    dialog.RouterMonitoringClick();  // the same router again: selected, not added
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(RowTexts(dialog), (QStringList{"Ethernet", "127.0.0.1 eth1", "Gateway WANIPConn1"}));
    EXPECT_EQ(dialog.clAdapters()->currentRow(), 2);
    // The new line is ticked although the source is not active yet: the tick takes effect on OK,
    // like the other check marks.
    EXPECT_EQ(dialog.clAdapters()->item(2)->checkState(), Qt::Checked);
    TAdapterItem* added = services.List.Find(akUPnPRouter, config);
    ASSERT_NE(added, nullptr);
    EXPECT_FALSE(added->Active());
    dialog.clAdapters()->item(2)->setCheckState(Qt::Unchecked);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    // The new source is in the registry from the moment it is chosen, and Cancel does not take it
    // out again. Comparing with the earlier pointer shows that it is the same item and not one
    // created anew.
    EXPECT_EQ(services.List.Find(akUPnPRouter, config), added);
    EXPECT_FALSE(added->Active());
}

TEST_F(AdaptersDialogTest, LooksRightLightAndDark)
{
    // Its only purpose is to make the router button appear, so that the pictures and the layout
    // checks include it. It is not called here.
    const auto selector = [](QWidget*, QString&, QString&, TAdapterKind&) { return false; };
    for (bool dark : {false, true}) {
        ScopedLook look(dark);
        TfmAdapters shown(&services, selector);
        shown.clAdapters()->setCurrentRow(0);
        shown.show();
        TFormTranslator::TranslateForm(&shown);
        QCoreApplication::processEvents();
        const QImage image = Shot(shown, dark ? "adapters_dark" : "adapters_light");
        test::TWindowCheck check;
        EXPECT_EQ(test::CheckWindow(shown, image, check), QStringList()) << "dark " << dark;
        EXPECT_EQ(image.pixelColor(5, 5), shown.palette().color(QPalette::Window));
        // Each adapter's row: its name legible in the list, one row under the other.
        QListWidget* list = shown.clAdapters();
        // Item rectangles are relative to the list's viewport and the picture to the whole dialog.
        // Shifting by the viewport's origin brings them into the picture's coordinates.
        const QPoint origin = list->viewport()->mapTo(&shown, QPoint(0, 0));
        int lastBottom = -1;
        for (int row = 0; row < list->count(); ++row) {
            const QRect item = list->visualItemRect(list->item(row)).translated(origin);
            EXPECT_TRUE(QRect(origin, list->viewport()->size()).contains(item)) << row;
            // A row may start no higher than the last pixel line of the row before it. The start
            // value of -1 lets the first row pass.
            EXPECT_GE(item.top(), lastBottom) << row;
            lastBottom = item.bottom();
            EXPECT_GE(test::InkContrast(image, item), 4.5) << list->item(row)->text().toStdString();
        }
        // The details line under the list, the buttons under that.
        EXPECT_GT(shown.btRouter()->mapTo(&shown, QPoint(0, 0)).y(), origin.y() + list->viewport()->height());
    }
    TfmAdapters dialog(&services, selector);
    dialog.clAdapters()->setCurrentRow(0);
    dialog.show();
    TFormTranslator::TranslateForm(&dialog);
    Lang().SetLanguage(QStringLiteral("French"));
    SetTranslationMark(&dialog, 1);
    TFormTranslator::TranslateForm(&dialog);
    EXPECT_EQ(dialog.windowTitle(), Lang().Translate(QStringLiteral("All Connections")));
    EXPECT_EQ(dialog.btRouter()->text(), Lang().Translate(QStringLiteral("Router Monitoring")));
    EXPECT_EQ(dialog.clAdapters()->item(0)->text(), "Ethernet");  // names are data
    EXPECT_EQ(dialog.DetailsText(), Lang().Translate(QStringLiteral("IP address")) + ": 192.0.2.7, 2001:db8::7");
    QCoreApplication::processEvents();  // the button row's layout follows the longer captions
    const QImage french = Shot(dialog, "adapters_french");
    // The French caption is longer than the English one, so the button must have grown to the
    // width that its text asks for.
    EXPECT_GE(dialog.btRouter()->width(), dialog.btRouter()->sizeHint().width());
}

// --- network selection ---------------------------------------------------------------------

class TestNetServices : public TNetSelectionServices {
public:
    TNetSelectionDict Dict;
    // The gateways that the computer currently uses, as the dialog is told. Changing the list
    // notifies nobody; a test has to call Changed itself afterwards, which lets it choose the
    // moment.
    QList<THWAddr> Gateways;
    std::function<void()> Changed;
    QStringList Answers;

    TNetSelectionDict& Networks() override { return Dict; }
    QList<THWAddr> CurrentGateways() override { return Gateways; }
    // The latest function replaces the one before it, and an empty one means that nobody listens
    // any more. That is how a test can see that the dialog has ended its watch.
    void WatchNetworks(QObject*, std::function<void()> onChange) override { Changed = std::move(onChange); }
    bool AskText(QWidget*, const QString&, const QString&, QString& text) override
    {
        if (Answers.isEmpty())
            return false;
        text = Answers.takeFirst();
        return true;
    }
};

THWAddr Mac(const char* text)
{
    return HWAddrFromStr(QString::fromLatin1(text));
}

// Two known networks: "Home", which is enabled, and one without a name, which is disabled and is
// the one the computer is in. They differ in each property on display, so a mix-up of the rows is
// noticed.
class NetSelectionTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        Add("20:00:00:00:00:0a", "Home", true);
        Add("30:00:00:00:00:0b", "", false);
        services.Gateways = {Mac("30:00:00:00:00:0b")};
    }
    void Add(const char* mac, const char* name, bool enabled)
    {
        auto item = std::make_unique<TNetSelectionItem>();
        item->HWAddr = Mac(mac);
        item->Name = QString::fromLatin1(name);
        item->Enabled = enabled;
        item->LastSeen = Date();
        services.Dict.Add(std::move(item));
    }
    // Reads the stored state and not the dialog's tick. The address must be in the dictionary,
    // since the result of Find is used without a check.
    bool Enabled(const char* mac) { return services.Dict.Find(Mac(mac))->Enabled; }
    // Looks a row up by its address, because a row number is valid only until the list is filled
    // again. Returns -1 for a network that is not listed.
    int RowOf(const TfmNetSelection& dialog, const char* mac) const
    {
        for (int row = 0; row < dialog.RowCount(); ++row)
            if (dialog.RowMac(row) == Mac(mac))
                return row;
        return -1;
    }

    TestNetServices services;
};

TEST_F(NetSelectionTest, ShowsNamesMacsAndTheCurrentNetwork)
{
    TfmNetSelection dialog(&services);
    ASSERT_EQ(dialog.RowCount(), 2);
    const int home = RowOf(dialog, "20:00:00:00:00:0a");
    const int other = RowOf(dialog, "30:00:00:00:00:0b");
    EXPECT_EQ(dialog.CellText(home, 0), "Home");
    EXPECT_EQ(dialog.CellText(other, 0), "Unnamed");
    // The address is shown with dashes and capital letters, whereas the tests write it with colons
    // and small ones.
    EXPECT_EQ(dialog.CellText(other, 1), "30-00-00-00-00-0B");
    EXPECT_FALSE(dialog.CellText(home, 2).isEmpty());
    EXPECT_TRUE(dialog.RowChecked(home));
    EXPECT_FALSE(dialog.RowChecked(other));
    EXPECT_TRUE(dialog.RowIsCurrent(other));
    EXPECT_FALSE(dialog.RowIsCurrent(home));
    dialog.SetSelection(1);
    EXPECT_EQ(dialog.Selection(), 1);
}

TEST_F(NetSelectionTest, TicksStayWithTheirNetworkWhenTheListChanges)
{
    TfmNetSelection dialog(&services);
    dialog.show();
    // Both ticks are turned to the opposite of what is stored. Had they been left as they were, a
    // list filled again from the dictionary would look the same as one that kept the user's ticks.
    dialog.SetRowChecked(RowOf(dialog, "20:00:00:00:00:0a"), false);
    dialog.SetRowChecked(RowOf(dialog, "30:00:00:00:00:0b"), true);
    // The computer moves to a network never seen, whose MAC sorts first: every
    // row moves down by one.
    services.Gateways = {Mac("10:00:00:00:00:01")};
    ASSERT_TRUE(services.Changed);
    services.Changed();
    QCoreApplication::processEvents();  // the change is handled as a queued step
    ASSERT_EQ(dialog.RowCount(), 3);
    EXPECT_EQ(RowOf(dialog, "10:00:00:00:00:01"), 0);
    EXPECT_TRUE(dialog.RowIsCurrent(0));
    EXPECT_FALSE(dialog.RowChecked(RowOf(dialog, "10:00:00:00:00:01")));
    // The ticks went with the addresses to their new rows. Kept by row number, the tick of old row
    // 1 would now be on "Home", whose row moved from 0 to 1.
    EXPECT_FALSE(dialog.RowChecked(RowOf(dialog, "20:00:00:00:00:0a")));
    EXPECT_TRUE(dialog.RowChecked(RowOf(dialog, "30:00:00:00:00:0b")));
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(Enabled("20:00:00:00:00:0a"));
    EXPECT_TRUE(Enabled("30:00:00:00:00:0b"));
    // The new network has an entry in the dictionary after OK, or the lookup would have found
    // nothing, and since nobody ticked it, it is disabled.
    EXPECT_FALSE(Enabled("10:00:00:00:00:01"));
}

TEST_F(NetSelectionTest, CancelKeepsTheOldTicksButKeepsARename)
{
    {
        TfmNetSelection dialog(&services);
        dialog.show();
        const int other = RowOf(dialog, "30:00:00:00:00:0b");
        dialog.SetRowChecked(other, true);
        // The answer for the rename box. As in the adapters dialog the new name is stored at once,
        // while the tick set just before waits for OK.
        services.Answers = {QStringLiteral("Office")};
        dialog.RenameRow(other);
        EXPECT_EQ(dialog.CellText(other, 0), "Office");
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        // A closed dialog object still listens; the watch ends when the object is destroyed at the
        // brace below.
        EXPECT_TRUE(services.Changed);
    }
    EXPECT_FALSE(Enabled("30:00:00:00:00:0b"));
    EXPECT_EQ(services.Dict.Find(Mac("30:00:00:00:00:0b"))->Name, "Office");
    EXPECT_FALSE(services.Changed);  // the dialog stopped listening when it went
}

// Escape from the list, with a row focused and ticked, is the dialog's Cancel, as
// from anywhere else in it.
TEST_F(NetSelectionTest, EscapeFromTheListCancels)
{
    TfmNetSelection dialog(&services);
    dialog.show();
    // Qt reports a focus widget only within the active window, so the dialog is made active before
    // the list gets the focus.
    QApplication::setActiveWindow(&dialog);
    const int other = RowOf(dialog, "30:00:00:00:00:0b");
    dialog.SetSelection(other);
    dialog.SetRowChecked(other, true);
    dialog.stNetworks()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), dialog.stNetworks());
    // The key goes to the list itself and not to the dialog as in the other tests. It has to get
    // past the tree's own key handling to reach the dialog's Cancel.
    QTest::keyClick(dialog.stNetworks(), Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(Enabled("30:00:00:00:00:0b"));
}

TEST_F(NetSelectionTest, LooksRightLightAndDark)
{
    for (bool dark : {false, true}) {
        ScopedLook look(dark);
        TfmNetSelection dialog(&services);
        dialog.show();
        TFormTranslator::TranslateForm(&dialog);
        QCoreApplication::processEvents();
        const QImage image = Shot(dialog, dark ? "net_selection_dark" : "net_selection_light");
        test::TWindowCheck check;
        EXPECT_EQ(test::CheckWindow(dialog, image, check), QStringList()) << "dark " << dark;
        EXPECT_EQ(image.pixelColor(5, 5), dialog.palette().color(QPalette::Window));
        // The networks' names legible in their rows.
        TCommonTree* tree = dialog.stNetworks();
        const QPoint origin = tree->viewport()->mapTo(&dialog, QPoint(0, 0));
        int rows = 0;
        // The tree has no row numbers of its own to go by, so its nodes are followed from the
        // first to the last and counted; the total must agree with the dialog's rows.
        for (PVirtualNode node = tree->GetFirst(); node; node = tree->GetNext(node), ++rows) {
            // Column 0 holds the name, and the last argument limits the rectangle to the text. The
            // shift by the viewport's origin makes it fit the picture of the whole dialog.
            const QRect text = tree->GetDisplayRect(node, 0, true).translated(origin);
            EXPECT_TRUE(QRect(origin, tree->viewport()->size()).contains(text)) << rows;
            EXPECT_GE(test::InkContrast(image, text), 4.5) << rows;
        }
        EXPECT_EQ(rows, dialog.RowCount());
    }
}

// --- SNMP settings -------------------------------------------------------------------------

// Every field of the record set to something other than the defaults.
TCommInfo FullRecord()
{
    // The tests read these values back to see which fields a dialog took from its page and which
    // it left alone. They differ from the defaults for that reason: 7 repetitions, for example,
    // cannot be confused with the default 50.
    TCommInfo info;
    info.Target = QStringLiteral("192.0.2.1:1161");
    info.Version = 3;
    info.Community = QStringLiteral("private");
    info.UserName = QStringLiteral("admin");
    info.AuthPass = QStringLiteral("auth-secret");
    info.PrivPass = QStringLiteral("priv-secret");
    info.SecurityLevel = 2;
    info.AuthType = 2;
    info.PrivType = 4;
    info.MaxRepetitions = 7;
    return info;
}

TEST_F(DialogTest, SnmpSettingsStartFromTheDefaultsAndPagesKeepFieldsTheyDoNotShow)
{
    {
        // A record of its own starts from the defaults, not zero-filled.
        TfmSnmpSettings dialog;
        TCommInfo info;
        dialog.SetCommInfo(info);
        EXPECT_EQ(dialog.pcDeviceInfo()->currentIndex(), 0);
        EXPECT_EQ(dialog.leCommunityV1()->Text(), "public");
        // Nothing was edited, so version 1, the community "public" and 50 repetitions are the
        // record's own defaults after a round trip through the dialog.
        dialog.GetCommInfo(info);
        EXPECT_EQ(info.Version, 1);
        EXPECT_EQ(info.Community, "public");
        EXPECT_EQ(info.MaxRepetitions, 50);
    }
    // The open page decides the version, page 0 giving 1, page 1 giving 2 and page 2 giving 3. The
    // community comes from the page's own field, and page 3 of the protocol has none, so the
    // record's "private" remains.
    struct Case { int page; int version; const char* community; } cases[] = {
        {0, 1, "c-one"}, {1, 2, "c-two"}, {2, 3, "private"}};
    for (const Case& c : cases) {
        TfmSnmpSettings dialog;
        dialog.SetCommInfo(FullRecord());
        EXPECT_EQ(dialog.pcDeviceInfo()->currentIndex(), 2);  // the record's version
        EXPECT_EQ(dialog.leCommunityV1()->Text(), "private");
        EXPECT_EQ(dialog.leCommunityV2()->Text(), "private");
        EXPECT_EQ(dialog.cmbAuthType()->currentIndex(), 2);
        dialog.pcDeviceInfo()->setCurrentIndex(c.page);
        dialog.leCommunityV1()->SetText(QStringLiteral("c-one"));
        dialog.leCommunityV2()->SetText(QStringLiteral("c-two"));
        dialog.leUserName()->SetText(QStringLiteral("operator"));
        // GetCommInfo changes an existing record instead of building a new one. Handing in a full
        // record shows which fields it overwrites; a caller that passed an empty one would lose
        // those that the open page does not show.
        TCommInfo info = FullRecord();
        dialog.GetCommInfo(info);
        EXPECT_EQ(info.Version, c.version) << c.page;
        EXPECT_EQ(info.Community, c.community) << c.page;
        // Fields of the other pages and those no page shows stay as handed in.
        EXPECT_EQ(info.UserName, c.page == 2 ? "operator" : "admin") << c.page;
        EXPECT_EQ(info.AuthPass, "auth-secret");
        EXPECT_EQ(info.PrivType, 4);
        EXPECT_EQ(info.MaxRepetitions, 7);
        EXPECT_EQ(info.Target, "192.0.2.1:1161");
    }
    // Values out of range leave the combos as they are.
    TCommInfo odd = FullRecord();
    // Level 9 and type 5 have no entry in their lists. The combo boxes of a new dialog stay at
    // their first entry instead of ending up with no selection.
    odd.SecurityLevel = 9;
    odd.AuthType = 5;
    TfmSnmpSettings dialog;
    dialog.SetCommInfo(odd);
    EXPECT_EQ(dialog.cmbAuthPriv()->currentIndex(), 0);
    EXPECT_EQ(dialog.cmbAuthType()->currentIndex(), 0);
}

TEST_F(DialogTest, SnmpSettingsEnableFieldsByTheSecurityLevelAndTestOnlyWhatCanWork)
{
    // The table follows the three levels. A user name is needed at each one, from level 1 on an
    // authentication password as well, and at level 2 also a privacy password. The fields that a
    // level does not use are disabled, and the test button waits until what is needed has been
    // filled in.
    struct Case {
        int level;
        const char* user;
        const char* auth;
        const char* priv;
        bool authEnabled;
        bool privEnabled;
        bool test;
    } cases[] = {
        {0, "", "", "", false, false, false},        // no user name
        {0, "u", "", "", false, false, true},
        {1, "u", "", "", true, false, false},        // no authentication password
        {1, "u", "a", "", true, false, true},
        {2, "u", "a", "", true, true, false},        // authPriv with an empty privacy password
        {2, "u", "a", "p", true, true, true},
    };
    TCommInfo info;
    info.Target = QStringLiteral("127.0.0.1");
    info.Version = 3;
    for (const Case& c : cases) {
        TfmSnmpSettings dialog;
        dialog.SetCommInfo(info);
        dialog.cmbAuthPriv()->setCurrentIndex(c.level);
        dialog.leUserName()->SetText(QString::fromLatin1(c.user));
        dialog.leAuthPass()->SetText(QString::fromLatin1(c.auth));
        dialog.lePrivPass()->SetText(QString::fromLatin1(c.priv));
        EXPECT_EQ(dialog.leAuthPass()->isEnabled(), c.authEnabled) << c.level;
        EXPECT_EQ(dialog.cmbAuthType()->isEnabled(), c.authEnabled) << c.level;
        EXPECT_EQ(dialog.lePrivPass()->isEnabled(), c.privEnabled) << c.level;
        EXPECT_EQ(dialog.cmbPrivType()->isEnabled(), c.privEnabled) << c.level;
        EXPECT_EQ(dialog.btTest()->isEnabled(), c.test) << c.level << c.user << c.auth << c.priv;
    }
    // Versions 1 and 2c need a community.
    TfmSnmpSettings dialog;
    info.Version = 2;
    info.Community.clear();
    dialog.SetCommInfo(info);
    EXPECT_FALSE(dialog.btTest()->isEnabled());
    dialog.leCommunityV2()->SetText(QStringLiteral("public"));
    EXPECT_TRUE(dialog.btTest()->isEnabled());
}

// A stored value that can no longer be used must survive opening the dialog and pressing OK. It is
// therefore still shown, with a remark and without the connection test, but its entry in the list
// is disabled.
TEST_F(DialogTest, SnmpSettingsKeepAStored3DesChoiceAndShowItUnsupported)
{
    TCommInfo info = FullRecord();
    info.PrivType = TfmSnmpSettings::kPriv3DES;
    TfmSnmpSettings dialog;
    dialog.SetCommInfo(info);
    dialog.show();
    EXPECT_EQ(dialog.cmbPrivType()->currentText(), "3DES (not supported)");
    EXPECT_TRUE(dialog.lbUnsupported()->isVisible());
    EXPECT_FALSE(dialog.btTest()->isEnabled());
    // Nobody can newly pick it.
    auto* model = qobject_cast<QStandardItemModel*>(dialog.cmbPrivType()->model());
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(model->item(TfmSnmpSettings::kPriv3DES)->isEnabled());
    // Never silently changed: OK gives back what was stored.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Starts from a default record, so the protocol in it afterwards can only have come from the
    // dialog.
    TCommInfo out;
    dialog.GetCommInfo(out);
    EXPECT_EQ(out.PrivType, TfmSnmpSettings::kPriv3DES);
    // A usable protocol chosen instead: the remark goes, the test can run.
    dialog.cmbPrivType()->setCurrentIndex(2);
    EXPECT_FALSE(dialog.lbUnsupported()->isVisible());
    // The record has a user name and both passwords, so the unsupported protocol was the one thing
    // that held the test button back.
    EXPECT_TRUE(dialog.btTest()->isEnabled());
}

// --- router selection ----------------------------------------------------------------------

// The test's own discovery (it never searches: gateways are put into its table) and
// default gateway.
class TestRouterServices : public TRouterSelectServices {
public:
    TestRouterServices()
    {
        TUPnPDiscovery::TOptions options;
        options.SendSearches = false;
        m_discovery = std::make_unique<TUPnPDiscovery>(options);
    }
    TUPnPDiscovery& Discovery() override { return *m_discovery; }
    QString DefaultGateway() override { return Gateway; }

    // Enters a gateway the way a discovery would have left it: lists by USN, and in each list the
    // devices by UDN. The root's lock is held while the table changes, because the discovery
    // shares it. Two USNs with the same UDN describe one device twice, which a test below makes
    // use of.
    void AddGateway(const QString& usn, const QString& udn, const QString& name, const QString& serviceId)
    {
        TUPnPRootLock lock(m_discovery->ServiceRoot);
        auto& list = m_discovery->ServiceRoot.Lists[usn];
        if (!list)
            list = std::make_unique<TUPnPServiceList>();
        TUPnPServiceItem item;
        item.Name = name;
        item.ServiceId = serviceId;
        // The host part of this address is what the dialog later reports as the place the gateway
        // answered from.
        item.ControlURL = QStringLiteral("http://127.0.0.1:9/ctl");
        list->Items[udn] = item;
    }

    // Left empty there is no default gateway, and a new dialog starts without a query. Tests that
    // want one must set it before they make the dialog.
    QString Gateway;

private:
    std::unique_ptr<TUPnPDiscovery> m_discovery;
};

// Brings together the services of the test, the shared SNMP agents and helpers for the settings
// dialog that opens on top of the router dialog.
class RouterSelectTest : public DialogTest {
protected:
    // Real snmpd agents for the suite, started on first use: a normal one and one
    // that answers SNMPv2c only.
    static test::TSnmpAgent* Agent(bool refuseV1)
    {
        // A reference to one of the two static owners, so the agent created below is stored there
        // and found again by the next test. An agent that failed to start is kept too;
        // REQUIRE_AGENT reports it in each test that asks for it.
        std::unique_ptr<test::TSnmpAgent>& agent = refuseV1 ? s_v2Only : s_agent;
        if (!agent)
            agent = std::make_unique<test::TSnmpAgent>(QStringLiteral("127.0.0.1"), 0, QString(), refuseV1);
        return agent.get();
    }
    // The agents are static and outlive the single tests, so they are stopped here, after the last
    // test of the suite.
    static void TearDownTestSuite()
    {
        s_agent.reset();
        s_v2Only.reset();
    }

    // The record the SNMP settings dialog hands back for the next opening.
    static void AnswerSnmpSettings(int page, const QString& community)
    {
        // Only prepares the answer: it has to be called before acSettingsExecute, which then opens
        // the modal dialog and blocks until this function has pressed Enter in it. Page 0 is
        // version 1 and page 1 is version 2c, each with its own community field.
        WhenModal<TfmSnmpSettings>([page, community](TfmSnmpSettings* settings) {
            settings->pcDeviceInfo()->setCurrentIndex(page);
            (page == 0 ? settings->leCommunityV1() : settings->leCommunityV2())->SetText(community);
            QTest::keyClick(settings, Qt::Key_Return);
        });
    }
    static QJsonObject ConfigOf(const TfmRouterSelect& dialog)
    {
        return QJsonDocument::fromJson(dialog.GetConfig().toUtf8()).object();
    }

    TestRouterServices services;
    static std::unique_ptr<test::TSnmpAgent> s_agent;
    static std::unique_ptr<test::TSnmpAgent> s_v2Only;
};

std::unique_ptr<test::TSnmpAgent> RouterSelectTest::s_agent;
std::unique_ptr<test::TSnmpAgent> RouterSelectTest::s_v2Only;

// Skips a test without snmpd; fails one whose agent did not start.
#define REQUIRE_AGENT(agent, refuseV1)                                          \
    const QString whyNoSnmpd = test::SnmpdUnavailableReason();                  \
    if (!whyNoSnmpd.isEmpty())                                                  \
        GTEST_SKIP() << whyNoSnmpd.toStdString();                               \
    test::TSnmpAgent* agent = Agent(refuseV1);                                  \
    ASSERT_TRUE(agent->Started()) << agent->Error().toStdString()

TEST_F(RouterSelectTest, SnmpSettingsTestConnectionRunsOnAWorkerAgainstARealAgent)
{
    // Declares the variable agent in the test's own scope, and the skip and the assertion inside
    // it leave the test. It therefore stands in the test's body, before anything that needs the
    // agent.
    REQUIRE_AGENT(agent, false);
    TCommInfo info;
    info.Target = agent->Target();
    info.Version = 2;
    info.Community = QLatin1String(test::TSnmpAgent::kCommunity);
    {
        TfmSnmpSettings dialog;
        dialog.SetCommInfo(info);
        dialog.show();
        QTest::mouseClick(dialog.btTest(), Qt::LeftButton);
        EXPECT_TRUE(dialog.TestRunning());
        EXPECT_EQ(dialog.lbProgress()->text(), "Testing the connection...");
        // OK waits for the answer with the progress shown, then closes.
        QTest::keyClick(&dialog, Qt::Key_Return);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.lbProgress()->text(), "Waiting for the connection test to finish...");
        EXPECT_FALSE(dialog.fmModalControls()->btOK()->isEnabled());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.TestRunning(); }, kStartBoundMs))
            << "the connection test did not finish";
        // No second key press was needed: the OK given while the test was running is carried out
        // once the answer is there.
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        ASSERT_EQ(display.Log->Messages.size(), 1u);
        EXPECT_EQ(display.Log->Messages[0].first, mkInfo);
        const QStringList lines = display.Log->Messages[0].second.split(QStringLiteral("\r\n"));
        EXPECT_TRUE(lines.contains("qx-router")) << display.Log->Messages[0].second.toStdString();
        EXPECT_TRUE(lines.contains("lab"));
    }
    display.Log->Messages.clear();
    {
        // A wrong community gets no answer: "Connection error".
        TfmSnmpSettings dialog;
        info.Community = QStringLiteral("wrong");
        dialog.SetCommInfo(info);
        dialog.acTestExecute();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.TestRunning(); }, kStartBoundMs))
            << "the connection test did not finish";
        EXPECT_EQ(display.Log->Texts(), QStringList{"Connection error"});
        EXPECT_EQ(display.Log->Messages[0].first, mkError);
    }
}


TEST_F(RouterSelectTest, LoadsQueriesOnAWorkerAndStoresTheSnmpChoice)
{
    REQUIRE_AGENT(agent, false);
    // Has to be set before the dialog is made, as the constructor takes the address over and
    // starts its first query with it.
    services.Gateway = agent->Target();
    TfmRouterSelect dialog(&services);
    // The record starts from the defaults.
    EXPECT_EQ(dialog.CommInfo().Version, 1);
    EXPECT_EQ(dialog.CommInfo().Community, "public");
    EXPECT_EQ(dialog.leSNMPTarget()->Text(), agent->Target());
    EXPECT_TRUE(dialog.rbSNMP()->isChecked());
    EXPECT_FALSE(dialog.cmbUPnPTarget()->isEnabled());
    // The default gateway was queried at once, with the default community: no answer.
    EXPECT_EQ(dialog.QueriesStarted(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.QueryRunning(); }, kStartBoundMs))
        << "the query of the default gateway did not finish";
    // The agent does not answer to "public", so the first query ends with an empty list. The names
    // found further down must therefore come from the second query, with the community entered in
    // the settings.
    EXPECT_EQ(dialog.cmbSNMPWanIf()->count(), 0);

    dialog.show();
    AnswerSnmpSettings(1, QLatin1String(test::TSnmpAgent::kCommunity));
    dialog.acSettingsExecute();
    EXPECT_EQ(dialog.CommInfo().Version, 2);
    EXPECT_TRUE(dialog.QueryRunning());
    // OK while the query runs waits for it, with the progress shown.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.lbProgress()->text(), "Waiting for the router to answer...");
    EXPECT_FALSE(dialog.fmModalControls()->btOK()->isEnabled());
    // The dialog closes by itself as soon as the query has brought interfaces; Enter was pressed
    // once, while the query was still running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }, kStartBoundMs))
        << "OK did not close the dialog after the query";
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(display.Log->Messages.empty()) << display.Log->Texts().join('|').toStdString();

    ASSERT_GT(dialog.cmbSNMPWanIf()->count(), 0);
    QStringList names;
    for (int i = 0; i < dialog.cmbSNMPWanIf()->count(); ++i)
        names << dialog.cmbSNMPWanIf()->itemText(i);
    EXPECT_TRUE(names.contains("lo")) << names.join(',').toStdString();
    const QString wan = dialog.cmbSNMPWanIf()->currentText();
    // Nothing was picked by hand, so the first interface is the current one, and the description
    // and the configuration are expected to name it.
    EXPECT_EQ(wan, names.first());
    EXPECT_EQ(dialog.GetKind(), akSnmpRouter);
    EXPECT_EQ(dialog.GetDescription(), agent->Target() + " " + wan);
    const QJsonObject config = ConfigOf(dialog);
    EXPECT_EQ(config.value("wanifname").toString(), wan);
    EXPECT_EQ(config.value("target").toString(), agent->Target());
    EXPECT_EQ(config.value("version").toInt(), 2);
    EXPECT_EQ(config.value("community").toString(), test::TSnmpAgent::kCommunity);
    // The text is what the router source reads back.
    TSNMPConfig read;
    read.FromJSON(dialog.GetConfig());
    EXPECT_EQ(read.WanIfName, wan);
    EXPECT_EQ(read.CommInfo.Version, 2);
}

TEST_F(RouterSelectTest, ARouterWithoutSnmpV1IsFoundAsV2cAndKeepsIt)
{
    REQUIRE_AGENT(agent, true);
    TfmRouterSelect dialog(&services);
    dialog.show();
    dialog.leSNMPTarget()->SetText(agent->Target());
    AnswerSnmpSettings(0, QLatin1String(test::TSnmpAgent::kCommunity));
    dialog.acSettingsExecute();
    // Immediately after the settings close, the record still has version 1 as chosen. The 2
    // expected after the query is therefore the result of the query and not of the settings
    // dialog.
    EXPECT_EQ(dialog.CommInfo().Version, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.QueryRunning(); }, kStartBoundMs)) << "the query did not finish";
    EXPECT_GT(dialog.cmbSNMPWanIf()->count(), 0);
    EXPECT_EQ(dialog.CommInfo().Version, 2);
    EXPECT_EQ(ConfigOf(dialog).value("version").toInt(), 2);
    // The fallback is for version 1 only: the engine call itself.
    TCommInfo v1;
    v1.Target = agent->Target();
    v1.Community = QLatin1String(test::TSnmpAgent::kCommunity);
    QStringList names;
    ASSERT_TRUE(SnmpQueryWanInterfaces(v1, names));
    EXPECT_EQ(v1.Version, 2);
    TCommInfo v3;
    v3.Target = agent->Target();
    v3.Version = 3;
    v3.UserName = QStringLiteral("nobody");
    // A version 3 record that gets no answer is reported as failed and keeps its version; falling
    // back to 2c would silently give up the security the user had chosen.
    EXPECT_FALSE(SnmpQueryWanInterfaces(v3, names));
    EXPECT_EQ(v3.Version, 3);
}

TEST_F(RouterSelectTest, TypingAnAddressRunsOneQueryOneToTwoSecondsAfterTheLastKey)
{
    REQUIRE_AGENT(agent, false);
    TfmRouterSelect dialog(&services);  // no default gateway: nothing queried yet
    EXPECT_EQ(dialog.QueriesStarted(), 0);
    dialog.show();
    QElapsedTimer sinceLastKey;
    for (const QChar c : agent->Target()) {
        QTest::keyClick(dialog.leSNMPTarget()->Edit(), c.toLatin1());
        // Started again with each key, so that in the end it measures from the last one.
        sinceLastKey.start();
        QTest::qWait(100);  // a typist's pace; the timer goes on meanwhile
    }
    // The typing took longer than a second in all, at 100 ms and more for each character of the
    // address. No query so far means that each key set the countdown back; otherwise half an
    // address would have been asked.
    EXPECT_EQ(dialog.QueriesStarted(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.QueriesStarted() > 0; }, kStartBoundMs))
        << "no query after the typing";
    // Not before the countdown's first tick (how late the second tick may come on a
    // busy machine is a figure for a benchmark).
    EXPECT_GE(sinceLastKey.elapsed(), 900);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.QueryRunning(); }, kStartBoundMs)) << "the query did not finish";
    // Longer than one tick of the countdown, to see that it stopped after its query and does not
    // start a second one for the same address.
    QTest::qWait(1200);
    EXPECT_EQ(dialog.QueriesStarted(), 1);
}

TEST_F(RouterSelectTest, AQueryThatHangsNeitherBlocksTheLoopNorTheExit)
{
    SilentListener silent(SOCK_DGRAM);
    ASSERT_GT(silent.Port(), 0);
    services.Gateway = QStringLiteral("127.0.0.1:%1").arg(silent.Port());
    int ticks = 0;
    // Ticks on the test's own thread each 100 ms as long as the event loop runs. A dialog that
    // waited for its query on this thread would stop the count.
    QTimer loop;
    loop.setInterval(100);
    QObject::connect(&loop, &QTimer::timeout, [&] { ++ticks; });
    loop.start();
    QElapsedTimer timer;
    timer.start();
    // Made on the heap, so that the second part can destroy a dialog while its query is still
    // running.
    auto dialog = std::make_unique<TfmRouterSelect>(&services);
    EXPECT_TRUE(dialog->QueryRunning());  // made without waiting for the router
    EXPECT_EQ(RouterQueries().Running(), 1);
    // The v1 try and the v2c try each wait out their time-out; the loop goes on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->QueryRunning(); }, kStartBoundMs)) << "the query did not finish";
    // Two tries of about a second each, so less than 1800 ms would mean that one was left out. In
    // that time up to 18 ticks are possible; the 8 asked for leave room for a slow machine.
    EXPECT_GE(timer.elapsed(), 1800);
    EXPECT_GE(ticks, 8);
    EXPECT_EQ(dialog->cmbSNMPWanIf()->count(), 0);

    // A dialog closed during a query leaves it behind; the exit cancels and joins it,
    // so that it ends with the try in flight, and its answer reaches nobody. A query
    // let go on to its second try sends that try's request before the exit is back:
    // the silent router counts the requests, however slow the machine (the exit is
    // asked for well within the first try's second).
    silent.Drain();
    dialog = std::make_unique<TfmRouterSelect>(&services);
    EXPECT_TRUE(dialog->QueryRunning());
    // Takes the first try's request out of the socket. Whatever is found there afterwards can only
    // be the request of a second try.
    EXPECT_TRUE(silent.WaitDatagram(kStartBoundMs)) << "the query's first try";
    dialog.reset();
    // Returns when the cancelled query has ended. The look into the socket that follows needs no
    // waiting time, because a second request would have been sent before this point.
    FreeRouterQueries();
    EXPECT_FALSE(silent.WaitDatagram(0)) << "the exit waited for the query's second try";
    QCoreApplication::processEvents();
    EXPECT_EQ(RouterQueries().Running(), 0);
    EXPECT_TRUE(display.Log->Messages.empty());
}

TEST_F(RouterSelectTest, OkWaitsForTheQueryAndRefusesAnEmptyListWhileCancelLeavesAtOnce)
{
    SilentListener silent(SOCK_DGRAM);
    ASSERT_GT(silent.Port(), 0);
    services.Gateway = QStringLiteral("127.0.0.1:%1").arg(silent.Port());
    {
        TfmRouterSelect dialog(&services);
        dialog.show();
        QTest::keyClick(&dialog, Qt::Key_Return);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.lbProgress()->text(), "Waiting for the router to answer...");
        EXPECT_FALSE(dialog.fmModalControls()->btOK()->isEnabled());
        Shot(dialog, "router_select_waiting");
        // The silent router makes the query end without interfaces. The OK that was waiting is
        // then carried out like a new one: it is refused with a message, the dialog stays, and its
        // button works again.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.QueryRunning(); }, kStartBoundMs))
            << "the query did not finish";
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(dialog.fmModalControls()->btOK()->isEnabled());
        EXPECT_FALSE(dialog.lbProgress()->isVisible());
        EXPECT_EQ(display.Log->Texts(),
                  QStringList{"Router interface cannot be empty. Your router probably does not support the SNMP "
                              "protocol, which is required for this feature."});
    }
    display.Log->Messages.clear();
    {
        TfmRouterSelect dialog(&services);
        dialog.show();
        QTest::keyClick(&dialog, Qt::Key_Return);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(dialog.isVisible());
        // Gone without the query's answer (how soon is a figure for a benchmark).
        EXPECT_TRUE(dialog.QueryRunning());
    }
    // Destroying the dialog does not stop the query; it runs out by itself. The events processed
    // afterwards would deliver its answer, and the empty log shows that nobody reacts to it.
    ASSERT_TRUE(QTest::qWaitFor([] { return RouterQueries().Running() == 0; }, kStartBoundMs))
        << "the query left behind did not end";
    QCoreApplication::processEvents();
    EXPECT_TRUE(display.Log->Messages.empty());
}

TEST_F(RouterSelectTest, RouterAddressesAreHostsWithOptionalPortsAndAnythingElseIsRefused)
{
    const QString message = QStringLiteral("The router address must be a host or address, optionally followed by a "
                                           "colon and a port from 1 to 65535");
    SilentListener silent(SOCK_DGRAM);
    const QString port = QString::number(silent.Port());
    // Three meanings share one field: a text is the refusal expected, nullptr stands for the
    // common message above, and an empty string for an accepted address. "::1" is accepted without
    // brackets, but with a port they are needed to tell the last group from the port; "[::1" lacks
    // the closing one and is refused.
    struct Case { QString text; const char* refusal; } cases[] = {
        {QString(), "IP address is required"},
        {"127.0.0.1:0", nullptr},
        {"127.0.0.1:65536", nullptr},
        {"127.0.0.1:x", nullptr},
        {"router lan", nullptr},
        {"[::1", nullptr},
        {"[::1]x", nullptr},
        {"udp:127.0.0.1", nullptr},
        {"127.0.0.1", ""},
        {"127.0.0.1:" + port, ""},
        {"[::1]:" + port, ""},
        {"::1", ""},
        {"[::1]", ""},
    };
    for (const Case& c : cases) {
        display.Log->Messages.clear();
        TfmRouterSelect dialog(&services);
        dialog.show();
        dialog.leSNMPTarget()->SetText(c.text);
        QTest::keyClick(&dialog, Qt::Key_Return);
        if (c.refusal && !*c.refusal) {
            // Accepted as an address: OK waits for its query instead.
            EXPECT_TRUE(dialog.QueryRunning()) << c.text.toStdString();
            EXPECT_TRUE(display.Log->Messages.empty()) << c.text.toStdString();
        } else {
            EXPECT_FALSE(dialog.QueryRunning()) << c.text.toStdString();
            EXPECT_EQ(display.Log->Texts(), QStringList{c.refusal ? QString::fromLatin1(c.refusal) : message})
                << c.text.toStdString();
        }
        EXPECT_TRUE(dialog.isVisible());
        // Leaves the accepted cases while their queries are still running. They are ended together
        // by FreeRouterQueries in TearDown.
        QTest::keyClick(&dialog, Qt::Key_Escape);
    }
}

TEST_F(RouterSelectTest, UPnPGatewaysAndTheirServicesAreOfferedAsTheDiscoveryFindsThem)
{
    TfmRouterSelect dialog(&services);
    // The timer that also looks for new gateways is made faster, so the test does not have to wait
    // for its normal interval.
    dialog.tmGetSnmpWan()->setInterval(20);
    dialog.show();
    dialog.rbUPnP()->setChecked(true);
    EXPECT_FALSE(dialog.leSNMPTarget()->isEnabled());
    EXPECT_FALSE(dialog.btSettings()->isEnabled());
    EXPECT_TRUE(dialog.cmbUPnPTarget()->isEnabled());
    // Nothing discovered: OK names the gateway and the protocol, and stays open.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(display.Log->Texts(),
              QStringList{"Gateway name cannot be empty. Your router probably does not support the UPnP protocol, "
                          "which is required for this feature."});

    // Gateways answering late are offered on the next tick.
    services.AddGateway("usn-1", "uuid:gw-1", "Gateway One", "urn:upnp-org:serviceId:WANCommonIFC1");
    // Three entries for two devices: the third repeats the UDN of the first under another USN. The
    // box therefore has to show two lines.
    services.AddGateway("usn-2", "uuid:gw-2", "Gateway Two", "WANCommonIFC2");
    services.AddGateway("usn-3", "uuid:gw-1", "Gateway One", "urn:upnp-org:serviceId:WANCommonIFC1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.cmbUPnPTarget()->count() > 0; }, kStartBoundMs))
        << "no gateway offered";
    EXPECT_EQ(dialog.cmbUPnPTarget()->count(), 2);  // one entry per device
    EXPECT_EQ(dialog.cmbUPnPTarget()->currentText(), "Gateway One");
    // Of "urn:upnp-org:serviceId:WANCommonIFC1" the part after the last colon is shown.
    EXPECT_EQ(dialog.cmbUPnPWanIf()->currentText(), "WANCommonIFC1");
    // Choosing another gateway has to fill the box of services again, or the first gateway's
    // service would be left beside the second one's name.
    dialog.cmbUPnPTarget()->setCurrentIndex(1);
    // A service id without ":" is shown whole.
    EXPECT_EQ(dialog.cmbUPnPWanIf()->currentText(), "WANCommonIFC2");
    EXPECT_EQ(dialog.GetKind(), akUPnPRouter);
    EXPECT_EQ(dialog.GetDescription(), "Gateway Two WANCommonIFC2");
    EXPECT_EQ(dialog.GetConfig(), R"({"udn":"uuid:gw-2","name":"Gateway Two"})");
    // The pick keeps where the gateway answered from: its UDN is taken from there at
    // the next start, before it has answered again.
    EXPECT_EQ(dialog.GatewayHost(), "127.0.0.1");
    dialog.KeepGatewayHost();
    // Stored under the UDN of the gateway chosen, so the host can be looked up with nothing but
    // the saved configuration text in hand.
    EXPECT_EQ(StoredUPnPGatewayHost(Database(), QStringLiteral("uuid:gw-2")), "127.0.0.1");
    display.Log->Messages.clear();
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(display.Log->Messages.empty());
}

TEST_F(RouterSelectTest, BothDialogsLookRightLightDarkAndAfterALanguageSwitch)
{
    services.AddGateway("usn-1", "uuid:gw-1", "Gateway One", "urn:upnp-org:serviceId:WANCommonIFC1");
    for (bool dark : {false, true}) {
        ScopedLook look(dark);
        TfmRouterSelect router(&services);
        router.leSNMPTarget()->SetText(QStringLiteral("127.0.0.1"));
        router.show();
        TFormTranslator::TranslateForm(&router);
        const QImage image = Shot(router, dark ? "router_select_dark" : "router_select_light");
        EXPECT_GT(test::PixelsUnlike(image, image.rect(), router.palette().color(QPalette::Window)), 1000);
        const test::TTextsCheck routerTexts = test::CheckTextsShow(router, image);
        EXPECT_GT(routerTexts.Texts, 8);
        EXPECT_EQ(routerTexts.Unseen, QStringList()) << "dark " << dark;
        EXPECT_EQ(routerTexts.SeenWhenHidden, QStringList()) << "texts in their background's colour, dark " << dark;
        EXPECT_EQ(image.pixelColor(5, 5), router.palette().color(QPalette::Window));

        TfmSnmpSettings snmp;
        TCommInfo info = FullRecord();
        // Chosen so that the pictures include the remark about the unsupported protocol and the
        // text check covers it too.
        info.PrivType = TfmSnmpSettings::kPriv3DES;
        snmp.SetCommInfo(info);
        snmp.show();
        TFormTranslator::TranslateForm(&snmp);
        const QImage v3 = Shot(snmp, dark ? "snmp_settings_v3_dark" : "snmp_settings_v3_light");
        EXPECT_GT(test::PixelsUnlike(v3, v3.rect(), snmp.palette().color(QPalette::Window)), 1000);
        const test::TTextsCheck snmpTexts = test::CheckTextsShow(snmp, v3);
        EXPECT_GT(snmpTexts.Texts, 8);
        EXPECT_EQ(snmpTexts.Unseen, QStringList()) << "dark " << dark;
        EXPECT_EQ(snmpTexts.SeenWhenHidden, QStringList()) << "texts in their background's colour, dark " << dark;
        // The text check above saw the page of version 3; this picture adds the page of version 1
        // from the same dialog.
        snmp.pcDeviceInfo()->setCurrentIndex(0);
        Shot(snmp, dark ? "snmp_settings_v1_dark" : "snmp_settings_v1_light");
    }
    TfmRouterSelect router(&services);
    router.show();
    TFormTranslator::TranslateForm(&router);
    TfmSnmpSettings snmp;
    snmp.SetCommInfo(FullRecord());
    snmp.show();
    TFormTranslator::TranslateForm(&snmp);
    Lang().SetLanguage(QStringLiteral("German"));
    for (QWidget* form : std::initializer_list<QWidget*>{&router, &snmp}) {
        // Both dialogs were translated into English when they were shown, so they go through the
        // same repeated translation as the e-mail dialog above.
        SetTranslationMark(form, 1);
        TFormTranslator::TranslateForm(form);
    }
    EXPECT_EQ(router.windowTitle(), Lang().Translate(QStringLiteral("Router")));
    EXPECT_EQ(router.btSettings()->text(), Lang().Translate(QStringLiteral("SNMP settings")));
    // Together with the comparison above, this makes sure that German has a text of its own for
    // the button and that the English key is not simply given back.
    EXPECT_NE(router.btSettings()->text(), "SNMP settings");
    EXPECT_EQ(router.rbSNMP()->text(), "SNMP");  // protocol names stay
    EXPECT_EQ(router.cmbUPnPTarget()->currentText(), "Gateway One");  // names are data
    EXPECT_EQ(snmp.btTest()->text(), Lang().Translate(QStringLiteral("Test Connection")));
    EXPECT_EQ(snmp.cmbAuthPriv()->itemText(2), Lang().Translate(QStringLiteral("Authentication and privacy (authPriv)")));
    EXPECT_EQ(snmp.cmbPrivType()->itemText(1), Lang().Translate(QStringLiteral("3DES (not supported)")));
    EXPECT_EQ(snmp.pcDeviceInfo()->tabText(2), "SNMPv3");
    QCoreApplication::processEvents();
    Shot(router, "router_select_german");
    Shot(snmp, "snmp_settings_german");
    Lang().SetLanguage(QStringLiteral("English"));
    SetTranslationMark(&router, 1);
    TFormTranslator::TranslateForm(&router);
    EXPECT_EQ(router.btSettings()->text(), "SNMP settings");
}

}  // namespace
}  // namespace quellix
