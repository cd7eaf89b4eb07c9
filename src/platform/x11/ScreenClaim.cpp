// SPDX-License-Identifier: GPL-2.0-or-later
// One show per screen: an X11 manager selection that the running show owns.
#include "platform/x11/ScreenClaim.h"

#include "platform/x11/XcbAtom.h"

#include <QSocketNotifier>
#include <cstdlib>
#include <cstring>
#include <string>

#include <xcb/xcb.h>

ScreenClaim::ScreenClaim(std::function<void()> replaced) : replaced_(std::move(replaced)) {}

ScreenClaim::~ScreenClaim()
{
    notifier_.reset();
    // The window goes with the connection, and the selection with the window.
    if (connection_) xcb_disconnect(connection_);
}

bool ScreenClaim::claim()
{
    if (tried_) return owned_;
    tried_ = true;
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection) xcb_disconnect(connection);
        return false;
    }
    connection_ = connection;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return false;
    const xcb_window_t root = screens.data->root;

    selection_ = internAtom(connection, "_LUMILOOP_SHOW_S" + std::to_string(screenNumber));
    if (selection_ == XCB_ATOM_NONE) return false;

    // An unmapped window of our own holds the selection; its property change gives the server
    // time the claim is made at (a claim at CurrentTime could lose to an older one in flight).
    window_ = xcb_generate_id(connection);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window_, root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    const char name[] = "Lumiloop show";
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof(name) - 1, name);
    xcb_flush(connection);
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
        const bool found = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                           reinterpret_cast<xcb_property_notify_event_t*>(event)->window == window_;
        if (found) time = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
        std::free(event);
        if (found) break;
    }

    xcb_set_selection_owner(connection, window_, selection_, time);
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection_), nullptr);
    owned_ = owner && owner->owner == window_;
    std::free(owner);
    if (!owned_) return false;

    // Tell whoever watches the screen's managers, as the ICCCM asks of a manager selection.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = root;
    message.type = internAtom(connection, "MANAGER");
    message.data.data32[0] = time;
    message.data.data32[1] = selection_;
    message.data.data32[2] = window_;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&message));
    xcb_flush(connection);

    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
    // Events read along with the replies above wait in xcb's queue, not on the socket.
    readEvents();
    return true;
}

void ScreenClaim::readEvents()
{
    if (!connection_) return;
    bool lost = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        if ((event->response_type & 0x7f) == XCB_SELECTION_CLEAR) {
            const auto* clear = reinterpret_cast<xcb_selection_clear_event_t*>(event);
            if (clear->owner == window_ && clear->selection == selection_) lost = true;
        }
        std::free(event);
    }
    if (xcb_connection_has_error(connection_)) {
        // The display is gone; the toolkit's own connection ends the program.
        notifier_.reset();
        return;
    }
    if (lost && owned_) {
        owned_ = false;
        if (replaced_) replaced_();
    }
}
