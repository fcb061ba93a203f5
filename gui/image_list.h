// An image list whose pictures are loaded on demand by name: a list view asks for
// the index of a name (an executable path, a country), the list loads that picture
// the first time and remembers the index, failures included, so each name is loaded
// at most once while the list lives. How a picture is found is a descendant's job.
// Lives in the GUI layer because its pictures are QImages; the core links no QtGui.
#pragma once

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <cstdint>

namespace quellix {

class TDynamicImageList {
public:
    // Images of the system small-icon size; owner (may be null) gives the scale.
    explicit TDynamicImageList(QWidget* owner = nullptr);
    virtual ~TDynamicImageList();
    TDynamicImageList(const TDynamicImageList&) = delete;
    TDynamicImageList& operator=(const TDynamicImageList&) = delete;

    // The index answered for a name whose picture cannot be loaded: -1 (none) here.
    virtual int32_t GetDefaultIndex();
    // Fills picture for name and answers true, or answers false.
    virtual bool LoadImage(const QString& name, QImage& picture) = 0;
    // The index of name's picture, loading it on the first request. Names match
    // exactly (case-sensitive).
    virtual int32_t GetImageIndex(const QString& name);

    // The owner's device pixel ratio, else 1.0: descendants draw at Width() x
    // Height() times this.
    double GetScaleFactor() const;
    int Width() const { return m_size.width(); }
    int Height() const { return m_size.height(); }
    QSize Size() const { return m_size; }
    int Count();
    // Null for an index out of range.
    QImage Image(int index);
    // Appends a picture; answers its index.
    int Add(const QImage& picture);
    // Names asked for so far.
    int NameCount() const { return static_cast<int>(m_names.size()); }

protected:
    // Runs once before the first image is added or read: a descendant adds its fixed
    // pictures here (after the inherited call).
    virtual void InitImages() {}

private:
    void EnsureInitialized();

    QPointer<QWidget> m_owner;
    QSize m_size;
    QList<QImage> m_images;
    QHash<QString, int32_t> m_names;
    bool m_initialized = false;
    bool m_initializing = false;
};

}  // namespace quellix
