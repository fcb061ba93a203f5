#include "core/display_services.h"

#include "core/os_util.h"
#include "general/log.h"

namespace quellix {

namespace {

// Registers nothing: what callers get where no display can grab keys.
class TNullHotKeyGrabber : public THotKeyGrabber {
public:
    void Register() override {}
    bool IsSupported() const override { return false; }
};

std::unique_ptr<TDisplayServices>& ServicesSlot()
{
    static std::unique_ptr<TDisplayServices> slot;
    return slot;
}

const char* KindName(TMessageKind kind)
{
    switch (kind) {
    case mkError: return "error";
    case mkInfo: return "information";
    case mkOkCancel: return "confirmation (OK/Cancel)";
    case mkYesNo: return "confirmation (Yes/No)";
    }
    return "message";
}

}  // namespace

TDisplayServices::~TDisplayServices() = default;

QSize TDisplayServices::SmallIconSize()
{
    return QSize(16, 16);
}

int TDisplayServices::ScreenDpi()
{
    return 96;
}

TColor TDisplayServices::SysColor(int index)
{
    // The classic light defaults, so headless colour arithmetic stays predictable.
    switch (index) {
    case 4: return RGBColor(240, 240, 240);    // menu
    case 5: return RGBColor(255, 255, 255);    // window
    case 6: return RGBColor(100, 100, 100);    // window frame
    case 7: return RGBColor(0, 0, 0);          // menu text
    case 8: return RGBColor(0, 0, 0);          // window text
    case 13: return RGBColor(0, 120, 215);     // highlight
    case 14: return RGBColor(255, 255, 255);   // highlight text
    case 15: return RGBColor(240, 240, 240);   // button face
    case 16: return RGBColor(160, 160, 160);   // button shadow
    case 17: return RGBColor(109, 109, 109);   // grey text
    case 18: return RGBColor(0, 0, 0);         // button text
    case 20: return RGBColor(255, 255, 255);   // button highlight
    case 21: return RGBColor(105, 105, 105);   // 3D dark shadow
    case 22: return RGBColor(227, 227, 227);   // 3D light
    case 23: return RGBColor(0, 0, 0);         // tooltip text
    case 24: return RGBColor(255, 255, 225);   // tooltip background
    case 26: return RGBColor(0, 102, 204);     // hot-tracked item
    default: return RGBColor(0, 0, 0);
    }
}

bool TDisplayServices::MessageBox(TMessageKind kind, const QString& text)
{
    qCWarning(lcGui).noquote() << "no display for the" << KindName(kind) << "message:" << text;
    return false;
}

bool TDisplayServices::FileDialog(QString& fileName, const QString&, const QString&, const QString& title,
                                  const QString&, bool)
{
    qCWarning(lcGui).noquote() << "no display for the file dialog" << title << "; kept" << fileName;
    return false;
}

bool TDisplayServices::HotKeysSupported()
{
    return false;
}

std::unique_ptr<THotKeyGrabber> TDisplayServices::CreateHotKeyGrabber()
{
    return std::make_unique<TNullHotKeyGrabber>();
}

TDisplayServices& DisplayServices()
{
    auto& slot = ServicesSlot();
    if (!slot)
        slot = std::make_unique<TDisplayServices>();
    return *slot;
}

void SetDisplayServices(std::unique_ptr<TDisplayServices> services)
{
    ServicesSlot() = std::move(services);
}

}  // namespace quellix
