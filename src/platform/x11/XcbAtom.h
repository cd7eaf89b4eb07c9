// SPDX-License-Identifier: GPL-2.0-or-later
// The one way the platform layer names an X atom over xcb.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <xcb/xcb.h>

// The atom of `name`, interned on the server when it is new; with `onlyIfExists`, XCB_ATOM_NONE
// when no client has interned it yet. XCB_ATOM_NONE also when the server does not answer.
inline xcb_atom_t internAtom(xcb_connection_t* connection, std::string_view name, bool onlyIfExists = false)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, onlyIfExists, std::uint16_t(name.size()), name.data()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}
