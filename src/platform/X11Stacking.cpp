// What lies above a window on an X11 screen.
#include "platform/X11Stacking.h"

#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

namespace {

// xcb allocates its replies with malloc and leaves them to the caller, so they must go through
// free, not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    bool overlaps(const Box& o) const
    {
        // Strict comparisons: boxes that only share an edge do not overlap. With x 0, width 100
        // beside x 100, the test 100 < 100 fails.
        return x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
    }
};

bool geometryOf(xcb_connection_t* c, xcb_window_t w, Box& box)
{
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
    if (!g) return false;
    // X reports the size without the border, while x and y mark the border's outer corner. Width
    // 100 with border 2 covers 104.
    box = Box{g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width};
    return true;
}

}  // namespace

// False also stands for "could not tell": any failed query about the window or the root ends here.
bool x11WindowCovered(xcb_connection_t* c, std::uint32_t window)
{
    if (!c || !window) return false;
    // Up to the child of the root that holds the window.
    xcb_window_t top = window;
    xcb_window_t root = XCB_WINDOW_NONE;
    // The bound keeps a changing tree from holding the caller in round trips.
    for (int depth = 0; depth < 16; ++depth) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr));
        if (!tree) return false;
        root = tree->root;
        if (tree->parent == root || tree->parent == XCB_WINDOW_NONE) break;
        top = tree->parent;
    }
    Box mine;
    if (!geometryOf(c, top, mine)) return false;

    // The root's children come bottom to top: look at those after ours.
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree) return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    int i = 0;
    while (i < count && children[i] != top) ++i;
    // The first step skips our own window; if it has left the list, i already equals count and
    // nothing is examined.
    for (++i; i < count; ++i) {
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
        // Unmapped and input-only windows hide nothing; one destroyed since the listing has no
        // reply.
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
            attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
            continue;
        Box other;
        if (geometryOf(c, children[i], other) && other.overlaps(mine)) return true;
    }
    return false;
}
