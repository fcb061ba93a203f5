// The tray popup: its lines as a table of kinds and display orders (prefixes,
// colours, the sum, the session length, the applications' blocks with their
// rules), the kinds clicks and hovers open, the size that follows the title only,
// the ten seconds it stays, a click closing it, a language switch while it is open,
// and its picture (title, lines, colours, rules) light and dark.
#include "gui/tray_click_popup.h"

#include "core/formatter.h"
#include "core/settings.h"
#include "general/lang.h"
#include "support/qt_print.h"
#include "support/window_shots.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace quellix;

namespace {

// Prefix of received amounts; kUp below marks sent ones. The tests pass the same two to the
// formatter when they build the expected texts.
const QString kDown = QStringLiteral("\u25BC");
const QString kUp = QStringLiteral("\u25B2");

// Stands in for everything a popup asks of its surroundings. A test keeps its own shared pointer,
// so it can change these fields while the popup is open, as the gradient check does.
class TFixedServices : public TTrayPopupServices {
public:
    TPopupFigures Fig;
    TPopupLook LookValue;
    uint8_t Order = 0;
    int FigureCalls = 0;
    // The kind is ignored: every popup gets the same set, so which fields end up on its lines is
    // decided by the code under test.
    TPopupFigures Figures(int) override
    {
        ++FigureCalls;
        return Fig;
    }
    // Translated at each call and not stored, so a call after a language switch returns the new
    // language. All kinds but pkSession share one title here.
    QString Title(int kind, bool hover) override
    {
        if (kind == pkSession)
            return Lang().Translate(hover ? QStringLiteral("Current session") : QStringLiteral("Session traffic"));
        return Lang().Translate(QStringLiteral("Current transfer rate"));
    }
    TPopupLook Look() override { return LookValue; }
    uint8_t DisplayOrder() override { return Order; }
    // One screen with no struts, so no panel is found. With no icon geometry either, the cursor is
    // the only point left to place the popup by.
    QList<TScreenPanels> Panels() override { return PanelsFromStruts({QRect(0, 0, 1024, 768)}, {1024, 768}, {}); }
    std::optional<QRect> IconGeometry() override { return std::nullopt; }
    QPoint Cursor() override { return QPoint(100, 100); }
};

class TrayPopupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The language is shared by the whole process, so it is set before each test and not
        // assumed.
        Lang().SetLanguage(QStringLiteral("English"));
        // The four colours all differ, so a line or pixel drawn in the wrong one can't pass for
        // another.
        look_.Recv = QColor(0, 0, 200);
        look_.Send = QColor(0, 160, 0);
        look_.Text = QColor(10, 10, 10);
        look_.Back = QColor(255, 255, 225);
        fig_.RateIn = 2048;
        fig_.RateOut = 512;
        // Session and period amounts differ in both directions, so a popup reading the wrong pair
        // shows a wrong text. The shifts give whole megabytes: 3 << 20 is 3 * 1048576 bytes.
        fig_.SessionIn = 3 << 20;
        fig_.SessionOut = 1 << 20;
        fig_.SessionSeconds = 3725;
        fig_.PeriodIn = 5 << 20;
        fig_.PeriodOut = 2 << 20;
    }
    // Asks for the lines one at a time. Each index gets a fresh TLineInfo, so a text left over
    // from the line before can't hide one that was not filled in.
    QStringList Texts(int kind, uint8_t order)
    {
        QStringList texts;
        for (int i = 0; i < PopupLineCount(kind); ++i) {
            TLineInfo line;
            GetPopupLine(kind, fig_, order, look_, i, line);
            texts << line.Text;
        }
        return texts;
    }
    TPopupLook look_;
    TPopupFigures fig_;
};

TEST_F(TrayPopupTest, LinesByKindAndDisplayOrder)
{
    const TFormatter& f = Formatter();
    struct Case {
        int kind;
        uint8_t order;
        QStringList texts;
    };
    // Order 1 swaps only the first two lines. The sum stays third, 3 + 1 = 4 for the session and 5
    // + 2 = 7 for the periods, and only the session has a fourth line, its length.
    const Case cases[] = {
        {pkRates, 0, {f.FormatRate(2048, kDown), f.FormatRate(512, kUp)}},
        {pkRates, 1, {f.FormatRate(512, kUp), f.FormatRate(2048, kDown)}},
        {pkSession, 0,
         {f.FormatVolume(3 << 20, kDown), f.FormatVolume(1 << 20, kUp), f.FormatVolume(4 << 20, QStringLiteral("\u2211")),
          f.FormatDuration(3725)}},
        {pkSession, 1,
         {f.FormatVolume(1 << 20, kUp), f.FormatVolume(3 << 20, kDown), f.FormatVolume(4 << 20, QStringLiteral("\u2211")),
          f.FormatDuration(3725)}},
        {pkToday, 0,
         {f.FormatVolume(5 << 20, kDown), f.FormatVolume(2 << 20, kUp), f.FormatVolume(7 << 20, QStringLiteral("\u2211"))}},
        {pkThisMonth, 1,
         {f.FormatVolume(2 << 20, kUp), f.FormatVolume(5 << 20, kDown), f.FormatVolume(7 << 20, QStringLiteral("\u2211"))}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Texts(c.kind, c.order), c.texts) << c.kind << " order " << int(c.order);
    // Colours: download in the received colour, upload in the sent one, the rest in
    // the text colour.
    TLineInfo line;
    GetPopupLine(pkRates, fig_, 1, look_, 0, line);
    EXPECT_EQ(line.Color, look_.Send);
    GetPopupLine(pkRates, fig_, 1, look_, 1, line);
    EXPECT_EQ(line.Color, look_.Recv);
    GetPopupLine(pkSession, fig_, 0, look_, 3, line);
    EXPECT_EQ(line.Color, look_.Text);
    EXPECT_FALSE(line.Separator);
}

TEST_F(TrayPopupTest, ApplicationsInBlocksOfThreeWithRules)
{
    fig_.Apps = {{QStringLiteral("Firefox"), 4096, 100}};
    const QStringList texts = Texts(pkApplications, 0);
    ASSERT_EQ(texts.size(), 9);
    EXPECT_EQ(texts.at(0), QStringLiteral("Firefox"));
    EXPECT_EQ(texts.at(1), Formatter().FormatRate(4096, kDown));
    EXPECT_EQ(texts.at(2), Formatter().FormatRate(100, kUp));
    for (int i = 3; i < 9; ++i)
        EXPECT_TRUE(texts.at(i).isEmpty()) << i;
    // The separator belongs to the last line of a filled block, here only index 2. Empty blocks
    // carry none.
    for (int i = 0; i < 9; ++i) {
        TLineInfo line;
        GetPopupLine(pkApplications, fig_, 0, look_, i, line);
        EXPECT_EQ(line.Separator, i == 2) << i;
    }
    fig_.Apps << TPopupAppRate{QStringLiteral("ssh"), 1, 2} << TPopupAppRate{QStringLiteral("curl"), 3, 4};
    TLineInfo last;
    GetPopupLine(pkApplications, fig_, 1, look_, 8, last);
    EXPECT_TRUE(last.Separator);  // set, but the painter draws no rule below the last line
    EXPECT_EQ(last.Text, Formatter().FormatRate(3, kDown));
}

TEST_F(TrayPopupTest, KindsOfClicksAndHovers)
{
    // Indexed by the click value: 0 to 4 are the kinds themselves, 10 is the applications, and -1
    // means that no popup opens.
    const int clicks[] = {0, 1, 2, 3, 4, -1, -1, -1, -1, -1, pkApplications, -1};
    for (int v = 0; v < 12; ++v)
        EXPECT_EQ(PopupKindOfClick(uint8_t(v)), clicks[v]) << v;
    // Hover values are one higher than the kinds, since 0 means none: value 1 gives kind 0, value
    // 5 gives kind 4.
    const int hovers[] = {-1, 0, 1, 2, 3, 4, pkApplications, -1};
    for (int v = 0; v < 8; ++v)
        EXPECT_EQ(PopupKindOfHover(uint8_t(v), 1), hovers[v]) << v;
    EXPECT_EQ(PopupKindOfHover(6, 0), -1);  // applications only while tracking them
    EXPECT_EQ(PopupKindOfHover(1, 0), 0);
}

TEST_F(TrayPopupTest, ClosesAfterTenTicksOrOnAClick)
{
    auto services = std::make_shared<TFixedServices>();
    services->Fig = fig_;
    QPointer<TfmTrayClickPopup> popup = new TfmTrayClickPopup(pkRates, false, services);
    popup->show();
    // The list of open popups outlives a single test, so a popup that another test left open would
    // be counted here.
    ASSERT_EQ(OpenTrayPopups().size(), 1);
    EXPECT_EQ(popup->PopupInfo()->Lines.at(0).Text, Formatter().FormatRate(2048, kDown));
    // After exactly kShownTicks ticks the popup is still there; it is the next one that closes it.
    for (int i = 0; i < TfmTrayClickPopup::kShownTicks; ++i)
        popup->Tick();
    EXPECT_TRUE(popup->isVisible());
    popup->Tick();
    EXPECT_FALSE(popup->isVisible());
    EXPECT_TRUE(OpenTrayPopups().isEmpty());
    // Closing only schedules the deletion. No event loop runs here, so the deferred delete is
    // delivered by hand before the QPointer can turn null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(popup.isNull());

    QPointer<TfmTrayClickPopup> clicked = new TfmTrayClickPopup(pkSession, true, services);
    clicked->show();
    // The click goes to the inner widget, which covers the popup, and still has to close the whole
    // window.
    QTest::mouseClick(clicked->PopupInfo(), Qt::LeftButton);
    EXPECT_TRUE(OpenTrayPopups().isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(clicked.isNull());
}

TEST_F(TrayPopupTest, SizeFollowsTheTitleAndPlacementKeepsItOnScreen)
{
    auto services = std::make_shared<TFixedServices>();
    services->Fig = fig_;
    services->Fig.Apps = {{QString(300, QLatin1Char('x')), 1, 1}};
    auto* popup = new TfmTrayClickPopup(pkApplications, false, services);
    popup->show();
    const QSize size = popup->size();
    EXPECT_EQ(size.width(), 200);  // a long line does not widen it
    // Nine lines of more than 8 pixels each: the empty blocks take up height too.
    EXPECT_GT(size.height(), 9 * 8);
    // No panel: its corner at the cursor.
    EXPECT_EQ(popup->pos(), QPoint(100, 100));
    // A long title widens it.
    auto* wide = new TfmTrayClickPopup(pkRates, false, services);
    wide->PopupInfo()->Title = QString(80, QLatin1Char('W'));
    EXPECT_GT(wide->PopupInfo()->sizeHint().width(), 400);
    delete wide;
    delete popup;
}

TEST_F(TrayPopupTest, LanguageSwitchWhileOpen)
{
    auto services = std::make_shared<TFixedServices>();
    auto* popup = new TfmTrayClickPopup(pkSession, false, services);
    popup->show();
    EXPECT_EQ(popup->PopupInfo()->Title, QStringLiteral("Session traffic"));
    Lang().SetLanguage(QStringLiteral("German"));
    // sendEvent delivers at once, so the title can be checked on the next line.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(popup, &change);
    EXPECT_EQ(popup->PopupInfo()->Title, Lang().Translate(QStringLiteral("Session traffic")));
    // The check above would also pass if both sides were still English; this one rules that out.
    EXPECT_NE(popup->PopupInfo()->Title, QStringLiteral("Session traffic"));
    Lang().SetLanguage(QStringLiteral("English"));
    delete popup;
}

TEST_F(TrayPopupTest, PictureShowsTitleLinesColoursAndRules)
{
    for (const bool dark : {false, true}) {
        const test::ScopedLook scoped(dark);
        auto services = std::make_shared<TFixedServices>();
        services->Fig = fig_;
        services->Fig.Apps = {{QStringLiteral("Firefox"), 4096, 100}, {QStringLiteral("ssh"), 2000, 30}};
        services->LookValue = look_;
        services->LookValue.FontPixels = 14;
        if (dark) {
            // The popup paints with the settings' colours, which a dark user sets dark.
            services->LookValue.Back = QColor(30, 30, 30);
            services->LookValue.Text = QColor(230, 230, 230);
            services->LookValue.Recv = QColor(90, 160, 255);
            services->LookValue.Send = QColor(120, 220, 120);
        }
        const TPopupLook& look = services->LookValue;
        auto* popup = new TfmTrayClickPopup(pkApplications, false, services);
        popup->show();
        const QImage image = popup->PopupInfo()->Render();
        test::SaveImage(image, QStringLiteral("tray_popup_applications_%1").arg(dark ? "dark" : "light"));
        // Frame in the text colour, background inside.
        EXPECT_EQ(image.pixelColor(0, 0), look.Text);
        EXPECT_EQ(image.pixelColor(image.width() - 1, image.height() - 1), look.Text);
        EXPECT_EQ(image.pixelColor(5, 5), look.Back);
        // Inset by 10 pixels to keep the frame, drawn in the text colour, out of the counts.
        const QRect body = image.rect().adjusted(10, 10, -10, -10);
        // Only exact matches count. Smoothed glyph edges blend with the background, so the limits
        // below are low.
        int recv = 0, send = 0, rule = 0;
        for (int y = body.top(); y <= body.bottom(); ++y) {
            int textRun = 0;
            for (int x = body.left(); x <= body.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                recv += c == look.Recv;
                send += c == look.Send;
                textRun += c == look.Text;
            }
            // A row is a rule if all its pixels have the text colour; rows of glyphs have gaps.
            rule += textRun == body.width();
        }
        EXPECT_GT(recv, 10);
        EXPECT_GT(send, 10);
        // One rule under each application's block but none after the last line.
        EXPECT_EQ(rule, 2);
        services->LookValue.EnableGradient = true;
        services->LookValue.Gradient = dark ? QColor(70, 70, 90) : QColor(200, 220, 255);
        // The look changed while the popup was open, so a tick comes before the second render.
        popup->Tick();
        const QImage gradient = popup->PopupInfo()->Render();
        test::SaveImage(gradient, QStringLiteral("tray_popup_gradient_%1").arg(dark ? "dark" : "light"));
        // The gradient starts with its own colour just below the top frame and ends in the
        // background colour just above the bottom one.
        EXPECT_EQ(test::PixelsUnlike(gradient, QRect(3, 1, 1, 1), services->LookValue.Gradient), 0);
        EXPECT_EQ(test::PixelsUnlike(gradient, QRect(3, gradient.height() - 2, 1, 1), look.Back), 0);
        delete popup;
    }
}

}  // namespace
