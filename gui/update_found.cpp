// The "Update Found" window; see update_found.h.
#include "gui/update_found.h"

#include "general/str_format.h"
#include "gui/controls/svg_renderer.h"
#include "gui/form_translation.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace quellix {

namespace {

// The layout's unit, as the window's design spaces everything.
constexpr int kGap = 10;
// Side of the icon in pixels, used both for rendering and for the label, so that the picture fits
// it exactly.
constexpr int kIconSize = 48;

}  // namespace

// The widgets are children of the window, which deletes them. The texts are set last, by
// Retranslate; until SetVersions is called the two version lines end after their colon.
TfmUpdateFound::TfmUpdateFound(std::function<QString(const QString&)> translate, const QString& downloadUrl,
                               QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      imIcon(new QLabel(this)), lbHeadline(new QLabel(this)), lbNewVersion(new QLabel(this)),
      lbYourVersion(new QLabel(this)), btDownload(new QPushButton(this)), m_translate(std::move(translate)),
      m_downloadUrl(downloadUrl)
{
    setObjectName(QStringLiteral("fmUpdateFound"));
    // Its texts are the update check's own table's; the main table must not touch them.
    setProperty(kNoTranslate, true);
    // The mark is set on each child as well as on the window. The casts give the list one element
    // type, which the loop cannot deduce from mixed pointer types.
    for (QWidget* w : {static_cast<QWidget*>(imIcon), static_cast<QWidget*>(lbHeadline),
                       static_cast<QWidget*>(lbNewVersion), static_cast<QWidget*>(lbYourVersion),
                       static_cast<QWidget*>(btDownload)})
        w->setProperty(kNoTranslate, true);

    imIcon->setObjectName(QStringLiteral("imIcon"));
    imIcon->setPixmap(QPixmap::fromImage(SVGRenderer().Render(QStringLiteral("MAIN_ICON"),
                                                              QSize(kIconSize, kIconSize), false, taCenter, tlCenter)));
    imIcon->setFixedSize(kIconSize, kIconSize);
    lbHeadline->setObjectName(QStringLiteral("lbHeadline"));
    QFont bold = lbHeadline->font();
    bold.setBold(true);
    lbHeadline->setFont(bold);
    lbHeadline->setWordWrap(true);
    lbHeadline->setTextFormat(Qt::PlainText);
    lbHeadline->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The version texts come from the network: never read as rich text.
    for (QLabel* label : {lbNewVersion, lbYourVersion}) {
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    lbNewVersion->setObjectName(QStringLiteral("lbNewVersion"));
    lbYourVersion->setObjectName(QStringLiteral("lbYourVersion"));
    btDownload->setObjectName(QStringLiteral("btDownload"));
    // Enter presses the button without it being focused first.
    btDownload->setDefault(true);
    btDownload->setAutoDefault(true);
    btDownload->setMinimumHeight(4 * kGap);
    // OnDownload is looked up at the click, so it may be set after construction; without it the
    // click only closes the window. The handler runs before done(), so it must not delete the
    // window.
    connect(btDownload, &QPushButton::clicked, this, [this] {
        if (OnDownload)
            OnDownload(m_downloadUrl);
        done(QDialog::Accepted);
    });

    auto* top = new QHBoxLayout;
    top->setSpacing(2 * kGap);
    top->addWidget(imIcon, 0, Qt::AlignTop);
    // The stretch gives the headline all the width the icon leaves, and its text wraps within
    // that.
    top->addWidget(lbHeadline, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2 * kGap, 2 * kGap, 2 * kGap, 2 * kGap);
    layout->setSpacing(kGap);
    layout->addLayout(top);
    layout->addSpacing(kGap);
    layout->addWidget(lbNewVersion);
    layout->addWidget(lbYourVersion);
    layout->addSpacing(kGap);
    layout->addWidget(btDownload);
    setMinimumWidth(30 * kGap);
    // Must stay after the layout is filled, because it ends by fitting the window to its contents.
    Retranslate();
}

// The versions are stored, not just shown, so that a later language change can build the lines
// again with them.
void TfmUpdateFound::SetVersions(const QString& remoteVersion, const QString& localVersion)
{
    m_remoteVersion = remoteVersion;
    m_localVersion = localVersion;
    Retranslate();
}

// Each text starts again from its English original, never from what a label shows, so this can be
// repeated for any change of language.
void TfmUpdateFound::Retranslate()
{
    // Without a look-up function the English text itself is shown.
    auto tr = [this](const char* text) {
        const QString english = QString::fromUtf8(text);
        return m_translate ? m_translate(english) : english;
    };
    setWindowTitle(tr("Update Found"));
    // The name is put in after the look-up, so the table's key keeps its %s and a translation can
    // place the name where its grammar wants it.
    lbHeadline->setText(Format(tr("New version of %s is available!"), {QStringLiteral("Quellix")}));
    lbNewVersion->setText(tr("New version") + QStringLiteral(": ") + m_remoteVersion);
    lbYourVersion->setText(tr("Your version") + QStringLiteral(": ") + m_localVersion);
    btDownload->setText(tr("Download Now"));
    // Translations differ in length, so the window is fitted to the new texts, though never below
    // its minimum width.
    adjustSize();
}

bool OpenWebPage(const QString& url)
{
    // Strict parsing makes a malformed address invalid instead of repairing it into something
    // else.
    const QUrl address(url, QUrl::StrictMode);
    const QString scheme = address.scheme().toLower();
    // An address without a scheme, such as a bare host name, has an empty one and is refused here,
    // as is a file: address; neither reaches the desktop.
    if (!address.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return false;
    // True means that the desktop took the request, not that the page has loaded.
    return QDesktopServices::openUrl(address);
}

}  // namespace quellix
