#pragma once
// The pixel layout of aligned children, as the browser does it: in creation
// order, top and bottom controls take the full remaining width and their own
// height, left and right controls the remaining height and their own width,
// client controls fill what is left; controls with align "none" keep their
// own bounds. Invisible children take no room.
#include "platform/web/Control.h"

#include <vector>

namespace tavrin::web {

struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

// Rectangles of every child of `parent` (same order as Children()) inside a
// client area of the given size; invisible children get an empty rectangle.
std::vector<Rect> LayoutChildren(const Control& parent, int clientWidth, int clientHeight);

// The rectangle of `control` inside its parent's client area, computed down
// from its form (a form's client area is its client size when set, else its
// width and height).
Rect LayoutRect(const Control& control);

}  // namespace tavrin::web
