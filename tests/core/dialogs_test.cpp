// Message boxes and the file dialog without a GUI: logged, answered "no", and the
// proposed file name kept; with services installed the calls reach them as given.
#include "core/dialogs.h"
#include "core/display_services.h"
#include "support/qt_print.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace quellix;

namespace {

// Stands in for the GUI: it records what the dialog functions hand over and replies from the one
// switch `answer`, so a test can check both what went in and what came back.
class ScriptedServices : public TDisplayServices {
public:
    bool answer = true;
    std::vector<std::pair<TMessageKind, QString>> messages;
    QStringList dialogArgs;

    bool MessageBox(TMessageKind kind, const QString& text) override
    {
        messages.push_back({kind, text});
        return answer;
    }
    bool FileDialog(QString& fileName, const QString& filter, const QString& defaultExt, const QString& title,
                    const QString& initialDir, bool save) override
    {
        // Taken before fileName is overwritten, so the first entry is the proposed name; the bool
        // becomes a word to fit the string list.
        dialogArgs = {fileName, filter, defaultExt, title, initialDir, save ? "save" : "open"};
        // A refusal returns with fileName untouched, which the "kept.txt" check relies on.
        if (!answer)
            return false;
        fileName = "/chosen/file.txt";
        return true;
    }
};

}  // namespace

TEST(Dialogs, HeadlessAnswersNoAndKeepsTheFileName)
{
    // The services are shared by the whole process, so the test clears them itself rather than
    // rely on test order.
    SetDisplayServices(nullptr);
    ShowErrorMessage("Error text");
    ShowInfoMessage("Info text");
    EXPECT_FALSE(ConfirmOkCancel("Proceed?"));
    EXPECT_FALSE(ConfirmYesNo("Really?"));
    QString name = "/tmp/usage.csv";
    EXPECT_FALSE(ExecuteFileDialog(name, "CSV|*.csv", ".csv", "Export", "/tmp", true));
    EXPECT_EQ(name, "/tmp/usage.csv");
}

TEST(Dialogs, CallsReachTheInstalledServices)
{
    auto owned = std::make_unique<ScriptedServices>();
    // Taken before the move, which leaves `owned` null; usable only while the installed object
    // lives.
    ScriptedServices* services = owned.get();
    SetDisplayServices(std::move(owned));

    ShowErrorMessage("E");
    ShowInfoMessage("I");
    EXPECT_TRUE(ConfirmOkCancel("O"));
    EXPECT_TRUE(ConfirmYesNo("Y"));
    // ASSERT stops the test here, since the indexing below would run past a shorter vector.
    ASSERT_EQ(services->messages.size(), 4u);
    EXPECT_EQ(services->messages[0], std::make_pair(mkError, QString("E")));
    EXPECT_EQ(services->messages[1], std::make_pair(mkInfo, QString("I")));
    EXPECT_EQ(services->messages[2], std::make_pair(mkOkCancel, QString("O")));
    EXPECT_EQ(services->messages[3], std::make_pair(mkYesNo, QString("Y")));

    QString name = "proposed.db3";
    EXPECT_TRUE(ExecuteFileDialog(name, "DB3|*.DB3", ".db3", "Open", "", false));
    EXPECT_EQ(name, "/chosen/file.txt");
    // The leading dot of the default extension is dropped.
    EXPECT_EQ(services->dialogArgs, QStringList({"proposed.db3", "DB3|*.DB3", "db3", "Open", "", "open"}));

    // `answer` is read at each call, so the installed object can be switched without installing
    // another.
    services->answer = false;
    name = "kept.txt";
    EXPECT_FALSE(ExecuteFileDialog(name, "", "txt", "", "", true));
    EXPECT_EQ(name, "kept.txt");
    // Keeps the scripted answers from reaching later tests; `services` must not be used after
    // this.
    SetDisplayServices(nullptr);
}
