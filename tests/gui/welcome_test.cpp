// The welcome window: every language listed with the system's preselected (English
// when the table has none for it), the applications mode only where applications
// can be tracked, and a language picked in the list switching the window at once.
#include "gui/welcome.h"

#include "general/lang.h"
#include "gui/form_translation.h"

#include <QTest>
#include "gui/controls/svg_paint_box.h"
#include "support/desktop.h"
#include "support/qt_print.h"
#include "support/window_shots.h"
#include <gtest/gtest.h>

namespace quellix {
namespace {

QString T(const char* text)
{
    return Lang().Translate(QString::fromUtf8(text));
}

class WelcomeTest : public ::testing::Test {
protected:
    void SetUp() override { Lang().SetLanguage(QStringLiteral("English")); }
    void TearDown() override { Lang().SetLanguage(QStringLiteral("English")); }
};

TEST_F(WelcomeTest, ListsEveryLanguageWithTheSystemsSelected)
{
    // Which section the system's language gives (English when none) is the language
    // table's own rule, tested with it; the window preselects that answer.
    QStringList names;
    Lang().GetLanguageNames(names);
    TfmWelcome welcome(true);
    QStringList listed;
    for (int i = 0; i < welcome.cmbLang->count(); ++i)
        listed << welcome.cmbLang->itemText(i);
    EXPECT_EQ(listed, names);
    EXPECT_EQ(listed.size(), 26);
    EXPECT_EQ(welcome.SelectedLanguage(), Lang().GetDefaultLanguage());
    EXPECT_EQ(welcome.ModeIndex(), 0);
}

TEST_F(WelcomeTest, ApplicationsModeOnlyWhereItCanWork)
{
    for (bool available : {true, false}) {
        TfmWelcome welcome(available);
        EXPECT_EQ(welcome.rbModeApplications->isEnabled(), available);
        EXPECT_TRUE(welcome.rbModeAdapters->isChecked());
        if (available) {
            welcome.rbModeApplications->click();
            EXPECT_EQ(welcome.ModeIndex(), 1);
        }
    }
}

// Enter presses Continue, its default button, wherever the focus is; the window
// closes once, keeping the mode chosen.
TEST_F(WelcomeTest, EnterPressesContinue)
{
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        for (const int focus : {0, 1, 2}) {
            TfmWelcome welcome(true);
            int closed = 0;
            int mode = -1;
            welcome.OnClose = [&](TfmWelcome* sender) {
                ++closed;
                mode = sender->ModeIndex();
            };
            welcome.show();
            QApplication::setActiveWindow(&welcome);
            welcome.rbModeApplications->setChecked(true);
            QWidget* target = focus == 0 ? static_cast<QWidget*>(welcome.cmbLang)
                              : focus == 1 ? static_cast<QWidget*>(welcome.rbModeApplications)
                                           : static_cast<QWidget*>(&welcome);
            target->setFocus();
            QTest::keyClick(target, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            EXPECT_EQ(closed, 1) << key << " " << focus;
            EXPECT_EQ(mode, 1);
            EXPECT_FALSE(welcome.isVisible());
        }
    }
}

TEST_F(WelcomeTest, PickingALanguageSwitchesTheWindowAtOnce)
{
    TFormTranslator translator;
    auto* welcome = new TfmWelcome(true);
    welcome->OnTranslate = [](QWidget* w) { TFormTranslator::TranslateForm(w); };
    bool closed = false;
    welcome->OnClose = [&](TfmWelcome* w) {
        closed = true;
        EXPECT_EQ(w->SelectedLanguage(), QStringLiteral("French"));
    };
    welcome->show();
    EXPECT_EQ(welcome->lblLang->text(), QStringLiteral("Language"));
    welcome->cmbLang->setCurrentIndex(welcome->cmbLang->findText(QStringLiteral("French")));
    EXPECT_EQ(Lang().CurrentLanguage(), QStringLiteral("French"));
    EXPECT_EQ(welcome->rgMode->title(), T("Mode"));
    EXPECT_EQ(welcome->btFinish->text(), T("Continue"));
    EXPECT_NE(welcome->btFinish->text(), QStringLiteral("Continue"));
    EXPECT_EQ(welcome->cmbLang->itemText(0), QStringLiteral("Bulgarian"));  // names stay as listed
    welcome->cmbLang->setCurrentIndex(welcome->cmbLang->findText(QStringLiteral("German")));
    EXPECT_EQ(welcome->rgMode->title(), T("Mode"));
    welcome->cmbLang->setCurrentIndex(welcome->cmbLang->findText(QStringLiteral("French")));
    welcome->btFinish->click();
    EXPECT_TRUE(closed);
}

// Polish gives "Continue" and "Go forward" one text, Finnish and Danish give one to
// "Mode" and "State": switching on from them must bring back this window's keys,
// whichever key the reverse table holds for the shared text.
TEST_F(WelcomeTest, SharedTranslationsGoBackToTheWindowsOwnKeys)
{
    TFormTranslator translator;
    auto* welcome = new TfmWelcome(true);
    welcome->OnTranslate = [](QWidget* w) { TFormTranslator::TranslateForm(w); };
    welcome->show();
    const auto pick = [&](const char* language) {
        welcome->cmbLang->setCurrentIndex(welcome->cmbLang->findText(QString::fromLatin1(language)));
        ASSERT_EQ(Lang().CurrentLanguage(), QString::fromLatin1(language));
    };
    const auto byKey = [](const char* key) { return Lang().TLanguage::Translate(QString::fromLatin1(key)); };
    for (const char* shared : {"Polish", "Finnish", "Danish"}) {
        for (const char* next : {"English", "German", "French", "Swedish"}) {
            pick(shared);
            pick(next);
            EXPECT_EQ(welcome->btFinish->text(), byKey("Continue")) << shared << " > " << next;
            EXPECT_EQ(welcome->rgMode->title(), byKey("Mode")) << shared << " > " << next;
            EXPECT_EQ(welcome->lblLang->text(), byKey("Language")) << shared << " > " << next;
        }
    }
    pick("English");
    EXPECT_EQ(welcome->btFinish->text(), QStringLiteral("Continue"));
    EXPECT_EQ(welcome->rgMode->title(), QStringLiteral("Mode"));
    welcome->close();
}

TEST_F(WelcomeTest, RendersLightAndDark)
{
    for (bool dark : {false, true}) {
        test::ScopedLook look(dark);
        TfmWelcome welcome(true);
        welcome.show();
        const QImage shot = test::Shot(welcome, QString::fromLatin1(dark ? "welcome_dark" : "welcome_light"));
        const QColor window = welcome.palette().color(QPalette::Window);
        EXPECT_EQ(shot.size(), QSize(740, 420));
        EXPECT_GT(test::PixelsUnlike(shot, welcome.pbTray->geometry(), window), 1000) << "tray picture, dark " << dark;
        EXPECT_GT(test::PixelsUnlike(shot, welcome.lblFinish->geometry(), window), 200) << dark;
        EXPECT_GT(welcome.btFinish->x(), welcome.width() / 2);  // bottom right
        EXPECT_GT(welcome.btFinish->y(), welcome.height() / 2);
    }
}

// A screen smaller than the window (1280 x 800 at 2x is 640 x 400 of Qt's pixels):
// the window and its frame fit the screen, and Continue is on it, whole, in the light
// and the dark look.
TEST(WelcomeX11, FitsASmallScreenAt2x)
{
    test::Desktop desktop;
    ASSERT_TRUE(desktop.Start(QStringLiteral("1280x800x24"), QStringLiteral("2")));
    for (const char* look : {"light", "dark"}) {
        QStringList args;
        args << "welcome";
        if (QLatin1String(look) == QLatin1String("dark"))
            args << "dark";
        if (test::SavingImages())
            args << "shot" << QStringLiteral("%1/xvfb_welcome_2x_%2.png").arg(qEnvironmentVariable("QX_SAVE_IMAGES"), look);
        const QStringList out = desktop.Run(QStringLiteral("window_probe"), args);
        ASSERT_EQ(out.size(), 3) << out.join('|').toStdString();
        EXPECT_EQ(out[0], QStringLiteral("screen 1280 800"));
        const QStringList frame = out[1].split(' ');
        const QStringList button = out[2].split(' ');
        ASSERT_EQ(frame.size(), 5) << out[1].toStdString();
        ASSERT_EQ(button.size(), 7) << out[2].toStdString();
        const QRect screen(0, 0, 1280, 800);
        const QRect window(frame[1].toInt(), frame[2].toInt(), frame[3].toInt(), frame[4].toInt());
        const QRect finish(button[1].toInt(), button[2].toInt(), button[3].toInt(), button[4].toInt());
        EXPECT_TRUE(screen.contains(window)) << out[1].toStdString() << " " << look;
        EXPECT_TRUE(window.contains(finish)) << out[2].toStdString() << " " << look;
        EXPECT_EQ(button[6], QStringLiteral("1")) << "Continue drawn whole, " << look;
    }
}

}  // namespace
}  // namespace quellix
