// The settings window's reach into the program (its services over the singletons),
// the mappings between stored values and list items, and the checks the window's
// enabling rules ask: transparency and the applications collector.
#include "gui/settings_window.h"

#include "core/adapters.h"
#include "core/auto_start.h"
#include "core/db.h"
#include "core/db_graph_rows.h"
#include "core/dialogs.h"
#include "core/os_util.h"
#include "core/process_track.h"
#include "core/settings.h"
#include "general/lang.h"
#include "general/log.h"
#include "gui/adapters.h"
#include "gui/dark_mode.h"
#include "gui/email_settings.h"
#include "gui/hidden_settings.h"
#include "gui/hour_display.h"
#include "gui/main_view.h"
#include "gui/controls/tray_icon.h"
#include "gui/taskbar_menu.h"
#include "gui/net_selection.h"
#include "gui/pass_prompt.h"
#include "gui/controls/qt_colors.h"
#include "gui/taskbar.h"
#include "gui/timed_message.h"
#include "gui/x11_panels.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGuiApplication>

namespace quellix {

// --- mappings ----------------------------------------------------------------------------

namespace {

// Turns stored setting values into list rows and back, decides which adapters count traffic when
// application tracking can or cannot run, and carries the settings window's requests to the
// program's singletons and dialogs. Each table below holds, at the index of a list row, the value
// stored for that row, and one pair of templates reads the tables in either direction. The service
// methods work directly on the shared settings, adapter list and database, not on copies. Saving
// and announcing are separate steps: SaveSettings writes the settings, ApplySettings tells the
// listeners.
constexpr int kVolumeUnitValues[] = {0, 5, 1, 2, 3, 4};
// The rows do not follow the stored numbers: row 5 stands for stored value 10, and stored value 5
// sits in row 6. Reordering the entries changes which row each stored value selects.
constexpr int kTrayClickValues[] = {0, 1, 2, 3, 4, 10, 5, 6, 7, 8, 9};
constexpr int kNotifyHoursValues[] = {2, 0, 1};

// Finds the row by a linear search, so stored 5 in kVolumeUnitValues gives row 1. A value that is
// not in the table gives -1, which the caller has to treat as no row. N comes from the array, so a
// longer table needs no change here.
template <size_t N>
int ItemOf(const int (&values)[N], int value)
{
    for (size_t i = 0; i < N; ++i)
        if (values[i] == value)
            return static_cast<int>(i);
    return -1;
}

// The inverse of ItemOf, a direct lookup with both ends checked, because a list without a
// selection may pass -1. No table contains -1, so that result cannot be mistaken for a stored
// value.
template <size_t N>
int ValueOf(const int (&values)[N], int item)
{
    return item >= 0 && item < static_cast<int>(N) ? values[item] : -1;
}

}  // namespace

int VolumeUnitItem(int value)
{
    return ItemOf(kVolumeUnitValues, value);
}

int VolumeUnitValue(int item)
{
    return ValueOf(kVolumeUnitValues, item);
}

int TrayClickItem(int value)
{
    return ItemOf(kTrayClickValues, value);
}

int TrayClickValue(int item)
{
    return ValueOf(kTrayClickValues, item);
}

// Packs two settings into one row number, four formats for each of the two units: format 2 with
// unit 1 gives 2 + 4 * 1 = row 6. If either part is out of range there is no row, and the result
// is -1.
int DisplayFormatItem(int format, int unit)
{
    if (format < 0 || format > 3 || unit < 0 || unit > 1)
        return -1;
    return format + 4 * unit;
}

// Undoes DisplayFormatItem: row 6 gives format 6 % 4 = 2 and unit 6 / 4 = 1. For a row outside 0
// to 7 both references keep what the caller put in them, so they must be set beforehand.
void DisplayFormatValues(int item, uint8_t& format, uint8_t& unit)
{
    if (item < 0 || item > 7)
        return;
    format = static_cast<uint8_t>(item % 4);
    unit = static_cast<uint8_t>(item / 4);
}

int NotifyHoursItem(int value)
{
    return ItemOf(kNotifyHoursValues, value);
}

int NotifyHoursValue(int item)
{
    return ValueOf(kNotifyHoursValues, item);
}

QString MonthStartText(int day, bool english)
{
    const QString number = QString::number(day);
    if (!english)
        return number;
    // The teens (11th, 12th, 13th) keep "th" like the other numbers.
    switch (day) {
    case 1: case 21: case 31:
        return number + QStringLiteral("st");
    case 2: case 22:
        return number + QStringLiteral("nd");
    case 3: case 23:
        return number + QStringLiteral("rd");
    default:
        return number + QStringLiteral("th");
    }
}

// Text that is empty, not a number or above 4294967295 becomes 0, the same result as a typed 0;
// callers cannot tell them apart. " 1500 " gives 1500, "4294967296" gives 0. Parsing in 64 bits is
// what lets the limit be checked before narrowing.
uint32_t MaxRateValue(const QString& text)
{
    bool ok = false;
    const qulonglong value = text.trimmed().toULongLong(&ok);
    return ok && value <= 0xFFFFFFFFull ? static_cast<uint32_t>(value) : 0;
}

bool TransparencyAvailable(QString& reason)
{
    return TaskbarTransparencyAvailable(X11CompositorRunning(), reason);
}

// Changes the list in place and returns true only when it had to fall back to network adapters.
// Nothing is saved here; a caller that wants the new choice to last must do that itself.
bool CountAdaptersWithoutCollector(TAdapterList& list, bool collectorAvailable)
{
    if (collectorAvailable) {
        bool applicationsActive = false;
        for (const auto& item : list)
            if (item->Kind == akApplications && item->Active())
                applicationsActive = true;
        // An active applications adapter leaves the whole list untouched. Without one, the
        // applications adapters are switched on and all others off, including interfaces that the
        // fallback below may have activated earlier.
        if (!applicationsActive)
            for (const auto& item : list)
                item->SetActive(item->Kind == akApplications);
        return false;
    }
    // The local adapters that are present; remote sources stay as the user left them.
    for (const auto& item : list) {
        if (item->Kind == akApplications)
            item->SetActive(false);
        else if (item->Kind == akInterface && !item->Missing)
            item->SetActive(true);
    }
    return true;
}

void CheckTrackModeAtStart(bool collectorAvailable)
{
    // The call matters for its effect on the adapter list as well as for its answer: the adapters
    // are adjusted even when no message follows.
    if (!CountAdaptersWithoutCollector(AdapterList(), collectorAvailable))
        return;
    const QString text = Lang().Translate(
        QStringLiteral("Application tracking is not available on this computer. Quellix counts the network adapters "
                       "until it is."));
    qCWarning(lcApp).noquote() << text;
    constexpr int kSeconds = 60;
    TfmTimedMessage::Show<TfmTimedMessage>(kSeconds, text);
}

// --- the program's services ------------------------------------------------------------------

TSettingsWindowServices::~TSettingsWindowServices() = default;

TSettings& TSettingsWindowServices::Settings()
{
    // The qualification is needed: inside the class the plain name finds this method, which would
    // then call itself. The same holds for the other forwards written with quellix::.
    return quellix::Settings();
}

void TSettingsWindowServices::SaveSettings()
{
    quellix::Settings().Save();
}

TAdapterListEx& TSettingsWindowServices::Adapters()
{
    return AdapterList();
}

void TSettingsWindowServices::SaveAdapters()
{
    AdapterList().SaveToDB();
}

void TSettingsWindowServices::LoadHours(THourDisplay& grid)
{
    grid.LoadFromDB(Database());
}

void TSettingsWindowServices::SaveHours(THourDisplay& grid)
{
    grid.SaveToDB(Database());
}

void TSettingsWindowServices::ApplySettings()
{
    // The main form and every graph window apply what concerns them.
    Settings().Changes().Notify(TSettingsScope::Everything);
}

bool TSettingsWindowServices::ApplicationsAvailable()
{
    return TProcessCollector::IsAvailable();
}

bool TSettingsWindowServices::IsAdmin()
{
    return GetOSUtil().IsAdmin();
}

bool TSettingsWindowServices::HotKeysSupported()
{
    return quellix::HotKeysSupported();
}

bool TSettingsWindowServices::TrayClickSupported()
{
    return TfmMainView::TrayClickSupported;
}

bool TSettingsWindowServices::TrayHoverSupported()
{
    // Before the main view exists nothing can react to hovering. Afterwards either the tray icon
    // or the taskbar element is enough, and the taskbar menu itself may be null.
    if (!fmMainView)
        return false;
    const TTaskbarMenu* taskbar = fmMainView->TaskbarMenu();
    return fmMainView->TrayIcon().SupportsHover() || (taskbar && taskbar->Element());
}

bool TSettingsWindowServices::DarkModeSupported()
{
    return IsDarkModeSupported();
}

bool TSettingsWindowServices::TransparencyAvailable(QString& reason)
{
    return quellix::TransparencyAvailable(reason);
}

bool TSettingsWindowServices::AutoStartEnabled()
{
    return AutoStart().Enabled();
}

void TSettingsWindowServices::SetAutoStart(bool enabled)
{
    AutoStart().SetEnabled(enabled);
}

bool TSettingsWindowServices::IsEnglish()
{
    return Lang().IsEnglish();
}

QStringList TSettingsWindowServices::FontNames()
{
    return QFontDatabase::families();
}

bool TSettingsWindowServices::OpenDocument(const QString& url)
{
    return GetOSUtil().OpenDocument(url);
}

void TSettingsWindowServices::ShowInfo(const QString& text)
{
    ShowInfoMessage(text);
}

void TSettingsWindowServices::ShowError(const QString& text)
{
    ShowErrorMessage(text);
}

void TSettingsWindowServices::ResetGraphPositions()
{
    // The order matters: all graph windows are closed before the stored bounds are reset, and only
    // then are graphs shown again, so none is open with its old position during the reset. Which
    // graphs return depends on the adapter being active, not on whether its graph was open before.
    TAdapterListEx& list = AdapterList();
    for (int i = 0; i < list.Count(); ++i)
        list.ItemsEx(i)->CloseGraph();
    ResetGraphBounds(Database());
    for (int i = 0; i < list.Count(); ++i)
        if (list.Items(i)->Active())
            list.ItemsEx(i)->ShowGraph();
}

bool TSettingsWindowServices::ManageAdapters(QWidget* owner)
{
    return TfmAdapters::Execute(owner);
}

bool TSettingsWindowServices::ManageNetworks(QWidget* owner, uint8_t& selection)
{
    return TfmNetSelection::Execute(selection, owner);
}

void TSettingsWindowServices::HiddenSettings(QWidget* owner)
{
    TfmHiddenSettings::Execute(owner);
}

bool TSettingsWindowServices::EmailSettings(QWidget* owner, QString& address)
{
    return TfmEmailSettings::Execute(address, owner);
}

void TSettingsWindowServices::SetPassword()
{
    TfmPassPrompt::SetPassword();
}

bool TSettingsWindowServices::PickColor(QWidget* owner, uint32_t& color)
{
    const QColor chosen = QColorDialog::getColor(ToQColor(color), owner);
    // A cancelled color dialog returns an invalid color; the caller's value then stays as it was.
    // Only red, green and blue are taken over.
    if (!chosen.isValid())
        return false;
    color = RGBColor(static_cast<quint8>(chosen.red()), static_cast<quint8>(chosen.green()),
                     static_cast<quint8>(chosen.blue()));
    return true;
}

bool TSettingsWindowServices::PickFile(QWidget* owner, const QString& filter, QString& fileName)
{
    Q_UNUSED(owner);
    return ExecuteFileDialog(fileName, filter, QString(), QString(), QString(), false);
}

std::unique_ptr<TAutoReportsPageServices> TSettingsWindowServices::AutoReportsPageServices()
{
    return ProgramAutoReportsPageServices();
}

}  // namespace quellix
