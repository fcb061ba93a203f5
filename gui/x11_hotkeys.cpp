#include "gui/x11_hotkeys.h"

#include "core/os_util.h"
#include "core/virtual_keys.h"
#include "general/log.h"
#include "gui/x11_connection.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <xcb/xcb.h>

namespace quellix {

namespace {

constexpr uint8_t kBadAccess = 10;  // X error: another client holds the grab

class TX11HotKeyGrabber;

// Shared by all grabbers of the process: the connection, the root window, and the
// event filter that routes key presses; lives while any grabber does.
class TX11HotKeyHub : public QAbstractNativeEventFilter {
public:
    explicit TX11HotKeyHub(xcb_connection_t* connection) : m_conn(connection)
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~TX11HotKeyHub() override
    {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    static std::shared_ptr<TX11HotKeyHub> Get(xcb_connection_t* connection)
    {
        static std::weak_ptr<TX11HotKeyHub> current;
        auto hub = current.lock();
        if (!hub || hub->m_conn != connection) {
            hub = std::make_shared<TX11HotKeyHub>(connection);
            current = hub;
        }
        return hub;
    }

    xcb_connection_t* Connection() const { return m_conn; }
    xcb_window_t Root() const { return m_root; }

    void Add(TX11HotKeyGrabber* g) { m_grabbers.push_back(g); }
    void Remove(TX11HotKeyGrabber* g) { m_grabbers.erase(std::remove(m_grabbers.begin(), m_grabbers.end(), g), m_grabbers.end()); }
    bool Contains(TX11HotKeyGrabber* g) const { return std::find(m_grabbers.begin(), m_grabbers.end(), g) != m_grabbers.end(); }

    // First key code that produces keysym in the current keyboard mapping; 0 when none.
    xcb_keycode_t KeyCodeFor(uint32_t keysym) const;
    // The modifier bit NumLock sits on (usually Mod2); 0 when it is not mapped.
    // Asked of the server at each registration, kept for the event filter.
    uint16_t RefreshNumLockMask();
    uint16_t NumLockMask() const { return m_numLock; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    xcb_connection_t* m_conn;
    xcb_window_t m_root = 0;
    uint16_t m_numLock = 0;
    std::vector<TX11HotKeyGrabber*> m_grabbers;
};

class TX11HotKeyGrabber : public THotKeyGrabber {
public:
    explicit TX11HotKeyGrabber(std::shared_ptr<TX11HotKeyHub> hub) : m_hub(std::move(hub)) { m_hub->Add(this); }

    ~TX11HotKeyGrabber() override
    {
        Ungrab();
        m_hub->Remove(this);
    }

    bool IsSupported() const override { return true; }
    void Register() override;

    bool Matches(xcb_keycode_t code, uint16_t mods) const { return m_grabbed && code == m_keyCode && mods == m_mods; }
    void Fire() { FireHotKey(); }

private:
    void Ungrab();

    std::shared_ptr<TX11HotKeyHub> m_hub;
    bool m_grabbed = false;
    std::vector<uint16_t> m_variants;  // the lock states grabbed with m_mods
    xcb_keycode_t m_keyCode = 0;
    uint16_t m_mods = 0;
};

xcb_keycode_t TX11HotKeyHub::KeyCodeFor(uint32_t keysym) const
{
    const xcb_setup_t* setup = xcb_get_setup(m_conn);
    const xcb_keycode_t first = setup->min_keycode;
    const uint8_t count = uint8_t(setup->max_keycode - setup->min_keycode + 1);
    xcb_get_keyboard_mapping_reply_t* reply =
        xcb_get_keyboard_mapping_reply(m_conn, xcb_get_keyboard_mapping(m_conn, first, count), nullptr);
    if (!reply)
        return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int perCode = reply->keysyms_per_keycode;
    const int total = xcb_get_keyboard_mapping_keysyms_length(reply);
    xcb_keycode_t found = 0;
    // Prefer the key whose unshifted symbol it is (g, not a key where g is a level-2 symbol).
    for (int col = 0; col < perCode && !found; ++col)
        for (int i = col; i < total; i += perCode)
            if (syms[i] == keysym) {
                found = xcb_keycode_t(first + i / perCode);
                break;
            }
    std::free(reply);
    return found;
}

uint16_t TX11HotKeyHub::RefreshNumLockMask()
{
    m_numLock = 0;
    const xcb_keycode_t numLock = KeyCodeFor(0xff7f);  // Num_Lock
    if (!numLock)
        return 0;
    xcb_get_modifier_mapping_reply_t* reply =
        xcb_get_modifier_mapping_reply(m_conn, xcb_get_modifier_mapping(m_conn), nullptr);
    if (!reply)
        return 0;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
    const int perMod = reply->keycodes_per_modifier;
    uint16_t mask = 0;
    for (int mod = 0; mod < 8 && !mask; ++mod)
        for (int k = 0; k < perMod; ++k)
            if (codes[mod * perMod + k] == numLock) {
                mask = uint16_t(1u << mod);
                break;
            }
    std::free(reply);
    m_numLock = mask;
    return mask;
}

bool TX11HotKeyHub::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS || m_grabbers.empty())
        return false;
    auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
    // Lock, NumLock and mouse buttons do not change which hotkey was meant.
    const uint16_t relevant = uint16_t((XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_3
                                        | XCB_MOD_MASK_4 | XCB_MOD_MASK_5) & ~NumLockMask());
    const uint16_t mods = press->state & relevant;
    std::vector<TX11HotKeyGrabber*> hits;
    for (TX11HotKeyGrabber* g : m_grabbers)
        if (g->Matches(press->detail, mods))
            hits.push_back(g);
    // A handler may free grabbers (its own included): check each before firing.
    for (TX11HotKeyGrabber* g : hits)
        if (Contains(g))
            g->Fire();
    return !hits.empty();
}

void TX11HotKeyGrabber::Ungrab()
{
    if (!m_grabbed)
        return;
    m_grabbed = false;
    // After the application has gone its connection is closed, and the server
    // dropped the grabs with it.
    if (!QCoreApplication::instance())
        return;
    for (uint16_t variant : m_variants)
        xcb_ungrab_key(m_hub->Connection(), m_keyCode, m_hub->Root(), uint16_t(m_mods | variant));
    xcb_flush(m_hub->Connection());
}

void TX11HotKeyGrabber::Register()
{
    Ungrab();
    if (Key() == 0)
        return;
    const uint32_t keysym = VirtualKeyToKeySym(quint8(Key()));
    const xcb_keycode_t code = keysym ? m_hub->KeyCodeFor(keysym) : 0;
    if (!code) {
        qCWarning(lcOs) << "hotkey: no key for virtual-key code" << Key() << "on this keyboard";
        return;
    }
    // Meta is not passed on, as the stored shortcuts have always been registered.
    uint16_t mods = 0;
    if (Shift() & ssShift)
        mods |= XCB_MOD_MASK_SHIFT;
    if (Shift() & ssCtrl)
        mods |= XCB_MOD_MASK_CONTROL;
    if (Shift() & ssAlt)
        mods |= XCB_MOD_MASK_1;

    xcb_connection_t* conn = m_hub->Connection();
    // The grab must match whatever state Caps Lock and Num Lock are in.
    const uint16_t numLock = m_hub->RefreshNumLockMask();
    std::vector<uint16_t> variants{0, XCB_MOD_MASK_LOCK};
    if (numLock) {
        variants.push_back(numLock);
        variants.push_back(uint16_t(numLock | XCB_MOD_MASK_LOCK));
    }
    std::vector<xcb_void_cookie_t> cookies;
    for (uint16_t variant : variants)
        cookies.push_back(xcb_grab_key_checked(conn, 1, m_hub->Root(), uint16_t(mods | variant), code,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::vector<uint16_t> held;
    uint8_t failure = 0;
    for (size_t i = 0; i < cookies.size(); ++i) {
        if (xcb_generic_error_t* error = xcb_request_check(conn, cookies[i])) {
            if (failure != kBadAccess)
                failure = error->error_code;
            std::free(error);
        } else
            held.push_back(variants[i]);
    }
    if (failure) {
        // All or nothing: a half-held combination would fire only in some lock states.
        for (uint16_t variant : held)
            xcb_ungrab_key(conn, code, m_hub->Root(), uint16_t(mods | variant));
        xcb_flush(conn);
        if (failure == kBadAccess) {
            FireInUse();
            return;
        }
        throw EOSError(QStringLiteral("The X server refused the hotkey (X error %1)").arg(failure), failure);
    }
    m_keyCode = code;
    m_mods = mods;
    m_variants = variants;
    m_grabbed = true;
}

}  // namespace

bool X11HotKeysAvailable()
{
    return X11Connection() != nullptr;
}

std::unique_ptr<THotKeyGrabber> CreateX11HotKeyGrabber()
{
    xcb_connection_t* connection = X11Connection();
    if (!connection)
        return nullptr;
    return std::make_unique<TX11HotKeyGrabber>(TX11HotKeyHub::Get(connection));
}

}  // namespace quellix
