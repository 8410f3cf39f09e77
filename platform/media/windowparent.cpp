/*
 * Asks the X server where a window sits in its tree, or moves it under another parent, over XCB.
 * Each call opens a Connection, waits for the server's answer and disconnects on return, so no
 * state is kept between calls.
 */
#include "platform/media/windowparent.h"

#include <cstdlib>

#include <xcb/xcb.h>

namespace platform {
namespace {

// An XCB connection of its own: its errors come back to the call that made them, so nothing here
// touches Xlib's process-wide error handler that the video windows rely on.
class Connection {
public:
    // xcb_connect does not return null on failure: it hands back an object in an error state,
    // which get() turns into null and which the destructor must still disconnect.
    Connection() : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~Connection() { xcb_disconnect(m_connection); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    xcb_connection_t* get() const {
        return xcb_connection_has_error(m_connection) == 0 ? m_connection : nullptr;
    }

private:
    xcb_connection_t* m_connection;
};

}  // namespace

unsigned long windowParent(unsigned long window) {
    Connection connection;
    xcb_connection_t* c = connection.get();
    if (c == nullptr || window == 0) {
        return 0;
    }
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(c, xcb_query_tree(c, static_cast<xcb_window_t>(window)), nullptr);
    if (tree == nullptr) {
        return 0;
    }
    // The reply is heap memory owned by the caller, so the parent id is copied out before the
    // free.
    const unsigned long parent = tree->parent;
    std::free(tree);
    return parent;
}

int reparentWindow(unsigned long window, unsigned long parent, int x, int y) {
    Connection connection;
    xcb_connection_t* c = connection.get();
    if (c == nullptr || window == 0 || parent == 0) {
        return -1;
    }
    const auto id = static_cast<xcb_window_t>(window);
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_reparent_window_checked(c, id, static_cast<xcb_window_t>(parent),
                                       static_cast<int16_t>(x), static_cast<int16_t>(y)));
    // Mapping is tried only after the server accepted the reparent. From here error holds the
    // first failure or null, and free accepts both.
    if (error == nullptr) {
        error = xcb_request_check(c, xcb_map_window_checked(c, id));
    }
    const int result = error == nullptr ? 0 : -1;
    std::free(error);
    return result;
}

}  // namespace platform
