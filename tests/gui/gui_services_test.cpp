// The GUI's display services under offscreen: message boxes and the file dialog
// as the user sees them (driven through the modal widget), the filter format, the
// palette as system colours, and no hotkeys without X11.
#include "core/colors.h"
#include "core/dialogs.h"
#include "core/display_services.h"
#include "core/os_util.h"
#include "gui/controls/svg_renderer.h"
#include "gui/gui_services.h"
#include "support/qt_print.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

using namespace quellix;

namespace {

// Runs fn on the first modal widget of type W once the dialog's own loop runs.
template <class W>
void WhenModal(std::function<void(W*)> fn)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fn] {
        if (auto* w = qobject_cast<W*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            fn(w);
        }
    });
    timer->start();
}

class GuiServicesTest : public ::testing::Test {
protected:
    void SetUp() override { InstallGuiServices(); }
    void TearDown() override { SetDisplayServices(nullptr); }
};

struct BoxSeen {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    Qt::TextInteractionFlags interaction;
};

}  // namespace

TEST_F(GuiServicesTest, MessageBoxesShowCaptionIconButtonsAndAnswer)
{
    struct Case {
        std::function<bool()> call;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton press;
        bool expected;
    };
    const std::vector<Case> cases{
        {[] { ShowErrorMessage("Disk full"); return false; }, QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok, false},
        {[] { ShowInfoMessage("Disk full"); return false; }, QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok, false},
        {[] { return ConfirmOkCancel("Disk full"); }, QMessageBox::Question, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, true},
        {[] { return ConfirmOkCancel("Disk full"); }, QMessageBox::Question, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel, false},
        {[] { return ConfirmYesNo("Disk full"); }, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, true},
        {[] { return ConfirmYesNo("Disk full"); }, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        BoxSeen seen;
        WhenModal<QMessageBox>([&seen, press = c.press](QMessageBox* box) {
            seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons(), box->textInteractionFlags()};
            box->button(press)->click();
        });
        EXPECT_EQ(c.call(), c.expected) << i;
        EXPECT_EQ(seen.title, "Quellix") << i;
        EXPECT_EQ(seen.text, "Disk full") << i;
        EXPECT_EQ(seen.icon, c.icon) << i;
        EXPECT_EQ(seen.buttons, c.buttons) << i;
        // The text can be selected and copied (an address, an error's words).
        EXPECT_TRUE(seen.interaction & Qt::TextSelectableByMouse) << i;
    }
}

// A question whose Yes loses data: No is the default, so Enter and Escape answer No;
// only Yes itself answers Yes.
TEST_F(GuiServicesTest, ANoYesQuestionAnswersNoToEnterAndEscape)
{
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        BoxSeen seen;
        bool noIsDefault = false;
        WhenModal<QMessageBox>([&seen, &noIsDefault, key](QMessageBox* box) {
            seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons(), box->textInteractionFlags()};
            noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
            QTest::keyClick(box, key);
        });
        EXPECT_FALSE(ConfirmNoYes("Replace everything?")) << key;
        EXPECT_TRUE(noIsDefault) << key;
        EXPECT_EQ(seen.icon, QMessageBox::Question) << key;
        EXPECT_EQ(seen.buttons, QMessageBox::Yes | QMessageBox::No) << key;
    }
    WhenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
    EXPECT_TRUE(ConfirmNoYes("Replace everything?"));
}

TEST_F(GuiServicesTest, FileDialogOpenAcceptedAndCancelled)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    QFile existing(tmp.filePath("usage.db3"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();

    struct Seen {
        QString title, suffix, dir;
        QStringList filters;
        QFileDialog::AcceptMode mode{};
        QFileDialog::FileMode fileMode{};
    } seen;
    WhenModal<QFileDialog>([&](QFileDialog* d) {
        seen = {d->windowTitle(), d->defaultSuffix(), d->directory().absolutePath(), d->nameFilters(), d->acceptMode(),
                d->fileMode()};
        d->selectFile(existing.fileName());
        static_cast<QDialog*>(d)->accept();  // QFileDialog::accept, with its checks
    });
    QString name = "proposed.db3";
    EXPECT_TRUE(ExecuteFileDialog(name, "DB3|*.DB3|All files|*.*", ".db3", "Open database", tmp.path(), false));
    EXPECT_EQ(name, existing.fileName());
    EXPECT_EQ(seen.title, "Open database");
    EXPECT_EQ(seen.suffix, "db3");
    EXPECT_EQ(seen.dir, tmp.path());
    EXPECT_EQ(seen.filters, QStringList({"DB3 (*.DB3)", "All files (*)"}));
    EXPECT_EQ(seen.mode, QFileDialog::AcceptOpen);
    EXPECT_EQ(seen.fileMode, QFileDialog::ExistingFile);

    WhenModal<QFileDialog>([](QFileDialog* d) { d->reject(); });
    name = "proposed.db3";
    EXPECT_FALSE(ExecuteFileDialog(name, "DB3|*.DB3", "db3", "", tmp.path(), false));
    EXPECT_EQ(name, "proposed.db3");
}

TEST_F(GuiServicesTest, FileDialogSaveAddsTheDefaultExtension)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    QFileDialog::AcceptMode mode{};
    WhenModal<QFileDialog>([&](QFileDialog* d) {
        mode = d->acceptMode();
        d->selectFile(tmp.filePath("report"));
        static_cast<QDialog*>(d)->accept();  // QFileDialog::accept, with its checks
    });
    QString name;
    EXPECT_TRUE(ExecuteFileDialog(name, "CSV|*.csv", ".csv", "Save report", tmp.path(), true));
    EXPECT_EQ(mode, QFileDialog::AcceptSave);
    EXPECT_EQ(name, tmp.filePath("report.csv"));
}

TEST_F(GuiServicesTest, FileDialogSaveAddsTheChosenFormatsExtension)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString filter = "Plain text|*.txt|CSV|*.csv|HTML|*.htm|XML|*.xml|JSON|*.json|All files|*.*";
    struct Case {
        QStringList chosen;  // the filters picked in turn, as the dialog lists them
        QString typed;
        QString saved;
    } cases[] = {
        {{}, "month", "month.txt"},
        {{"CSV (*.csv)"}, "month", "month.csv"},
        {{"JSON (*.json)"}, "month", "month.json"},
        {{"HTML (*.htm)"}, "week", "week.htm"},
        // A typed extension wins over the filter's: the writer follows the name.
        {{"CSV (*.csv)"}, "month.json", "month.json"},
        // A filter without an extension of its own: the default one.
        {{"All files (*)"}, "month", "month.txt"},
        // Back to the first filter after another.
        {{"XML (*.xml)", "Plain text (*.txt)"}, "day", "day.txt"},
    };
    for (const Case& c : cases) {
        WhenModal<QFileDialog>([&](QFileDialog* d) {
            auto* types = d->findChild<QComboBox*>("fileTypeCombo");
            for (const QString& chosen : c.chosen) {
                // As a user picks it: the type list's activation, which is what Qt
                // reports as the chosen filter.
                const int index = types ? types->findText(chosen) : -1;
                if (index < 0) {
                    ADD_FAILURE() << "no filter " << chosen.toStdString();
                    d->reject();
                    return;
                }
                types->setCurrentIndex(index);
                emit types->activated(index);
            }
            d->selectFile(tmp.filePath(c.typed));
            static_cast<QDialog*>(d)->accept();  // QFileDialog::accept, with its checks
        });
        QString name;
        EXPECT_TRUE(ExecuteFileDialog(name, filter, ".txt", "Export", tmp.path(), true)) << c.saved.toStdString();
        EXPECT_EQ(name, tmp.filePath(c.saved)) << c.chosen.join(", ").toStdString();
    }
}

TEST(GuiServices, NameFilterSuffix)
{
    const struct {
        const char* filter;
        const char* suffix;
    } cases[] = {
        {"CSV (*.csv)", "csv"},          {"DB3 (*.DB3)", "DB3"},       {"Reports (*.txt *.csv)", "txt"},
        {"All files (*)", ""},           {"Any (*.*)", ""},             {"Logs (log*.txt)", ""},
        {"Archives (*.tar.gz)", "tar.gz"}, {"No pattern", ""},          {"Odd (*.c?v)", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TGuiServices::NameFilterSuffix(c.filter), c.suffix) << c.filter;
}

TEST(GuiServices, NameFilters)
{
    EXPECT_EQ(TGuiServices::NameFilters("DB3|*.DB3"), QStringList({"DB3 (*.DB3)"}));
    EXPECT_EQ(TGuiServices::NameFilters("Reports|*.txt;*.csv|All|*.*"),
              QStringList({"Reports (*.txt *.csv)", "All (*)"}));
    EXPECT_EQ(TGuiServices::NameFilters(""), QStringList());
    EXPECT_EQ(TGuiServices::NameFilters("Dangling"), QStringList());
}

TEST_F(GuiServicesTest, DisplayValuesAndNoHotKeysOffscreen)
{
    EXPECT_GT(DisplayServices().SmallIconSize().width(), 0);
    EXPECT_GT(DisplayServices().ScreenDpi(), 0);
    QPalette pal = QApplication::palette();
    const QPalette saved = pal;
    pal.setColor(QPalette::Base, QColor(10, 20, 30));
    QApplication::setPalette(pal);
    EXPECT_EQ(ColorToRGB(clWindow), RGBColor(10, 20, 30));
    EXPECT_TRUE(GetOSUtil().IsDarkWindowColor());
    QApplication::setPalette(saved);

    EXPECT_FALSE(HotKeysSupported());
    auto grabber = CreateHotKeyGrabber();
    ASSERT_TRUE(grabber);
    EXPECT_FALSE(grabber->IsSupported());
}

// Every window carries the program's logo, not Qt's generic icon, at the sizes a
// title bar and a panel ask for; the desktop entry's name goes with it (set in main).
TEST_F(GuiServicesTest, WindowsCarryTheProgramsIcon)
{
    const QIcon icon = QApplication::windowIcon();
    ASSERT_FALSE(icon.isNull());
    const QImage logo = SVGRenderer().Render(QStringLiteral("main_icon"), QSize(32, 32), false, taCenter, tlCenter);
    EXPECT_EQ(icon.pixmap(QSize(32, 32)).toImage().convertToFormat(logo.format()), logo);
    for (const int side : {16, 48, 256})
        EXPECT_EQ(icon.actualSize(QSize(side, side)), QSize(side, side)) << side;
    QWidget window;
    EXPECT_EQ(window.windowIcon().cacheKey(), icon.cacheKey());
}

// The icon lists every size a desktop picks from, and draws each when it is asked
// for, as the renderer draws the logo at that size, the same when asked again.
TEST_F(GuiServicesTest, TheProgramsIconIsDrawnAtEachSizeAskedFor)
{
    const QIcon icon = ProgramIcon();
    EXPECT_EQ(icon.availableSizes(), (QList<QSize>{{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64},
                                                   {128, 128}, {256, 256}}));
    for (const int side : {16, 22, 48, 64, 256}) {
        const QImage logo =
            SVGRenderer().Render(QStringLiteral("main_icon"), QSize(side, side), false, taCenter, tlCenter);
        for (int time = 0; time < 2; ++time)
            EXPECT_EQ(icon.pixmap(QSize(side, side)).toImage().convertToFormat(logo.format()), logo)
                << side << " px, time " << time;
    }
    EXPECT_TRUE(icon.pixmap(QSize(0, 0)).isNull());
}
