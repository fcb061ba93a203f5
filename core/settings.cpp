// The key table drives Load and Save, so a key's storage kind, default and range are
// written down once. Defaults that come from the desktop (theme, first day of the
// week, screen dpi) are asked at load time and answer headless values without one.
#include "core/settings.h"

#include "core/db.h"
#include "core/display_services.h"
#include "core/os_util.h"
#include "core/quota_fields.h"
#include "core/secret_store.h"
#include "general/email.h"
#include "general/guard.h"
#include "general/lang.h"
#include "general/log.h"
#include "general/singleton.h"
#include "general/sqlite_db.h"

#include <QCoreApplication>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>
#include <type_traits>

namespace quellix {

// --- colour schemes ----------------------------------------------------------

const QMap<QString, TColorScheme>& ColorSchemes()
{
    static const QMap<QString, TColorScheme> schemes = [] {
        QMap<QString, TColorScheme> m;
        //                                  Recv      Send      Back      Text
        m.insert(QStringLiteral("Citrus"), {0x00A5FF, 0x32CD9A, 0x808080, 0xFFFFFF});
        m.insert(QStringLiteral("Springtime"), {0x39CEA6, 0xE5B01A, 0xF8FFFE, 0x888C8B});
        m.insert(QStringLiteral("Retro"), {0x907801, 0x225DE9, 0xD7E5E7, 0x414040});
        m.insert(QStringLiteral("Frost"), {0xDEAB00, 0x6A1081, 0xFFFFFF, 0xAAAAAA});
        m.insert(QStringLiteral("Cranberry"), {0x336666, 0x4100C2, 0xFFFFFF, 0x77BBBB});
        m.insert(QStringLiteral("Ocean"), {0xC4BE19, 0x7BD4CB, 0x6C403F, 0xAABBCC});
        m.insert(QStringLiteral("Sunset"), {0x006FFF, 0x00F6FF, 0x000000, 0xAAAAAA});
        return m;
    }();
    return schemes;
}

namespace {

// --- what the defaults take from the desktop ---------------------------------

struct TDesktopFacts {
    bool Dark = false;
    int FirstDayOfWeek = 1;
    int Dpi = 96;
};

bool AskIsDarkTheme()
{
    bool dark = false;
    Guard(lcApp, "reading the desktop theme", [&] { dark = GetOSUtil().IsDarkTheme(); });
    return dark;
}

// Set while Load runs on this thread, so that the desktop is asked once per load:
// the theme query may wait for D-Bus.
thread_local const TDesktopFacts* g_loading = nullptr;

bool DesktopIsDark()
{
    return g_loading ? g_loading->Dark : AskIsDarkTheme();
}

TDesktopFacts AskDesktop()
{
    TDesktopFacts facts;
    facts.Dark = AskIsDarkTheme();
    facts.FirstDayOfWeek = GetOSUtil().GetFirstDayOfWeek();
    facts.Dpi = DisplayServices().ScreenDpi();
    if (facts.Dpi <= 0)
        facts.Dpi = 96;
    return facts;
}

const TDesktopFacts& Desktop()
{
    if (g_loading)
        return *g_loading;
    thread_local TDesktopFacts asked;  // a default computed outside Load
    asked = AskDesktop();
    return asked;
}

class TDesktopScope {
public:
    TDesktopScope() : m_facts(AskDesktop()) { g_loading = &m_facts; }
    ~TDesktopScope() { g_loading = nullptr; }
    TDesktopScope(const TDesktopScope&) = delete;
    TDesktopScope& operator=(const TDesktopScope&) = delete;

private:
    TDesktopFacts m_facts;
};

}  // namespace

QString DefaultColorScheme()
{
    return DesktopIsDark() ? QStringLiteral("Sunset") : QStringLiteral("Citrus");
}

// --- the key table -----------------------------------------------------------

namespace {

template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
    using Class = C;
    using Type = T;
};

template <class C>
C& Owner(TSettings& s);
template <>
TSettings& Owner<TSettings>(TSettings& s) { return s; }
template <>
THidden& Owner<THidden>(TSettings& s) { return s.Hidden; }
template <>
TQuotaFields& Owner<TQuotaFields>(TSettings&) { return QuotaFields(); }

template <TSettingKind K, class T>
TSettingValue MakeValue(const T& v)
{
    if constexpr (std::is_same_v<T, QString>)
        return TSettingValue::String(v);
    else if constexpr (std::is_same_v<T, TDateTime>)
        return TSettingValue::DateTime(v);
    else if constexpr (std::is_same_v<T, bool>)
        return TSettingValue::Bool(v);
    else if constexpr (K == TSettingKind::Int)
        // Stored as a signed 32-bit integer, so a system colour (0x80000000 + index)
        // goes in as a negative number and comes back bit for bit.
        return TSettingValue::Integer(K, static_cast<int32_t>(v));
    else
        return TSettingValue::Integer(K, static_cast<int64_t>(v));
}

template <class T>
void StoreValue(T& field, const TSettingValue& v)
{
    if constexpr (std::is_same_v<T, QString>)
        field = v.Text;
    else if constexpr (std::is_same_v<T, TDateTime>)
        field = v.Date;
    else if constexpr (std::is_same_v<T, bool>)
        field = v.Int != 0;
    else
        field = static_cast<T>(v.Int);  // narrowed to the field's width
}

template <TSettingKind K, auto M>
TSettingValue GetField(const TSettings& s)
{
    using C = typename MemberOf<decltype(M)>::Class;
    return MakeValue<K>(Owner<C>(const_cast<TSettings&>(s)).*M);
}

template <TSettingKind K, auto M>
void SetField(TSettings& s, const TSettingValue& v)
{
    using C = typename MemberOf<decltype(M)>::Class;
    StoreValue(Owner<C>(s).*M, v);
}

template <TSettingKind K, auto M>
TSettingKey Key(const char* name, TSettingValue fixed)
{
    TSettingKey key{name, K, &GetField<K, M>, &SetField<K, M>};
    fixed.Kind = K;
    key.Fixed = fixed;
    return key;
}

template <auto M>
TSettingKey KBool(const char* name, bool def)
{
    return Key<TSettingKind::Bool, M>(name, TSettingValue::Bool(def));
}

// Int32, UInt16, Byte, colours and shortcuts.
template <auto M>
TSettingKey KInt(const char* name, int64_t def)
{
    return Key<TSettingKind::Int, M>(name, TSettingValue::Integer(TSettingKind::Int, def));
}

template <auto M>
TSettingKey KUInt32(const char* name, int64_t def)
{
    return Key<TSettingKind::UInt32, M>(name, TSettingValue::Integer(TSettingKind::UInt32, def));
}

// An enumeration whose meanings run from 0 to max.
template <auto M>
TSettingKey KEnum(const char* name, int64_t def, int64_t max = -1)
{
    TSettingKey key = Key<TSettingKind::Enum, M>(name, TSettingValue::Integer(TSettingKind::Enum, def));
    if (max >= 0) {
        key.Range = TSettingKey::rgChoice;
        key.Min = 0;
        key.Max = max;
    }
    return key;
}

template <auto M>
TSettingKey KDate(const char* name)
{
    return Key<TSettingKind::DateTime, M>(name, TSettingValue::DateTime(0));
}

template <auto M>
TSettingKey KText(const char* name, const char* def = "")
{
    return Key<TSettingKind::Text, M>(name, TSettingValue::String(QString::fromUtf8(def)));
}

TSettingKey Clamped(TSettingKey key, int64_t min, int64_t max)
{
    key.Range = TSettingKey::rgClamp;
    key.Min = min;
    key.Max = max;
    return key;
}

TSettingKey Computed(TSettingKey key, TSettingValue (*fn)(const TSettings&))
{
    key.Computed = fn;
    return key;
}

TSettingKey After(TSettingKey key, void (*fn)(TSettings&))
{
    key.AfterLoad = fn;
    return key;
}

TSettingValue IntValue(int64_t v)
{
    return TSettingValue::Integer(TSettingKind::Int, v);
}

const TColorScheme& SchemeOf(const TSettings& s)
{
    const auto& schemes = ColorSchemes();
    auto it = schemes.constFind(s.ColorScheme);
    if (it == schemes.constEnd())
        it = schemes.constFind(DefaultColorScheme());
    return *it;
}

// A web address the update check may ask or open: nothing but http and https (a
// "file:" or custom scheme would let a stored value start programs).
bool IsWebAddress(const QString& url)
{
    return url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)
           || url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive);
}

template <QString TSettings::*M>
void FallBackToDefaultAddress(TSettings& s, const char* def)
{
    if (IsWebAddress(s.*M))
        return;
    qCWarning(lcApp) << "Not a web address:" << s.*M << "- using" << def;
    s.*M = QString::fromLatin1(def);
}

void FallBackToKnownScheme(TSettings& s)
{
    if (ColorSchemes().contains(s.ColorScheme))
        return;
    qCWarning(lcApp) << "Unknown colour scheme" << s.ColorScheme << "- using" << DefaultColorScheme();
    s.ColorScheme = DefaultColorScheme();
}

std::vector<TSettingKey> BuildKeys()
{
    using S = TSettings;
    using H = THidden;
    using Q = TQuotaFields;
    constexpr int64_t kInt32Max = 0x7FFFFFFF;
    return {
        // Interface, language and taskbar mini window
        TSettingKey{"CurrLang", TSettingKind::Text,
                    [](const S&) { return TSettingValue::String(Lang().CurrentLanguage()); },
                    [](S&, const TSettingValue& v) { Lang().SetLanguage(v.Text); },  // unknown names select English
                    TSettingValue::String(QStringLiteral("English"))},
        Computed(KBool<&S::DarkMode>("DarkMode", false),
                 [](const S&) { return TSettingValue::Bool(DesktopIsDark()); }),
        KBool<&S::MenuBar>("MenuBar", false),
        KBool<&S::UseDock>("UseDock", true),
        After(KBool<&S::TaskBar>("TaskBar", true),
              [](S& s) {
                  if (s.NoWidget())
                      s.TaskBar = false;
              }),
        KText<&S::TaskMonitor>("TaskMonitor"),
        KBool<&S::Transparent>("Transparent", true),
        Computed(KInt<&S::TaskWidth>("TaskWidth", 180),
                 [](const S&) { return IntValue(180 * Desktop().Dpi / 96); }),
        Computed(KInt<&S::TaskHeight>("TaskHeight", 100),
                 [](const S&) { return IntValue(100 * Desktop().Dpi / 96); }),
        KEnum<&S::TaskAnchor>("TaskAnchor", 2, 2),
        KBool<&S::TaskShowRates>("TaskShowRates", true),
        KBool<&S::TaskShowGraph>("TaskShowGraph", true),
        KBool<&S::TaskShowLabels>("TaskShowLabels", false),
        // Hour colours, hotkeys, graph window and tray icon
        KInt<&S::IgnoreColor>("IgnoreColor", 0xDCB4B4),
        KInt<&S::OnPeakColor>("OnPeakColor", 0x6EDCFA),
        KInt<&S::OffPeakColor>("OffPeakColor", 0x64DC96),
        KInt<&S::GraphHotkey>("GraphHotkey", 0),
        KInt<&S::UsageHotkey>("UsageHotkey", 0),
        KBool<&S::ClickThrough>("ClickThrough", false),
        Clamped(KInt<&S::GraphOpacity>("GraphOpacity", 50), 10, 100),
        KBool<&S::GraphTitleBar>("GraphTitleBar", true),
        KBool<&S::EnableOpacity>("EnableOpacity", false),
        KBool<&S::DisplayAnibars>("DisplayAnibars", false),
        KBool<&S::AlwaysOnTop>("AlwaysOnTop", true),
        KBool<&S::GraphIconShow>("GraphIconShow", false),
        KEnum<&S::GraphIconKind>("GraphIconKind", gkColorLogo, gkThinBars),
        KEnum<&S::DisplayOrder>("DisplayOrder", 1, 1),
        KEnum<&S::LineType>("LineType", 4, 5),
        KBool<&S::LeftToRight>("LeftToRight", false),
        KBool<&S::LogScale>("LogScale", false),
        KBool<&S::MinuteTicks>("MinuteTicks", false),
        KBool<&S::FixedScale>("FixedScale", false),
        KEnum<&S::FixedScaleUnit>("FixedScaleUnit", 3, 3),
        KUInt32<&S::FixedScaleValue>("FixedScaleValue", 0),
        KEnum<&S::DisplayUnit>("DisplayUnit", 1, 1),
        KText<&S::FontName>("FontName", "default"),
        Clamped(KInt<&S::FontSize>("FontSize", 0), 0, 100),
        // Graph colours: the scheme first, its colours are the defaults of the four after it
        After(Computed(KText<&S::ColorScheme>("ColorScheme"),
                       [](const S&) { return TSettingValue::String(DefaultColorScheme()); }),
              &FallBackToKnownScheme),
        Computed(KInt<&S::BackColor>("BackColor", 0),
                 [](const S& s) { return IntValue(static_cast<int32_t>(SchemeOf(s).BackColor)); }),
        Computed(KInt<&S::RecvColor>("RecvColor", 0),
                 [](const S& s) { return IntValue(static_cast<int32_t>(SchemeOf(s).RecvColor)); }),
        Computed(KInt<&S::SendColor>("SendColor", 0),
                 [](const S& s) { return IntValue(static_cast<int32_t>(SchemeOf(s).SendColor)); }),
        Computed(KInt<&S::TextColor>("TextColor", 0),
                 [](const S& s) { return IntValue(static_cast<int32_t>(SchemeOf(s).TextColor)); }),
        KBool<&S::EnableGradient>("EnableGradient", true),
        Computed(KInt<&S::GradientColor>("GradientColor", 0),
                 [](const S& s) { return IntValue(static_cast<int32_t>(DeriveGradientColor(s.BackColor))); }),
        KBool<&S::EnableBackImage>("EnableBackImage", false),
        KText<&S::BackImageFileName>("BackImageFileName"),
        Clamped(KInt<&S::GraphLineStep>("GraphLineStep", 1), 1, kInt32Max),
        // Periods, usage report and program behaviour
        Clamped(Computed(KInt<&S::WeekStartsOn>("WeekStartsOn", 1),
                         [](const S&) { return IntValue(Desktop().FirstDayOfWeek); }),
                1, 7),
        Clamped(KInt<&S::MonthStartsOn>("MonthStartsOn", 1), 1, 31),
        KBool<&S::ShowUsageChart>("ShowUsageChart", false),
        KEnum<&S::UsageChartType>("UsageChartType", 0),
        KEnum<&S::GeneralLeftPane>("GeneralLeftPane", 0),
        KEnum<&S::GeneralRightPane>("GeneralRightPane", 5),
        KInt<&S::SlidingWindowHours>("SlidingWindowHours", 24),
        Computed(KDate<&S::CustomDateFrom>("CustomDateFrom"),
                 [](const S&) { return TSettingValue::DateTime(Date()); }),
        Computed(KDate<&S::CustomDateTo>("CustomDateTo"),
                 [](const S&) { return TSettingValue::DateTime(Date()); }),
        KEnum<&S::TrackMode>("TrackMode", 0, 1),
        KEnum<&S::TrayClick>("TrayClick", 0, 10),
        KEnum<&S::TrayHover>("TrayHover", 0, 6),
        KBool<&S::GraphToolbar>("GraphToolbar", true),
        KBool<&S::EnableUptime>("EnableUptime", false),
        KBool<&S::EnablePeerSync>("EnablePeerSync", false),
        KEnum<&S::NetSelection>("NetSelection", 0, 1),
        KEnum<&S::DisplayFormat>("DisplayFormat", 2, 3),
        KEnum<&S::VolumeUnit>("VolumeUnit", 0, 5),
        KText<&S::UserPass>("UserPass"),
        KBool<&S::EnableAutoSpeedTest>("EnableAutoSpeedTest", false),
        KInt<&S::AutoSpeedTestMinutes>("AutoSpeedTestMinutes", 60),
        After(KText<&S::SpeedTestUrl>("SpeedTestUrl", kDefaultSpeedTestUrl),
              [](S& s) { FallBackToDefaultAddress<&S::SpeedTestUrl>(s, kDefaultSpeedTestUrl); }),
        KText<&S::SpeedTestPingTarget>("SpeedTestPingTarget", kDefaultSpeedTestPingTarget),
        KBool<&S::EnableUpdateAutoCheck>("EnableUpdateAutoCheck", false),
        Computed(Key<TSettingKind::IntReadInt64, &S::UpdateLastAutoCheck>("UpdateLastAutoCheck", {}),
                 [](const S&) {
                     return TSettingValue::Integer(TSettingKind::IntReadInt64, static_cast<int64_t>(Date()));
                 }),
        After(KText<&S::UpdateVersionUrl>("UpdateVersionUrl", kDefaultUpdateVersionUrl),
              [](S& s) { FallBackToDefaultAddress<&S::UpdateVersionUrl>(s, kDefaultUpdateVersionUrl); }),
        After(KText<&S::UpdateDownloadUrl>("UpdateDownloadUrl", kDefaultUpdateDownloadUrl),
              [](S& s) { FallBackToDefaultAddress<&S::UpdateDownloadUrl>(s, kDefaultUpdateDownloadUrl); }),
        After(KText<&S::GeoDatabaseUrl>("GeoDatabaseUrl", kDefaultGeoDatabaseUrl),
              [](S& s) { FallBackToDefaultAddress<&S::GeoDatabaseUrl>(s, kDefaultGeoDatabaseUrl); }),
        // Quota and quota warning
        KEnum<&Q::Period>("QuotaKind", 0, 3),
        KEnum<&Q::Kind>("QuotaHours", 0, 1),
        KEnum<&Q::Direction>("QuotaTraffic", 0, 2),
        KEnum<&Q::AmountUnit>("QuotaUnit", 0, 2),
        KUInt32<&Q::Amount>("QuotaOnPeakAllowance", 0),
        KUInt32<&Q::OffPeakAmount>("QuotaOffPeakAllowance", 0),
        KBool<&S::QuotaNotifyEnabled>("QuotaNotifyEnabled", false),
        KInt<&S::QuotaNotifyThreshold>("QuotaNotifyThreshold", 75),
        KEnum<&S::QuotaReminderType>("QuotaReminderType", 1, 1),
        Computed(KDate<&S::QuotaNextNotify>("QuotaNextNotify"),
                 [](const S&) { return TSettingValue::DateTime(Now()); }),
        // Notifications
        KBool<&S::NotificationEnabled>("NotificationEnabled", false),
        KEnum<&S::NotifyCondition>("NotifyCondition", 0, 3),
        KEnum<&S::NotifyComparison>("NotifyComparison", 0, 1),
        KEnum<&S::NotifySizeUnit>("NotifySizeUnit", 0, 2),
        KUInt32<&S::NotifySizeValue>("NotifySizeValue", 0),
        KEnum<&S::NotifyTimeUnit>("NotifyTimeUnit", 0, 2),
        KUInt32<&S::NotifyTimeValue>("NotifyTimeValue", 0),
        KEnum<&S::NotifyHours>("NotifyHours", 2, 2),
        KInt<&S::NotifyActions>("NotifyActions", 0),
        KText<&S::NotifyExecFile>("NotifyExecFile"),
        KText<&S::NotifyMessage>("NotifyMessage"),
        KEnum<&S::NotifyShutdown>("NotifyShutdown", 0, 3),
        // E-mail
        KText<&S::SmtpHost>("SmtpHost"),
        KText<&S::SmtpAddr>("SmtpAddr"),
        KText<&S::SmtpUser>("SmtpUser"),
        KText<&S::SmtpPass>("SmtpPass"),
        KBool<&S::SmtpAuto>("SmtpAuto", true),
        KEnum<&S::SmtpConn>("SmtpConn", 0, 2),
        // Advanced settings
        KBool<&H::ThousandSeparator>("ThousandSeparator", true),
        KInt<&H::NumberOfDecimals>("NumberOfDecimals", 0),
        KEnum<&H::VolumeMult>("VolumeMult", 0, 1),
        KUInt32<&H::MeanSamples>("MeanSamples", 5),
        KBool<&H::SmoothGraph>("SmoothGraph", true),
        KBool<&H::OriginAxis>("OriginAxis", true),
        KText<&H::GraphDataFile>("GraphDataFile"),
        Clamped(KInt<&H::GraphDataPeriod>("GraphDataPeriod", 1), 1, 3600),
        KText<&H::CustomRanges>("CustomRanges"),
    };
}

}  // namespace

TSettingValue TSettingKey::DefaultFor(const TSettings& s) const
{
    TSettingValue v = Computed ? Computed(s) : Fixed;
    v.Kind = Kind;
    return v;
}

TSettingValue TSettingKey::Limit(const TSettingValue& v, const TSettingValue& def) const
{
    if (Range == rgNone || Kind == TSettingKind::Text || Kind == TSettingKind::DateTime)
        return v;
    if (v.Int >= Min && v.Int <= Max)
        return v;
    TSettingValue out = Range == rgChoice ? def : v;
    if (Range == rgClamp)
        out.Int = std::clamp(v.Int, Min, Max);
    qCWarning(lcApp) << "Setting" << Name << "out of range:" << v.Int << "- using" << out.Int;
    return out;
}

const std::vector<TSettingKey>& SettingKeys()
{
    static const std::vector<TSettingKey> keys = BuildKeys();
    return keys;
}

const TSettingKey* FindSettingKey(const QString& name)
{
    for (const auto& key : SettingKeys())
        if (name == QLatin1String(key.Name))
            return &key;
    return nullptr;
}

// --- the settings object -----------------------------------------------------

namespace {
TSingleton<TSettings> g_settings;
}

TSettings& Settings()
{
    return g_settings.Get();
}

void FreeSettings()
{
    g_settings.Free();
}

void InitSettingsModule()
{
    ColorSchemes();
    EmailSender().SetMaxPerHour(12);
    EmailSender().SetDefaultFromName(QStringLiteral("Quellix"));
}

void FinalizeSettingsModule()
{
    FreeSettings();
}

bool FindCmdLineSwitch(const QStringList& args, const QString& name)
{
    // args[0] is the program itself.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a.size() == name.size() + 1 && (a.startsWith(QLatin1Char('-')) || a.startsWith(QLatin1Char('/')))
            && QStringView(a).mid(1) == name)
            return true;
    }
    return false;
}

TSettings::TSettings()
    : TSettings(QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList())
{
}

TSettings::TSettings(QStringList arguments) : Arguments(std::move(arguments)) {}

// --- load and save -----------------------------------------------------------

TSettingValue TSettings::ReadValue(TSQLiteStatement& statement, const QString& key, const TSettingValue& def)
{
    TSettingValue v = def;
    statement.BindText(1, key);
    if (statement.Step() && !statement.IsNull(0)) {
        switch (def.Kind) {
        case TSettingKind::Bool:
            v.Int = statement.GetBool(0) ? 1 : 0;
            break;
        case TSettingKind::Int:
            v.Int = statement.GetInt(0);
            break;
        case TSettingKind::UInt32:
            v.Int = static_cast<uint32_t>(statement.GetInt(0));
            break;
        case TSettingKind::Enum:
        case TSettingKind::IntReadInt64:
            v.Int = statement.GetInt64(0);
            break;
        case TSettingKind::DateTime:
            v.Date = statement.GetDateTime(0);
            break;
        case TSettingKind::Text:
            v.Text = statement.GetText(0);
            break;
        }
    }
    statement.Reset();
    return v;
}

void TSettings::WriteValue(TSQLiteStatement& statement, const QString& key, const TSettingValue& value)
{
    statement.BindText(1, key);
    switch (value.Kind) {
    case TSettingKind::Bool:
        statement.BindBool(2, value.Int != 0);
        break;
    case TSettingKind::Int:
    case TSettingKind::IntReadInt64:
        statement.BindInt(2, static_cast<int32_t>(value.Int));
        break;
    case TSettingKind::UInt32:
    case TSettingKind::Enum:
        statement.BindInt64(2, value.Int);
        break;
    case TSettingKind::DateTime:
        if (std::fabs(TimeOf(value.Date)) < 1e-12)
            statement.BindDate(2, value.Date);
        else
            statement.BindDateTime(2, value.Date);
        break;
    case TSettingKind::Text:
        statement.BindText(2, value.Text);  // empty text goes in as NULL: the usage database says so
        break;
    }
    statement.Execute();
}

void TSettings::Load()
{
    Load(Database());
}

void TSettings::Load(TSQLiteDBEx& db)
{
    const TDesktopScope desktop;
    TSQLiteStatement statement(db, QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = ?"));
    for (const TSettingKey& key : SettingKeys()) {
        const TSettingValue def = key.DefaultFor(*this);
        key.Set(*this, key.Limit(ReadValue(statement, QLatin1String(key.Name), def), def));
        if (key.AfterLoad)
            key.AfterLoad(*this);
    }
}

void TSettings::Save()
{
    // A damaged file is set aside before the settings go into a file.
    Database().AwaitCheck();
    Save(Database());
}

namespace {

QString StoredText(TSQLiteDBEx& db, const QString& key)
{
    TSQLiteStatement statement(db, QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = ?"));
    statement.BindText(1, key);
    return statement.Step() && !statement.IsNull(0) ? statement.GetText(0) : QString();
}

}  // namespace

void TSettings::Save(TSQLiteDBEx& db)
{
    // The keyring is asked before the database is locked: its unlock prompt waits for
    // the user. A password it declined is not written at all; the stored text stays.
    const QString previousPass = StoredText(db, QStringLiteral("SmtpPass"));
    if (!SmtpPass.isEmpty() && !IsSecretMarker(SmtpPass)) {
        QString stored;
        const TSecretStatus status = ProtectSecret(QLatin1String(kSmtpSecretScope), SmtpPass, stored);
        if (status == TSecretStatus::Refused) {
            qCWarning(lcApp).noquote() << "the SMTP password was not saved:" << SecretStoreErrorText();
            stored = previousPass;
        }
        SmtpPass = stored;
    }
    SaveKeys(db);
    if (previousPass != SmtpPass)
        ForgetSecret(QLatin1String(kSmtpSecretScope), previousPass);
}

void TSettings::MoveSecretsToKeyring()
{
    MoveSecretsToKeyring(Database());
}

void TSettings::MoveSecretsToKeyring(TSQLiteDBEx& db)
{
    const QString stored = StoredText(db, QStringLiteral("SmtpPass"));
    if (stored.isEmpty() || IsSecretMarker(stored))
        return;
    QString marker;
    if (ProtectSecret(QLatin1String(kSmtpSecretScope), stored, marker) != TSecretStatus::Ok)
        return;
    {
        TSQLiteLock lock(db);
        TSQLiteTransaction transaction(db);
        TSQLiteStatement statement(
            db, QStringLiteral("UPDATE CONFIG SET PARAM_VALUE = ? WHERE PARAM_NAME = 'SmtpPass' AND PARAM_VALUE = ?"));
        statement.BindText(1, marker);
        statement.BindText(2, stored);
        statement.Execute();
        transaction.Commit();
    }
    if (StoredText(db, QStringLiteral("SmtpPass")) != marker) {
        // Changed meanwhile by another copy: this entry stands for nothing.
        ForgetSecret(QLatin1String(kSmtpSecretScope), marker);
        return;
    }
    if (SmtpPass == stored)
        SmtpPass = marker;
    qCInfo(lcApp) << "the SMTP password moved to the keyring";
}

void TSettings::SaveKeys(TSQLiteDBEx& db)
{
    TSQLiteLock lock(db);
    TSQLiteTransaction transaction(db);
    {
        TSQLiteStatement statement(
            db, QStringLiteral("INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES (?, ?)"));
        for (const TSettingKey& key : SettingKeys())
            WriteValue(statement, QLatin1String(key.Name), key.Get(*this));
    }
    transaction.Commit();
}

bool TSettings::NoWidget() const
{
    return FindCmdLineSwitch(Arguments, QStringLiteral("nowidget"));
}

uint64_t TSettings::GetFixedScaleMax() const
{
    if (!FixedScale)
        return 0;
    static constexpr uint64_t kMult[] = {1024, 1048576, 1000, 1000000};
    uint64_t v = FixedScaleUnit < 4 ? uint64_t(FixedScaleValue) * kMult[FixedScaleUnit] : 0;
    const bool byteUnit = FixedScaleUnit == 0 || FixedScaleUnit == 1;
    const bool bitUnit = FixedScaleUnit == 2 || FixedScaleUnit == 3;
    if (byteUnit && DisplayUnit == 1)
        v *= 8;
    else if (bitUnit && DisplayUnit == 0)
        v /= 8;
    return v;
}

uint64_t TSettings::GetFixedScaleBytes() const
{
    static constexpr uint64_t kMult[] = {1024, 1048576, 125, 125000};
    return FixedScaleUnit < 4 ? uint64_t(FixedScaleValue) * kMult[FixedScaleUnit] : 0;
}

// --- the program's password ------------------------------------------------

namespace {

const QString kHashPrefix = QStringLiteral("$pbkdf2-sha256$");
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
// A stored count above this is refused rather than run: checking must stay quick.
constexpr int kMaxIterations = 10000000;

QByteArray ToAb64(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals).replace('+', '.');
}

bool FromAb64(const QString& text, QByteArray& bytes)
{
    QByteArray b64 = text.toLatin1().replace('.', '+');
    auto result = QByteArray::fromBase64Encoding(b64, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return false;
    bytes = *result;
    return true;
}

bool Pbkdf2(const QString& plain, const QByteArray& salt, int iterations, QByteArray& out)
{
    const QByteArray utf8 = plain.toUtf8();
    out.resize(kHashBytes);
    return PKCS5_PBKDF2_HMAC(utf8.constData(), static_cast<int>(utf8.size()),
                             reinterpret_cast<const unsigned char*>(salt.constData()), static_cast<int>(salt.size()),
                             iterations, EVP_sha256(), kHashBytes, reinterpret_cast<unsigned char*>(out.data()))
        == 1;
}

bool SameBytes(const QByteArray& a, const QByteArray& b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

}  // namespace

QString HashUserPassword(const QString& plain, int iterations)
{
    QByteArray salt(kSaltBytes, '\0');
    QByteArray hash;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltBytes) != 1
        || !Pbkdf2(plain, salt, iterations, hash))
        throw std::runtime_error("Cannot hash the password");
    return kHashPrefix + QString::number(iterations) + QLatin1Char('$') + QString::fromLatin1(ToAb64(salt))
        + QLatin1Char('$') + QString::fromLatin1(ToAb64(hash));
}

bool IsUserPasswordHash(const QString& stored)
{
    return stored.startsWith(kHashPrefix);
}

bool VerifyUserPassword(const QString& plain, const QString& stored)
{
    if (!IsUserPasswordHash(stored))
        return false;
    const QStringList parts = stored.mid(kHashPrefix.size()).split(QLatin1Char('$'));
    if (parts.size() != 3)
        return false;
    bool ok = false;
    const int iterations = parts[0].toInt(&ok);
    QByteArray salt, expected, actual;
    if (!ok || iterations < 1 || iterations > kMaxIterations || !FromAb64(parts[1], salt) || salt.isEmpty()
        || !FromAb64(parts[2], expected) || expected.size() != kHashBytes)
        return false;
    return Pbkdf2(plain, salt, iterations, actual) && SameBytes(actual, expected);
}

void TSettings::SetUserPassword(const QString& plain)
{
    UserPass = plain.isEmpty() ? QString() : HashUserPassword(plain);
}

bool TSettings::CheckUserPassword(const QString& plain)
{
    if (UserPass.isEmpty())
        return true;
    if (IsUserPasswordHash(UserPass))
        return VerifyUserPassword(plain, UserPass);
    // Stored as typed by an older version: compare once, then keep only the hash.
    if (!SameBytes(plain.toUtf8(), UserPass.toUtf8()))
        return false;
    UserPass = HashUserPassword(plain);
    Guard(lcApp, "storing the password's hash", [this] { Save(); });
    return true;
}

void TSettings::GetEmailSettings(TEmailSettings& mail) const
{
    GetEmailSettingsUnrevealed(mail);
    RevealEmailPassword(mail);
}

void TSettings::GetEmailSettingsUnrevealed(TEmailSettings& mail) const
{
    mail = TEmailSettings();
    mail.UseAutomatic = SmtpAuto;
    mail.SetHost(SmtpHost);
    mail.Connection = SmtpConn;
    mail.User = SmtpUser;
    mail.Password = SmtpPass;
}

void RevealEmailPassword(TEmailSettings& mail)
{
    // The relay logs in with nothing of the user's: its password is not asked for.
    if (mail.UseAutomatic || !IsSecretMarker(mail.Password))
        return;
    const QString stored = mail.Password;
    const TSecretStatus status = RevealSecret(QLatin1String(kSmtpSecretScope), stored, mail.Password);
    if (status != TSecretStatus::Ok)
        mail.PasswordError = SecretErrorText(status);
}

// --- periods -----------------------------------------------------------------

QString TSettings::GetPeriod(TPeriodKind kind, TDateTime& dayLo, TDateTime& dayHi, TDateTime date) const
{
    return CalcPeriod(kind, dayLo, dayHi, date, WeekStartsOn, MonthStartsOn);
}

}  // namespace quellix
