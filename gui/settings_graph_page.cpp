// The settings window's "Graph" page: the graph windows' behaviour, the graph's kind,
// direction and scale, the tray icon's kind and the font, with a preview; see
// settings_pages.h.
#include "gui/settings_pages.h"

#include "core/rate_history.h"
#include "core/settings.h"
#include "gui/controls/histogram.h"
#include "gui/controls/svg_renderer.h"
#include "gui/form_translation.h"
#include "gui/queued_step.h"
#include "gui/settings_page_controls.h"
#include "gui/settings_window.h"
#include "gui/tray_graph.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <memory>

namespace quellix {

namespace {

// The tray icon kinds' pictures: the three logos, then the drawn kinds over a
// steady demonstration history.
QIcon TrayKindIcon(int kind)
{
    // Indexed by the icon kind, so the order must match the first three entries of
    // cmbGraphIconKind: kind 1 is "Dark icon" and picks MAIN_ICON_MONO_DARK. A kind that
    // IsLogoIconKind accepts needs an entry here, or the lookup reads past the end.
    static const char* const kLogos[] = {"MAIN_ICON", "MAIN_ICON_MONO_DARK", "MAIN_ICON_MONO_LIGHT"};
    const QSize size(16, 16);
    if (IsLogoIconKind(kind))
        return QIcon(QPixmap::fromImage(
            SVGRenderer().Render(QString::fromLatin1(kLogos[kind]), size, false, taCenter, tlCenter)));
    auto in = std::make_unique<TRateHistory>();
    auto out = std::make_unique<TRateHistory>();
    for (int i = 0; i < 32; ++i) {
        // The remainder scatters the samples without randomness, so the picture is the same each
        // time. Incoming values stay within 20000 to 79999: i = 1 gives 27919, and i = 8 gives
        // 63352 % 60000 = 3352, hence 23352. Outgoing values stay within 5000 to 24999 in the same
        // way.
        in->Push(static_cast<uint64_t>(20000 + (i * 7919) % 60000));
        out->Push(static_cast<uint64_t>(5000 + (i * 3571) % 20000));
    }
    QImage image(size, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, so it needs filling before the graph is painted
    // over it.
    image.fill(Qt::black);
    TTrayGraphOptions options;
    // Only the kind is set; the other options keep their defaults, so the pictures do not follow
    // the user's settings.
    options.GraphIconKind = kind;
    PaintTrayGraph(image, options, *in, *out);
    return QIcon(QPixmap::fromImage(image));
}

}  // namespace

// Builds the controls in two columns, then connects them. Changes to the scale, graph type, order,
// direction and tick marks are announced by signals. The constructor connects nothing to the
// window options, the tray icon kind or the font; their values are simply read when StoreLook or
// Store runs.
TSettingsGraphPage::TSettingsGraphPage(TSettingsWindowServices& services, QWidget* parent)
    : QWidget(parent), m_services(services)
{
    using namespace settings_page;
    setObjectName(QStringLiteral("tsGraph"));
    QWidget* page = this;
    auto* layout = new QHBoxLayout(page);
    auto* left = new QVBoxLayout;
    cbAlwaysOnTop = Check(page, "cbAlwaysOnTop", "Always on top");
    cbGraphTitleBar = Check(page, "cbGraphTitleBar", "Display window title bar");
    cbEnableOpacity = Check(page, "cbEnableOpacity", "Window opacity, %");
    seGraphOpacity = Spin(page, "seGraphOpacity", 10, 100, 10);
    cbDisplayAnibars = Check(page, "cbDisplayAnibars", "Display animated usage bars on the graph");
    btResetGraph = new QPushButton(QStringLiteral("Reset Position"), page);
    btResetGraph->setObjectName(QStringLiteral("btResetGraph"));
    left->addWidget(cbAlwaysOnTop);
    left->addWidget(cbGraphTitleBar);
    auto* opacity = new QHBoxLayout;
    opacity->addWidget(cbEnableOpacity);
    opacity->addWidget(seGraphOpacity);
    opacity->addStretch(1);
    left->addLayout(opacity);
    left->addWidget(cbDisplayAnibars);
    auto* reset = new QHBoxLayout;
    reset->addWidget(btResetGraph);
    reset->addStretch(1);
    left->addLayout(reset);
    // The button's position is the stored DisplayOrder, so reordering the captions would change
    // the meaning of settings already saved. The same holds for the graph types below, where
    // "Columns" is LineType 3.
    rgDisplayOrder = RadioGroup(page, "rgDisplayOrder", "Display order", {"▼ : ▲", "▲ : ▼"}, rbDisplayOrder);
    for (QRadioButton* rb : rbDisplayOrder)
        rb->setProperty(kNoTranslate, true);  // arrows read the same in every language
    rgGraphType = RadioGroup(page, "rgGraphType", "Graph type",
                             {"Histogram", "Polyline", "Numeric", "Columns", "Area", "Mirrored"}, rbGraphType);
    left->addWidget(rgDisplayOrder);
    left->addWidget(rgGraphType);
    left->addStretch(1);
    layout->addLayout(left);

    auto* right = new QVBoxLayout;
    cbFixedScale = Check(page, "cbFixedScale", "Fixed Y-axis scale");
    lbMaxRate = Label(page, "lbMaxRate", "Max rate");
    leMaxRate = new QLineEdit(page);
    leMaxRate->setObjectName(QStringLiteral("leMaxRate"));
    // Load takes the stored unit as the row number and accepts 0 to 3; another unit needs a higher
    // limit there too.
    cmbFixedRateUnit = Combo(page, "cmbFixedRateUnit", {"KB", "MB", "kbit", "Mbit"});
    right->addWidget(cbFixedScale);
    auto* rate = new QHBoxLayout;
    rate->addWidget(lbMaxRate);
    rate->addWidget(leMaxRate);
    rate->addWidget(cmbFixedRateUnit);
    right->addLayout(rate);
    cbLeftToRight = Check(page, "cbLeftToRight", "Left to right");
    cbLogScale = Check(page, "cbLogScale", "Logarithmic scale");
    cbMinuteTicks = Check(page, "cbMinuteTicks", "Minute tick marks");
    right->addWidget(cbLeftToRight);
    right->addWidget(cbLogScale);
    right->addWidget(cbMinuteTicks);
    auto* form = new QFormLayout;
    // Rows are icon kinds: the loop below passes the row number to TrayKindIcon as the kind, and
    // Load accepts 0 to 5. A new kind belongs at the end, with Load's limit raised.
    cmbGraphIconKind = Combo(page, "cmbGraphIconKind",
                             {"Colourful icon", "Dark icon", "Light icon", "Histogram", "Thick bars", "Thin bars"});
    for (int i = 0; i < cmbGraphIconKind->count(); ++i)
        cmbGraphIconKind->setItemIcon(i, TrayKindIcon(i));
    form->addRow(Label(page, "lbTrayIcon", "Tray icon"), cmbGraphIconKind);
    cmbFontName = new QComboBox(page);
    cmbFontName->setObjectName(QStringLiteral("cmbFontName"));
    cmbFontName->setProperty(kNoTranslate, true);  // font names, and "default" as the settings store it
    // Added before the installed fonts, so it is row 0 and wins if a font of that name is listed
    // as well.
    cmbFontName->addItem(QStringLiteral("default"));
    cmbFontName->addItems(m_services.FontNames());
    seFontSize = Spin(page, "seFontSize", 0, 100);
    auto* font = new QHBoxLayout;
    font->addWidget(cmbFontName, 1);
    font->addWidget(seFontSize);
    form->addRow(Label(page, "lbFont", "Font"), font);
    right->addLayout(form);
    auto* sample = new QGroupBox(QStringLiteral("Sample graph"), page);
    sample->setObjectName(QStringLiteral("pnSampleGraphTab"));
    auto* sampleLayout = new QVBoxLayout(sample);
    sampleGraphTab = new THistogram(sample);
    sampleGraphTab->DrawFrame = true;
    sampleGraphTab->setMinimumSize(300, 150);
    sampleLayout->addWidget(sampleGraphTab);
    right->addWidget(sample, 1);
    layout->addLayout(right, 1);

    connect(btResetGraph, &QPushButton::clicked, this, [this] {
        QueuedStep(*this, "resetting the graph windows' positions", [this] { btResetGraphClick(); },
                   [this](const QString& text) { m_services.ShowError(text); });
    });
    // The scale's fields are usable with a fixed scale only.
    connect(cbFixedScale, &QAbstractButton::toggled, this, &TSettingsGraphPage::EnableDisable);
    // Slots run in the order they were connected, so the scale's fields are already enabled or
    // disabled when listeners hear PreviewsStale.
    connect(cbFixedScale, &QAbstractButton::toggled, this, &TSettingsGraphPage::PreviewsStale);
    // Changing the choice toggles two buttons, the one going off and the one coming on. A single
    // move from "Histogram" to "Area" therefore emits GraphChanged twice, and listeners have to
    // cope with the repeat.
    for (QRadioButton* rb : rbGraphType + rbDisplayOrder)
        connect(rb, &QRadioButton::toggled, this, &TSettingsGraphPage::GraphChanged);
    for (QCheckBox* box : {cbLeftToRight, cbLogScale, cbMinuteTicks})
        connect(box, &QCheckBox::toggled, this, &TSettingsGraphPage::GraphChanged);
    // Fires for every keystroke, so listeners see unfinished numbers: typing 250 reports 2, 25 and
    // 250 in turn.
    connect(leMaxRate, &QLineEdit::textChanged, this, &TSettingsGraphPage::GraphChanged);
    connect(cmbFixedRateUnit, &QComboBox::currentIndexChanged, this, &TSettingsGraphPage::GraphChanged);
}

// The setters emit this page's signals as values change. A listener that calls StoreLook in the
// middle of a Load gets the new values of the controls already set and the old ones of the rest.
void TSettingsGraphPage::Load(const TSettings& s)
{
    using namespace settings_page;
    cbAlwaysOnTop->setChecked(s.AlwaysOnTop);
    cbGraphTitleBar->setChecked(s.GraphTitleBar);
    cbEnableOpacity->setChecked(s.EnableOpacity);
    seGraphOpacity->setValue(s.GraphOpacity);
    cbDisplayAnibars->setChecked(s.DisplayAnibars);
    CheckIndex(rbDisplayOrder, s.DisplayOrder);
    CheckIndex(rbGraphType, s.LineType);
    // Emits toggled only if the state really changes. Loading the state the box already has does
    // not run EnableDisable, so Load alone does not guarantee that the scale's fields are up to
    // date.
    cbFixedScale->setChecked(s.FixedScale);
    leMaxRate->setText(QString::number(s.FixedScaleValue));
    // A value beyond the list, say 7, shows an empty box instead of a unit the settings do not
    // hold.
    cmbFixedRateUnit->setCurrentIndex(s.FixedScaleUnit < 4 ? s.FixedScaleUnit : -1);
    cbLeftToRight->setChecked(s.LeftToRight);
    cbLogScale->setChecked(s.LogScale);
    cbMinuteTicks->setChecked(s.MinuteTicks);
    cmbGraphIconKind->setCurrentIndex(s.GraphIconKind < 6 ? s.GraphIconKind : -1);
    // Deselected first, so that a font missing from the list leaves the box empty and not on the
    // font of an earlier Load. StoreLook relies on this -1 to recognise the case.
    cmbFontName->setCurrentIndex(-1);
    for (int i = 0; i < cmbFontName->count(); ++i)
        if (cmbFontName->itemText(i).compare(s.FontName, Qt::CaseInsensitive) == 0) {
            cmbFontName->setCurrentIndex(i);
            break;
        }
    seFontSize->setValue(s.FontSize);
}

// Writes the fields that shape the graph and its text, and leaves the window options and the tray
// icon kind in s as they were. Being const and free of service calls, it can fill a temporary
// TSettings as well as the real one.
void TSettingsGraphPage::StoreLook(TSettings& s) const
{
    using namespace settings_page;
    // A negative index means that no button is checked; the value already in s is then kept,
    // because a cast of -1 to uint8_t would store 255.
    const int type = CheckedIndex(rbGraphType);
    if (type >= 0)
        s.LineType = static_cast<uint8_t>(type);
    s.LeftToRight = cbLeftToRight->isChecked();
    s.LogScale = cbLogScale->isChecked();
    s.MinuteTicks = cbMinuteTicks->isChecked();
    s.FixedScale = cbFixedScale->isChecked();
    s.FixedScaleValue = MaxRateValue(leMaxRate->text());
    StoreItem(cmbFixedRateUnit, s.FixedScaleUnit);
    const int order = CheckedIndex(rbDisplayOrder);
    if (order >= 0)
        s.DisplayOrder = static_cast<uint8_t>(order);
    // A font not installed here keeps its name until another is chosen.
    if (cmbFontName->currentIndex() >= 0)
        s.FontName = cmbFontName->currentText();
    s.FontSize = seFontSize->value();
}

void TSettingsGraphPage::Store(TSettings& s) const
{
    using namespace settings_page;
    // The two functions share no field, so each new option belongs in exactly one of them: in
    // StoreLook if it changes the drawing, here otherwise.
    StoreLook(s);
    s.AlwaysOnTop = cbAlwaysOnTop->isChecked();
    s.GraphTitleBar = cbGraphTitleBar->isChecked();
    s.EnableOpacity = cbEnableOpacity->isChecked();
    s.DisplayAnibars = cbDisplayAnibars->isChecked();
    // Stored even while cbEnableOpacity is off, so the percentage is still there when opacity is
    // switched on again.
    s.GraphOpacity = seGraphOpacity->value();
    StoreItem(cmbGraphIconKind, s.GraphIconKind);
}

void TSettingsGraphPage::EnableDisable()
{
    // Only the enabled state changes. The rate and its unit keep their contents and are stored
    // with a fixed scale switched off as well.
    const bool fixed = cbFixedScale->isChecked();
    lbMaxRate->setEnabled(fixed);
    leMaxRate->setEnabled(fixed);
    cmbFixedRateUnit->setEnabled(fixed);
}

// Takes effect at once through the services and does not pass through Load or Store, so it does
// not wait for the page to be stored.
void TSettingsGraphPage::btResetGraphClick()
{
    m_services.ResetGraphPositions();
}

}  // namespace quellix
