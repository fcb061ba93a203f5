// Every user setting of the program as a plain public field, loaded from and saved
// to the CONFIG table through one table of keys (storage kind, default, range), plus
// the graph colour schemes and the period calculator behind the usage ranges.
// Readers read the fields directly; whoever changed them tells the windows through
// Changes() (core/settings_signal.h). Nothing here locks: fields are changed on the
// main thread and stored by Save.
#pragma once

#include "core/color_schemes.h"
#include "core/colors.h"
#include "core/common.h"
#include "core/settings_signal.h"
#include "general/date_time.h"
#include "general/job_runner.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

namespace quellix {

struct TEmailSettings;
class TQuellixDB;
class TSQLiteDBEx;

using TShortCut = uint16_t;  // virtual-key code | 0x2000 Shift | 0x4000 Ctrl | 0x8000 Alt; 0 = none

// The tray icon styles GraphIconKind holds, in the settings window's order: three
// logos, then three icons drawn from the traffic every tick.
enum TGraphIconKind : uint8_t {
    gkColorLogo = 0,  // "Colourful icon"
    gkDarkLogo = 1,   // "Dark icon"
    gkLightLogo = 2,  // "Light icon"
    gkHistogram = 3,  // "Histogram": a line graph of the newest seconds
    gkThickBars = 4,  // level meters of 2-pixel segments
    gkThinBars = 5,   // level meters of 1-pixel segments
};
constexpr bool IsLogoIconKind(int kind) { return kind >= gkColorLogo && kind <= gkLightLogo; }
constexpr bool IsDrawnIconKind(int kind) { return kind >= gkHistogram && kind <= gkThinBars; }

// --- the settings ------------------------------------------------------------

// The advanced settings, edited in the hidden-settings window.
class THidden {
public:
    bool SmoothGraph = false;
    uint32_t MeanSamples = 0;
    int32_t NumberOfDecimals = 0;
    bool ThousandSeparator = false;
    uint8_t VolumeMult = 0;
    bool OriginAxis = false;
    int32_t GraphDataPeriod = 0;
    QString GraphDataFile;
    QString CustomRanges;
};

// How a key is stored in CONFIG.PARAM_VALUE and read back.
enum class TSettingKind : uint8_t {
    Bool,           // integer 1/0
    Int,            // signed 32-bit integer (Int32, UInt16, Byte, colour, shortcut)
    UInt32,         // bound as 64-bit, read as 32 bits taken unsigned
    Enum,           // bound and read as 64-bit, narrowed to the field
    IntReadInt64,   // bound as 32-bit, read as 64-bit and narrowed (UpdateLastAutoCheck)
    DateTime,       // "yyyy-mm-dd" when the time of day is zero, else "yyyy-mm-dd hh:nn:ss"
    Text,           // empty text stored as NULL
};

// A value passed between the fields and the database: the kind says which member holds it.
struct TSettingValue {
    TSettingKind Kind = TSettingKind::Int;
    int64_t Int = 0;    // Bool and every integer kind
    TDateTime Date = 0;
    QString Text;

    static TSettingValue Bool(bool v) { return {TSettingKind::Bool, v ? 1 : 0, 0, {}}; }
    static TSettingValue Integer(TSettingKind kind, int64_t v) { return {kind, v, 0, {}}; }
    static TSettingValue DateTime(TDateTime v) { return {TSettingKind::DateTime, 0, v, {}}; }
    static TSettingValue String(const QString& v) { return {TSettingKind::Text, 0, 0, v}; }

    friend bool operator==(const TSettingValue& a, const TSettingValue& b)
    {
        return a.Kind == b.Kind && a.Int == b.Int && a.Date == b.Date && a.Text == b.Text;
    }
};

class TSettings;
enum class TSecretStatus;

// One row of the key table. Keys with a range are clamped to it on load; keys whose
// values name choices (enumerations) fall back to their default when out of range.
struct TSettingKey {
    enum TRange : uint8_t { rgNone, rgClamp, rgChoice };

    const char* Name;
    TSettingKind Kind;
    TSettingValue (*Get)(const TSettings&);
    void (*Set)(TSettings&, const TSettingValue&);
    TSettingValue Fixed = {};                             // the default, unless Computed is set
    TSettingValue (*Computed)(const TSettings&) = nullptr;  // a default that reads keys loaded before it
    void (*AfterLoad)(TSettings&) = nullptr;              // corrections once the key is stored
    TRange Range = rgNone;
    int64_t Min = 0;
    int64_t Max = 0;

    TSettingValue DefaultFor(const TSettings& s) const;
    // The value as Load keeps it: clamped, or the default for an unknown choice.
    TSettingValue Limit(const TSettingValue& v, const TSettingValue& def) const;
};

// Every CONFIG key, in load order (a default may depend on an earlier key).
const std::vector<TSettingKey>& SettingKeys();

// Defaults of UpdateVersionUrl and UpdateDownloadUrl, on the maker's web site.
// The speed-test service's base address and the address its ping phase echoes (the
// service operator's anycast resolver).
inline constexpr char kDefaultSpeedTestUrl[] = "https://speed.cloudflare.com";
inline constexpr char kDefaultSpeedTestPingTarget[] = "1.1.1.1";
inline constexpr char kDefaultUpdateVersionUrl[] = "https://www.marvendolix.com/products/quellix/version.txt";
inline constexpr char kDefaultUpdateDownloadUrl[] = "https://www.marvendolix.com/products/quellix/?from=nver";
// Default of GeoDatabaseUrl: the IP database the connections list's flags come from.
inline constexpr char kDefaultGeoDatabaseUrl[] = "https://www.marvendolix.com/download/support/geolite2.mmdb";

class TSettings {
public:
    // Arguments: the command line ("nowidget" forces TaskBar off); the application's by default.
    TSettings();
    explicit TSettings(QStringList arguments);
    // A password still on its way to the keyring is stored in the file all the same;
    // only this object hears nothing of it.
    ~TSettings();
    TSettings(const TSettings&) = delete;
    TSettings& operator=(const TSettings&) = delete;

    THidden Hidden;

    uint8_t DisplayFormat = 0;
    uint8_t VolumeUnit = 0;
    uint8_t DisplayUnit = 0;
    uint8_t DisplayOrder = 0;
    TColor BackColor = 0;
    TColor RecvColor = 0;
    TColor SendColor = 0;
    TColor TextColor = 0;
    bool LeftToRight = false;
    bool MinuteTicks = false;
    uint8_t LineType = 0;
    bool LogScale = false;
    bool FixedScale = false;
    uint8_t FixedScaleUnit = 0;
    uint32_t FixedScaleValue = 0;
    QString BackImageFileName;
    bool EnableBackImage = false;
    bool EnableGradient = false;
    TColor GradientColor = 0;
    int32_t GraphLineStep = 0;
    QString FontName;
    int32_t FontSize = 0;
    bool UseDock = false;
    bool MenuBar = false;
    bool TaskBar = false;
    QString TaskMonitor;
    bool Transparent = false;
    bool DarkMode = false;
    int32_t TaskWidth = 0;
    int32_t TaskHeight = 0;
    uint8_t TaskAnchor = 0;
    bool TaskShowRates = false;
    bool TaskShowGraph = false;
    bool TaskShowLabels = false;
    bool AlwaysOnTop = false;
    TShortCut GraphHotkey = 0;
    TShortCut UsageHotkey = 0;
    bool GraphTitleBar = false;
    bool DisplayAnibars = false;
    int32_t GraphOpacity = 0;
    bool ClickThrough = false;
    bool EnableOpacity = false;
    bool GraphIconShow = false;
    uint8_t GraphIconKind = gkColorLogo;  // a TGraphIconKind
    QString ColorScheme;
    TColor IgnoreColor = 0;
    bool SmtpAuto = false;
    QString SmtpAddr;
    QString SmtpPass;  // kept readable to log in to the mail server; never logged or shown
    QString SmtpHost;
    QString SmtpUser;
    uint8_t SmtpConn = 0;
    bool GraphToolbar = false;
    bool EnableUptime = false;
    int32_t MonthStartsOn = 0;
    bool ShowUsageChart = false;
    uint8_t UsageChartType = 0;
    bool EnablePeerSync = false;
    bool NotificationEnabled = false;
    uint8_t NotifyCondition = 0;
    uint8_t NotifyComparison = 0;
    uint8_t NotifyHours = 0;  // THourStatus
    uint8_t NotifyActions = 0;
    QString NotifyExecFile;
    QString NotifyMessage;
    uint8_t NotifyShutdown = 0;
    uint32_t NotifyTimeValue = 0;
    uint8_t NotifyTimeUnit = 0;
    uint32_t NotifySizeValue = 0;
    uint8_t NotifySizeUnit = 0;
    TColor OffPeakColor = 0;
    TColor OnPeakColor = 0;
    TDateTime QuotaNextNotify = 0;
    bool QuotaNotifyEnabled = false;
    int32_t QuotaNotifyThreshold = 0;
    uint8_t QuotaReminderType = 0;
    int32_t SlidingWindowHours = 0;
    uint8_t TrackMode = 0;
    uint8_t TrayClick = 0;
    uint8_t TrayHover = 0;
    // The program's password as "$pbkdf2-sha256$iterations$salt$hash", or empty for
    // none. Set and check it through SetUserPassword and CheckUserPassword.
    QString UserPass;
    uint8_t GeneralLeftPane = 0;
    uint8_t GeneralRightPane = 0;
    int32_t WeekStartsOn = 0;
    uint8_t NetSelection = 0;
    TDateTime CustomDateFrom = 0;
    TDateTime CustomDateTo = 0;
    bool EnableAutoSpeedTest = false;
    // Read it through EffectiveAutoSpeedTestMinutes (core/speed_test_auto.h): a stored
    // value below 1 must never divide.
    int32_t AutoSpeedTestMinutes = 0;
    // Where the speed test asks; an address that is not http:// or https:// falls
    // back to the default on loading. The ping target is an IP address.
    QString SpeedTestUrl = QString::fromLatin1(kDefaultSpeedTestUrl);
    QString SpeedTestPingTarget = QString::fromLatin1(kDefaultSpeedTestPingTarget);
    bool EnableUpdateAutoCheck = false;
    int32_t UpdateLastAutoCheck = 0;
    // Where the update check reads the newest version's number, and the page it opens
    // to download it; an address that is not http:// or https:// falls back to the
    // default on loading.
    QString UpdateVersionUrl = QString::fromLatin1(kDefaultUpdateVersionUrl);
    QString UpdateDownloadUrl = QString::fromLatin1(kDefaultUpdateDownloadUrl);
    // Where the IP database is downloaded from; like the update addresses, anything
    // but http:// or https:// falls back to the default on loading.
    QString GeoDatabaseUrl = QString::fromLatin1(kDefaultGeoDatabaseUrl);

    // Reads every key from CONFIG of the usage database (or of db); a missing row
    // or NULL gives the key's default. Database errors pass to the caller; the keys
    // read before the error keep their new values.
    void Load();
    void Load(TSQLiteDBEx& db);
    // Writes every key in one transaction: all or nothing. Never waits for the
    // keyring: an SMTP password typed in the clear goes to it in the background, and
    // the file keeps the text it held until the keyring has taken the password (its
    // marker is then stored, and SmtpPass becomes it) or has said that there is none
    // (then, in a file whose secrets never lived in a keyring, the password itself).
    // Until then, and when the keyring declines, the password serves this run from
    // SmtpPass and is offered again at the next save; a decline, or no keyring for a
    // file that keeps its secrets in one, is told through OnSecretKeptForRun with the
    // user's message (the error box by default). Where the keyring answers at once
    // (no session bus) all of it happens before Save returns. The usage database is
    // told, under its lock, which keys this save changed (the copy of a damaged
    // file's settings leaves them be).
    void Save();
    void Save(TQuellixDB& db);
    void Save(TSQLiteDBEx& db);
    // Save, where a refused SMTP password is told in keptForRunText (the same words
    // also when the keyring answers after the save has returned) in place of the
    // words of a save of every setting: a dialog that saves only some settings says
    // which.
    void SaveTellingRefusalIn(const QString& keptForRunText);
    std::function<void(const QString& text)> OnSecretKeptForRun;
    // Reads again every key the file holds now (a damaged file's settings copied in
    // meanwhile), but keys changed here and not yet saved; Load when this object
    // never read db.
    void Reload(TSQLiteDBEx& db);

    // The command line this run was started with.
    QStringList Arguments;
    bool NoWidget() const;

    // The program's password. An empty text removes it; anything else is stored as
    // a salted PBKDF2 hash. Check answers true when no password is set; a value
    // stored as typed (an older database) is accepted once, replaced by its hash and
    // saved.
    void SetUserPassword(const QString& plain);
    bool CheckUserPassword(const QString& plain);
    bool HasUserPassword() const { return !UserPass.isEmpty(); }

    // Date range and caption of a period; Date 0 means today.
    QString GetPeriod(TPeriodKind kind, TDateTime& dayLo, TDateTime& dayHi, TDateTime date = 0) const;
    // The fixed y-axis maximum in the unit rates are shown in (0 when FixedScale is off),
    // and in bytes per second whatever the display unit.
    uint64_t GetFixedScaleMax() const;
    uint64_t GetFixedScaleBytes() const;
    // The mail record from the Smtp keys, everything else at the record's defaults.
    // SmtpAddr (the recipient) is not part of it. A password the keyring holds is
    // read from it here (its unlock prompt may show); one it does not give leaves
    // the record's PasswordError set, and the send then fails with that text.
    void GetEmailSettings(TEmailSettings& mail) const;
    // The same with the password as stored (a keyring marker, perhaps), for a send
    // that may not happen: RevealEmailPassword reads it where it is needed.
    void GetEmailSettingsUnrevealed(TEmailSettings& mail) const;
    // Moves an SMTP password stored in the clear to the keyring, when one answers,
    // and stores the marker in its place; in the background, returning at once.
    void MoveSecretsToKeyring();
    void MoveSecretsToKeyring(TSQLiteDBEx& db);

    // Whoever changed the settings tells the windows here; they subscribe to it.
    TSettingsSignal& Changes() { return m_changes; }

private:
    // The whole save; usage, when db is the usage database, is told the keys changed.
    void SaveTo(TSQLiteDBEx& db, TQuellixDB* usage);
    // Every key as this object holds it, but the SMTP password as the file may hold it.
    void SaveKeys(TSQLiteDBEx& db, const QString& filePass, TQuellixDB* usage);

    // The SMTP password's keyring outcome for the file (on the keyring's worker) and
    // for this object (on the main thread).
    static void SmtpSecretStored(TSQLiteDBEx& db, const QString& previous, const QString& secret,
                                 TSecretStatus status, const QString& stored);
    void SmtpSecretAnswered(const QString& secret, TSecretStatus status, const QString& stored, bool keyringFile,
                            const QString& keptForRunText);
    void TellKeptForRun(const QString& text);
    static QString KeyringOnlyText();

    // Per key of SettingKeys(), as this object last read or wrote db: what the file
    // held (the value as read, before any correction) and the value in memory then.
    // A save writes a key whose value is still the one read only where the file has
    // no row for it, so it never puts a value back over one written since (a damaged
    // file's settings copied in); a key whose value differs from the one held was
    // changed in this run, and is told to the usage database as such.
    void NoteStored(const TSQLiteDBEx& db);
    const TSQLiteDBEx* m_storedDb = nullptr;
    std::vector<TSettingValue> m_stored;
    std::vector<TSettingValue> m_held;

    TSettingsSignal m_changes;
    TCancelToken m_alive;  // set when this object goes
    QString m_keptForRunText;  // the words of the save running now; empty: every setting
};

// The keyring scope of the SMTP password (see core/secret_store.h).
inline constexpr const char* kSmtpSecretScope = "smtp";

// Replaces a keyring marker in the record's password by the password; one the
// keyring does not give leaves the password empty and PasswordError set.
void RevealEmailPassword(TEmailSettings& mail);

// The one settings object, created on first call with every field zero until Load.
TSettings& Settings();
void FreeSettings();

// Start-up of the module, before any mail is sent: fills the colour schemes and sets
// the mail sender's limit (12 messages an hour) and default sender name ("Quellix").
// Its end frees the settings object.
void InitSettingsModule();
void FinalizeSettingsModule();

// True when args (args[0] being the program) hold the switch, written with a
// leading dash or slash and matched case-sensitively.
bool FindCmdLineSwitch(const QStringList& args, const QString& name);

// Password hashes: "$pbkdf2-sha256$<iterations>$<salt>$<hash>", salt and hash in
// the adapted base64 of passlib ('.' for '+', no padding), 16 salt bytes, 32 hash bytes.
inline constexpr int kUserPassIterations = 600000;
QString HashUserPassword(const QString& plain, int iterations = kUserPassIterations);
bool IsUserPasswordHash(const QString& stored);
// False for a text that is not a well-formed hash.
bool VerifyUserPassword(const QString& plain, const QString& stored);

}  // namespace quellix
