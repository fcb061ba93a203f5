// The light and dark looks: the dark palette's colours, the switch reaching
// windows already open at once (every kind of control the look must cover, in
// Fusion, pictured light and dark), an empty list without a white area, the
// setting following the desktop's preference only while the user kept the
// desktop's choice, and the portal's change reported once per change.
#include "gui/dark_mode.h"

#include "gui/controls/qt_colors.h"

#include "support/window_shots.h"

#include <QApplication>
#include <QCheckBox>
#include <QStyleOptionButton>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace quellix;

namespace {

TEST(DarkMode, PaletteFromTheTable)
{
    const QPalette p = DarkModePalette();
    EXPECT_EQ(p.color(QPalette::Window), QColor(53, 53, 53));
    EXPECT_EQ(p.color(QPalette::Button), QColor(53, 53, 53));
    EXPECT_EQ(p.color(QPalette::Base), QColor(42, 42, 42));
    EXPECT_EQ(p.color(QPalette::WindowText), QColor(255, 255, 255));
    EXPECT_EQ(p.color(QPalette::ButtonText), QColor(255, 255, 255));
    EXPECT_EQ(p.color(QPalette::Highlight), QColor(42, 130, 218));
    EXPECT_EQ(p.color(QPalette::Shadow), QColor(20, 20, 20));
    EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Text), QColor(160, 160, 160));
    EXPECT_EQ(p.color(QPalette::Disabled, QPalette::ButtonText), QColor(160, 160, 160));
    EXPECT_TRUE(IsDarkModeSupported());
}

TEST(DarkMode, SettingFollowsTheDesktopOnlyWhileItMatchedIt)
{
    struct Case {
        bool setting, oldDark, newDark, expected;
    };
    const Case cases[] = {
        {false, false, true, true},   // kept the desktop's light: follows to dark
        {true, true, false, false},   // kept the desktop's dark: follows to light
        {true, false, true, true},    // chose dark on a light desktop: stays
        {false, true, false, false},  // chose light on a dark desktop: stays
        {true, false, false, true},   {false, false, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DarkSettingAfterDesktopChange(c.setting, c.oldDark, c.newDark), c.expected)
            << c.setting << c.oldDark << c.newDark;
}

TEST(DarkMode, DesktopChangesAreReportedOncePerChange)
{
    TDarkMode mode;
    QList<std::pair<bool, bool>> changes;
    mode.OnDesktopChanged = [&](bool oldDark, bool newDark) { changes << std::pair{oldDark, newDark}; };
    mode.WatchDesktop(false);
    mode.DesktopSchemeChanged(2);  // light again: no change
    mode.DesktopSchemeChanged(1);
    mode.DesktopSchemeChanged(1);
    mode.DesktopSchemeChanged(0);  // no preference reads as light
    EXPECT_EQ(changes, (QList<std::pair<bool, bool>>{{false, true}, {true, false}}));
}

// A window with a control of every kind the look must cover.
class TControls : public QWidget {
public:
    TControls()
    {
        auto* layout = new QVBoxLayout(this);
        auto* bar = new QMenuBar;
        bar->addMenu(QStringLiteral("File"))->addAction(QStringLiteral("Open"));
        layout->setMenuBar(bar);
        auto* toolbar = new QToolBar;
        toolbar->addAction(QStringLiteral("Tool"))->setCheckable(true);
        toolbar->actions().first()->setChecked(true);
        toolbar->addAction(QStringLiteral("Other"));
        layout->addWidget(toolbar);
        auto* tabs = new QTabWidget;
        auto* page = new QWidget;
        auto* grid = new QVBoxLayout(page);
        auto* row = new QHBoxLayout;
        row->addWidget(new QPushButton(QStringLiteral("Button")));
        auto* disabled = new QPushButton(QStringLiteral("Disabled"));
        disabled->setEnabled(false);
        row->addWidget(disabled);
        auto* check = new QCheckBox(QStringLiteral("Checked"));
        check->setChecked(true);
        row->addWidget(check);
        auto* greyCheck = new QCheckBox(QStringLiteral("Disabled"));
        greyCheck->setChecked(true);
        greyCheck->setEnabled(false);
        row->addWidget(greyCheck);
        row->addWidget(new QRadioButton(QStringLiteral("Radio")));
        grid->addLayout(row);
        auto* group = new QGroupBox(QStringLiteral("Group"));
        auto* groupRow = new QHBoxLayout(group);
        groupRow->addWidget(new QLineEdit(QStringLiteral("Edit")));
        auto* combo = new QComboBox;
        combo->addItems({QStringLiteral("Combo"), QStringLiteral("Two")});
        groupRow->addWidget(combo);
        groupRow->addWidget(new QSpinBox);
        auto* slider = new QSlider(Qt::Horizontal);
        slider->setValue(40);
        groupRow->addWidget(slider);
        grid->addWidget(group);
        auto* progress = new QProgressBar;
        progress->setValue(60);
        grid->addWidget(progress);
        auto* lists = new QHBoxLayout;
        auto* tree = new QTreeWidget;
        tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Rate")});
        tree->addTopLevelItem(new QTreeWidgetItem({QStringLiteral("eth0"), QStringLiteral("12 KB")}));
        tree->setCurrentItem(tree->topLevelItem(0));
        lists->addWidget(tree);
        Empty = new QListWidget;
        lists->addWidget(Empty);
        grid->addLayout(lists);
        tabs->addTab(page, QStringLiteral("Tab"));
        tabs->addTab(new QWidget, QStringLiteral("Other tab"));
        layout->addWidget(tabs);
        auto* status = new QStatusBar;
        status->showMessage(QStringLiteral("Status"));
        layout->addWidget(status);
        resize(640, 420);
    }
    QListWidget* Empty = nullptr;
};

TEST(DarkMode, OpenWindowsFollowTheSwitchAtOnce)
{
    const QString style = QApplication::style()->name();
    const QPalette palette = QApplication::palette();
    TControls window;
    window.show();
    TDarkMode mode;
    for (const bool dark : {true, false, true}) {
        mode.Apply(dark);
        QCoreApplication::processEvents();
        EXPECT_TRUE(mode.Applied());
        EXPECT_EQ(mode.Dark(), dark);
        EXPECT_TRUE(IsProgramStyle(QApplication::style()));
        const QImage image = test::Shot(window, QStringLiteral("controls_%1").arg(dark ? "dark" : "light"));
        const QColor back = dark ? QColor(53, 53, 53) : LightModePalette().color(QPalette::Window);
        EXPECT_EQ(window.palette().color(QPalette::Window), back);
        EXPECT_EQ(image.pixelColor(window.width() - 2, window.height() / 2), back);
        // The empty list is the base colour all over: no white area in dark.
        const QRect list(window.Empty->mapTo(&window, QPoint(0, 0)), window.Empty->size());
        const QColor base = dark ? QColor(42, 42, 42) : LightModePalette().color(QPalette::Base);
        EXPECT_LT(test::PixelsUnlike(image, list.adjusted(3, 3, -3, -3), base), 20) << dark;
    }
    QApplication::setStyle(style);
    QApplication::setPalette(palette);
}

// The strongest contrast against `back` among the pixels of the ring `width` pixels
// wide just inside r.
double RingContrast(const QImage& image, const QRect& r, int width, const QColor& back)
{
    double best = 1;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const bool ring = x < r.left() + width || x > r.right() - width || y < r.top() + width
                || y > r.bottom() - width;
            if (ring && image.rect().contains(x, y))
                best = std::max(best, ContrastRatio(image.pixelColor(x, y), back));
        }
    return best;
}

// Dark look: every check box's and radio button's frame stands out from the window
// by at least 3:1 at both pixel ratios, checked or not, enabled; the check mark and
// the dot by at least 3:1 from the box's base. The light look stays Fusion's own.
TEST(DarkMode, CheckBoxAndRadioFramesAndGlyphsStandOutThreeToOne)
{
    const QString style = QApplication::style()->name();
    const QPalette palette = QApplication::palette();
    TDarkMode mode;
    mode.Apply(true);
    const QPalette dark = QApplication::palette();
    EXPECT_GE(ContrastRatio(IndicatorFrameColor(dark), dark.color(QPalette::Window)), 3.0);
    EXPECT_GE(ContrastRatio(IndicatorFrameColor(dark), dark.color(QPalette::Base)), 3.0);
    for (double ratio : {1.0, 2.0})
        for (bool checked : {false, true})
            for (bool radio : {false, true}) {
                QWidget holder;
                QAbstractButton* button = radio ? static_cast<QAbstractButton*>(new QRadioButton("Option", &holder))
                                                : static_cast<QAbstractButton*>(new QCheckBox("Option", &holder));
                button->setChecked(checked);
                button->adjustSize();
                holder.resize(button->size() + QSize(10, 10));
                button->move(5, 5);
                QImage image(holder.size() * ratio, QImage::Format_ARGB32);
                image.setDevicePixelRatio(ratio);
                holder.render(&image);
                QStyleOptionButton option;
                option.initFrom(button);
                const QRect indicator = button->style()
                                            ->subElementRect(radio ? QStyle::SE_RadioButtonIndicator
                                                                   : QStyle::SE_CheckBoxIndicator,
                                                             &option, button)
                                            .translated(button->pos());
                const QRect device(indicator.topLeft() * ratio, indicator.size() * ratio);
                const std::string what = std::string(radio ? "radio" : "check box") + (checked ? " checked" : "")
                    + " at " + std::to_string(ratio);
                EXPECT_GE(RingContrast(image, device, int(2 * ratio), dark.color(QPalette::Window)), 3.0) << what;
                if (checked) {
                    const QRect inner = device.adjusted(device.width() / 3, device.height() / 3, -device.width() / 3,
                                                        -device.height() / 3);
                    EXPECT_GE(RingContrast(image, inner, inner.width(), dark.color(QPalette::Base)), 3.0) << what;
                }
                if (ratio == 1.0 && checked)
                    test::SaveImage(image, QStringLiteral("indicator-%1-dark").arg(radio ? "radio" : "check"));
            }
    QApplication::setStyle(style);
    QApplication::setPalette(palette);
}

// Rate texts and cell bars in the series colours stay visible on a dark list.
TEST(DarkMode, SeriesColoursAreLiftedToStandOutFromADarkList)
{
    const QColor base(42, 42, 42);
    for (const QColor& series : {QColor(0, 0, 128), QColor(0, 128, 0), QColor(20, 20, 60), QColor(255, 200, 0)}) {
        EXPECT_GE(ContrastRatio(WithContrast(series, base, 3.0), base), 3.0) << series.name().toStdString();
        EXPECT_GE(ContrastRatio(WithContrast(series, base, 4.5), base), 4.5) << series.name().toStdString();
        EXPECT_GE(ContrastRatio(WithContrast(series, QColor(255, 255, 255), 3.0), QColor(255, 255, 255)), 3.0);
    }
    // A colour that stands out already is kept.
    EXPECT_EQ(WithContrast(QColor(255, 200, 0), base, 3.0), QColor(255, 200, 0));
    EXPECT_DOUBLE_EQ(ContrastRatio(QColor(0, 0, 0), QColor(255, 255, 255)), 21.0);
}

}  // namespace
