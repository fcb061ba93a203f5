/*
 * Holds the one shared services object and the fallback answers it gives while no GUI
 * implementation is installed. Callers go through DisplayServices(), and the virtual calls land in
 * whatever SetDisplayServices put there last. The fallbacks never block: prompts are written to
 * the log and refused at once.
 */
#include "core/display_services.h"

#include "core/hotkey_grabber.h"
#include "general/log.h"
#include "general/singleton.h"

namespace quellix {

namespace {

// Registers nothing: what callers get where no display can grab keys.
class TNullHotKeyGrabber : public THotKeyGrabber {
public:
    void Register() override {}
    bool IsSupported() const override { return false; }
};

TSingleton<TDisplayServices> g_displayServices;

// Wording for the log only. The switch has no default, so a compiler can warn about a kind added
// without a name; a value outside the enum falls through to "message".
const char* KindName(TMessageKind kind)
{
    switch (kind) {
    case mkError: return "error";
    case mkInfo: return "information";
    case mkOkCancel: return "confirmation (OK/Cancel)";
    case mkYesNo: return "confirmation (Yes/No)";
    case mkNoYes: return "confirmation (Yes/No, No the default)";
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
    case SysColorIndex(clMenu): return RGBColor(240, 240, 240);
    case SysColorIndex(clWindow): return RGBColor(255, 255, 255);
    case SysColorIndex(clWindowFrame): return RGBColor(100, 100, 100);
    case SysColorIndex(clMenuText): return RGBColor(0, 0, 0);
    case SysColorIndex(clWindowText): return RGBColor(0, 0, 0);
    // In the 0x00BBGGRR layout this is 0x00D77800: blue 215 is the high byte, red 0 the low one.
    case SysColorIndex(clHighlight): return RGBColor(0, 120, 215);
    case SysColorIndex(clHighlightText): return RGBColor(255, 255, 255);
    case SysColorIndex(clBtnFace): return RGBColor(240, 240, 240);
    case SysColorIndex(clBtnShadow): return RGBColor(160, 160, 160);
    case SysColorIndex(clGrayText): return RGBColor(109, 109, 109);
    case SysColorIndex(clBtnText): return RGBColor(0, 0, 0);
    case SysColorIndex(clBtnHighlight): return RGBColor(255, 255, 255);
    case SysColorIndex(cl3DDkShadow): return RGBColor(105, 105, 105);
    case SysColorIndex(cl3DLight): return RGBColor(227, 227, 227);
    case SysColorIndex(clInfoText): return RGBColor(0, 0, 0);
    case SysColorIndex(clInfoBk): return RGBColor(255, 255, 225);
    case SysColorIndex(clHotLight): return RGBColor(0, 102, 204);
    // An unlisted index gives black, which a caller cannot tell from a real black such as
    // clMenuText.
    default: return RGBColor(0, 0, 0);
    }
}

bool TDisplayServices::MessageBox(TMessageKind kind, const QString& text)
{
    qCWarning(lcGui).noquote() << "no display for the" << KindName(kind) << "message:" << text;
    return false;
}

bool TDisplayServices::OwnedMessageBox(QObject*, TMessageKind kind, const QString& text)
{
    // Goes through the virtual MessageBox, so an implementation that overrides only that one also
    // receives the owned boxes, without their owner.
    return MessageBox(kind, text);
}

bool TDisplayServices::FileDialog(QString& fileName, const QString&, const QString&, const QString& title,
                                  const QString&, bool)
{
    // fileName is only read here, so the caller's path survives the refusal.
    qCWarning(lcGui).noquote() << "no display for the file dialog" << title << "; kept" << fileName;
    return false;
}

bool TDisplayServices::HotKeysSupported()
{
    return false;
}

std::unique_ptr<THotKeyGrabber> TDisplayServices::CreateHotKeyGrabber()
{
    // A real object instead of null lets callers use the grabber unchecked; IsSupported() tells
    // them that Register() has no effect.
    return std::make_unique<TNullHotKeyGrabber>();
}

TDisplayServices& DisplayServices()
{
    return g_displayServices.Get();
}

void SetDisplayServices(std::unique_ptr<TDisplayServices> services)
{
    g_displayServices.Set(std::move(services));
}

}  // namespace quellix
