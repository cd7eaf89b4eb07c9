// SPDX-License-Identifier: GPL-2.0-or-later
// What lies above a window on an X11 screen.
#include "platform/x11/X11Stacking.h"

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include <xcb/xcb.h>

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    bool overlaps(const Box& o) const
    {
        return x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
    }
};

Box boxOf(const xcb_get_geometry_reply_t& g)
{
    return Box{g.x, g.y, g.width + 2 * g.border_width, g.height + 2 * g.border_width};
}

}  // namespace

bool x11WindowCovered(xcb_connection_t* c, std::uint32_t window)
{
    if (!c || !window) return false;
    // Up to the child of the root that holds the window.
    xcb_window_t top = window;
    xcb_window_t root = XCB_WINDOW_NONE;
    for (int depth = 0; depth < 16; ++depth) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr));
        if (!tree) return false;
        root = tree->root;
        if (tree->parent == root || tree->parent == XCB_WINDOW_NONE) break;
        top = tree->parent;
    }
    Reply<xcb_get_geometry_reply_t> own(xcb_get_geometry_reply(c, xcb_get_geometry(c, top), nullptr));
    if (!own) return false;
    const Box mine = boxOf(*own);

    // The root's children come bottom to top: look at those after ours. The requests for all
    // of them go out before the first answer is read: one round trip, however many windows.
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree) return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    int i = 0;
    while (i < count && children[i] != top) ++i;
    std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>> above;
    for (++i; i < count; ++i)
        above.emplace_back(xcb_get_window_attributes(c, children[i]), xcb_get_geometry(c, children[i]));
    bool covered = false;
    for (const auto& [attributesCookie, geometryCookie] : above) {
        // Every reply is taken, also after the answer is known, so none is left queued.
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, attributesCookie, nullptr));
        Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, geometryCookie, nullptr));
        if (covered || !attributes || !g || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
            attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
            continue;
        covered = boxOf(*g).overlaps(mine);
    }
    return covered;
}
