// The check that each text shows where it is painted, which the picture tests rely
// on: ink counted along the line from the background to the text's colour, a text in
// its background's colour or in another colour of the same lightness not found, and
// every text of a small window found in both looks and lost, each one, once the texts
// take their backgrounds' colours, which come back afterwards.
#include "support/text_visible.h"
#include "support/window_shots.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace quellix {
namespace {

QImage Written(const QColor& background, const QColor& ink, const QString& text)
{
    QImage image(200, 40, QImage::Format_ARGB32);
    image.fill(background);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    QFont font;
    font.setPixelSize(13);
    p.setFont(font);
    p.setPen(ink);
    p.drawText(QRect(10, 5, 180, 30), Qt::AlignLeft | Qt::AlignVCenter, text);
    return image;
}

TEST(TextVisible, InkAlongTheLineFromTheBackground)
{
    const QString text = QStringLiteral("Allowance 42.6 GB");
    const int glyphs = test::GlyphCount(text);
    EXPECT_EQ(glyphs, 15);
    struct Case {
        const char* what;
        QColor background, drawn, ink;
        bool shows;
    } cases[] = {
        {"dark on light", QColor(0xf0, 0xf0, 0xf0), Qt::black, Qt::black, true},
        {"light on dark", QColor(0x11, 0x18, 0x27), QColor(0xf3, 0xf3, 0xf4), QColor(0xf3, 0xf3, 0xf4), true},
        {"a grey caption", Qt::white, QColor(0x6b, 0x71, 0x80), QColor(0x6b, 0x71, 0x80), true},
        {"in the background's colour", Qt::white, Qt::white, QColor(0x1f, 0x29, 0x37), false},
        {"nearly the background's colour", Qt::white, QColor(0xf4, 0xf4, 0xf4), Qt::black, false},
        {"a blue as light as the ink", QColor(0xf0, 0xf0, 0xf0), QColor(0x00, 0x78, 0xd4), Qt::black, false},
        {"an ink hardly unlike the background", Qt::white, QColor(0xf8, 0xf8, 0xf8), QColor(0xf8, 0xf8, 0xf8),
         false},
    };
    for (const Case& c : cases) {
        const QImage image = Written(c.background, c.drawn, text);
        const test::TPaintedText painted{QString::fromLatin1(c.what), QRect(5, 0, 190, 40), c.ink, glyphs};
        EXPECT_EQ(test::TextShows(image, painted), c.shows) << c.what;
        if (c.shows) {
            EXPECT_GE(test::InkPixels(image, image.rect(), c.ink, c.background), 3 * glyphs) << c.what;
        }
        // Where nothing is written nothing is found, whatever the colours.
        const test::TPaintedText beside{QString::fromLatin1(c.what), QRect(0, 0, 8, 40), c.ink, 1};
        EXPECT_FALSE(test::TextShows(image, beside)) << c.what;
    }
    // Without a colour of its own any strong contrast counts.
    const QImage image = Written(Qt::white, QColor(0x00, 0x55, 0x99), text);
    EXPECT_TRUE(test::TextShows(image, test::TPaintedText{QStringLiteral("any"), image.rect(), QColor(), glyphs}));
    EXPECT_FALSE(test::TextShows(Written(Qt::white, QColor(0xee, 0xee, 0xee), text),
                                 test::TPaintedText{QStringLiteral("faint"), image.rect(), QColor(), glyphs}));
}

// One control of each kind the check knows.
struct TSample {
    QWidget window;
    QLabel* label;
    QTableWidget* table;

    TSample()
    {
        auto* layout = new QVBoxLayout(&window);
        label = new QLabel(QStringLiteral("Allowance for the month"));
        layout->addWidget(label);
        layout->addWidget(new QLineEdit(QStringLiteral("20 GB")));
        auto* group = new QGroupBox(QStringLiteral("Actions"));
        auto* check = new QCheckBox(QStringLiteral("Display a message"), group);
        (new QVBoxLayout(group))->addWidget(check);
        layout->addWidget(group);
        auto* combo = new QComboBox;
        combo->addItems({QStringLiteral("Per Month"), QStringLiteral("Per Week")});
        layout->addWidget(combo);
        auto* spin = new QSpinBox;
        spin->setValue(80);
        layout->addWidget(spin);
        table = new QTableWidget(2, 2);
        table->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value")});
        table->verticalHeader()->hide();
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < 2; ++column)
                table->setItem(row, column, new QTableWidgetItem(QStringLiteral("cell %1%2").arg(row).arg(column)));
        layout->addWidget(table);
        layout->addWidget(new QPushButton(QStringLiteral("Settings...")));
        window.resize(340, 420);
        window.show();
        QApplication::processEvents();
    }
    QImage Shot() { return window.grab().toImage().convertToFormat(QImage::Format_ARGB32); }
};

TEST(TextVisible, EveryTextOfAWindowShowsAndNoneInItsBackgroundsColour)
{
    for (const bool dark : {false, true}) {
        const test::ScopedLook look(dark);
        TSample sample;
        // label, edit, group title, check box, combo box, spin box, two captions, four
        // cells, button
        const QList<test::TPaintedText> texts = test::PaintedTexts(sample.window);
        EXPECT_EQ(texts.size(), 13) << dark;
        const QImage image = sample.Shot();
        test::SaveImage(image, QStringLiteral("text_visible_%1").arg(dark ? "dark" : "light"));
        EXPECT_EQ(test::UnseenTexts(image, texts), QStringList()) << dark;
        const QColor labelInk = sample.label->palette().color(QPalette::WindowText);
        {
            const test::ScopedTextsInBackground hidden(sample.window);
            QApplication::processEvents();
            EXPECT_EQ(test::UnseenTexts(sample.Shot(), texts).size(), texts.size()) << dark;
        }
        // The palettes came back, inherited as before: a new look still reaches them.
        EXPECT_EQ(sample.label->palette().color(QPalette::WindowText), labelInk);
        EXPECT_FALSE(sample.label->testAttribute(Qt::WA_SetPalette));
        EXPECT_EQ(test::UnseenTexts(sample.Shot(), texts), QStringList()) << dark;

        const test::TTextsCheck check = test::CheckTextsShow(sample.window, image);
        EXPECT_EQ(check.Texts, texts.size());
        EXPECT_EQ(check.Unseen, QStringList());
        EXPECT_EQ(check.SeenWhenHidden, QStringList());
    }
}

// One text lost among many is found: the table's cell written in its background's
// colour, the label beside it untouched.
TEST(TextVisible, OneLostTextAmongManyIsNamed)
{
    const test::ScopedLook look(false);
    TSample sample;
    const QList<test::TPaintedText> texts = test::PaintedTexts(sample.window);
    sample.table->item(1, 0)->setForeground(sample.table->palette().color(QPalette::Base));
    QApplication::processEvents();
    const QStringList unseen = test::UnseenTexts(sample.Shot(), texts);
    ASSERT_EQ(unseen.size(), 1) << unseen.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(unseen[0].contains(QLatin1String("cell 1,0 \"cell 10\""))) << unseen[0].toStdString();
}

}  // namespace
}  // namespace quellix
