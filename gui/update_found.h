// The "Update Found" window the update check shows when the web site has a newer
// version: the program's icon, a headline, the two versions and a "Download Now"
// button that opens the download page and closes the window. Its texts come from
// the update check's own language table (general/online_update.h) through a look-up
// the opener passes, not from the main table. It reads no settings and opens no
// page itself: the click goes to OnDownload.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QLabel;
class QPushButton;

namespace quellix {

class TfmUpdateFound : public QDialog {
    Q_OBJECT
public:
    // translate: the English text in the current language (TOnlineUpdate::Text).
    TfmUpdateFound(std::function<QString(const QString&)> translate, const QString& downloadUrl,
                   QWidget* parent = nullptr);

    // The versions shown; a later check that finds another version updates the open
    // window instead of stacking a second one on it.
    void SetVersions(const QString& remoteVersion, const QString& localVersion);
    // Every text again from the look-up (the interface language changed).
    void Retranslate();
    QString DownloadUrl() const { return m_downloadUrl; }

    QLabel* imIcon;
    QLabel* lbHeadline;
    QLabel* lbNewVersion;
    QLabel* lbYourVersion;
    QPushButton* btDownload;

    // The button's click, with the download page's address; the window closes after.
    std::function<void(const QString& url)> OnDownload;

private:
    const std::function<QString(const QString&)> m_translate;
    const QString m_downloadUrl;
    QString m_remoteVersion;
    QString m_localVersion;
};

// Opens an http or https address in the desktop's browser; false for any other
// scheme or when the desktop refuses.
bool OpenWebPage(const QString& url);

}  // namespace quellix
