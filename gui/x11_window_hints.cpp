#include "gui/x11_window_hints.h"

#include "gui/x11_connection.h"

#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdlib>

#include <xcb/xcb.h>

namespace quellix {

bool X11WindowHintsSupported()
{
    return X11Connection() != nullptr;
}

uint32_t X11WindowId(const QWidget& window)
{
    const QWindow* handle = window.windowHandle();
    return static_cast<xcb_window_t>(handle ? handle->winId() : window.winId());
}

void SetX11Strut(QWidget& window, int dockMode, const std::array<uint32_t, 12>& strut)
{
    xcb_connection_t* c = X11Connection();
    if (!c)
        return;
    const auto id = X11WindowId(window);
    const xcb_atom_t partial = X11Atom(c, "_NET_WM_STRUT_PARTIAL", true);
    const xcb_atom_t plain = X11Atom(c, "_NET_WM_STRUT", true);
    const xcb_atom_t mark = X11Atom(c, kX11DockedMark, true);
    if (dockMode == 0) {
        xcb_delete_property(c, id, partial);
        xcb_delete_property(c, id, plain);
        xcb_delete_property(c, id, mark);
    } else {
        // The mark first: a reader never finds the reservation without it.
        const uint32_t marked = 1;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, mark, XCB_ATOM_CARDINAL, 32, 1, &marked);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, partial, XCB_ATOM_CARDINAL, 32, 12, strut.data());
        // The older property for window managers that read only four values.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, plain, XCB_ATOM_CARDINAL, 32, 4, strut.data());
    }
    xcb_flush(c);
}

void SetX11AllDesktops(QWidget& window, bool all)
{
    xcb_connection_t* c = X11Connection();
    if (!c)
        return;
    const xcb_atom_t atom = X11Atom(c, "_NET_WM_DESKTOP", true);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (atom == XCB_ATOM_NONE || !screen)
        return;
    uint32_t desktop = 0xFFFFFFFF;
    if (!all) {
        // The desktop shown now; without a window manager that keeps desktops there
        // is nothing to go back to.
        const xcb_atom_t current = X11Atom(c, "_NET_CURRENT_DESKTOP", false);
        if (current == XCB_ATOM_NONE)
            return;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, screen->root, current, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        const bool found = reply && reply->format == 32 && xcb_get_property_value_length(reply) == 4;
        if (found)
            desktop = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
        free(reply);
        if (!found)
            return;
    }
    const auto id = X11WindowId(window);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom, XCB_ATOM_CARDINAL, 32, 1, &desktop);
    if (window.isVisible()) {
        // A mapped window's desktop belongs to the window manager: asked by a client
        // message to the root window, as EWMH has it.
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = id;
        message.type = atom;
        message.data.data32[0] = desktop;
        message.data.data32[1] = 1;  // a normal application
        xcb_send_event(c, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&message));
    }
    xcb_flush(c);
}

void SetX11SkipTaskbar(QWidget& window)
{
    xcb_connection_t* c = X11Connection();
    if (!c)
        return;
    const xcb_atom_t state = X11Atom(c, "_NET_WM_STATE", true);
    const xcb_atom_t skip[] = {X11Atom(c, "_NET_WM_STATE_SKIP_TASKBAR", true),
                               X11Atom(c, "_NET_WM_STATE_SKIP_PAGER", true)};
    if (state == XCB_ATOM_NONE || skip[0] == XCB_ATOM_NONE || skip[1] == XCB_ATOM_NONE)
        return;
    const auto id = X11WindowId(window);
    if (!window.isVisible()) {
        // Added to what the window holds; Qt adds its own states to these on mapping.
        xcb_change_property(c, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 2, skip);
    } else {
        // A mapped window's state belongs to the window manager: asked by a client
        // message to the root window, as EWMH has it (1 = add).
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = id;
        message.type = state;
        message.data.data32[0] = 1;
        message.data.data32[1] = skip[0];
        message.data.data32[2] = skip[1];
        message.data.data32[3] = 1;  // a normal application
        xcb_send_event(c, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&message));
    }
    xcb_flush(c);
}

namespace {

constexpr uint32_t kMwmHintsFunctions = 1;
constexpr uint32_t kMwmFuncAll = 1;
constexpr uint32_t kMwmFuncResize = 2;
constexpr uint32_t kMwmFuncMove = 4;
constexpr uint32_t kMwmFuncMinimize = 8;
constexpr uint32_t kMwmFuncMaximize = 16;
constexpr uint32_t kMwmFuncClose = 32;

}  // namespace

std::array<uint32_t, 2> GraphMotifFunctions(uint32_t flags, uint32_t functions, bool locked)
{
    uint32_t explicitFunctions = kMwmFuncResize | kMwmFuncMove | kMwmFuncMinimize | kMwmFuncMaximize | kMwmFuncClose;
    if (flags & kMwmHintsFunctions) {
        // With the "all" bit set the other bits name the functions left out.
        explicitFunctions = (functions & kMwmFuncAll) ? (explicitFunctions & ~functions) : functions;
    }
    if (locked) {
        explicitFunctions &= ~(kMwmFuncMove | kMwmFuncResize | kMwmFuncMaximize);
        return {flags | kMwmHintsFunctions, explicitFunctions};
    }
    if (!(flags & kMwmHintsFunctions))
        return {flags, functions};
    return {flags, explicitFunctions | kMwmFuncMove | kMwmFuncResize};
}

void SetX11MoveLocked(QWidget& window, bool locked)
{
    xcb_connection_t* c = X11Connection();
    if (!c)
        return;
    const xcb_atom_t atom = X11Atom(c, "_MOTIF_WM_HINTS", true);
    if (atom == XCB_ATOM_NONE)
        return;
    const auto id = X11WindowId(window);
    // Five CARD32: flags, functions, decorations, input mode, status. Qt writes the
    // decorations; only the functions change here.
    std::array<uint32_t, 5> hints{};
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, id, atom, atom, 0, 5), nullptr);
    if (reply) {
        if (reply->format == 32) {
            const int n = std::min(xcb_get_property_value_length(reply) / 4, 5);
            const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            std::copy(values, values + n, hints.begin());
        }
        free(reply);
    }
    const auto [flags, functions] = GraphMotifFunctions(hints[0], hints[1], locked);
    hints[0] = flags;
    hints[1] = functions;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom, atom, 32, 5, hints.data());
    xcb_flush(c);
}

}  // namespace quellix
