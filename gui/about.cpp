// The About window; see about.h.
#include "gui/about.h"

#include "core/db.h"
#include "core/formatter.h"
#include "general/lang.h"
#include "gui/form_translation.h"
#include "general/str_format.h"
#include "gui/controls/svg_paint_box.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace quellix {

// Stops at the first query when there is no usage: the other fields then keep their defaults, and
// AboutStatsText gives an empty text for such a record.
TAboutStats ReadAboutStats(TQuellixDB& db)
{
    TAboutStats s;
    s.HasUsage = db.GetTotalUsage(s.Total, s.DataIn, s.DataOut, s.Days);
    if (!s.HasUsage)
        return s;
    s.ProcessCount = db.GetProcessCount();
    s.HasSpeeds = db.GetMaxSpeeds(s.MaxIn, s.MaxOut);
    s.UptimePercent = db.GetUptimePercent();
    return s;
}

// Joins one block per figure that is present, in the language selected at the time of the call. An
// empty result tells SetStats to hide the group box.
QString AboutStatsText(const TAboutStats& s)
{
    if (!s.HasUsage)
        return {};
    const TFormatter& f = Formatter();
    auto tr = [](const char* text) { return Lang().Translate(QString::fromUtf8(text)); };
    // The formatter gets unsigned values, so a negative count becomes 0 first; cast directly, -1
    // would read as 18446744073709551615.
    auto bytes = [](int64_t v) { return static_cast<uint64_t>(std::max<int64_t>(v, 0)); };
    QStringList blocks;
    blocks << Format(tr("📈 Monitored %s of network traffic over %d days"), {f.FormatVolume(bytes(s.Total)), s.Days});
    // With no applications counted, the split into both directions takes the place of a line
    // saying 0.
    if (s.ProcessCount == 0)
        blocks << Format(tr("▼ Downloaded: %s  ▲ Uploaded: %s"),
                         {f.FormatVolume(bytes(s.DataIn)), f.FormatVolume(bytes(s.DataOut))});
    else
        blocks << Format(tr("💻 Tracked %d applications"), {s.ProcessCount});
    if (s.HasSpeeds)
        blocks << Format(tr("🚀 Best speed test: %s ▼ / %s ▲"),
                         {f.FormatRate(bytes(s.MaxIn)), f.FormatRate(bytes(s.MaxOut))});
    // A negative percentage means there is no figure and drops the block; 0 is a real value and is
    // shown.
    if (s.UptimePercent >= 0)
        blocks << Format(tr("🌐 Average connection uptime: %.1f%%"), {s.UptimePercent});
    // Blocks are parted by a line holding one blank, with this platform's line
    // ends (a CR would travel along into whatever the user pastes the summary into).
    return blocks.join(QStringLiteral("\n \n"));
}

TfmAbout::TfmAbout(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      imLogo(new TSvgPaintBox(QStringLiteral("MAIN_ICON"), taCenter, tlCenter, this)), lbVersion(new QLabel(this)),
      gbStats(new QGroupBox(this)), lbStats(new QLabel(gbStats)), btCheckUpdates(new QPushButton(this))
{
    setObjectName(QStringLiteral("fmAbout"));
    // Closing the window deletes it, by Escape too, so it must be created with new, and a plain
    // pointer to it dangles afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("About"));
    imLogo->setObjectName(QStringLiteral("imLogo"));
    imLogo->setFixedSize(64, 64);
    lbVersion->setObjectName(QStringLiteral("lbVersion"));
    SetVersionText();
    QFont bold = lbVersion->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    lbVersion->setFont(bold);
    lbVersion->setCursor(Qt::PointingHandCursor);
    lbVersion->setAlignment(Qt::AlignCenter);
    // QLabel has no clicked signal, so eventFilter picks the clicks out of the label's events.
    lbVersion->installEventFilter(this);
    gbStats->setObjectName(QStringLiteral("gbStats"));
    gbStats->setTitle(QStringLiteral("Since installation, Quellix has:"));
    lbStats->setObjectName(QStringLiteral("lbStats"));
    lbStats->setWordWrap(true);
    lbStats->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lbStats->setTextInteractionFlags(Qt::TextSelectableByMouse);

    btCheckUpdates->setObjectName(QStringLiteral("btCheckUpdates"));
    btCheckUpdates->setText(QStringLiteral("Check for Updates"));
    btCheckUpdates->setAutoDefault(false);
    // The dialogs' button height, wide enough for the longer translations.
    btCheckUpdates->setMinimumSize(150, 31);
    // The callback is looked up at each click, so it may be set after construction; while it is
    // empty the button does nothing.
    connect(btCheckUpdates, &QPushButton::clicked, this, [this] {
        if (OnCheckUpdates)
            OnCheckUpdates();
    });

    auto* statsLayout = new QVBoxLayout(gbStats);
    statsLayout->setContentsMargins(15, 15, 15, 15);
    statsLayout->addWidget(lbStats, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(15, 15, 15, 15);
    layout->addWidget(imLogo, 0, Qt::AlignHCenter);
    layout->addWidget(lbVersion);
    layout->addSpacing(10);
    layout->addWidget(gbStats, 1);
    // Takes up the free height when SetStats hides the group box, which keeps the button at the
    // bottom. While the box is visible, its stretch factor of 1 wins the space.
    layout->addStretch();
    layout->addSpacing(10);
    layout->addWidget(btCheckUpdates, 0, Qt::AlignHCenter);
    resize(600, 500);
    // Comes after resize, so that the window is centred at its final size.
    CenterOnScreen(this);
}

void TfmAbout::SetVersionText()
{
    // Built from translated parts; the line as a whole is no key of the table.
    const QString version = QCoreApplication::applicationVersion();
    const QString versionWord = Lang().Translate(QStringLiteral("Version"));
    // Without a version only the name is shown, not a dangling word. Passing both values in one
    // arg call keeps a "%2" inside the first from being taken for a placeholder.
    lbVersion->setText(version.isEmpty() ? QStringLiteral("Quellix")
                                         : QStringLiteral("Quellix %1 %2").arg(versionWord, version));
}

// A plain QWidget, unlike QDialog, does not close on Escape by itself. Escape with a modifier goes
// on to the base class like other keys.
void TfmAbout::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The version line and the statistics are composed from translated pieces, so both are built again
// here from the values at hand, with no new database read.
void TfmAbout::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        SetVersionText();
        SetStats(m_stats);
    }
}

void TfmAbout::SetStats(const TAboutStats& stats)
{
    // Kept for changeEvent, which passes this very field back in: stats can be m_stats itself, so
    // the field must not be cleared before the copy.
    m_stats = stats;
    const QString text = AboutStatsText(stats);
    lbStats->setText(text);
    gbStats->setVisible(!text.isEmpty());
}

bool TfmAbout::eventFilter(QObject* watched, QEvent* event)
{
    // The type is tested before the cast, which is valid only for mouse events. Without a callback
    // the release takes the normal path; with one it is consumed and the label never sees it.
    if (watched == lbVersion && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && OnVersionClick) {
        OnVersionClick();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace quellix
