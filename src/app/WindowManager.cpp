#include "app/WindowManager.h"

#include <QGuiApplication>

#ifdef MORVELT_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

template <class T>
using TReply = std::unique_ptr<T, decltype(&std::free)>;

// The window named by the window's _NET_SUPPORTING_WM_CHECK property; XCB_WINDOW_NONE when it has none
// or is gone.
xcb_window_t CheckWindowOf(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t check)
{
    const TReply<xcb_get_property_reply_t> property(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, check, XCB_ATOM_WINDOW, 0, 1),
                               nullptr),
        &std::free);
    if (!property || xcb_get_property_value_length(property.get()) < int(sizeof(xcb_window_t)))
        return XCB_WINDOW_NONE;
    return *static_cast<const xcb_window_t *>(xcb_get_property_value(property.get()));
}

} // namespace
#endif

bool WindowManagerMaximizes()
{
#ifdef MORVELT_HAVE_XCB
    // Other platforms maximize themselves; so does the offscreen one, which may offer X11 without a
    // connection.
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return true;
    // A running window manager names a window of its own on the root window, and that window names
    // itself (a name left behind by a manager that has gone points to no window).
    static const char name[] = "_NET_SUPPORTING_WM_CHECK";
    const TReply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof name - 1, name), nullptr), &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_window_t manager = CheckWindowOf(connection, root, atom->atom);
    return manager != XCB_WINDOW_NONE && CheckWindowOf(connection, manager, atom->atom) == manager;
#else
    return true;
#endif
}
