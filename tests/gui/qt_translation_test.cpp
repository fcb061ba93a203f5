// Qt's own texts in the interface language: the catalogue chosen for each section of
// the language table, the buttons of a message box and a button box in German from
// Qt's catalogue (Debian's qt6-translations-l10n), back to English for a language Qt
// has none for and for English itself; and no glyphs on those buttons in the
// program's look, also where the desktop's theme would ask for them.
#include "core/dialogs.h"
#include "core/display_services.h"
#include "general/lang.h"
#include "general/str_format.h"
#include "gui/dark_mode.h"
#include "gui/gui_services.h"
#include "gui/qt_translation.h"
#include "support/modal.h"
#include "support/qt_print.h"
#include "support/window_shots.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quellix;

namespace {

QString ButtonText(QDialogButtonBox::StandardButton which)
{
    QDialogButtonBox box(which);
    return box.button(which)->text();
}

// A desktop theme that wants glyphs on dialog buttons (Qt's generic Unix theme does).
class TIconsWanted : public QProxyStyle {
public:
    TIconsWanted() : QProxyStyle(CreateProgramStyle()) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

class QtTranslation : public ::testing::Test {
protected:
    void TearDown() override
    {
        RemoveQtTranslation();
        Lang().SetLanguage(QStringLiteral("English"));
    }
};

}  // namespace

TEST(QtCatalogueLocale, EverySectionOfTheTableHasItsLocaleAndEnglishNone)
{
    const struct {
        const char* Section;
        const char* Locale;
    } cases[] = {
        {"English", ""},        {"German", "de"},     {"Japanese", "ja"},   {"Chinese (Simplified)", "zh_CN"},
        {"Chinese (Traditional)", "zh_TW"},           {"Portuguese", "pt_BR"}, {"Norwegian", "nb"},
        {"Klingon", ""},        {"german", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QtCatalogueLocale(QString::fromLatin1(c.Section)), QString::fromLatin1(c.Locale)) << c.Section;
    QStringList names;
    Lang().GetLanguageNames(names);
    ASSERT_EQ(names.size(), 26);
    for (const QString& name : names)
        EXPECT_EQ(QtCatalogueLocale(name).isEmpty(), name == QLatin1String("English")) << name.toStdString();
}

TEST_F(QtTranslation, ButtonsFollowTheLanguageAndStayEnglishWithoutACatalogue)
{
    EXPECT_EQ(ButtonText(QDialogButtonBox::Yes), "&Yes");
    ASSERT_TRUE(InstallQtTranslation(QStringLiteral("German")))
        << "Qt's German catalogue (qt6-translations-l10n) is missing";
    EXPECT_EQ(ButtonText(QDialogButtonBox::Yes), "&Ja");
    EXPECT_EQ(ButtonText(QDialogButtonBox::No), "&Nein");
    EXPECT_EQ(ButtonText(QDialogButtonBox::Save), "Speichern");
    EXPECT_EQ(ButtonText(QDialogButtonBox::Cancel), "Abbrechen");

    ASSERT_TRUE(InstallQtTranslation(QStringLiteral("Japanese")));
    const QString japanese = ButtonText(QDialogButtonBox::Yes);
    EXPECT_TRUE(japanese.contains(QStringLiteral("はい"))) << japanese.toStdString();

    // Qt has no Swedish catalogue: English, not the Japanese left over.
    EXPECT_FALSE(InstallQtTranslation(QStringLiteral("Swedish")));
    EXPECT_EQ(ButtonText(QDialogButtonBox::Yes), "&Yes");
    ASSERT_TRUE(InstallQtTranslation(QStringLiteral("German")));
    EXPECT_FALSE(InstallQtTranslation(QStringLiteral("English")));
    EXPECT_EQ(ButtonText(QDialogButtonBox::Cancel), "Cancel");

    // A folder without catalogues: English.
    QTemporaryDir empty;
    EXPECT_FALSE(InstallQtTranslation(QStringLiteral("German"), empty.path()));
    EXPECT_EQ(ButtonText(QDialogButtonBox::Yes), "&Yes");
}

// The restore question as the German user sees it: the question from the language
// table, the buttons from Qt's catalogue, and no glyph on them in either look.
TEST_F(QtTranslation, TheQuestionsButtonsInGermanWithoutGlyphs)
{
    InstallGuiServices();
    Lang().SetLanguage(QStringLiteral("German"));
    ASSERT_TRUE(InstallQtTranslation(QStringLiteral("German")));
    const QString question = Format(
        Lang().Translate(QStringLiteral(
            "Replace the usage history recorded since %s and the other settings with those in %s?")),
        {QStringLiteral("01.06.2024"), QStringLiteral("/home/anna/Dokumente/Quellix backup 2026-12-15.DB3")});
    for (bool dark : {false, true}) {
        test::ScopedLook look(dark);
        EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_DialogButtonBox_ButtonsHaveIcons), 0);
        QStringList texts;
        int glyphs = 0;
        test::WhenModal<QMessageBox>([&](QMessageBox* box) {
            for (QAbstractButton* button : box->buttons()) {
                texts << button->text();
                glyphs += button->icon().isNull() ? 0 : 1;
            }
            QApplication::processEvents();
            test::Shot(*box, QStringLiteral("qt-buttons-german-%1").arg(dark ? "dark" : "light"));
            box->button(QMessageBox::No)->click();
        });
        EXPECT_FALSE(ConfirmYesNo(question));
        texts.sort();
        EXPECT_EQ(texts, QStringList({"&Ja", "&Nein"})) << dark;
        EXPECT_EQ(glyphs, 0) << dark;
    }

    // Where the theme asks for glyphs they would be there: the program's look is
    // what takes them away.
    QApplication::setStyle(new TIconsWanted);
    int glyphs = 0;
    test::WhenModal<QMessageBox>([&](QMessageBox* box) {
        for (QAbstractButton* button : box->buttons())
            glyphs += button->icon().isNull() ? 0 : 1;
        box->button(QMessageBox::Yes)->click();
    });
    EXPECT_TRUE(ConfirmYesNo(question));
    EXPECT_EQ(glyphs, 2);
    QApplication::setStyle(QStringLiteral("Fusion"));
    SetDisplayServices(nullptr);
}
