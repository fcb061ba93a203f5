// On-demand image list: one dictionary look-up per request after the first.
#include "gui/image_list.h"

#include "core/display_services.h"

namespace quellix {

// Loads a picture when its name is first asked for and answers the remembered index from then on.
// Whatever reads or adds pictures passes EnsureInitialized first, so those that InitImages adds
// take the lowest indexes.
TDynamicImageList::TDynamicImageList(QWidget* owner) : m_owner(owner), m_size(DisplayServices().SmallIconSize())
{
}

TDynamicImageList::~TDynamicImageList() = default;

int32_t TDynamicImageList::GetDefaultIndex()
{
    return -1;
}

int32_t TDynamicImageList::GetImageIndex(const QString& name)
{
    EnsureInitialized();
    const auto found = m_names.constFind(name);
    if (found != m_names.constEnd())
        return found.value();
    QImage picture;
    int32_t index = 0;
    if (LoadImage(name, picture) && !picture.isNull())
        index = Add(picture);
    else
        index = GetDefaultIndex();
    m_names.insert(name, index);
    return index;
}

double TDynamicImageList::GetScaleFactor() const
{
    // The QPointer turns null when the owner is destroyed, so the list may outlive it and then
    // answers 1.0.
    return m_owner ? m_owner->devicePixelRatioF() : 1.0;
}

int TDynamicImageList::Count()
{
    EnsureInitialized();
    return static_cast<int>(m_images.size());
}

QImage TDynamicImageList::Image(int index)
{
    EnsureInitialized();
    if (index < 0 || index >= m_images.size())
        return {};
    return m_images.at(index);
}

int TDynamicImageList::Add(const QImage& picture)
{
    EnsureInitialized();
    m_images.append(picture.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    return static_cast<int>(m_images.size()) - 1;
}

void TDynamicImageList::EnsureInitialized()
{
    // InitImages may call Add, which comes back here: m_initializing ends that inner call at once
    // instead of starting InitImages again.
    if (m_initialized || m_initializing)
        return;
    m_initializing = true;
    InitImages();
    m_initializing = false;
    m_initialized = true;
}

}  // namespace quellix
