// Application icons for the lists of applications: the desktop's own picture of an
// executable, found through the desktop entries (Exec or TryExec naming the program)
// and the icon theme, or the icon named after the program's file; a generic picture
// ("SERVICE") at index 0 for programs without one. Icons are never reloaded: a
// program whose icon changes keeps the old one until the list is made again.
#pragma once

#include "gui/image_list.h"

#include <QHash>
#include <QStringList>

namespace quellix {

// Desktop entries: the program an entry starts, as its Exec line or TryExec names
// it (an absolute path or a bare name), mapped to the entry's Icon value.
class TDesktopIconIndex {
public:
    // The entries under each folder's "applications" subfolder; an earlier folder
    // wins for the same entry file (as the desktop's search order has it).
    explicit TDesktopIconIndex(const QStringList& dataFolders);
    // $XDG_DATA_HOME (default ~/.local/share), then $XDG_DATA_DIRS (default
    // /usr/local/share:/usr/share).
    static QStringList DefaultDataFolders();
    // The program of an Exec line: the first word, unquoted, after an "env" with its
    // assignments. Empty when there is none.
    static QString ExecProgram(const QString& exec);

    // The Icon value of the entry that starts path (by full path first, then by
    // file name for entries naming a bare program); empty when none does.
    QString IconFor(const QString& path) const;

private:
    void ReadEntry(const QString& fileName);

    QHash<QString, QString> m_byPath;  // absolute program -> icon
    QHash<QString, QString> m_byName;  // bare program name -> icon
};

class TProcessIconCache : public TDynamicImageList {
public:
    explicit TProcessIconCache(QWidget* owner = nullptr, QStringList dataFolders = {});

    int32_t GetDefaultIndex() override { return 0; }
    // The picture of an executable's icon at the list size.
    bool LoadImage(const QString& path, QImage& picture) override;

protected:
    void InitImages() override;

private:
    const TDesktopIconIndex& Index();

    QStringList m_dataFolders;
    std::unique_ptr<TDesktopIconIndex> m_index;
};

}  // namespace quellix
