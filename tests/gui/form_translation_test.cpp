// Form translation and one window per class: a window is translated before its
// first showing and only once (unless marked for another pass), data texts are left
// alone, popups are not windows to translate; ShowFormOfClass keeps one window per
// class (a derived class counts) and asks for the password only when it creates one.
#include "gui/form_translation.h"

#include "core/settings.h"
#include "general/lang.h"
#include "gui/controls/labeled_edit.h"
#include "support/modal.h"
#include "smarttree/columns.h"
#include "smarttree/header.h"
#include "smarttree/string_tree.h"
#include "support/qt_print.h"
#include "support/recording_display.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace quellix {

// A window whose texts are English literals, recording what it showed at its showing.
class TfmSample : public QWidget {
    Q_OBJECT
public:
    TfmSample()
    {
        setWindowTitle(QStringLiteral("Settings"));
        auto* layout = new QVBoxLayout(this);
        label = new QLabel(QStringLiteral("Mode"), this);
        button = new QPushButton(QStringLiteral("Cancel"), this);
        group = new QGroupBox(QStringLiteral("Colours"), this);
        combo = new QComboBox(this);
        combo->addItems({QStringLiteral("Today"), QStringLiteral("Yesterday")});
        combo->setCurrentIndex(1);
        names = new QComboBox(this);
        names->addItems({QStringLiteral("Today")});
        names->setProperty(kNoTranslate, true);
        edit = new QLineEdit(this);
        edit->setPlaceholderText(QStringLiteral("Password"));
        action = new QAction(QStringLiteral("Exit"), this);
        separator = new QAction(this);
        separator->setSeparator(true);
        for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(button), static_cast<QWidget*>(group),
                           static_cast<QWidget*>(combo), static_cast<QWidget*>(names), static_cast<QWidget*>(edit)})
            layout->addWidget(w);
    }
    QLabel* label;
    QPushButton* button;
    QGroupBox* group;
    QComboBox* combo;
    QComboBox* names;
    QLineEdit* edit;
    QAction* action;
    QAction* separator;
    QString shownLabel;  // the label's text when the window first became visible

protected:
    void showEvent(QShowEvent* e) override
    {
        if (shownLabel.isEmpty())
            shownLabel = label->text();
        QWidget::showEvent(e);
    }
};

class TfmSampleChild : public TfmSample {
    Q_OBJECT
};

class TfmOther : public QWidget {
    Q_OBJECT
};

namespace {

QString T(const char* text)
{
    return Lang().Translate(QString::fromUtf8(text));
}

class FormTranslationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreeSettings();
        Lang().SetLanguage(QStringLiteral("German"));
        ASSERT_NE(T("Mode"), QStringLiteral("Mode")) << "the table has German texts";
    }
    void TearDown() override
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (dynamic_cast<TfmSample*>(w) || dynamic_cast<TfmOther*>(w))
                w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Lang().SetLanguage(QStringLiteral("English"));
        FreeSettings();
    }
    test::ScopedRecordingDisplay display;
};

TEST_F(FormTranslationTest, EveryNewWindowIsTranslatedOnceBeforeItShows)
{
    TFormTranslator translator;
    QList<QWidget*> added;
    translator.OnFormAdded = [&](QWidget* w) { added << w; };
    TfmSample form;
    form.show();
    EXPECT_EQ(form.shownLabel, T("Mode"));  // already translated when it became visible
    EXPECT_EQ(form.windowTitle(), T("Settings"));
    EXPECT_EQ(form.button->text(), T("Cancel"));
    EXPECT_EQ(form.group->title(), T("Colours"));
    EXPECT_EQ(form.combo->itemText(0), T("Today"));
    EXPECT_EQ(form.combo->itemText(1), T("Yesterday"));
    EXPECT_EQ(form.combo->currentIndex(), 1);
    EXPECT_EQ(form.names->itemText(0), QStringLiteral("Today"));  // data, not text
    EXPECT_EQ(form.edit->placeholderText(), T("Password"));
    EXPECT_EQ(form.action->text(), T("Exit"));
    EXPECT_EQ(TranslationMark(&form), 2);
    EXPECT_EQ(added, QList<QWidget*>{&form});

    // Shown again: not translated again, and not announced again.
    form.hide();
    form.label->setText(QStringLiteral("Mode"));
    form.show();
    EXPECT_EQ(form.label->text(), QStringLiteral("Mode"));
    EXPECT_EQ(added.size(), 1);

    // Marked 1: translated again at the next showing.
    form.hide();
    SetTranslationMark(&form, 1);
    form.show();
    EXPECT_EQ(form.label->text(), T("Mode"));
    EXPECT_EQ(TranslationMark(&form), 2);
}

TEST_F(FormTranslationTest, TranslatedTextsFollowALanguageSwitch)
{
    TfmSample form;
    TranslateControls(&form);
    const QString german = form.label->text();
    Lang().SetLanguage(QStringLiteral("French"));
    TranslateControls(&form);
    EXPECT_EQ(form.label->text(), T("Mode"));
    EXPECT_NE(form.label->text(), german);
    Lang().SetLanguage(QStringLiteral("English"));
    TranslateControls(&form);
    EXPECT_EQ(form.label->text(), QStringLiteral("Mode"));
    EXPECT_EQ(form.action->text(), QStringLiteral("Exit"));
}

// The texts that some languages give to two keys: Polish "Dalej" (Continue, Go
// forward), Finnish "Tila" and Danish "Tilstand" (Mode, State). A window holds each
// key in every kind of control; it counts the language changes it is told about.
class TfmSharedTexts : public QWidget {
public:
    static inline const QStringList kKeys{"Continue", "Go forward", "Mode", "State"};
    TfmSharedTexts()
    {
        setWindowTitle(QStringLiteral("State"));
        auto* layout = new QVBoxLayout(this);
        tabs = new QTabWidget(this);
        combo = new QComboBox(this);
        tree = new TSmartStringTree(this);
        for (const QString& key : kKeys) {
            labels << new QLabel(key, this);
            buttons << new QPushButton(key, this);
            groups << new QGroupBox(key, this);
            actions << new QAction(key, this);
            tabs->addTab(new QWidget, key);
            combo->addItem(key);
            tree->Header().Columns().Add()->SetText(key);
            layout->addWidget(labels.back());
            layout->addWidget(buttons.back());
            layout->addWidget(groups.back());
        }
        layout->addWidget(tabs);
        layout->addWidget(combo);
        layout->addWidget(tree);
    }
    // Every control's text per key, in the order of kKeys.
    QList<QStringList> Texts() const
    {
        QList<QStringList> texts;
        for (int i = 0; i < kKeys.size(); ++i)
            texts << QStringList{labels[i]->text(),  buttons[i]->text(), groups[i]->title(),
                                 actions[i]->text(), tabs->tabText(i),   combo->itemText(i),
                                 tree->Header().Columns()[i]->Text()};
        return texts;
    }
    QList<QLabel*> labels;
    QList<QPushButton*> buttons;
    QList<QGroupBox*> groups;
    QList<QAction*> actions;
    QTabWidget* tabs;
    QComboBox* combo;
    TSmartStringTree* tree;
    int languageChanges = 0;

protected:
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::LanguageChange)
            ++languageChanges;
        QWidget::changeEvent(event);
    }
};

// What every control of the window must show in the current language: its key's
// translation, looked up by key.
QList<QStringList> ExpectedTexts()
{
    QList<QStringList> texts;
    for (const QString& key : TfmSharedTexts::kKeys)
        texts << QStringList(7, Lang().TLanguage::Translate(key));
    return texts;
}

TEST_F(FormTranslationTest, SharedTranslationsKeepTheirKeysAcrossSwitches)
{
    // The table still gives one text to two keys (else this test proves nothing).
    const auto in = [](const char* language, const char* key) {
        return Lang().FindSection(QString::fromLatin1(language))->Entries.value(QString::fromLatin1(key));
    };
    ASSERT_EQ(in("Polish", "Continue"), in("Polish", "Go forward"));
    ASSERT_EQ(in("Finnish", "Mode"), in("Finnish", "State"));
    ASSERT_EQ(in("Danish", "Mode"), in("Danish", "State"));

    const char* sequences[][4] = {
        {"Polish", "English", nullptr},
        {"Polish", "French", "English", nullptr},
        {"Finnish", "English", nullptr},
        {"Finnish", "German", nullptr},
        {"Danish", "English", nullptr},
        {"Danish", "Finnish", "Polish", "English"},
    };
    for (const auto& sequence : sequences) {
        TfmSharedTexts form;
        TranslateControls(&form);
        std::string trace;
        for (const char* language : sequence) {
            if (!language)
                break;
            trace += std::string(" > ") + language;
            Lang().SetLanguage(QString::fromLatin1(language));
            TranslateControls(&form);
            EXPECT_EQ(form.Texts(), ExpectedTexts()) << trace;
            EXPECT_EQ(form.windowTitle(), Lang().TLanguage::Translate(QStringLiteral("State"))) << trace;
        }
    }
}

TEST_F(FormTranslationTest, TextsTheWindowSetsAnewAreTranslatedAsNewKeys)
{
    TfmSharedTexts form;
    TranslateControls(&form);
    EXPECT_EQ(form.labels[0]->text(), T("Continue"));
    // The window's code puts another English text on a translated control.
    form.labels[0]->setText(QStringLiteral("Cancel"));
    form.combo->setItemText(0, QStringLiteral("Exit"));
    Lang().SetLanguage(QStringLiteral("French"));
    TranslateControls(&form);
    EXPECT_EQ(form.labels[0]->text(), T("Cancel"));
    EXPECT_EQ(form.combo->itemText(0), T("Exit"));
    // A text that is no key at all stays as it is.
    form.labels[1]->setText(QStringLiteral("eth0: 12 MB"));
    Lang().SetLanguage(QStringLiteral("German"));
    TranslateControls(&form);
    EXPECT_EQ(form.labels[1]->text(), QStringLiteral("eth0: 12 MB"));
    EXPECT_EQ(form.labels[0]->text(), T("Cancel"));
}

TEST_F(FormTranslationTest, ALanguageSwitchTranslatesEveryWindowAlreadyTranslated)
{
    TFormTranslator translator;
    TfmSharedTexts shown;
    shown.show();
    TfmSharedTexts hidden;  // shown once, then hidden
    hidden.show();
    hidden.hide();
    TfmSharedTexts never;  // never shown: translated at its first showing
    TfmSharedTexts skipped;
    skipped.show();
    QMenu popup;
    popup.addAction(QStringLiteral("Exit"));
    EXPECT_EQ(shown.Texts(), ExpectedTexts());

    Lang().SetLanguage(QStringLiteral("Polish"));
    TranslateOpenForms(&skipped);
    EXPECT_EQ(shown.Texts(), ExpectedTexts());
    EXPECT_EQ(hidden.Texts(), ExpectedTexts());
    EXPECT_EQ(shown.languageChanges, 1);
    EXPECT_EQ(hidden.languageChanges, 1);
    EXPECT_EQ(never.labels[0]->text(), QStringLiteral("Continue"));
    EXPECT_EQ(never.languageChanges, 0);
    EXPECT_EQ(skipped.languageChanges, 0);
    EXPECT_EQ(popup.actions().first()->text(), QStringLiteral("Exit"));  // a popup is no window

    Lang().SetLanguage(QStringLiteral("English"));
    TranslateOpenForms();
    EXPECT_EQ(shown.Texts(), ExpectedTexts());
    EXPECT_EQ(shown.labels[1]->text(), QStringLiteral("Go forward"));
    EXPECT_EQ(hidden.labels[0]->text(), QStringLiteral("Continue"));
    never.show();
    EXPECT_EQ(never.Texts(), ExpectedTexts());
}

TEST_F(FormTranslationTest, TreeHeaderCaptionsAreTranslated)
{
    QWidget form;
    auto* tree = new TSmartStringTree(&form);
    for (const char* caption : {"Date", "Received", "Sent"})
        tree->Header().Columns().Add()->SetText(QString::fromLatin1(caption));
    TranslateControls(&form);
    EXPECT_EQ(tree->Header().Columns()[0]->Text(), T("Date"));
    EXPECT_EQ(tree->Header().Columns()[1]->Text(), T("Received"));
    EXPECT_EQ(tree->Header().Columns()[2]->Text(), T("Sent"));
    EXPECT_NE(tree->Header().Columns()[1]->Text(), QStringLiteral("Received"));
    EXPECT_FALSE(tree->Header().Columns().Updating());
}

// A caption longer than its column widens the column; a wide column keeps its width.
TEST_F(FormTranslationTest, ACaptionLongerThanItsColumnWidensIt)
{
    QWidget form;  // German, as the fixture sets
    auto* tree = new TSmartStringTree(&form);
    const struct {
        const char* Caption;
        int Width;
        bool Widened;
    } cases[] = {{"Average ping", 40, true}, {"Average ping", 400, false}};
    for (const auto& c : cases) {
        TVirtualTreeColumn* column = tree->Header().Columns().Add();
        column->SetText(QString::fromLatin1(c.Caption));
        column->SetWidth(c.Width);
    }
    TranslateControls(&form);
    const QFontMetrics metrics(tree->Header().Font());
    for (int i = 0; i < 2; ++i) {
        const TVirtualTreeColumn* column = tree->Header().Columns()[i];
        EXPECT_EQ(column->Text(), QStringLiteral("Durchschnittlicher Ping"));
        if (cases[i].Widened) {
            EXPECT_GT(column->Width(), metrics.horizontalAdvance(column->Text()) + 2 * column->Margin()) << i;
        } else {
            EXPECT_EQ(column->Width(), cases[i].Width) << i;
        }
    }
}

TEST_F(FormTranslationTest, PopupsAreNotTranslatedAsWindows)
{
    TFormTranslator translator;
    int added = 0;
    translator.OnFormAdded = [&](QWidget*) { ++added; };
    QMenu menu;
    menu.setTitle(QStringLiteral("Mode"));
    menu.addAction(QStringLiteral("Exit"));
    menu.popup(QPoint(0, 0));
    QCoreApplication::processEvents();
    EXPECT_EQ(menu.actions().first()->text(), QStringLiteral("Exit"));
    EXPECT_EQ(added, 0);
    menu.close();
}

TEST_F(FormTranslationTest, RemovedWindowsAreAnnounced)
{
    TFormTranslator translator;
    QList<QWidget*> removed;
    translator.OnFormRemoved = [&](QWidget* w) { removed << w; };
    auto* form = new TfmOther;
    form->show();
    QWidget* address = form;
    delete form;
    EXPECT_EQ(removed, QList<QWidget*>{address});
}

TEST_F(FormTranslationTest, ShowFormOfClassKeepsOneWindowPerClass)
{
    auto* first = ShowFormOfClass<TfmSample>(false);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(ShowFormOfClass<TfmSample>(false), first);
    EXPECT_NE(ShowFormOfClass<TfmOther>(false), nullptr);
    // Closed: the next request makes a new one.
    first->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_NE(FindForm<TfmOther>(), nullptr);
    EXPECT_EQ(FindForm<TfmSample>(), nullptr);
    auto* again = ShowFormOfClass<TfmSample>(false);
    ASSERT_NE(again, nullptr);
    // An open window of a derived class is a window of the class.
    again->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* child = ShowFormOfClass<TfmSampleChild>(false);
    EXPECT_EQ(ShowFormOfClass<TfmSample>(false), child);
}

TEST_F(FormTranslationTest, ShowFormOfClassAsksThePasswordOnceAndOnlyWhenCreating)
{
    Lang().SetLanguage(QStringLiteral("English"));
    Settings().UserPass = HashUserPassword(QStringLiteral("Secret"), 1000);
    int prompts = 0;
    auto answer = [&](const QString& text) {
        test::WhenModal<TfmPassPrompt>([&prompts, text](TfmPassPrompt* d) {
            ++prompts;
            QTest::keyClicks(d->lePassword()->Edit(), text);
            QTest::keyClick(d, Qt::Key_Return);
        });
    };
    // A wrong password: no window.
    answer(QStringLiteral("secret"));
    EXPECT_EQ(ShowFormOfClass<TfmSample>(true), nullptr);
    EXPECT_EQ(FindForm<TfmSample>(), nullptr);
    EXPECT_EQ(display.Log->Texts(), QStringList{"The password is incorrect"});
    // The right one: the window; the second request brings it forward without asking.
    answer(QStringLiteral("Secret"));
    auto* form = ShowFormOfClass<TfmSample>(true);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(ShowFormOfClass<TfmSample>(true), form);
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts, 2);
}

}  // namespace
}  // namespace quellix

#include "form_translation_test.moc"
