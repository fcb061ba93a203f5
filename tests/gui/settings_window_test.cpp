// The settings window driven as a user would, over a real database: stored values
// shown by the controls and stored back after a change and OK, Cancel storing
// nothing, the enabling rules, the previews, the buttons that open other dialogs,
// the language switch while open, the applications mode refused without its
// collector, and every page's picture light and dark (legible texts, controls in
// place). The mappings between stored values and list items are tables of cases.
#include "gui/settings_window.h"

#include "core/adapters.h"
#include "core/auto_reports.h"
#include "core/db.h"
#include "core/monitoring.h"
#include "core/settings.h"
#include "general/lang.h"
#include "gui/common_tree.h"
#include "gui/controls/histogram.h"
#include "gui/controls/hotkey_edit.h"
#include "gui/form_placement.h"
#include "gui/form_translation.h"
#include "gui/hour_display.h"
#include "gui/timed_message.h"
#include "support/sqlite_helpers.h"
#include "support/window_check.h"
#include "support/window_shots.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTabBar>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace quellix {
namespace {

using test::QueryText;

// --- mappings ------------------------------------------------------------------------

TEST(SettingsMappings, ListItemsAndStoredValues)
{
    // One row tests both directions: item turns the stored number into a list position and value
    // turns that position back. Storing 5 for the volume unit must show position 1, and position 1
    // must store 5 again.
    struct Case {
        const char* what;
        int (*item)(int);
        int (*value)(int);
        int stored;
        int shown;
    };
    const Case cases[] = {
        {"volume automatic", VolumeUnitItem, VolumeUnitValue, 0, 0},
        {"volume gigabyte", VolumeUnitItem, VolumeUnitValue, 1, 2},
        {"volume terabyte", VolumeUnitItem, VolumeUnitValue, 5, 1},
        {"volume byte", VolumeUnitItem, VolumeUnitValue, 4, 5},
        {"tray click rate", TrayClickItem, TrayClickValue, 0, 0},
        {"tray click applications", TrayClickItem, TrayClickValue, 10, 5},
        {"tray click usage report", TrayClickItem, TrayClickValue, 5, 6},
        {"tray click connections", TrayClickItem, TrayClickValue, 9, 10},
        {"notify all traffic", NotifyHoursItem, NotifyHoursValue, 2, 0},
        {"notify peak", NotifyHoursItem, NotifyHoursValue, 0, 1},
        {"notify off-peak", NotifyHoursItem, NotifyHoursValue, 1, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.item(c.stored), c.shown) << c.what;
        EXPECT_EQ(c.value(c.shown), c.stored) << c.what;
    }
    // Numbers outside the tables map to -1 in both directions. As a combo box index, -1 means that
    // nothing is selected, so an unknown stored value shows as an empty choice and not as a wrong
    // one.
    EXPECT_EQ(VolumeUnitItem(6), -1);
    EXPECT_EQ(TrayClickItem(11), -1);
    EXPECT_EQ(TrayClickValue(11), -1);
    EXPECT_EQ(NotifyHoursValue(-1), -1);
}

TEST(SettingsMappings, DisplayFormatItems)
{
    // Two stored fields share one list of eight items. The pairs checked here fit unit * 4 +
    // format, so format 2 with unit 1 is 4 + 2 = 6. Format 4 belongs to no item, although 4 is a
    // valid position for unit 1.
    EXPECT_EQ(DisplayFormatItem(0, 0), 0);
    EXPECT_EQ(DisplayFormatItem(3, 0), 3);
    EXPECT_EQ(DisplayFormatItem(2, 1), 6);  // megabits per second, the seventh item
    EXPECT_EQ(DisplayFormatItem(4, 0), -1);
    for (int item = 0; item < 8; ++item) {
        // Both outputs start at 9 so that one left unwritten by DisplayFormatValues cannot pass
        // for a valid 0.
        uint8_t format = 9, unit = 9;
        DisplayFormatValues(item, format, unit);
        EXPECT_EQ(DisplayFormatItem(format, unit), item);
    }
    uint8_t format = 2, unit = 1;
    DisplayFormatValues(-1, format, unit);  // no selection changes nothing
    EXPECT_EQ(format, 2);
    EXPECT_EQ(unit, 1);
}

TEST(SettingsMappings, MonthStartTextsAndMaxRate)
{
    // The English endings follow the last digit except for 11, 12 and 13, which take "th"; 21, 22
    // and 23 go back to "st", "nd" and "rd". With the second argument false the text is the bare
    // number.
    const std::pair<int, const char*> english[] = {{1, "1st"},   {2, "2nd"},   {3, "3rd"},   {4, "4th"},
                                                   {11, "11th"}, {12, "12th"}, {13, "13th"}, {21, "21st"},
                                                   {22, "22nd"}, {23, "23rd"}, {30, "30th"}, {31, "31st"}};
    for (const auto& [day, text] : english) {
        EXPECT_EQ(MonthStartText(day, true), QString::fromLatin1(text));
        EXPECT_EQ(MonthStartText(day, false), QString::number(day));
    }
    // Blanks around the digits are ignored. Anything that is not a whole number from 0 to
    // 4294967295 becomes 0: letters, an empty text, a sign, a decimal point, or a number one above
    // that maximum.
    const std::pair<const char*, uint32_t> rates[] = {
        {"abc", 0}, {"", 0}, {"125", 125}, {" 40 ", 40}, {"-5", 0}, {"1.5", 0}, {"4294967295", 4294967295u},
        {"4294967296", 0}};
    for (const auto& [text, value] : rates)
        EXPECT_EQ(MaxRateValue(QString::fromLatin1(text)), value) << text;
}

// Checks the switch made to the adapter list when applications mode is stored but cannot run, and
// the way back. It works on a local TAdapterList, without window or database.
TEST(SettingsMappings, ApplicationsModeWithoutCollectorCountsAdapters)
{
    // The factory hands out a null device for each kind, so the router item below has no real
    // device behind it. The factory outlives this test's list, which is why an empty one is put in
    // its place at the end.
    SetRemoteDeviceFactory([](TAdapterKind) { return std::unique_ptr<TRemoteDevice>(); });
    TAdapterList list;
    // The list takes ownership in Add, and the raw pointer it returns is what the checks below
    // read, so the list must outlive those checks. The active state is set after the item has
    // joined the list.
    auto add = [&](TAdapterKind kind, const char* name, bool active, bool missing = false) {
        auto item = list.NewItem();
        item->Kind = kind;
        item->Name = QString::fromLatin1(name);
        item->Missing = missing;
        TAdapterItem* added = list.Add(std::move(item));
        added->SetActive(active);
        return added;
    };
    TAdapterItem* eth = add(akInterface, "eth0", false);
    TAdapterItem* gone = add(akInterface, "usb0", false, true);
    TAdapterItem* router = add(akSnmpRouter, "udp:127.0.0.1:161", false);
    TAdapterItem* apps = add(akApplications, "Applications", true);

    // True reports that adapters count in place of the applications item. Of the three other items
    // only eth0 is switched on: usb0 is marked missing and the router is not a local interface, so
    // both stay off.
    EXPECT_TRUE(CountAdaptersWithoutCollector(list, false));
    EXPECT_TRUE(eth->Active());
    EXPECT_FALSE(gone->Active());
    EXPECT_FALSE(router->Active());
    EXPECT_FALSE(apps->Active());

    // The collector back: the applications item alone again.
    EXPECT_FALSE(CountAdaptersWithoutCollector(list, true));
    EXPECT_FALSE(eth->Active());
    EXPECT_TRUE(apps->Active());
    SetRemoteDeviceFactory({});
}

// --- the window -------------------------------------------------------------------------

// What the fake services were asked, and what they answer.
struct TWorld {
    // One entry for each recorded request, in the order made and with its argument where that
    // matters, such as "ManageNetworks 0". Tests count entries or compare the whole list, so a new
    // entry in FakeServices can change their results.
    QStringList calls;
    QStringList infos;
    QStringList errors;
    // FakeServices reads these answers at each call and keeps no copy, so a test may change them
    // while a window is open, as the language switch does with english. What the window asked for
    // earlier does not change by itself.
    bool applications = true;
    bool admin = false;
    bool transparency = true;
    bool autoStart = false;
    bool english = true;
    bool opener = true;  // a browser opener (xdg-open) is there
    bool hover = true;   // the tray reports the pointer over its icon
    bool networksOk = true;
    // Differs from the 0 that ButtonsOpenTheirDialogs stores first, so a selection taken over from
    // the dialog can be told from one left alone.
    uint8_t networkChoice = 1;
    bool emailOk = true;
    QString emailAddress = QStringLiteral("me@example.org");
    // Three different bytes, so a mix-up in their order would show in the stored colour.
    uint32_t pickedColor = 0x00112233;
};

// Stands in for the program around the window: it records what the window asks for and answers
// from TWorld without opening a dialog. The window owns this object while the test owns the
// TWorld, so the world has to live longer than the window.
class FakeServices : public TSettingsWindowServices {
public:
    explicit FakeServices(TWorld& world) : w(world) {}
    void ApplySettings() override { w.calls << QStringLiteral("ApplySettings"); }
    bool ApplicationsAvailable() override { return w.applications; }
    bool IsAdmin() override { return w.admin; }
    bool HotKeysSupported() override { return true; }
    bool TrayClickSupported() override { return true; }
    bool TrayHoverSupported() override { return w.hover; }
    bool DarkModeSupported() override { return true; }
    // The reason is written only when the answer is false; otherwise the caller's text stays as it
    // was.
    bool TransparencyAvailable(QString& reason) override
    {
        if (!w.transparency)
            reason = QStringLiteral("no compositor");
        return w.transparency;
    }
    bool AutoStartEnabled() override { return w.autoStart; }
    // The new state is kept as well as recorded, so a later AutoStartEnabled agrees with it. The
    // bool is written as a number, which gives "SetAutoStart 1" for on.
    void SetAutoStart(bool enabled) override
    {
        w.calls << QStringLiteral("SetAutoStart %1").arg(enabled);
        w.autoStart = enabled;
    }
    bool IsEnglish() override { return w.english; }
    QStringList FontNames() override { return {QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Serif")}; }
    // The attempt is recorded before the answer is given, so a failed opening is counted too.
    bool OpenDocument(const QString& url) override
    {
        w.calls << QStringLiteral("Open ") + url;
        return w.opener;
    }
    void ShowInfo(const QString& text) override { w.infos << text; }
    void ShowError(const QString& text) override { w.errors << text; }
    bool ManageAdapters(QWidget*) override
    {
        w.calls << QStringLiteral("ManageAdapters");
        return true;
    }
    // selection carries the current choice in and the new one out. The incoming value is recorded
    // first, and it is replaced only when the dialog is answered with OK, so a cancelled dialog
    // leaves it alone.
    bool ManageNetworks(QWidget*, uint8_t& selection) override
    {
        w.calls << QStringLiteral("ManageNetworks %1").arg(selection);
        if (w.networksOk)
            selection = w.networkChoice;
        return w.networksOk;
    }
    void HiddenSettings(QWidget*) override { w.calls << QStringLiteral("HiddenSettings"); }
    // Works like ManageNetworks: the old address is recorded, then overwritten only if emailOk is
    // set. An empty old address leaves the entry "EmailSettings " with its trailing blank.
    bool EmailSettings(QWidget*, QString& address) override
    {
        w.calls << QStringLiteral("EmailSettings ") + address;
        if (w.emailOk)
            address = w.emailAddress;
        return w.emailOk;
    }
    void SetPassword() override { w.calls << QStringLiteral("SetPassword"); }
    bool PickColor(QWidget*, uint32_t& color) override
    {
        color = w.pickedColor;
        return true;
    }
    // The choice is accepted at once with a fixed name. The round trip test compares just the
    // name, so it does not need a picture there.
    bool PickFile(QWidget*, const QString&, QString& fileName) override
    {
        fileName = QStringLiteral("/tmp/picture.png");
        return true;
    }

private:
    TWorld& w;
};

// Gives each test its own database file, fresh settings and a fresh adapter list with eth0 active
// and wlan0 and the applications item inactive. Tests open the window with Open, act on its
// controls, and look at Settings(), a Reloaded() copy, the adapter items or the calls in world.
// The settings, the adapter list and the database are reached through free functions, so they have
// to be released again after each test.
class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        Lang().SetLanguage(QStringLiteral("English"));
        // The database comes first because Load, Save and SaveToDB below work on it. The two Free
        // calls then drop what an earlier test may have left in memory, before anything is loaded
        // from the new file.
        SetDatabase(std::make_unique<TQuellixDB>(dir.filePath(QStringLiteral("Quellix.db3"))));
        SetRemoteDeviceFactory([](TAdapterKind) { return std::unique_ptr<TRemoteDevice>(); });
        FreeSettings();
        FreeAdapterList();
        Settings().Load();
        Settings().Save();  // every key has its row, so a store changes rows, never adds them
        // Only eth0 starts active. Several tests build on this: the window lists one adapter under
        // its mode, and wlan0 shows whether a change reached an adapter that was not listed.
        AddItem(akInterface, "eth0", true);
        AddItem(akInterface, "wlan0", false);
        AddItem(akApplications, "Applications", false);
        AdapterList().SaveToDB();
    }
    // Goes roughly backwards through SetUp: the window goes first because it works on the settings
    // and adapters, and the database last. If the window has already freed itself, the pointer is
    // null and deleting null does nothing.
    void TearDown() override
    {
        delete form.data();
        Lang().SetLanguage(QStringLiteral("English"));
        FreeAdapterList();
        SetRemoteDeviceFactory({});
        FreeSettings();
        FreeDatabase();
    }

    // Adds an item to the program's adapter list, which owns it; the returned pointer is valid
    // until FreeAdapterList. Nothing is stored until SaveToDB is called.
    TAdapterItem* AddItem(TAdapterKind kind, const char* name, bool active)
    {
        auto item = AdapterList().NewItem();
        item->Kind = kind;
        item->Name = QString::fromLatin1(name);
        TAdapterItem* added = AdapterList().Add(std::move(item));
        added->SetActive(active);
        return added;
    }
    TAdapterItem* Item(const char* name) const { return AdapterList().Find(akInterface, QString::fromLatin1(name)); }
    TAdapterItem* Applications() const { return AdapterList().Find(akApplications, QStringLiteral("Applications")); }

    // Opens a window that runs on the fake services and remembers it in form. The texts are
    // translated before it is shown, and the language is English after SetUp, so tests can compare
    // English texts.
    TfmSettings& Open()
    {
        form = new TfmSettings(std::make_unique<FakeServices>(world));
        // Closing then frees the window through a deferred deletion. A test that closes it must
        // send the DeferredDelete events before it can expect form to be null.
        form->setAttribute(Qt::WA_DeleteOnClose);
        TFormTranslator::TranslateForm(form);
        form->show();
        return *form;
    }
    // One automatic report in table AUTOREPORT: a weekly CSV file of the usage.
    void StoreWeeklyFileReport()
    {
        // Dropping the loaded list first keeps reports from an earlier use out of the table.
        // Dropping it again after SaveAll makes the window read the report from the table and not
        // from memory.
        FreeAutoReports();
        auto report = std::make_unique<TAutoReport>();
        report->Name = QUuid::createUuid();
        report->Output = roFile;
        report->Period = rpWeekly;
        report->Format = rfCSV;
        report->Target = dir.filePath(QStringLiteral("usage.csv"));
        report->SetContent(rcUsage);
        LoadedAutoReports().Add(std::move(report));
        LoadedAutoReports().SaveAll();
        FreeAutoReports();
    }
    // Every CONFIG row as stored, typed.
    QString Config()
    {
        // quote() keeps the type visible: the text '1' comes out in quotes, the number 1 without,
        // and a NULL as NULL. Sorting by name makes two results comparable as plain strings,
        // whatever order the rows have in the table.
        return QueryText(Database(), QStringLiteral("SELECT group_concat(PARAM_NAME || '=' || quote(PARAM_VALUE), '|') "
                                                    "FROM (SELECT * FROM CONFIG ORDER BY PARAM_NAME)"));
    }
    // The settings as a later start reads them.
    std::unique_ptr<TSettings> Reloaded()
    {
        // A separate object is loaded from the database, so a change that reached Settings() in
        // memory but was never saved does not pass for a stored one.
        auto s = std::make_unique<TSettings>(QStringList());
        s->Load();
        return s;
    }

    // Declared first and therefore destroyed last of these members. By then TearDown has already
    // released the database whose file lies in this folder.
    QTemporaryDir dir;
    TWorld world;
    // A QPointer turns null when the window is destroyed, which is how the tests see that closing
    // really freed it. A plain pointer would be left dangling.
    QPointer<TfmSettings> form;
};

// Takes each setting through the whole path: memory, database, window, OK, database, and a fresh
// load. This catches a control that shows a value but does not store it, and one that stores it
// under a wrong mapping.
TEST_F(SettingsWindowTest, RoundTripsThroughTheControls)
{
    // stored value -> what the control shows -> the user's change -> the value after OK.
    struct Case {
        const char* what;
        // store writes into Settings(), shown and change work on the open window, and after gets a
        // copy loaded anew from the database. Values to be checked after OK must therefore have
        // been saved.
        std::function<void(TSettings&)> store;
        std::function<void(TfmSettings&)> shown;
        std::function<void(TfmSettings&)> change;
        std::function<void(const TSettings&)> after;
    };
    // Settings are not reset between rows, so a row has to store whatever it relies on. In
    // "notification actions", 1 | 32 shows message and sound ticked; taking sound away and adding
    // graph and shutdown leaves 1 | 8 | 4 = 13. The rate "abc" is stored as 0. A font name is
    // found whatever its letter case, and one that is not installed shows as no selection but
    // survives OK unchanged.
    const Case cases[] = {
        {"tray click", [](TSettings& s) { s.TrayClick = 10; },
         [](TfmSettings& f) { EXPECT_EQ(f.tsMain->cmbTrayClick->currentIndex(), 5); },
         [](TfmSettings& f) { f.tsMain->cmbTrayClick->setCurrentIndex(6); },
         [](const TSettings& s) { EXPECT_EQ(s.TrayClick, 5); }},
        {"volume unit", [](TSettings& s) { s.VolumeUnit = 1; },
         [](TfmSettings& f) { EXPECT_EQ(f.tsMain->cmbVolumeUnit->currentIndex(), 2); },
         [](TfmSettings& f) { f.tsMain->cmbVolumeUnit->setCurrentIndex(1); },
         [](const TSettings& s) { EXPECT_EQ(s.VolumeUnit, 5); }},
        {"speed format", [](TSettings& s) { s.DisplayUnit = 1; s.DisplayFormat = 2; },
         [](TfmSettings& f) { EXPECT_EQ(f.tsMain->cmbDisplayFormat->currentIndex(), 6); },
         [](TfmSettings& f) { f.tsMain->cmbDisplayFormat->setCurrentIndex(1); },
         [](const TSettings& s) { EXPECT_EQ(s.DisplayFormat, 1); EXPECT_EQ(s.DisplayUnit, 0); }},
        {"tray hover", [](TSettings& s) { s.TrayHover = 2; },
         [](TfmSettings& f) { EXPECT_EQ(f.tsMain->cmbTrayHover->currentIndex(), 2); },
         [](TfmSettings& f) { f.tsMain->cmbTrayHover->setCurrentIndex(6); },
         [](const TSettings& s) { EXPECT_EQ(s.TrayHover, 6); }},
        {"update check", [](TSettings& s) { s.EnableUpdateAutoCheck = true; },
         [](TfmSettings& f) { EXPECT_TRUE(f.tsMain->cbAutoCheck->isChecked()); },
         [](TfmSettings& f) { f.tsMain->cbAutoCheck->setChecked(false); },
         [](const TSettings& s) { EXPECT_FALSE(s.EnableUpdateAutoCheck); }},
        {"hotkeys", [](TSettings& s) { s.GraphHotkey = 0x4047; },
         [](TfmSettings& f) { EXPECT_EQ(f.tsMain->hkGraph->HotKey(), 0x4047); },
         [](TfmSettings& f) { f.tsMain->hkUsage->SetHotKey(0x6055); },
         [](const TSettings& s) { EXPECT_EQ(s.GraphHotkey, 0x4047); EXPECT_EQ(s.UsageHotkey, 0x6055); }},
        {"week start", [](TSettings& s) { s.WeekStartsOn = 7; },
         [](TfmSettings& f) { EXPECT_EQ(f.tsAdvanced->cmbWeekStarts->currentIndex(), 6); },
         [](TfmSettings& f) { f.tsAdvanced->cmbWeekStarts->setCurrentIndex(0); },
         [](const TSettings& s) { EXPECT_EQ(s.WeekStartsOn, 1); }},
        {"month start", [](TSettings& s) { s.MonthStartsOn = 2; },
         [](TfmSettings& f) { EXPECT_EQ(f.tsAdvanced->cmbMonthStarts->currentText(), QStringLiteral("2nd")); },
         [](TfmSettings& f) { f.tsAdvanced->cmbMonthStarts->setCurrentIndex(30); },
         [](const TSettings& s) { EXPECT_EQ(s.MonthStartsOn, 31); }},
        {"peer sync", [](TSettings& s) { s.EnablePeerSync = false; },
         [](TfmSettings& f) { EXPECT_FALSE(f.tsAdvanced->cbEnablePeerSync->isChecked()); },
         [](TfmSettings& f) { f.tsAdvanced->cbEnablePeerSync->setChecked(true); },
         [](const TSettings& s) { EXPECT_TRUE(s.EnablePeerSync); }},
        {"opacity", [](TSettings& s) { s.EnableOpacity = false; s.GraphOpacity = 80; },
         [](TfmSettings& f) { EXPECT_EQ(f.tsGraph->seGraphOpacity->value(), 80); },
         [](TfmSettings& f) { f.tsGraph->cbEnableOpacity->setChecked(true); f.tsGraph->seGraphOpacity->setValue(40); },
         [](const TSettings& s) { EXPECT_TRUE(s.EnableOpacity); EXPECT_EQ(s.GraphOpacity, 40); }},
        {"graph type", [](TSettings& s) { s.LineType = 4; },
         [](TfmSettings& f) { EXPECT_TRUE(f.tsGraph->rbGraphType.at(4)->isChecked()); },
         [](TfmSettings& f) { f.tsGraph->rbGraphType.at(5)->setChecked(true); },
         [](const TSettings& s) { EXPECT_EQ(s.LineType, 5); }},
        {"display order", [](TSettings& s) { s.DisplayOrder = 1; },
         [](TfmSettings& f) { EXPECT_TRUE(f.tsGraph->rbDisplayOrder.at(1)->isChecked()); },
         [](TfmSettings& f) { f.tsGraph->rbDisplayOrder.at(0)->setChecked(true); },
         [](const TSettings& s) { EXPECT_EQ(s.DisplayOrder, 0); }},
        {"fixed scale, wrong input", [](TSettings& s) { s.FixedScale = true; s.FixedScaleValue = 250; s.FixedScaleUnit = 1; },
         [](TfmSettings& f) { EXPECT_EQ(f.tsGraph->leMaxRate->text(), QStringLiteral("250")); EXPECT_EQ(f.tsGraph->cmbFixedRateUnit->currentIndex(), 1); },
         [](TfmSettings& f) { f.tsGraph->leMaxRate->setText(QStringLiteral("abc")); f.tsGraph->cmbFixedRateUnit->setCurrentIndex(3); },
         [](const TSettings& s) { EXPECT_EQ(s.FixedScaleValue, 0u); EXPECT_EQ(s.FixedScaleUnit, 3); }},
        {"tray icon", [](TSettings& s) { s.GraphIconKind = 4; },
         [](TfmSettings& f) { EXPECT_EQ(f.tsGraph->cmbGraphIconKind->currentIndex(), 4); },
         [](TfmSettings& f) { f.tsGraph->cmbGraphIconKind->setCurrentIndex(3); },
         [](const TSettings& s) { EXPECT_EQ(s.GraphIconKind, 3); }},
        {"font", [](TSettings& s) { s.FontName = QStringLiteral("dejavu serif"); s.FontSize = 9; },
         [](TfmSettings& f) { EXPECT_EQ(f.tsGraph->cmbFontName->currentText(), QStringLiteral("DejaVu Serif")); },
         [](TfmSettings& f) { f.tsGraph->cmbFontName->setCurrentIndex(0); f.tsGraph->seFontSize->setValue(12); },
         [](const TSettings& s) { EXPECT_EQ(s.FontName, QStringLiteral("default")); EXPECT_EQ(s.FontSize, 12); }},
        {"font not installed", [](TSettings& s) { s.FontName = QStringLiteral("Nowhere Sans"); },
         [](TfmSettings& f) { EXPECT_EQ(f.tsGraph->cmbFontName->currentIndex(), -1); },
         [](TfmSettings&) {},
         [](const TSettings& s) { EXPECT_EQ(s.FontName, QStringLiteral("Nowhere Sans")); }},
        {"line size", [](TSettings& s) { s.GraphLineStep = 3; },
         [](TfmSettings& f) { EXPECT_EQ(f.tsGraphColours->tbLineSize->value(), 3); },
         [](TfmSettings& f) { f.tsGraphColours->tbLineSize->setValue(10); },
         [](const TSettings& s) { EXPECT_EQ(s.GraphLineStep, 10); }},
        {"colours", [](TSettings& s) { s.BackColor = 0x000000FF; },
         [](TfmSettings& f) { EXPECT_EQ(f.tsGraphColours->cbColorBack->Color(), 0x000000FFu); },
         [](TfmSettings& f) { f.tsGraphColours->cbColorRecv->click(); },
         [](const TSettings& s) { EXPECT_EQ(s.BackColor, 0x000000FFu); EXPECT_EQ(s.RecvColor, 0x00112233u); }},
        {"background image", [](TSettings& s) { s.EnableBackImage = false; },
         [](TfmSettings& f) { EXPECT_FALSE(f.tsGraphColours->cbEnableBackImage->isChecked()); },
         [](TfmSettings& f) { f.tsGraphColours->cbEnableBackImage->setChecked(true); f.tsGraphColours->feBackImage->Browse()->click(); },
         [](const TSettings& s) { EXPECT_TRUE(s.EnableBackImage); EXPECT_EQ(s.BackImageFileName, QStringLiteral("/tmp/picture.png")); }},
        {"notification actions", [](TSettings& s) { s.NotificationEnabled = true; s.NotifyActions = 1 | 32; },
         [](TfmSettings& f) { EXPECT_TRUE(f.tsNotifications->cbNotifyMessage->isChecked()); EXPECT_TRUE(f.tsNotifications->cbNotifyPlaySound->isChecked()); EXPECT_FALSE(f.tsNotifications->cbNotifyGraph->isChecked()); },
         [](TfmSettings& f) { f.tsNotifications->cbNotifyPlaySound->setChecked(false); f.tsNotifications->cbNotifyGraph->setChecked(true); f.tsNotifications->cbNotifyShutdown->setChecked(true); f.tsNotifications->cmbNotifyShutdown->setCurrentIndex(3); },
         [](const TSettings& s) { EXPECT_EQ(s.NotifyActions, 1 | 8 | 4); EXPECT_EQ(s.NotifyShutdown, 3); }},
        {"notification condition", [](TSettings& s) { s.NotifyHours = 0; s.NotifySizeValue = 50; s.NotifySizeUnit = 2; },
         [](TfmSettings& f) { EXPECT_EQ(f.tsNotifications->cmbNotifyTraffic->currentIndex(), 1); EXPECT_EQ(f.tsNotifications->seNotifyValue->value(), 50); },
         [](TfmSettings& f) { f.tsNotifications->cmbNotifyTraffic->setCurrentIndex(0); f.tsNotifications->seNotifyTimeValue->setValue(5); f.tsNotifications->cmbNotifyTimeUnit->setCurrentIndex(1); },
         [](const TSettings& s) { EXPECT_EQ(s.NotifyHours, 2); EXPECT_EQ(s.NotifyTimeValue, 5u); EXPECT_EQ(s.NotifyTimeUnit, 1); EXPECT_EQ(s.NotifySizeUnit, 2); }},
        {"message text", [](TSettings& s) { s.NotifyMessage = QStringLiteral("hello"); },
         [](TfmSettings& f) { EXPECT_EQ(f.tsNotifications->edNotifyMessage->text(), QStringLiteral("hello")); },
         [](TfmSettings& f) { f.tsNotifications->edNotifyMessage->setText(QStringLiteral("quota!")); },
         [](const TSettings& s) { EXPECT_EQ(s.NotifyMessage, QStringLiteral("quota!")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.store(Settings());
        Settings().Save();
        TfmSettings& f = Open();
        c.shown(f);
        c.change(f);
        f.fmModalControls()->btOK()->click();
        // The window is deleted by a posted event, and no event loop runs here to deliver it.
        // Without this line form would still be set, and the old window would be alive when the
        // next row opens one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(form.isNull()) << "OK closes and frees the window";
        c.after(*Reloaded());
        EXPECT_TRUE(world.errors.isEmpty()) << world.errors.join(QLatin1Char('\n')).toStdString();
        // One OK must apply the settings exactly once. The list is cleared after the row so that
        // the next one counts from zero again.
        EXPECT_EQ(world.calls.count(QStringLiteral("ApplySettings")), 1);
        world.calls.clear();
    }
}

// Compares the whole CONFIG table before and after, so a write to any row is noticed, including
// settings that this test does not touch itself.
TEST_F(SettingsWindowTest, CancelAndEscapeLeaveConfigByteIdentical)
{
    Settings().NotifyMessage = QStringLiteral("unchanged");
    Settings().Save();
    // Taken after Save, so the only writes that could make a difference are those of the window.
    const QString before = Config();
    for (bool escape : {false, true}) {
        TfmSettings& f = Open();
        // The changes cover different kinds of control on several pages, plus an address that
        // comes from a dialog, because each could be stored too early in its own way.
        f.tsMain->cbAutoCheck->toggle();
        f.tsGraph->leMaxRate->setText(QStringLiteral("777"));
        f.tsMain->cmbTrayHover->setCurrentIndex(3);
        f.tsGraph->rbGraphType.at(2)->setChecked(true);
        f.tsNotifications->btNotifyEmailClick();  // the address waits for OK
        if (escape)
            QTest::keyClick(&f, Qt::Key_Escape);
        else
            f.fmModalControls()->btCancel()->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(form.isNull());
        EXPECT_EQ(Config(), before);
    }
    // Checked after both rounds: neither the Cancel button nor Escape may have applied anything.
    EXPECT_FALSE(world.calls.contains(QStringLiteral("ApplySettings")));
}

// Follows one window through Apply and then Enter, with a different setting changed before each,
// so each save can be seen by itself.
TEST_F(SettingsWindowTest, EnterPressesOkAndApplyKeepsTheWindowOpen)
{
    TfmSettings& f = Open();
    f.tsMain->cmbTrayHover->setCurrentIndex(4);
    f.btApply->click();
    EXPECT_FALSE(form.isNull());
    EXPECT_EQ(Reloaded()->TrayHover, 4);
    f.tsNotifications->edNotifyMessage->setFocus();
    f.tsNotifications->edNotifyMessage->setText(QStringLiteral("typed"));
    // The key goes to the text field, which does not use it up: the window must treat it as OK, as
    // the null pointer and the stored text show.
    QTest::keyClick(f.tsNotifications->edNotifyMessage, Qt::Key_Return);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(Reloaded()->NotifyMessage, QStringLiteral("typed"));
    // One call comes from Apply and one from the OK that Enter pressed.
    EXPECT_EQ(world.calls.count(QStringLiteral("ApplySettings")), 2);
}

// Puts the inputs into a combination, then compares the enabled state of the controls that depend
// on them. No row presses OK, so the ticks of one row are not stored for the next.
TEST_F(SettingsWindowTest, EnablingRules)
{
    // Each row: the inputs, then which controls are enabled.
    struct Case {
        // The first group is what the user or the system sets; the second is what must follow from
        // it. The column heads above the rows use the same order.
        bool notifications, run, email, message, shutdown, admin, fixed, adapterMode, applications;
        bool runFile, emailButton, messageText, shutdownList, runBox, maxRate, monIfs, modeProcess;
    };
    // The message text is needed by the message and by the email, so the third row enables it with
    // the message off and the email on. The program to run needs notifications on, its own tick
    // and no root: the second row has all three, the fifth fails only on root. The rate depends on
    // the fixed scale alone, the adapter list on the mode, and the applications choice on the
    // collector, even in the first row, where notifications are off.
    const Case cases[] = {
        // notif run  email msg   shut  admin fixed adapt apps | runF  mailB msgT  shutL runB  max   mon   proc
        {false, true, true, true, true, false, true, true, true, false, false, false, false, false, true, true, true},
        {true, true, false, false, false, false, false, true, true, true, false, false, false, true, false, true, true},
        {true, false, true, false, true, false, true, false, true, false, true, true, true, true, true, false, true},
        {true, false, false, true, false, false, false, true, false, false, false, true, false, true, false, true, false},
        {true, true, false, false, false, true, false, true, true, false, false, false, false, false, false, true, true},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(row++);
        // The answers and the mode are set before the window opens, so it starts out with them.
        // The mode is changed in memory only, which is enough because the window reads Settings().
        world.admin = c.admin;
        world.applications = c.applications;
        Settings().TrackMode = c.adapterMode ? 0 : 1;
        TfmSettings& f = Open();
        f.tsNotifications->cbEnableNotifications->setChecked(c.notifications);
        f.tsNotifications->cbNotifyExecFile->setChecked(c.run);
        f.tsNotifications->cbNotifyEmail->setChecked(c.email);
        f.tsNotifications->cbNotifyMessage->setChecked(c.message);
        f.tsNotifications->cbNotifyShutdown->setChecked(c.shutdown);
        f.tsGraph->cbFixedScale->setChecked(c.fixed);
        // setChecked sends toggled but not clicked. Running the rules by hand makes the checks
        // independent of which signal a control is connected to.
        f.EnableDisable();
        EXPECT_EQ(f.tsNotifications->feNotifyExecFile->isEnabled(), c.runFile);
        EXPECT_EQ(f.tsNotifications->btNotifyEmail->isEnabled(), c.emailButton);
        EXPECT_EQ(f.tsNotifications->edNotifyMessage->isEnabled(), c.messageText);
        EXPECT_EQ(f.tsNotifications->cmbNotifyShutdown->isEnabled(), c.shutdownList);
        EXPECT_EQ(f.tsNotifications->cbNotifyExecFile->isEnabled(), c.runBox);
        EXPECT_EQ(f.tsGraph->leMaxRate->isEnabled(), c.maxRate);
        EXPECT_EQ(f.tsGraph->cmbFixedRateUnit->isEnabled(), c.maxRate);
        EXPECT_EQ(f.tsMain->lbMonIfs->isEnabled(), c.monIfs);
        EXPECT_EQ(f.tsMain->btManageAdapters->isEnabled(), c.monIfs);
        EXPECT_EQ(f.tsMain->rbModeProcess->isEnabled(), c.modeProcess);
        // The main page is the one on show, so isVisibleTo gives a true answer here. For the label
        // on the notifications page it would be false whatever its state, as the page itself is
        // hidden; isHidden looks at the label's own flag.
        EXPECT_EQ(f.tsMain->lbModeProcessReason->isVisibleTo(&f), !c.modeProcess);
        // Run greyed as root says why beside it.
        EXPECT_EQ(!f.tsNotifications->lbNotifyExecReason->isHidden(), c.admin);  // on a page not shown now
        const QString reason = QStringLiteral("Not available while Quellix runs as root: the program would run "
                                              "with its rights.");
        if (c.admin) {
            EXPECT_EQ(f.tsNotifications->lbNotifyExecReason->text(), reason);
            f.pcMain->setCurrentWidget(f.tsNotifications);
            // Lets the page that has just been brought to the front lay itself out before its
            // picture is taken.
            QCoreApplication::processEvents();
            test::Shot(f, QStringLiteral("settings-notifications-root"));
        }
        // With notifications off every control of both groups is off.
        for (QGroupBox* group : {f.tsNotifications->gbNotifyCondition, f.tsNotifications->gbNotifyActions})
            for (QWidget* w : group->findChildren<QWidget*>())
                if (!c.notifications) {
                    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
                }
        // Deleted without OK or Cancel, so the row leaves the stored settings alone and the next
        // one gets a new window.
        delete form.data();
    }
}

// Opens one window for each answer, because the controls are compared as they stand right after
// opening.
TEST_F(SettingsWindowTest, TransparencyNeedsACompositorAndSaysWhy)
{
    world.transparency = false;
    TfmSettings& f = Open();
    EXPECT_FALSE(f.tsGraphColours->cbTransparent->isEnabled());
    EXPECT_FALSE(f.tsGraphColours->lbTransparentReason->isHidden());
    // The text from the service reaches the label unchanged.
    EXPECT_EQ(f.tsGraphColours->lbTransparentReason->text(), QStringLiteral("no compositor"));
    delete form.data();
    world.transparency = true;
    TfmSettings& g = Open();
    EXPECT_TRUE(g.tsGraphColours->cbTransparent->isEnabled());
    EXPECT_TRUE(g.tsGraphColours->lbTransparentReason->isHidden());
}

// Switches to applications and back in one window, using Apply because the window has to stay
// open. Its adapter list still holds eth0 while that adapter is inactive, and this is what the way
// back works from.
TEST_F(SettingsWindowTest, TrackingModeActivatesTheSources)
{
    TfmSettings& f = Open();
    ASSERT_EQ(f.tsMain->lbMonIfs->count(), 1);  // the active eth0; never the applications item
    f.tsMain->rbModeProcess->setChecked(true);
    f.btApply->click();
    EXPECT_FALSE(Item("eth0")->Active());
    EXPECT_FALSE(Item("wlan0")->Active());
    EXPECT_TRUE(Applications()->Active());
    EXPECT_EQ(Reloaded()->TrackMode, 1);
    // Back to adapters: exactly those listed under "Mode".
    f.tsMain->rbModeAdapter->setChecked(true);
    f.btApply->click();
    EXPECT_TRUE(Item("eth0")->Active());
    // wlan0 was not listed, so it stays off. Turning on each adapter present would be wrong here,
    // although that is what happens when the collector is unavailable.
    EXPECT_FALSE(Item("wlan0")->Active());
    EXPECT_FALSE(Applications()->Active());
    EXPECT_EQ(Reloaded()->TrackMode, 0);
}

// Covers two cases: the mode cannot be chosen without the collector, and a mode stored earlier is
// shown truthfully but not followed when the settings are applied.
TEST_F(SettingsWindowTest, ApplicationsModeRefusedWithoutCollector)
{
    world.applications = false;
    TfmSettings& f = Open();
    EXPECT_FALSE(f.tsMain->rbModeProcess->isEnabled());
    // A user cannot choose it: a click on the disabled button does nothing.
    QTest::mouseClick(f.tsMain->rbModeProcess, Qt::LeftButton);
    EXPECT_TRUE(f.tsMain->rbModeAdapter->isChecked());
    delete form.data();

    // Stored already: it shows, and OK keeps counting the adapters.
    Settings().TrackMode = 1;
    TfmSettings& g = Open();
    EXPECT_TRUE(g.tsMain->rbModeProcess->isChecked());
    EXPECT_FALSE(g.tsMain->rbModeProcess->isEnabled());
    g.btApply->click();
    // Both adapters become active, also wlan0, which was off before. This is the fallback tested
    // with CountAdaptersWithoutCollector, not the return to the listed adapters.
    EXPECT_TRUE(Item("eth0")->Active());
    EXPECT_TRUE(Item("wlan0")->Active());
    EXPECT_FALSE(Applications()->Active());
}

TEST_F(SettingsWindowTest, DarkModeAsksForARestartOnce)
{
    Settings().DarkMode = false;
    TfmSettings& f = Open();
    f.tsMain->cbDarkMode->setChecked(true);
    f.btApply->click();
    // The second Apply stores the same value again and must not repeat the message.
    f.btApply->click();
    // ASSERT ends the test here if the list is empty, because at(0) on the next line needs an
    // entry.
    ASSERT_EQ(world.infos.size(), 1);
    EXPECT_EQ(world.infos.at(0), QStringLiteral("Please restart the app for changes to take effect"));
    EXPECT_TRUE(Reloaded()->DarkMode);
}

// Uses the buttons one after another and compares the complete list of calls at the end, so a
// missing, an extra or a misplaced request fails. It also shows which results take effect at once
// and which wait for OK.
TEST_F(SettingsWindowTest, ButtonsOpenTheirDialogs)
{
    // The starting values differ from what the fake dialogs return, so the change can be seen.
    // They are saved as well, which makes the Reloaded() check below meaningful.
    Settings().NetSelection = 0;
    Settings().SmtpAddr.clear();
    Settings().Save();
    TfmSettings& f = Open();
    f.tsMain->btManageNetworks->click();
    EXPECT_EQ(Settings().NetSelection, 1);  // in memory at once
    EXPECT_EQ(Reloaded()->NetSelection, 0);  // stored with the next save
    f.tsNotifications->btNotifyEmail->setEnabled(true);
    f.tsNotifications->btNotifyEmailClick();
    // The new address appears in the text of the tick box at once, though it is not stored until
    // OK.
    EXPECT_EQ(f.tsNotifications->cbNotifyEmail->text(), QStringLiteral("Send email → me@example.org"));
    f.btPassword->click();
    f.btHelp->click();
    f.tsMain->btManageAdapters->click();
    // The key combination below needs an active window to be delivered as a shortcut.
    QApplication::setActiveWindow(&f);
    QTest::keyClick(&f, Qt::Key_O, Qt::ControlModifier);
    // The second way to the hidden settings, a double click on the strip that holds OK and Cancel.
    // Together with Ctrl+O it accounts for the two "HiddenSettings" entries.
    QTest::mouseDClick(f.fmModalControls(), Qt::LeftButton);
    // click() acts as a user does and sends clicked, which setChecked would not.
    f.tsMain->cbAutoStart->click();
    // Auto start is already in the list before OK is pressed, so it does not wait for it.
    // ApplySettings is absent because nothing has been saved up to here.
    const QStringList expected = {
        QStringLiteral("ManageNetworks 0"), QStringLiteral("EmailSettings "),  QStringLiteral("SetPassword"),
        QStringLiteral("Open https://www.marvendolix.com/products/quellix/manual/"),
        QStringLiteral("ManageAdapters"),   QStringLiteral("HiddenSettings"), QStringLiteral("HiddenSettings"),
        QStringLiteral("SetAutoStart 1")};
    EXPECT_EQ(world.calls, expected);
    f.fmModalControls()->btOK()->click();
    // After OK both kinds of result are stored: the address the window held back and the network
    // selection that was so far changed only in memory.
    const auto s = Reloaded();
    EXPECT_EQ(s->SmtpAddr, QStringLiteral("me@example.org"));
    EXPECT_EQ(s->NetSelection, 1);
}

// On a tray that does not report hovering (a StatusNotifierItem host) the hover
// choice is off, with the reason beside it; the stored choice is kept.
TEST_F(SettingsWindowTest, HoverChoiceOffWhereTheTrayDoesNotReportHovering)
{
    for (const bool hover : {true, false}) {
        world.hover = hover;
        // Stored anew for each round, so the check after OK shows whether a disabled list still
        // gives back its value. Losing it would cost the user the choice when the desktop changes.
        Settings().TrayHover = 3;
        Settings().Save();
        TfmSettings& f = Open();
        EXPECT_EQ(f.tsMain->cmbTrayHover->isEnabled(), hover);
        EXPECT_EQ(f.tsMain->lbTrayHover->isEnabled(), hover);
        EXPECT_EQ(f.tsMain->lbTrayHoverReason->isVisibleTo(&f), !hover);
        EXPECT_EQ(f.tsMain->lbTrayHoverReason->text(),
                  QStringLiteral("This desktop's notification area does not report the pointer over the icon: the "
                                 "tooltip shows instead."));
        f.fmModalControls()->btOK()->click();
        EXPECT_EQ(Reloaded()->TrayHover, 3);
        // The window of this round has to be gone before Open puts the next one into form, since
        // TearDown deletes only the window that form points to.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Help without a browser opener tells the manual's address instead.
TEST_F(SettingsWindowTest, HelpWithoutABrowserShowsTheManualsAddress)
{
    world.opener = false;
    TfmSettings& f = Open();
    f.btHelp->click();
    // One attempt is made to open the browser before the address is shown.
    EXPECT_EQ(world.calls.filter(QStringLiteral("Open ")).size(), 1);
    ASSERT_EQ(world.infos.size(), 1);
    EXPECT_EQ(world.infos.at(0),
              QStringLiteral("No web browser could be started. The manual is at this address:\n\n"
                             "https://www.marvendolix.com/products/quellix/manual/"));
}

// The UPDATE gives each adapter row a position and size first, so the zero at the end means they
// were cleared, not that there were none.
TEST_F(SettingsWindowTest, ResetPositionForgetsEveryGraphWindowsBounds)
{
    { TSQLiteLock lock(Database()); Database().Exec(QStringLiteral("UPDATE ADAPTER SET GRAPH_TOP = 10, GRAPH_LEFT = 20, GRAPH_WIDTH = 300, "
                                      "GRAPH_HEIGHT = 200")); }
    TfmSettings& f = Open();
    // No OK follows: the button writes to the database at once.
    f.tsGraph->btResetGraph->click();
    // Counts rows where at least one of the four columns is still set, so clearing just some of
    // them would fail. QueryText returns text, hence the comparison with "0".
    EXPECT_EQ(QueryText(Database(), QStringLiteral("SELECT COUNT(*) FROM ADAPTER WHERE GRAPH_TOP IS NOT NULL OR "
                                                   "GRAPH_LEFT IS NOT NULL OR GRAPH_WIDTH IS NOT NULL OR "
                                                   "GRAPH_HEIGHT IS NOT NULL")),
              QStringLiteral("0"));
}

// Follows changes made on one page into what another page shows, without storing anything.
TEST_F(SettingsWindowTest, ColourSchemeAndPreviews)
{
    TfmSettings& f = Open();
    const QString name = ColorSchemes().firstKey();
    f.tsGraphColours->cmbColorScheme->setCurrentText(name);
    // setCurrentText does not send activated, the signal for a choice by the user, so the handler
    // is called directly.
    f.tsGraphColours->cmbColorSchemeChange();
    const TColorScheme& scheme = ColorSchemes()[name];
    EXPECT_EQ(f.tsGraphColours->cbColorBack->Color(), scheme.BackColor);
    EXPECT_EQ(f.tsGraphColours->cbColorText->Color(), scheme.TextColor);
    // The gradient colour is not taken from the scheme; it is computed from the background colour.
    EXPECT_EQ(f.tsGraphColours->cbColorGrad->Color(), DeriveGradientColor(scheme.BackColor));
    // Each graph type reaches both previews; bits refill them for the new unit.
    for (int type = 0; type < 6; ++type) {
        f.tsGraph->rbGraphType.at(type)->setChecked(true);
        // The type is chosen on one page, but both pages have a sample graph, and both must
        // follow.
        EXPECT_EQ(f.tsGraph->sampleGraphTab->LineType(), type);
        EXPECT_EQ(f.tsGraphColours->sampleGraph->LineType(), type);
    }
    // Position 4 is the first item in bits: 4 = 1 * 4 + 0, so the unit becomes 1 and the format 0.
    f.tsMain->cmbDisplayFormat->setCurrentIndex(4);
    f.RefreshPreviews();
    EXPECT_EQ(f.tsGraphColours->sampleGraph->DisplayUnit(), 1);
}

// Switches to German and back with the same window open. Lists have to be refilled in the new
// language without losing the selection.
TEST_F(SettingsWindowTest, LanguageSwitchWhileOpen)
{
    TfmSettings& f = Open();
    f.tsAdvanced->cmbMonthStarts->setCurrentIndex(0);
    Lang().SetLanguage(QStringLiteral("German"));
    // The window learns from the service whether the language is English, so this has to change
    // together with the language and before the forms are translated. Otherwise the days would
    // keep their English endings.
    world.english = false;
    TranslateOpenForms();
    // The first day goes from "1st" to "1" while its position stays 0, so the selection is kept by
    // position and not by text.
    EXPECT_EQ(f.tsAdvanced->cmbMonthStarts->currentText(), QStringLiteral("1"));
    EXPECT_EQ(f.tsAdvanced->cmbMonthStarts->currentIndex(), 0);
    EXPECT_NE(f.pcMain->tabText(0), QStringLiteral("Main"));
    EXPECT_NE(f.tsNotifications->cbEnableNotifications->text(), QStringLiteral("Enable notifications"));
    // Still eight items: the list was replaced, not added to.
    EXPECT_EQ(f.tsMain->cmbDisplayFormat->count(), 8);
    Lang().SetLanguage(QStringLiteral("English"));
    world.english = true;
    TranslateOpenForms();
    EXPECT_EQ(f.pcMain->tabText(0), QStringLiteral("Main"));
    EXPECT_EQ(f.tsAdvanced->cmbMonthStarts->currentText(), QStringLiteral("1st"));
    EXPECT_EQ(f.tsMain->cmbDisplayFormat->itemText(6), QStringLiteral("Mbit/s"));
}

// Uses the static TfmSettings::Open and not the fixture's function of the same name, so form stays
// null, TearDown does not delete this window, and the test has to close it itself.
TEST_F(SettingsWindowTest, TheMenuEntryOpensOneWindowOverTheProgram)
{
    // No password set: the window opens at once, with the program's own services.
    TfmSettings* first = TfmSettings::Open();
    // ASSERT stops the test on a null result, as the lines below use the pointer.
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(first->isModal());
    EXPECT_EQ(TfmSettings::Open(), first);  // brought to the front, not a second one
    EXPECT_EQ(first->tsMain->lbMonIfs->count(), 1);
    first->fmModalControls()->btCancel()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(FindForm<TfmSettings>(), nullptr);
}

// Checks the same fallback as at program start, without the settings window. Here the user is told
// by a timed message, which the window tests do not have.
TEST_F(SettingsWindowTest, StartWithoutCollectorSaysOnceThatAdaptersCount)
{
    // Puts the adapters into the state that applications mode leaves: the applications item active
    // and the adapters off.
    Item("eth0")->SetActive(false);
    Applications()->SetActive(true);
    CheckTrackModeAtStart(false);
    EXPECT_TRUE(Item("eth0")->Active());
    EXPECT_FALSE(Applications()->Active());
    auto* message = FindForm<TfmTimedMessage>();
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->lbInfo->text().startsWith(QStringLiteral("Application tracking is not available")));
    // Removed by hand so that the last check finds a message only if the second call has made one.
    delete message;
    // With the collector there again the applications item alone counts, silently.
    CheckTrackModeAtStart(true);
    EXPECT_FALSE(Item("eth0")->Active());
    EXPECT_TRUE(Applications()->Active());
    EXPECT_EQ(FindForm<TfmTimedMessage>(), nullptr);
}

// The Reports page is the automatic reports list: it shows what table AUTOREPORT
// holds, and its actions do not wait for OK.
TEST_F(SettingsWindowTest, ReportsPageListsTheStoredAutomaticReports)
{
    // Stored before the window opens, so the list shown comes from the table.
    StoreWeeklyFileReport();

    TfmSettings& f = Open();
    f.pcMain->setCurrentWidget(f.tsReports);
    TAutoReportsPage* page = f.ReportsPage();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(f.tsReports->isAncestorOf(page));
    EXPECT_EQ(page->CellText(0, 0), QStringLiteral("File"));
    EXPECT_EQ(page->CellText(0, 2), QStringLiteral("Weekly"));
    EXPECT_EQ(page->CellText(0, 3), QStringLiteral("CSV"));
    EXPECT_TRUE(page->btAddReport()->isEnabled());
    // Deleting needs a selected row, adding does not. The button follows the selection as soon as
    // SelectRow is called.
    EXPECT_FALSE(page->btDeleteReport()->isEnabled());
    page->SelectRow(0);
    EXPECT_TRUE(page->btDeleteReport()->isEnabled());
    page->acDeleteReportExecute();
    // The row has gone from the table although neither OK nor Apply was pressed.
    EXPECT_EQ(QueryText(Database(), QStringLiteral("SELECT COUNT(*) FROM AUTOREPORT")), QStringLiteral("0"));
    // Drops the list that was loaded through the window, so no later test meets reports from this
    // test's database.
    FreeAutoReports();
}

// Escape from the Reports page's list closes the window as its Cancel does: nothing
// stored.
TEST_F(SettingsWindowTest, EscapeFromTheReportsListCancels)
{
    StoreWeeklyFileReport();
    // Taken after the report is stored and before the window opens, so a difference can only come
    // from the window.
    const QString before = Config();

    TfmSettings& f = Open();
    QApplication::setActiveWindow(&f);
    // An unsaved change, without which the table would be the same even if Escape had worked as
    // OK.
    f.tsMain->cbAutoCheck->toggle();
    f.pcMain->setCurrentWidget(f.tsReports);
    TAutoReportsPage* page = f.ReportsPage();
    ASSERT_NE(page, nullptr);
    page->SelectRow(0);
    page->stAutoReports()->setFocus();
    // If the focus had not reached the list, the key below would not test what it is meant to, so
    // the test ends here in that case.
    ASSERT_EQ(QApplication::focusWidget(), page->stAutoReports());
    // Sent to the list and not to the window, so it has to pass through the list before the window
    // can close.
    QTest::keyClick(page->stAutoReports(), Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull()) << "the window closed";
    EXPECT_EQ(Config(), before);
    EXPECT_FALSE(world.calls.contains(QStringLiteral("ApplySettings")));
    FreeAutoReports();
}

// Takes a picture of each page in both looks and examines it. The window is opened anew for each
// look, so its controls are created under the look they are checked in.
TEST_F(SettingsWindowTest, EveryPageLightAndDark)
{
    world.hover = false;  // the hover choice's reason shows on the main page
    for (bool dark : {false, true}) {
        // Holds for one round of the loop. The window is deleted at the end of the round, before
        // this object goes out of scope.
        test::ScopedLook look(dark);
        TfmSettings& f = Open();
        // With notifications off, the controls of that page's two groups are disabled; turning
        // them on lets the check see them enabled.
        f.tsNotifications->cbEnableNotifications->setChecked(true);
        for (int page = 0; page < f.pcMain->count(); ++page) {
            f.pcMain->setCurrentIndex(page);
            // Layout and painting of the new page are done through events, so they have to run
            // before the picture is taken.
            QCoreApplication::processEvents();
            const QString name = f.pcMain->widget(page)->objectName();
            const QImage image = test::Shot(f, QStringLiteral("settings_%1_%2").arg(name, dark ? "dark" : "light"));
            // Every text legible (disabled ones faint but there), every control inside
            // the window and its group, none on top of another.
            test::TWindowCheck check;
            // CheckWindow returns its complaints as a list, so an empty one is a pass and a
            // failure prints what is wrong.
            EXPECT_EQ(test::CheckWindow(f, image, check), QStringList()) << name.toStdString() << " dark " << dark;
            // Guards against a check that passes because it found nothing to look at.
            EXPECT_GE(check.Texts, 10) << name.toStdString();
            // The page's controls are drawn inside the page, the buttons under it.
            const QRect pageRect(f.pcMain->currentWidget()->mapTo(&f, QPoint(0, 0)),
                                 f.pcMain->currentWidget()->size());
            for (QPushButton* button : f.findChildren<QPushButton*>()) {
                // Buttons inside the tab widget belong to a page and are skipped. The others, such
                // as OK and Cancel, must start no higher than the page's bottom edge, measured in
                // the window's coordinates.
                if (button->isVisible() && !f.pcMain->isAncestorOf(button)) {
                    EXPECT_GE(button->mapTo(&f, QPoint(0, 0)).y(), pageRect.bottom()) << button->text().toStdString();
                }
            }
        }
        delete form.data();
    }
}

// The pages from the keyboard, the focus wherever a page put it: each key walks every
// page once and comes round to the first (the list and the hour grid keep the keys
// they use themselves, Page Down among them, without the Control key), from the
// focus the window opens with (outside the pages), from the page tabs and from the
// adapter list. Ctrl+Shift+Tab walks back as Backtab with Shift and as Tab with
// Shift (how X11 offers it), one page a press.
TEST_F(SettingsWindowTest, TheKeyboardWalksEveryPageAndComesRound)
{
    TfmSettings& f = Open();
    QApplication::setActiveWindow(&f);
    QCoreApplication::processEvents();
    // The focus is read after the events have run, since activating a window and giving it focus
    // are completed through them. The other two starting points are taken from the window
    // directly.
    QPointer<QWidget> opening = QApplication::focusWidget();
    ASSERT_NE(opening, nullptr);
    EXPECT_FALSE(f.pcMain->isAncestorOf(opening)) << opening->metaObject()->className();
    const struct {
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        // How many pages one press moves: 1 forward, -1 back.
        int Step;
    } walks[] = {{Qt::Key_Tab, Qt::ControlModifier, 1},
                 {Qt::Key_PageDown, Qt::ControlModifier, 1},
                 {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, -1},
                 {Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier, -1},
                 {Qt::Key_PageUp, Qt::ControlModifier, -1}};
    const struct {
        const char* Name;
        QWidget* Focus;
    } starts[] = {{"opening", opening.data()}, {"tabs", f.pcMain->tabBar()}, {"list", f.tsMain->lbMonIfs}};
    for (const auto& start : starts) {
        for (const auto& walk : walks) {
            // Page 0 has to come first: the adapter list lies on that page, and a widget on a
            // hidden page does not get the focus.
            f.pcMain->setCurrentIndex(0);
            start.Focus->setFocus();
            const int count = f.pcMain->count();
            for (int i = 1; i <= count; ++i) {
                // Changing the page can move the focus, so each press goes to the widget that
                // holds it now, as a real key would. If none has it, the window gets the key.
                QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : &f;
                QTest::keyClick(focus, walk.Key, walk.Modifiers);
                // In C++ the remainder of a negative number is negative or zero, so count is added
                // before the second remainder. With 6 pages, one step back gives (-1 + 6) % 6 = 5,
                // the last page, and the sixth step gives (0 + 6) % 6 = 0, the first again.
                EXPECT_EQ(f.pcMain->currentIndex(), ((walk.Step * i) % count + count) % count)
                    << "from " << start.Name << " key " << walk.Key << " modifiers " << walk.Modifiers.toInt()
                    << " press " << i << " focus "
                    << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
            }
        }
    }
}

// Enter is the window's OK, also after the adapters' "Settings..." was used and holds
// the focus: it does not open the adapters dialog again.
TEST_F(SettingsWindowTest, EnterAfterTheAdaptersSettingsButtonIsOK)
{
    TfmSettings& f = Open();
    QApplication::setActiveWindow(&f);
    QPointer<TfmSettings> window(&f);
    QPushButton* button = f.tsMain->btManageAdapters;
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    // Set explicitly so that the test does not depend on the click having moved the focus to the
    // button.
    button->setFocus();
    EXPECT_EQ(world.calls.count(QStringLiteral("ManageAdapters")), 1);
    QTest::keyClick(button, Qt::Key_Return);
    // Still one call: the key did not press the focused button, as it would in a dialog where a
    // focused button takes over Enter.
    EXPECT_EQ(world.calls.count(QStringLiteral("ManageAdapters")), 1) << world.calls.join('|').toStdString();
    EXPECT_TRUE(world.calls.contains(QStringLiteral("ApplySettings"))) << "OK stored and applied";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull()) << "OK closes the window";
}

}  // namespace
}  // namespace quellix
