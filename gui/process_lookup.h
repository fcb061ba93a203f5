// Two things a user can do with an application in a list: search the web for its
// name, and open its folder in the desktop's file manager with the program selected
// (the file manager's org.freedesktop.FileManager1 ShowItems, without waiting for
// it). Neither reports failures: a file manager shows its own.
#pragma once

#include <QString>
#include <QUrl>

namespace quellix {

class TProcessLookup {
public:
    // searchRoot: the HTTPS root of a search service with a /search page taking q;
    // busAddress: the session bus to reach the file manager on (empty: the session's).
    explicit TProcessLookup(QString searchRoot = DefaultSearchRoot(), QString busAddress = {});

    static QString DefaultSearchRoot();
    // root + "/search?q=" + text, the text URL-encoded as one query value.
    static QUrl SearchUrl(const QString& root, const QString& text);

    // Opens SearchUrl(text) with the desktop's opener.
    void SearchWeb(const QString& text) const;
    // Asks the file manager to show path selected. False when the request could not
    // be sent (no bus); what the file manager makes of it is not awaited.
    bool OpenFileLocation(const QString& path) const;

private:
    QString m_searchRoot;
    QString m_busAddress;
};

// The program's one look-up object, made on first use.
TProcessLookup& ProcessLookup();
void FreeProcessLookup();

}  // namespace quellix
