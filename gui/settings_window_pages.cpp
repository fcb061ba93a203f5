// The settings window's six pages, laid out in code. Only the controls and their
// English texts are made here (the form translation turns them into the user's
// language); what they show and store is settings_window.cpp's.
#include "gui/settings_window.h"

#include "core/colors.h"
#include "core/rate_history.h"
#include "core/settings.h"
#include "gui/controls/histogram.h"
#include "gui/controls/hotkey_edit.h"
#include "gui/controls/svg_renderer.h"
#include "gui/form_translation.h"
#include "gui/hour_display.h"
#include "gui/tray_graph.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace quellix {

namespace {

// An item's position in the list becomes its combo index, and load and store code works with that
// index, so reordering a list changes what a stored value shows. An empty list is allowed and
// gives a combo to be filled later, as for cmbDisplayFormat and cmbMonthStarts. Item texts are
// read as UTF-8 because some of them contain arrows.
QComboBox* Combo(QWidget* parent, const char* name, std::initializer_list<const char*> items)
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(name));
    for (const char* item : items)
        combo->addItem(QString::fromUtf8(item));
    return combo;
}

// The caption may be empty, as for cbNotifyEmail, whose text is set later. The parent owns the
// box, so nobody has to delete it.
QCheckBox* Check(QWidget* parent, const char* name, const char* caption)
{
    auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

// QSpinBox clamps to its range: with 10 to 100, setting 5 shows 10. The step governs the arrows
// and the wheel, not typing, so with a step of 10 a typed 37 is still accepted.
QSpinBox* Spin(QWidget* parent, const char* name, int lo, int hi, int step = 1)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QString::fromLatin1(name));
    spin->setRange(lo, hi);
    spin->setSingleStep(step);
    return spin;
}

// A radio group laid out in two columns; the buttons in item order.
QGroupBox* RadioGroup(QWidget* parent, const char* name, const char* caption, std::initializer_list<const char*> items,
                      QList<QRadioButton*>& buttons)
{
    auto* group = new QGroupBox(QString::fromUtf8(caption), parent);
    group->setObjectName(QString::fromLatin1(name));
    auto* grid = new QGridLayout(group);
    // The running index decides both the button's object name and its cell in the grid.
    int i = 0;
    for (const char* item : items) {
        auto* rb = new QRadioButton(QString::fromUtf8(item), group);
        // The index is appended to the group's name: the fifth item of rgGraphType is named
        // rgGraphType4.
        rb->setObjectName(QString::fromLatin1(name) + QString::number(i));
        // Items run left to right, then down: item 3 lands in row 1, column 1, and six items fill
        // three rows.
        grid->addWidget(rb, i / 2, i % 2);
        // The buttons are appended and the list is not cleared first, so a button's place in the
        // list equals its item index only when the caller hands in an empty list.
        buttons << rb;
        ++i;
    }
    return group;
}

// The parent owns the label, so a caller that puts it straight into a layout needs to keep no
// pointer to it.
QLabel* Label(QWidget* parent, const char* name, const char* caption)
{
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// A reason beside a disabled control: composed in code, translated there.
QLabel* ReasonLabel(QWidget* parent, const char* name)
{
    // The label is made without text: whoever finds the reason has to set the text and also show
    // the label.
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setProperty(kNoTranslate, true);
    // Wrapping lets a long reason grow downwards instead of forcing the page wider.
    label->setWordWrap(true);
    // Disabling the label only greys its text, so that it reads as a side note; it takes no input
    // in any case.
    label->setEnabled(false);
    // A hidden widget takes no room in its layout, and one hidden explicitly stays hidden when its
    // page is shown, so the reason appears only after a call that shows it.
    label->hide();
    return label;
}

// The tray icon kinds' pictures: the three logos, then the drawn kinds over a
// steady demonstration history.
QIcon TrayKindIcon(int kind)
{
    // The array is indexed by the kind itself, so its order has to follow the logo kinds, and a
    // further logo kind needs a further entry here.
    static const char* const kLogos[] = {"MAIN_ICON", "MAIN_ICON_MONO_DARK", "MAIN_ICON_MONO_LIGHT"};
    const QSize size(16, 16);
    // This test also guards the array: a kind that is no logo must not reach the index below.
    if (IsLogoIconKind(kind))
        return QIcon(QPixmap::fromImage(
            SVGRenderer().Render(QString::fromLatin1(kLogos[kind]), size, false, taCenter, tlCenter)));
    auto in = std::make_unique<TRateHistory>();
    auto out = std::make_unique<TRateHistory>();
    // The samples come from a fixed formula, so the picture is the same at every start.
    // Multiplying by a large number and taking the remainder scatters the bars: incoming values
    // begin 20000, 27919, 35838 and stay from 20000 to 79999, outgoing ones stay from 5000 to
    // 24999.
    for (int i = 0; i < 32; ++i) {
        in->Push(static_cast<uint64_t>(20000 + (i * 7919) % 60000));
        out->Push(static_cast<uint64_t>(5000 + (i * 3571) % 20000));
    }
    QImage image(size, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it is filled before anything is painted on it.
    image.fill(Qt::black);
    TTrayGraphOptions options;
    // The kind is the option set here; the others keep their defaults, so the pictures differ by
    // kind and not by the user's colours.
    options.GraphIconKind = kind;
    PaintTrayGraph(image, options, *in, *out);
    return QIcon(QPixmap::fromImage(image));
}

}  // namespace

// The minimum width leaves room for the caption next to the swatch that paintEvent draws over the
// button.
TColorButton::TColorButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent)
{
    setMinimumWidth(110);
}

// The value is kept as given and converted when painting. update() only schedules the repaint, so
// several changes in a row are drawn once, and no signal is emitted from here.
void TColorButton::SetColor(uint32_t color)
{
    m_color = color;
    update();
}

// The ordinary button is painted first and the swatch on top of it; the other way round the
// button's face would cover the swatch.
void TColorButton::paintEvent(QPaintEvent* event)
{
    QPushButton::paintEvent(event);
    // The swatch at the button's left end; the caption stays readable beside it.
    QPainter painter(this);
    // Six pixels stay free above and below: a button 30 pixels high gets a swatch 18 pixels square
    // at (6, 6).
    const int side = height() - 12;
    const QRect swatch(6, 6, side, side);
    const TRGBBytes rgb = ColorToRGBBytes(ColorToRGB(m_color));
    // A disabled button shows a neutral grey from the palette in place of its colour. m_color is
    // untouched, so the colour is back as soon as the button is enabled.
    painter.fillRect(swatch, isEnabled() ? QColor(rgb.R, rgb.G, rgb.B) : palette().color(QPalette::Mid));
    painter.setPen(palette().color(QPalette::Dark));
    // With a one-pixel pen drawRect covers one pixel more than the rectangle's width and height,
    // so the rectangle is reduced by one to keep the outline on the swatch's own edge: 17 for a
    // swatch of 18.
    painter.drawRect(swatch.adjusted(0, 0, -1, -1));
}

// The widget is one row made of a text field and a browse button, so that a page can place, enable
// or disable the two together.
TFileEdit::TFileEdit(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    // Without margins the field lines up with the plain controls above and below it on the page.
    row->setContentsMargins(0, 0, 0, 0);
    m_edit = new QLineEdit(this);
    m_browse = new QPushButton(QStringLiteral("..."), this);
    m_browse->setProperty(kNoTranslate, true);
    m_browse->setFixedWidth(32);
    // The stretch gives spare width to the field, while the button keeps its fixed 32 pixels.
    row->addWidget(m_edit, 1);
    row->addWidget(m_browse);
}

// The text is returned as it stands in the field: nothing here trims it or checks that such a file
// exists.
QString TFileEdit::Text() const
{
    return m_edit->text();
}

// QLineEdit emits textChanged when this changes the text, so code connected to the field also runs
// when a value is loaded and not just when the user types.
void TFileEdit::SetText(const QString& text)
{
    m_edit->setText(text);
}

// tsMain has to exist before this runs, because it is the parent of the controls and receives the
// layout. It is meant to run once, since a widget takes a single layout, and before anything reads
// or writes the fields set here. Controls are made with no stored values in them.
void TfmSettings::BuildMainPage()
{
    QWidget* page = tsMain;
    auto* layout = new QVBoxLayout(page);
    cbAutoStart = Check(page, "cbAutoStart", "Start automatically");
    cbAutoCheck = Check(page, "cbAutoCheck", "Check for updates automatically");
    cbDarkMode = Check(page, "cbDarkMode", "Dark mode");
    auto* boxes = new QHBoxLayout;
    boxes->addWidget(cbAutoStart);
    boxes->addWidget(cbAutoCheck);
    boxes->addWidget(cbDarkMode);
    boxes->addStretch(1);
    layout->addLayout(boxes);

    auto* grid = new QGridLayout;
    // The order shown differs from the stored numbers, so the index goes through VolumeUnitItem
    // and VolumeUnitValue: Terabyte is item 1 but stored as 5, Gigabyte is item 2 but stored as 1.
    cmbVolumeUnit = Combo(page, "cmbVolumeUnit", {"Automatic", "Terabyte", "Gigabyte", "Megabyte", "Kilobyte", "Byte"});
    cmbDisplayFormat = Combo(page, "cmbDisplayFormat", {});
    cmbDisplayFormat->setProperty(kNoTranslate, true);  // composed in FillComposedTexts
    lbGraphHotkey = Label(page, "lbGraphHotkey", "Graph hotkey");
    lbUsageHotkey = Label(page, "lbUsageHotkey", "Usage hotkey");
    hkGraph = new THotKey(page);
    hkGraph->setObjectName(QStringLiteral("hkGraph"));
    hkUsage = new THotKey(page);
    hkUsage->setObjectName(QStringLiteral("hkUsage"));
    // Labels take the even rows and their controls the odd row below, in the same column.
    grid->addWidget(Label(page, "lblVolUnit", "Volume unit"), 0, 0);
    grid->addWidget(cmbVolumeUnit, 1, 0);
    grid->addWidget(Label(page, "lbSpeed", "Speed"), 0, 1);
    grid->addWidget(cmbDisplayFormat, 1, 1);
    grid->addWidget(lbGraphHotkey, 2, 0);
    grid->addWidget(hkGraph, 3, 0);
    grid->addWidget(lbUsageHotkey, 2, 1);
    grid->addWidget(hkUsage, 3, 1);
    lbTrayClick = Label(page, "lbTrayClick", "On tray icon click, display");
    // "Applications" is item 5 here but stored as 10, which moves the entries after it down by
    // one: "Usage Report" is item 6 for the value 5. TrayClickItem and TrayClickValue do the
    // conversion, so a new entry has to be matched there.
    cmbTrayClick = Combo(page, "cmbTrayClick",
                         {"Current transfer rate", "Current session", "Today's usage", "This week's usage",
                          "This month's usage", "Applications", "Usage Report", "Usage graph", "Quota", "Netstat",
                          "Connection Monitor"});
    lbTrayHover = Label(page, "lbTrayHover", "On tray icon hover, display");
    // "Nothing" comes first, so indexes are one higher than in the click list: "Applications" is
    // item 6 here and item 5 there. The click list's conversions do not fit this combo.
    cmbTrayHover = Combo(page, "cmbTrayHover",
                         {"Nothing", "Current transfer rate", "Current session", "Today's usage", "This week's usage",
                          "This month's usage", "Applications"});
    grid->addWidget(lbTrayClick, 4, 0);
    grid->addWidget(cmbTrayClick, 5, 0);
    grid->addWidget(lbTrayHover, 4, 1);
    grid->addWidget(cmbTrayHover, 5, 1);
    // The reason sits right under the hover combo, and its row stays empty while the label is
    // hidden.
    lbTrayHoverReason = ReasonLabel(page, "lbTrayHoverReason");
    grid->addWidget(lbTrayHoverReason, 6, 1);
    // The small spacing ties a label to the control below it, and the taller rows 2 and 4 set the
    // three pairs apart.
    grid->setVerticalSpacing(3);
    grid->setRowMinimumHeight(2, 24);
    grid->setRowMinimumHeight(4, 24);
    layout->addLayout(grid);

    gbMode = new QGroupBox(QStringLiteral("Mode"), page);
    gbMode->setObjectName(QStringLiteral("gbMode"));
    auto* mode = new QVBoxLayout(gbMode);
    // Both mode buttons have gbMode as parent, which is what makes Qt treat them as exclusive:
    // checking one clears the other, although the adapter list stands between them. Giving one of
    // them another parent would break that.
    rbModeAdapter = new QRadioButton(QStringLiteral("Monitor a network adapter on this computer or a remote router."), gbMode);
    rbModeAdapter->setObjectName(QStringLiteral("rbModeAdapter"));
    rbModeProcess = new QRadioButton(
        QStringLiteral("Monitor application Internet usage while excluding local network traffic."), gbMode);
    rbModeProcess->setObjectName(QStringLiteral("rbModeProcess"));
    lbModeProcessReason = ReasonLabel(gbMode, "lbModeProcessReason");
    lbMonIfs = new QListWidget(gbMode);
    lbMonIfs->setObjectName(QStringLiteral("lbMonIfs"));
    lbMonIfs->setProperty(kNoTranslate, true);  // adapter names are data
    btManageAdapters = new QPushButton(QStringLiteral("Settings..."), gbMode);
    btManageAdapters->setObjectName(QStringLiteral("btManageAdapters"));
    btManageNetworks = new QPushButton(QStringLiteral("Networks"), gbMode);
    btManageNetworks->setObjectName(QStringLiteral("btManageNetworks"));
    mode->addWidget(rbModeAdapter);
    auto* list = new QHBoxLayout;
    // The left indent shows that the list and its two buttons belong to the adapter mode above
    // them.
    list->setContentsMargins(20, 0, 0, 0);
    list->addWidget(lbMonIfs, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(btManageAdapters);
    buttons->addWidget(btManageNetworks);
    buttons->addStretch(1);
    list->addLayout(buttons);
    mode->addLayout(list);
    mode->addWidget(rbModeProcess);
    mode->addWidget(lbModeProcessReason);
    // The mode group has the page's only stretch, so extra height goes to the adapter list.
    layout->addWidget(gbMode, 1);
}

// The grid is created here without hours; those are loaded in a step of their own. The group boxes
// are local variables because the page owns them and no other method needs them.
void TfmSettings::BuildAdvancedPage()
{
    QWidget* page = tsAdvanced;
    auto* layout = new QVBoxLayout(page);
    auto* gbHours = new QGroupBox(QStringLiteral("Peak/Off-peak schedule (24-hour)"), page);
    gbHours->setObjectName(QStringLiteral("gbHours"));
    auto* hours = new QVBoxLayout(gbHours);
    hourGrid = new THourDisplay(gbHours);
    hourGrid->setObjectName(QStringLiteral("hourGrid"));
    hourGrid->setMinimumHeight(200);
    hours->addWidget(hourGrid);
    // The stretch hands spare height to the hour grid, and the two groups below keep their natural
    // height.
    layout->addWidget(gbHours, 1);

    auto* gbWeekMonth = new QGroupBox(QStringLiteral("Start of week and month"), page);
    gbWeekMonth->setObjectName(QStringLiteral("gbWeekMonth"));
    auto* form = new QFormLayout(gbWeekMonth);
    // Monday is item 0, so an index is one less than QDate::dayOfWeek() for the same day: Sunday
    // is 6 here and 7 there.
    cmbWeekStarts = Combo(gbWeekMonth, "cmbWeekStarts",
                          {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"});
    // The combo starts empty because the day texts depend on the language, "1st" in English and
    // "1" elsewhere, and must be composed again when the language changes.
    cmbMonthStarts = Combo(gbWeekMonth, "cmbMonthStarts", {});
    cmbMonthStarts->setProperty(kNoTranslate, true);  // composed in FillComposedTexts
    form->addRow(Label(gbWeekMonth, "lbWeekStarts", "Week starts on"), cmbWeekStarts);
    form->addRow(Label(gbWeekMonth, "lbMonthStarts", "Month starts on"), cmbMonthStarts);
    layout->addWidget(gbWeekMonth);

    auto* gbPeerSync = new QGroupBox(QStringLiteral("Synchronisation"), page);
    gbPeerSync->setObjectName(QStringLiteral("gbPeerSync"));
    auto* sync = new QVBoxLayout(gbPeerSync);
    cbEnablePeerSync =
        Check(gbPeerSync, "cbEnablePeerSync", "Synchronise usage data with other Quellix instances on the network");
    sync->addWidget(cbEnablePeerSync);
    layout->addWidget(gbPeerSync);
}

// The left column holds the window's options and the graph's type, the right one the scale, the
// tray icon, the font and the preview. m_services must be set before this runs, since the font
// names come from it.
void TfmSettings::BuildGraphPage()
{
    QWidget* page = tsGraph;
    auto* layout = new QHBoxLayout(page);
    auto* left = new QVBoxLayout;
    cbAlwaysOnTop = Check(page, "cbAlwaysOnTop", "Always on top");
    cbGraphTitleBar = Check(page, "cbGraphTitleBar", "Display window title bar");
    cbEnableOpacity = Check(page, "cbEnableOpacity", "Window opacity, %");
    // The lower limit of 10 means that the graph cannot be made fully invisible from here.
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
    rgDisplayOrder = RadioGroup(page, "rgDisplayOrder", "Display order", {"▼ : ▲", "▲ : ▼"}, rbDisplayOrder);
    for (QRadioButton* rb : rbDisplayOrder)
        rb->setProperty(kNoTranslate, true);  // arrows read the same in every language
    // The place in this list is the button's index in rbGraphType, so "Numeric" is 2 and sits in
    // row 1, column 0. Load and store code that counts buttons relies on this order.
    rgGraphType = RadioGroup(page, "rgGraphType", "Graph type",
                             {"Histogram", "Polyline", "Numeric", "Columns", "Area", "Mirrored"}, rbGraphType);
    left->addWidget(rgDisplayOrder);
    left->addWidget(rgGraphType);
    left->addStretch(1);
    layout->addLayout(left);

    auto* right = new QVBoxLayout;
    cbFixedScale = Check(page, "cbFixedScale", "Fixed Y-axis scale");
    lbMaxRate = Label(page, "lbMaxRate", "Max rate");
    // This is a free text field without a validator, so it can hold something that is no number;
    // MaxRateValue answers 0 for that and for a number that does not fit.
    leMaxRate = new QLineEdit(page);
    leMaxRate->setObjectName(QStringLiteral("leMaxRate"));
    // The first two units count bytes and the last two bits, so the same typed number means a
    // different rate after a change of unit.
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
    cmbGraphIconKind = Combo(page, "cmbGraphIconKind",
                             {"Colourful icon", "Dark icon", "Light icon", "Histogram", "Thick bars", "Thin bars"});
    // The combo index is passed on as the icon kind, so the captions above must stay in the order
    // of the kinds: the first three are logos, the last three are painted from the demonstration
    // history.
    for (int i = 0; i < cmbGraphIconKind->count(); ++i)
        cmbGraphIconKind->setItemIcon(i, TrayKindIcon(i));
    form->addRow(Label(page, "lbTrayIcon", "Tray icon"), cmbGraphIconKind);
    cmbFontName = new QComboBox(page);
    cmbFontName->setObjectName(QStringLiteral("cmbFontName"));
    cmbFontName->setProperty(kNoTranslate, true);  // font names, and "default" as the settings store it
    // "default" is added before the installed fonts, so it is item 0 whatever fonts the machine
    // has.
    cmbFontName->addItem(QStringLiteral("default"));
    // The names are asked of the services and not of Qt directly, so a test can supply its own
    // list.
    cmbFontName->addItems(m_services->FontNames());
    seFontSize = Spin(page, "seFontSize", 0, 100);
    auto* font = new QHBoxLayout;
    font->addWidget(cmbFontName, 1);
    font->addWidget(seFontSize);
    form->addRow(Label(page, "lbFont", "Font"), font);
    right->addLayout(form);
    auto* sample = new QGroupBox(QStringLiteral("Sample graph"), page);
    sample->setObjectName(QStringLiteral("pnSampleGraphTab"));
    auto* sampleLayout = new QVBoxLayout(sample);
    // The preview has no data yet; RefreshPreviews later gives it the look chosen on the pages and
    // fills it with demonstration samples.
    sampleGraphTab = new THistogram(sample);
    sampleGraphTab->DrawFrame = true;
    sampleGraphTab->setMinimumSize(300, 150);
    sampleLayout->addWidget(sampleGraphTab);
    right->addWidget(sample, 1);
    // Spare width goes to the right column, and so to the preview, while the options on the left
    // keep their width.
    layout->addLayout(right, 1);
}

// The colour buttons and the scheme combo are made here without the user's values, so until those
// are loaded the swatches do not show the stored colours.
void TfmSettings::BuildColoursPage()
{
    QWidget* page = tsGraphColours;
    auto* layout = new QHBoxLayout(page);
    auto* left = new QVBoxLayout;
    auto* gbGraphColors = new QGroupBox(QStringLiteral("Colours"), page);
    gbGraphColors->setObjectName(QStringLiteral("gbGraphColors"));
    auto* colours = new QGridLayout(gbGraphColors);
    cmbColorScheme = new QComboBox(gbGraphColors);
    cmbColorScheme->setObjectName(QStringLiteral("cmbColorScheme"));
    cmbColorScheme->setProperty(kNoTranslate, true);  // scheme names are the settings' values
    colours->addWidget(Label(gbGraphColors, "lbColorScheme", "Colour scheme"), 0, 0);
    colours->addWidget(cmbColorScheme, 0, 1);
    // The helper makes gbGraphColors the parent of the buttons, and their captions stay open to
    // translation. It captures by reference, so it must not outlive this method.
    auto colourButton = [&](const char* name, const char* caption) {
        auto* button = new TColorButton(QString::fromUtf8(caption), gbGraphColors);
        button->setObjectName(QString::fromLatin1(name));
        return button;
    };
    cbColorBack = colourButton("cbColorBack", "Background");
    cbColorRecv = colourButton("cbColorRecv", "Data in");
    cbColorSend = colourButton("cbColorSend", "Data out");
    cbColorText = colourButton("cbColorText", "Text");
    colours->addWidget(cbColorBack, 1, 0);
    colours->addWidget(cbColorRecv, 1, 1);
    colours->addWidget(cbColorSend, 2, 0);
    colours->addWidget(cbColorText, 2, 1);
    cbEnableGradient = Check(gbGraphColors, "cbEnableGradient", "Gradient background");
    // The caption is the same as that of cbColorBack. On the page its place beside the gradient
    // box tells the two apart, in code the object name does.
    cbColorGrad = colourButton("cbColorGrad", "Background");
    colours->addWidget(cbEnableGradient, 3, 0);
    colours->addWidget(cbColorGrad, 3, 1);
    left->addWidget(gbGraphColors);

    auto* gbExtraStuff = new QGroupBox(QStringLiteral("Extras"), page);
    gbExtraStuff->setObjectName(QStringLiteral("gbExtraStuff"));
    auto* extras = new QVBoxLayout(gbExtraStuff);
    cbEnableBackImage = Check(gbExtraStuff, "cbEnableBackImage", "Background image");
    feBackImage = new TFileEdit(gbExtraStuff);
    feBackImage->setObjectName(QStringLiteral("feBackImage"));
    cbTransparent = Check(gbExtraStuff, "cbTransparent", "Transparent background in the taskbar");
    lbTransparentReason = ReasonLabel(gbExtraStuff, "lbTransparentReason");
    tbLineSize = new QSlider(Qt::Horizontal, gbExtraStuff);
    tbLineSize->setObjectName(QStringLiteral("tbLineSize"));
    // Starting at 1 keeps a thickness of zero out of reach, and QSlider clamps a value outside 1
    // to 10 when it is set.
    tbLineSize->setRange(1, 10);
    tbLineSize->setTickPosition(QSlider::TicksBelow);
    extras->addWidget(cbEnableBackImage);
    extras->addWidget(feBackImage);
    extras->addWidget(cbTransparent);
    extras->addWidget(lbTransparentReason);
    extras->addWidget(Label(gbExtraStuff, "lbLineSize", "Line spacing and thickness"));
    extras->addWidget(tbLineSize);
    left->addWidget(gbExtraStuff);
    left->addStretch(1);
    layout->addLayout(left);

    auto* sample = new QGroupBox(QStringLiteral("Sample graph"), page);
    sample->setObjectName(QStringLiteral("pnSampleGraph"));
    auto* sampleLayout = new QVBoxLayout(sample);
    // A widget can sit on one page only, so this is a second histogram beside sampleGraphTab.
    // RefreshPreviews treats both alike, so the two pages show the same look.
    sampleGraph = new THistogram(sample);
    sampleGraph->DrawFrame = true;
    sampleGraph->setMinimumSize(300, 150);
    sampleLayout->addWidget(sampleGraph);
    layout->addWidget(sample, 1);
}

// The main switch lies outside the two groups, so either group can be disabled as a whole while
// the switch itself stays usable.
void TfmSettings::BuildNotificationsPage()
{
    QWidget* page = tsNotifications;
    auto* layout = new QVBoxLayout(page);
    cbEnableNotifications = Check(page, "cbEnableNotifications", "Enable notifications");
    layout->addWidget(cbEnableNotifications);

    gbNotifyCondition = new QGroupBox(QStringLiteral("Notification condition"), page);
    gbNotifyCondition->setObjectName(QStringLiteral("gbNotifyCondition"));
    auto* cond = new QGridLayout(gbNotifyCondition);
    // The pointer names the parent for the controls that follow. It is moved to the actions group
    // further down, so a control created on the wrong side of that change would get the wrong
    // group as its parent.
    QWidget* g = gbNotifyCondition;
    cmbNotifyCondition = Combo(g, "cmbNotifyCondition",
                               {"▲ Uploaded", "▼ Downloaded", "▼ Downloaded or ▲ Uploaded", "▼ Downloaded and ▲ Uploaded"});
    cmbNotifyComparison = Combo(g, "cmbNotifyComparison", {"More than", "Less than"});
    // The field takes whole numbers up to 100, so larger amounts depend on the unit beside it: 3
    // GB has to be entered as 3 with GB, not in megabytes.
    seNotifyValue = Spin(g, "seNotifyValue", 0, 100);
    cmbNotifyUnit = Combo(g, "cmbNotifyUnit", {"KB", "MB", "GB"});
    seNotifyTimeValue = Spin(g, "seNotifyTimeValue", 0, 100);
    cmbNotifyTimeUnit = Combo(g, "cmbNotifyTimeUnit", {"s", "min", "h"});
    // The order differs from the stored hour statuses: "All traffic" is item 0 for 2, "Peak" item
    // 1 for 0 and "Off-peak" item 2 for 1. NotifyHoursItem and NotifyHoursValue convert between
    // them.
    cmbNotifyTraffic = Combo(g, "cmbNotifyTraffic", {"All traffic", "Peak", "Off-peak"});
    cond->addWidget(cmbNotifyCondition, 0, 0);
    cond->addWidget(cmbNotifyComparison, 0, 1);
    cond->addWidget(Label(g, "lbNotifySize", "Size"), 1, 0);
    auto* size = new QHBoxLayout;
    size->addWidget(seNotifyValue);
    size->addWidget(cmbNotifyUnit);
    cond->addLayout(size, 1, 1);
    cond->addWidget(Label(g, "lbNotifyTime", "Time period"), 2, 0);
    auto* time = new QHBoxLayout;
    time->addWidget(seNotifyTimeValue);
    time->addWidget(cmbNotifyTimeUnit);
    cond->addLayout(time, 2, 1);
    cond->addWidget(Label(g, "lbNotifyTraffic", "Traffic"), 3, 0);
    cond->addWidget(cmbNotifyTraffic, 3, 1);
    // Column 2 holds no control; it takes the spare width so that the combos and spin boxes are
    // not pulled apart.
    cond->setColumnStretch(2, 1);
    layout->addWidget(gbNotifyCondition);

    gbNotifyActions = new QGroupBox(QStringLiteral("Actions"), page);
    gbNotifyActions->setObjectName(QStringLiteral("gbNotifyActions"));
    // From here on the new controls belong to the actions group.
    g = gbNotifyActions;
    auto* acts = new QGridLayout(g);
    cbNotifyMessage = Check(g, "cbNotifyMessage", "Display a message");
    edNotifyMessage = new QLineEdit(g);
    edNotifyMessage->setObjectName(QStringLiteral("edNotifyMessage"));
    // A placeholder is not part of the field's text: a field left alone still reads as an empty
    // string.
    edNotifyMessage->setPlaceholderText(QStringLiteral("Message text (optional)"));
    cbNotifyPlaySound = Check(g, "cbNotifyPlaySound", "Play sound");
    cbNotifyExecFile = Check(g, "cbNotifyExecFile", "Run");
    feNotifyExecFile = new TFileEdit(g);
    feNotifyExecFile->setObjectName(QStringLiteral("feNotifyExecFile"));
    lbNotifyExecReason = ReasonLabel(g, "lbNotifyExecReason");
    cbNotifyEmail = Check(g, "cbNotifyEmail", "");
    cbNotifyEmail->setProperty(kNoTranslate, true);  // composed with the address
    btNotifyEmail = new QPushButton(QStringLiteral("Email Settings"), g);
    btNotifyEmail->setObjectName(QStringLiteral("btNotifyEmail"));
    cbNotifyGraph = Check(g, "cbNotifyGraph", "Show the graph");
    cbNotifyShutdown = Check(g, "cbNotifyShutdown", "Shut down the computer");
    cmbNotifyShutdown = Combo(g, "cmbNotifyShutdown", {"Power off", "Hibernate", "Sleep", "Restart"});
    acts->addWidget(cbNotifyMessage, 0, 0);
    acts->addWidget(edNotifyMessage, 0, 1);
    acts->addWidget(cbNotifyPlaySound, 1, 0);
    acts->addWidget(cbNotifyExecFile, 2, 0);
    acts->addWidget(feNotifyExecFile, 2, 1);
    // The reason goes under the file field in column 1, in a row of its own that takes up no label
    // space while it is hidden.
    acts->addWidget(lbNotifyExecReason, 3, 1);
    acts->addWidget(cbNotifyEmail, 4, 0);
    // Without the alignment the button would fill its cell, which the column stretch below makes
    // as wide as the page allows.
    acts->addWidget(btNotifyEmail, 4, 1, Qt::AlignLeft);
    acts->addWidget(cbNotifyGraph, 5, 0);
    acts->addWidget(cbNotifyShutdown, 6, 0);
    acts->addWidget(cmbNotifyShutdown, 6, 1, Qt::AlignLeft);
    // The message and file fields in column 1 take the spare width, and the check boxes keep
    // theirs.
    acts->setColumnStretch(1, 1);
    layout->addWidget(gbNotifyActions);
    layout->addStretch(1);
}

// tsReports is a plain container here, so the reports page is placed in it through a layout and
// follows its size. The container adds no margin around it.
void TfmSettings::BuildReportsPage()
{
    auto* layout = new QVBoxLayout(tsReports);
    layout->setContentsMargins(0, 0, 0, 0);
    // The services object made by this call is handed straight to the page, and the window keeps
    // no pointer to it. m_services must therefore be set before this runs.
    m_reportsPage = new TAutoReportsPage(tsReports, m_services->AutoReportsPageServices());
    layout->addWidget(m_reportsPage);
}

}  // namespace quellix
