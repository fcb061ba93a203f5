// Another X client holding a key combination: grabs KEYSYM (hex) with MODS (X
// modifier mask, decimal) on the root window of DISPLAY, in every Lock/NumLock
// state, prints "grabbed" (or "failed CODE") and holds it until stdin closes.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <unistd.h>
#include <xcb/xcb.h>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    // Base 16 accepts the value with or without a 0x prefix, so ff0d and 0xff0d name the same
    // keysym.
    const xcb_keysym_t keysym = xcb_keysym_t(std::strtoul(argv[1], nullptr, 16));
    const uint16_t mods = uint16_t(std::strtoul(argv[2], nullptr, 10));
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn))
        return 3;
    const xcb_setup_t* setup = xcb_get_setup(conn);
    const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
    // X keycodes lie between 8 and 255, so the widest range gives 248 and the count fits in eight
    // bits.
    const uint8_t count = uint8_t(setup->max_keycode - setup->min_keycode + 1);
    xcb_get_keyboard_mapping_reply_t* map =
        xcb_get_keyboard_mapping_reply(conn, xcb_get_keyboard_mapping(conn, setup->min_keycode, count), nullptr);
    if (!map)
        return 4;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    xcb_keycode_t code = 0;
    // The reply lists keysyms_per_keycode entries for each keycode in turn, so dividing the index
    // gives the offset from min_keycode: with 7 per keycode and a minimum of 8, index 15 yields 8
    // + 2 = 10. The first match ends the search, and 0 can mean "not found" because no valid
    // keycode is that low.
    for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(map) && !code; ++i)
        if (syms[i] == keysym)
            code = xcb_keycode_t(setup->min_keycode + i / map->keysyms_per_keycode);
    // syms points into this reply, so it can be freed only after the search.
    std::free(map);
    if (!code)
        return 5;
    // The server compares the modifier state exactly, so each lock combination needs its own grab.
    for (uint16_t lock : {uint16_t(0), uint16_t(XCB_MOD_MASK_LOCK), uint16_t(XCB_MOD_MASK_2),
                          uint16_t(XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK)}) {
        // Waiting for the check of each request makes a refusal known before "grabbed" is printed.
        xcb_generic_error_t* error = xcb_request_check(
            conn, xcb_grab_key_checked(conn, 1, root, uint16_t(mods | lock), code, XCB_GRAB_MODE_ASYNC,
                                       XCB_GRAB_MODE_ASYNC));
        if (error) {
            std::printf("failed %d\n", error->error_code);
            std::fflush(stdout);
            std::free(error);
            xcb_disconnect(conn);
            return 1;
        }
    }
    std::printf("grabbed\n");
    // Piped stdout is block buffered; without the flush a waiting parent would not see the line.
    std::fflush(stdout);
    char buf[64];
    while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    // The server drops a client's passive grabs when its connection closes.
    xcb_disconnect(conn);
    return 0;
}
