// The window checks the picture tests rely on, each shown to fail on a window made
// wrong on purpose: text in its background's colour, faint disabled text, a label
// too small for its text, a control out of the window, one cut off by its group, two
// on top of each other; and a plain window passing in both looks.
#include "support/window_check.h"
#include "support/qt_print.h"
#include "support/window_shots.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>

namespace quellix {
namespace {

// Pins the measuring functions on known values first, since the window tests below depend on the
// numbers they give.
TEST(WindowCheck, ContrastRatios)
{
    // Black on white is the top of the scale: (1 + 0.05) / (0 + 0.05) = 21. Swapping the two
    // colours must give the same ratio.
    EXPECT_NEAR(test::ContrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(test::ContrastRatio(Qt::white, Qt::black), 21.0, 1e-9);
    // This grey falls just short of the 4.5 that the plain window below has to reach.
    EXPECT_NEAR(test::ContrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
    EXPECT_DOUBLE_EQ(test::ContrastRatio(QColor(10, 20, 30), QColor(10, 20, 30)), 1.0);

    QImage image(40, 20, QImage::Format_ARGB32);
    image.fill(Qt::white);
    EXPECT_EQ(test::InkContrast(image, image.rect()), 1.0);
    // One dark pixel among 800 lifts the result from 1 to 21, so the strongest contrast in the
    // area counts, not an average.
    image.setPixel(10, 10, qRgb(0, 0, 0));
    EXPECT_NEAR(test::InkContrast(image, image.rect()), 21.0, 1e-9);
    EXPECT_EQ(test::InkContrast(image, QRect(20, 0, 20, 20)), 1.0);  // the dot is elsewhere
    EXPECT_EQ(test::DominantColour(image, image.rect()), QColor(Qt::white));
}

// A small dialog as the program lays one out: a label, an edit, a group with a check
// box, and a button.
struct TSample {
    // Held by value, it owns the widgets the pointers below refer to: the layouts make them its
    // children, so they go when it does.
    QWidget window;
    QLabel* label;
    QLineEdit* edit;
    QGroupBox* group;
    QCheckBox* check;
    QPushButton* button;

    TSample()
    {
        auto* layout = new QVBoxLayout(&window);
        label = new QLabel(QStringLiteral("Allowance for the month"));
        edit = new QLineEdit(QStringLiteral("20"));
        group = new QGroupBox(QStringLiteral("Actions"));
        check = new QCheckBox(QStringLiteral("Display a message"), group);
        (new QVBoxLayout(group))->addWidget(check);
        button = new QPushButton(QStringLiteral("Settings..."));
        layout->addWidget(label);
        layout->addWidget(edit);
        layout->addWidget(group);
        layout->addWidget(button);
        window.resize(320, 220);
        window.show();
        // Lets the layout settle, because some faults below are placed from the group's width or
        // the edit's geometry.
        QApplication::processEvents();
    }
    // Draws and checks the window afresh on each call, so it can be asked before and after a fault
    // is put in.
    QStringList Problems()
    {
        QApplication::processEvents();
        const QImage image = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        test::TWindowCheck check;
        return test::CheckWindow(window, image, check);
    }
};

TEST(WindowCheck, APlainWindowPassesInBothLooks)
{
    for (const bool dark : {false, true}) {
        // Set before the sample is built and, being declared first, undone only after the sample
        // is gone.
        const test::ScopedLook look(dark);
        TSample sample;
        QApplication::processEvents();
        const QImage image = sample.window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        test::TWindowCheck check;
        EXPECT_EQ(test::CheckWindow(sample.window, image, check), QStringList()) << dark;
        EXPECT_EQ(check.Texts, 5);  // label, edit, group title, check box, button
        EXPECT_GE(check.LowestContrast, 4.5);
    }
}

TEST(WindowCheck, EachFaultIsFound)
{
    // The light look is fixed because the pale grey used below is faint only on a light
    // background.
    const test::ScopedLook look(false);
    struct Case {
        const char* what;
        std::function<void(TSample&)> spoil;
        // Part of the expected problem's text, not the whole message.
        const char* found;
    } cases[] = {
        {"text in the background's colour",
         [](TSample& s) {
             QPalette p = s.label->palette();
             p.setColor(QPalette::WindowText, p.color(QPalette::Window));
             s.label->setPalette(p);
         },
         "QLabel \"Allowance for the month\": text contrast"},
        {"faint enabled text",
         [](TSample& s) {
             QPalette p = s.check->palette();
             // Even on pure white this grey reaches only about 1.7.
             p.setColor(QPalette::WindowText, QColor(0xc8, 0xc8, 0xc8));
             s.check->setPalette(p);
         },
         "QCheckBox \"Display a message\": text contrast"},
        {"disabled text that vanished",
         [](TSample& s) {
             QPalette p = s.button->palette();
             // Only the disabled colours change, so the text vanishes once the button is disabled
             // below.
             p.setColor(QPalette::Disabled, QPalette::ButtonText, p.color(QPalette::Button));
             s.button->setPalette(p);
             s.button->setEnabled(false);
         },
         "QPushButton \"Settings...\": text contrast"},
        {"a label too small for its text",
         [](TSample& s) {
             // Taken out of the layout first, or the next layout pass would move it back; it stays
             // a child of the window.
             s.window.layout()->removeWidget(s.label);
             s.label->setGeometry(10, 180, 60, 20);
         },
         "QLabel \"Allowance for the month\": text does not fit"},
        {"a button partly out of the window",
         [](TSample& s) {
             s.window.layout()->removeWidget(s.button);
             // The right edge lands at 280 + 90 = 370 in a window 320 wide, while the bottom, 215,
             // stays within 220.
             s.button->setGeometry(280, 190, 90, 25);
         },
         "reaches out of the window"},
        {"a check box cut off by its group",
         [](TSample& s) {
             s.group->layout()->removeWidget(s.check);
             // Starts 40 pixels before the group's right edge, so 120 of its 160 pixels are cut
             // off.
             s.check->setGeometry(s.group->width() - 40, 20, 160, 20);
         },
         "is cut off by QGroupBox \"Actions\""},
        {"two controls on top of each other",
         [](TSample& s) {
             s.window.layout()->removeWidget(s.button);
             s.button->setGeometry(s.edit->geometry().translated(30, 5));
         },
         "QLineEdit and QPushButton \"Settings...\" overlap"},
    };
    for (const Case& c : cases) {
        TSample sample;
        // Clean beforehand, so what is reported afterwards comes from the fault.
        EXPECT_EQ(sample.Problems(), QStringList()) << c.what;
        c.spoil(sample);
        const QStringList problems = sample.Problems();
        bool found = false;
        // One match is enough: a fault may cause other problems too.
        for (const QString& p : problems)
            found = found || p.contains(QLatin1String(c.found));
        EXPECT_TRUE(found) << c.what << ": " << problems.join(QLatin1Char('\n')).toStdString();
    }
}

}  // namespace
}  // namespace quellix
