// The settings' key table: every CONFIG key with its storage kind, default and range,
// written down once so that Load and Save follow it. Defaults that come from the
// desktop (theme, first day of the week, screen dpi) are asked at load time and
// answer headless values without one.
#include "core/settings.h"

#include "core/color_schemes.h"
#include "core/config_rows.h"
#include "core/desktop_facts.h"
#include "core/quota_fields.h"
#include "general/date_time.h"
#include "general/lang.h"
#include "general/log.h"

#include <QSet>
#include <type_traits>

namespace quellix {

namespace {

// Takes a pointer to member apart, so that GetField and SetField learn from the field alone which
// class it belongs to. A row of the table then names its field once and needs no separate mention
// of the owning object.
template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
    using Class = C;
    using Type = T;
};

// Turns the class found by MemberOf into the object that holds the field. The general template has
// no body, so a key on a field of a further class needs its own specialisation here.
template <class C>
C& Owner(TSettings& s);
template <>
TSettings& Owner<TSettings>(TSettings& s) { return s; }
template <>
THidden& Owner<THidden>(TSettings& s) { return s.Hidden; }
// The quota fields are not members of TSettings: the argument is ignored, and a load or save
// through one settings object reaches whatever QuotaFields() returns.
template <>
TQuotaFields& Owner<TQuotaFields>(TSettings&) { return QuotaFields(); }

// The field's type decides first, and K matters just for the remaining integer types. A uint32_t
// field holding 4000000000 stays 4000000000 under UInt32, but under Int it would become
// -294967296.
template <TSettingKind K, class T>
TSettingValue MakeValue(const T& v)
{
    // The branches must be "if constexpr": those not taken are dropped for the given T, whereas a
    // plain "if" would also have to compile the integer casts for a QString.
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

// The way back from MakeValue. The cast does not check the range, so 300 stored into a uint8_t
// field would become 44; a value has to pass TSettingKey::Limit first, and a key without a range
// gets no such protection.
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

// The kind and the field are template arguments, so each pair gives an ordinary function without
// captured state. That is what lets the table keep its address in the plain function pointer
// TSettingKey::Get.
template <TSettingKind K, auto M>
TSettingValue GetField(const TSettings& s)
{
    using C = typename MemberOf<decltype(M)>::Class;
    // Owner exists just for non-const settings, hence the cast. Nothing is written through it:
    // MakeValue copies the field into the result.
    return MakeValue<K>(Owner<C>(const_cast<TSettings&>(s)).*M);
}

template <TSettingKind K, auto M>
void SetField(TSettings& s, const TSettingValue& v)
{
    using C = typename MemberOf<decltype(M)>::Class;
    StoreValue(Owner<C>(s).*M, v);
}

// Base of the K... helpers below: fills the name, the kind, both accessors and the fixed default.
// The range, computed default and correction stay unset until a wrapper such as Clamped, Computed
// or After adds them.
template <TSettingKind K, auto M>
TSettingKey Key(const char* name, TSettingValue fixed)
{
    TSettingKey key{name, K, &GetField<K, M>, &SetField<K, M>};
    // Makes the default's kind agree with the row's. UpdateLastAutoCheck passes an empty value,
    // whose kind would otherwise stay Int instead of IntReadInt64.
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
    // Without a max the key gets no range, and Limit passes its stored number on unchanged, as for
    // UsageChartType and the two General panes. With one, an unknown number gives the default:
    // TaskAnchor accepts 0 to 2, so a stored 3 becomes 2.
    if (max >= 0) {
        key.Range = TSettingKey::rgChoice;
        key.Min = 0;
        key.Max = max;
    }
    return key;
}

// The zero date is a placeholder: each date key in the table is wrapped in Computed, which
// supplies today's date or the present moment instead.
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

// Like Computed and After, takes a finished row by value and returns it changed, so the three can
// be nested. They set different members, so their nesting order does not matter. On a KEnum row
// with a max, this would replace the choice range.
TSettingKey Clamped(TSettingKey key, int64_t min, int64_t max)
{
    key.Range = TSettingKey::rgClamp;
    key.Min = min;
    key.Max = max;
    return key;
}

// Once fn is set, DefaultFor ignores the fixed default, so the number still written in such a row
// has no effect: DarkMode's false gives way to the desktop's answer. The function may read just
// those settings whose rows stand earlier in the table.
TSettingKey Computed(TSettingKey key, TSettingValue (*fn)(const TSettings&))
{
    key.Computed = fn;
    return key;
}

// The correction gets the whole settings object, not just its own key. Rows further down that
// compute their default from this field rely on it being corrected before their turn comes.
TSettingKey After(TSettingKey key, void (*fn)(TSettings&))
{
    key.AfterLoad = fn;
    return key;
}

TSettingValue IntValue(int64_t v)
{
    return TSettingValue::Integer(TSettingKind::Int, v);
}

// Finds the scheme whose colours serve as defaults, taking the default scheme when the name is
// unknown. The second lookup is not checked, so the scheme map must be filled, with the default
// scheme in it, before a colour default is computed.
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

// Shared by the address keys as their AfterLoad step. The field is a template argument, so the
// caller's lambda needs to capture nothing and still fits the table's function pointer.
template <QString TSettings::*M>
void FallBackToDefaultAddress(TSettings& s, const char* def)
{
    if (IsWebAddress(s.*M))
        return;
    qCWarning(lcApp) << "Not a web address:" << s.*M << "- using" << def;
    s.*M = QString::fromLatin1(def);
}

// Runs as the AfterLoad step of ColorScheme, ahead of the four colour rows, so that their defaults
// come from the same scheme the field names afterwards.
void FallBackToKnownScheme(TSettings& s)
{
    if (ColorSchemes().contains(s.ColorScheme))
        return;
    qCWarning(lcApp) << "Unknown colour scheme" << s.ColorScheme << "- using" << DefaultColorScheme();
    s.ColorScheme = DefaultColorScheme();
}

// Row order is load order and carries meaning: ColorScheme must precede BackColor, RecvColor,
// SendColor and TextColor, and GradientColor must follow BackColor, from which it is derived. The
// strings are the names in CONFIG and may differ from the field, as QuotaHours does from Kind;
// renaming one makes the stored value unfindable and brings back the default.
std::vector<TSettingKey> BuildKeys()
{
    using S = TSettings;
    using H = THidden;
    using Q = TQuotaFields;
    // GraphLineStep needs just a lower bound of 1. This upper one is the largest number an Int key
    // can hold, so it cuts nothing off.
    constexpr int64_t kInt32Max = 0x7FFFFFFF;
    // CurrLang is written out in full because its value lives in Lang() and no field exists to
    // point at. The mini window's default size follows the screen: at 144 dpi the width is 180 *
    // 144 / 96 = 270 and the height 150.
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
                  // The switch wins over both a stored value and the default, because this runs
                  // after either has been put into the field.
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
                     // The field is a 32-bit integer, not a TDateTime, so the date is kept as its
                     // whole number of days.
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
    // TSettingValue's comparison includes the kind, so a computed default carrying another kind
    // would count as different from an equal value of this key.
    v.Kind = Kind;
    return v;
}

// A clamped key keeps the nearest bound: GraphOpacity 5 becomes 10 and 250 becomes 100. A choice
// key has no meaningful nearest value, so LineType 9, beyond its maximum of 5, becomes the default
// 4. The default itself is not tested against the range.
TSettingValue TSettingKey::Limit(const TSettingValue& v, const TSettingValue& def) const
{
    // Texts and dates do not keep their value in Int, so comparing it with Min and Max would say
    // nothing about them.
    if (Range == rgNone || Kind == TSettingKind::Text || Kind == TSettingKind::DateTime)
        return v;
    if (v.Int >= Min && v.Int <= Max)
        return v;
    TSettingValue out = Range == rgChoice ? def : v;
    if (Range == rgClamp)
        out.Int = std::clamp(v.Int, Min, Max);
    // Text keys have already returned above, so this line writes numbers to the log but no stored
    // text, such as a password.
    qCWarning(lcApp) << "Setting" << Name << "out of range:" << v.Int << "- using" << out.Int;
    return out;
}

// The table is built at the first call and does not change afterwards. Computed defaults are held
// as functions, so the desktop and the clock are asked in DefaultFor, not here. TSettings keeps
// its stored and held values by position in this table.
const std::vector<TSettingKey>& SettingKeys()
{
    static const std::vector<TSettingKey> keys = BuildKeys();
    return keys;
}

// Tells whether a CONFIG name belongs to this table. The comparison is exact, so "darkmode" is not
// found although "DarkMode" is.
bool IsSettingKey(const QString& name)
{
    // Collected from the table once, at the first call, so a new row in BuildKeys is recognised
    // here without further work.
    static const QSet<QString> names = [] {
        QSet<QString> set;
        for (const TSettingKey& key : SettingKeys())
            set.insert(QString::fromLatin1(key.Name));
        return set;
    }();
    return names.contains(name);
}

}  // namespace quellix
