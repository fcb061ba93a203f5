// The "Update Found" window: its texts from the update check's own table and again
// after a language change, the download click, Escape and Enter, and its look.
#include "gui/update_found.h"

#include "general/online_update.h"
#include "support/qt_print.h"
#include "support/window_shots.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace quellix {
namespace {

// Gives the tests update windows whose texts come from the fixture's own checker through a
// callback and whose download requests end up in a list. A test makes a window with Form(), sets
// the checker's language or sends mouse and key events, then reads the window's widgets, its
// dialog result and the recorded addresses. The window calls back into the fixture, so it must not
// outlive it; the tests hold it in a local unique_ptr.
class UpdateFoundTest : public ::testing::Test {
protected:
    std::unique_ptr<TfmUpdateFound> Form()
    {
        // The callback asks the checker at each call, so a Language set after the window was made
        // still reaches it through Retranslate().
        auto form = std::make_unique<TfmUpdateFound>([this](const QString& text) { return update.Text(text); },
                                                     QStringLiteral("https://download.example/quellix"));
        form->OnDownload = [this](const QString& url) { downloads << url; };
        form->SetVersions(QStringLiteral("2.10.1"), QStringLiteral("2.9"));
        return form;
    }

    // Only Text() and Language are used here; no test asks this object to check for an update.
    TOnlineUpdate update{QStringLiteral("http://127.0.0.1:1/v"), QStringLiteral("https://127.0.0.1:1/d")};
    QStringList downloads;
};

TEST_F(UpdateFoundTest, TextsFollowTheCheckersLanguage)
{
    const struct {
        const char* language;
        const char* title;
        const char* newVersion;
        const char* button;
    } cases[] = {
        {"English", "Update Found", "New version: 2.10.1", "Download Now"},
        {"German", "Update gefunden", "Neue Version: 2.10.1", "Jetzt herunterladen"},
        {"French", "Mise à jour disponible", "Nouvelle version: 2.10.1", "Télécharger maintenant"},
        // One of the program's languages that the update table lacks.
        {"Hungarian", "Update Found", "New version: 2.10.1", "Download Now"},
    };
    // One window goes through all the rows, so each pass must also replace the previous language's
    // texts: the Hungarian row has to bring English back after French.
    auto form = Form();
    for (const auto& c : cases) {
        update.Language = QString::fromUtf8(c.language);
        form->Retranslate();
        EXPECT_EQ(form->windowTitle(), QString::fromUtf8(c.title)) << c.language;
        EXPECT_EQ(form->lbNewVersion->text(), QString::fromUtf8(c.newVersion)) << c.language;
        EXPECT_EQ(form->btDownload->text(), QString::fromUtf8(c.button)) << c.language;
        // The expected text comes from the same table, so this checks the label's language and the
        // filled-in %s, not the wording.
        EXPECT_EQ(form->lbHeadline->text(), update.Text("New version of %s is available!").replace("%s", "Quellix"));
    }
    update.Language = QStringLiteral("English");
    form->Retranslate();
    EXPECT_EQ(form->lbYourVersion->text(), "Your version: 2.9");
}

TEST_F(UpdateFoundTest, DownloadOpensThePageAndCloses)
{
    auto form = Form();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QTest::mouseClick(form->btDownload, Qt::LeftButton);
    // Comparing the whole list also proves that one click makes exactly one request.
    EXPECT_EQ(downloads, QStringList{"https://download.example/quellix"});
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Accepted);

    // Enter presses the default button, Download Now.
    downloads.clear();
    auto enter = Form();
    enter->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(enter.get()));
    EXPECT_TRUE(enter->btDownload->isDefault());
    // The key goes to the dialog, not the button, so it depends on the default button checked
    // above.
    QTest::keyClick(enter.get(), Qt::Key_Return);
    EXPECT_EQ(downloads.size(), 1);
    EXPECT_FALSE(enter->isVisible());

    // Escape closes without opening anything.
    downloads.clear();
    auto escape = Form();
    escape->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(escape.get()));
    QTest::keyClick(escape.get(), Qt::Key_Escape);
    EXPECT_TRUE(downloads.isEmpty());
    EXPECT_FALSE(escape->isVisible());
    // Rejected is also a new dialog's initial result, so the visibility check is what proves that
    // Escape closed it.
    EXPECT_EQ(escape->result(), QDialog::Rejected);
}

TEST_F(UpdateFoundTest, OnlyWebAddressesAreOpened)
{
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://host/x", "", "not a url"})
        EXPECT_FALSE(OpenWebPage(QString::fromUtf8(url))) << url;
}

TEST_F(UpdateFoundTest, RendersLightAndDarkWithEveryTextInside)
{
    for (const char* language : {"English", "German", "Greek"}) {
        for (bool dark : {false, true}) {
            // Declared before the form, so the look is set when the window is built and outlasts
            // it within each pass.
            test::ScopedLook look(dark);
            update.Language = QString::fromUtf8(language);
            auto form = Form();
            form->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
            const QImage shot = test::Shot(*form, QStringLiteral("update_found_%1_%2")
                                                      .arg(QString::fromUtf8(language).toLower(),
                                                           dark ? QStringLiteral("dark") : QStringLiteral("light")));
            // The background colour is the reference: pixels that differ from it count as drawn.
            const QColor window = form->palette().color(QPalette::Window);
            EXPECT_GE(form->width(), 300) << language;
            EXPECT_GT(test::PixelsUnlike(shot, form->imIcon->geometry(), window), 300) << "icon, " << language;
            // The casts give the braced list one element type, as labels and a button would not
            // deduce to one.
            for (QWidget* w : {static_cast<QWidget*>(form->lbHeadline), static_cast<QWidget*>(form->lbNewVersion),
                               static_cast<QWidget*>(form->lbYourVersion), static_cast<QWidget*>(form->btDownload)}) {
                // Inside the window, and drawn.
                EXPECT_TRUE(form->rect().contains(w->geometry())) << language << " " << w->objectName().toStdString();
                EXPECT_GT(test::PixelsUnlike(shot, w->geometry(), window), 30) << language << " " << dark;
                // A wrapping label's height depends on its width, so it is asked for the width it
                // really got; other widgets use their size hint. One pixel less is accepted: 31
                // passes for a needed 32.
                const int needed = w->hasHeightForWidth() ? w->heightForWidth(w->width()) : w->sizeHint().height();
                EXPECT_GE(w->height(), needed - 1) << "not squeezed: " << w->objectName().toStdString();
            }
        }
    }
}

}  // namespace
}  // namespace quellix
