// The web search address (the query encoded as one value) and "Open File Location"
// through a fake file manager on a private session bus.
#include "gui/process_lookup.h"

#include "core/linux/os_util.h"
#include "support/child_process.h"
#include "support/qt_print.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

using namespace quellix;
using quellix::test::ChildProcess;
using quellix::test::HelperPath;

namespace {

// Takes the place of the platform's opener: the address lands in the caller's list and no browser
// starts. The list is held by reference, so it must outlive the recorder; the test can then read
// it after the recorder has been handed over.
class TOpenRecorder : public TPlatformOSUtil {
public:
    explicit TOpenRecorder(QStringList& opened) : m_opened(opened) {}
    bool OpenDocument(const QString& fileName) override
    {
        m_opened.append(fileName);
        return true;
    }

private:
    QStringList& m_opened;
};

}  // namespace

TEST(ProcessLookup, SearchAddressCarriesTheTextAsOneEncodedValue)
{
    // The second root ends in a slash, yet the address has just one before "search". Its text
    // holds the characters with a meaning of their own in a query: a bare & would end the value, #
    // would start the fragment, and + may be read as a blank.
    const struct {
        const char* Root;
        QString Text;
        const char* Url;
    } cases[] = {
        {"https://search.test", "Web Browser", "https://search.test/search?q=Web%20Browser"},
        {"https://search.test/", "a&b=c#d+e", "https://search.test/search?q=a%26b%3Dc%23d%2Be"},
        {"https://search.test", QString::fromUtf8("Überwachung 監視"),
         "https://search.test/search?q=%C3%9Cberwachung%20%E7%9B%A3%E8%A6%96"},
    };
    for (const auto& c : cases) {
        const QUrl url = TProcessLookup::SearchUrl(c.Root, c.Text);
        EXPECT_EQ(url.toString(QUrl::FullyEncoded), QString(c.Url));
        // Read back, the one value is the whole text.
        EXPECT_EQ(QUrlQuery(url).queryItemValue("q", QUrl::FullyDecoded), c.Text);
        // Left bare, the & in "a&b=c#d+e" would split the query into two items, "a" and "b=c".
        EXPECT_EQ(QUrlQuery(url).queryItems().size(), 1);
    }
}

TEST(ProcessLookup, SearchWebHandsTheAddressToTheOpener)
{
    QStringList opened;
    SetOSUtil(std::make_unique<TOpenRecorder>(opened));
    TProcessLookup lookup(QStringLiteral("https://search.test"));
    lookup.SearchWeb(QStringLiteral("My App"));
    // Uninstalls the recorder while the list it refers to still exists.
    SetOSUtil(nullptr);
    EXPECT_EQ(opened, QStringList{"https://search.test/search?q=My%20App"});
}

TEST(ProcessLookup, OpenFileLocationAsksTheFileManagerWithAFileUri)
{
    ChildProcess daemon;
    // With --nofork the daemon stays the child started here, and --print-address=1 writes its
    // address to standard output, where ReadLine picks it up.
    ASSERT_TRUE(daemon.Start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"}));
    const QString address = daemon.ReadLine();
    ASSERT_FALSE(address.isEmpty()) << "dbus-daemon printed no address: " << daemon.Describe().toStdString();
    ChildProcess manager;
    ASSERT_TRUE(manager.Start(HelperPath("fake_file_manager"), {address}));
    // The helper must have reported itself ready before the first request goes out.
    ASSERT_EQ(manager.ReadLine(), "ready") << manager.Describe().toStdString();

    TProcessLookup lookup(TProcessLookup::DefaultSearchRoot(), address);
    // Blanks, quotes and non-ASCII letters travel inside the URI, never as words.
    EXPECT_TRUE(lookup.OpenFileLocation(QString::fromUtf8("/opt/my \"quoted\" app/Größe")));
    // Slashes stay as they are, while each non-ASCII letter becomes its UTF-8 bytes: ö turns into
    // %C3%B6.
    EXPECT_EQ(manager.ReadLine(), "file:///opt/my%20%22quoted%22%20app/Gr%C3%B6%C3%9Fe");
    EXPECT_TRUE(lookup.OpenFileLocation(QStringLiteral("/usr/bin/tool")));
    EXPECT_EQ(manager.ReadLine(), "file:///usr/bin/tool");
}

TEST(ProcessLookup, OpenFileLocationWithoutABusReportsNothingSent)
{
    // The test environment disables the session bus.
    TProcessLookup lookup;
    EXPECT_FALSE(lookup.OpenFileLocation(QStringLiteral("/usr/bin/tool")));
    EXPECT_FALSE(lookup.OpenFileLocation(QString()));
}
