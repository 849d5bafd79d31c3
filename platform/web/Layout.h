#pragma once
// The pixel layout of aligned children, as the browser does it: in creation
// order, top and bottom controls take the full remaining width and their own
// height, left and right controls the remaining height and their own width,
// client controls fill what is left; controls with align "none" keep their
// own bounds. Invisible children take no room.
#include "platform/web/Control.h"

#include <string>
#include <vector>

namespace tavrin::web {

// ---- rows and columns ------------------------------------------------------
// A container may lay its children out as a grid instead: cells in creation
// order, row by row, each taking one or more columns. The browser renders it
// as a CSS grid, so the same container reflows to one column (label over
// field) on a narrow screen; pixel sizes stay only where a control keeps its
// own width or height.
struct GridLayout {
    // Column widths in pixels; 0 shares what the fixed columns leave.
    std::vector<int> columns{0};
    int columnGap = 4;
    int rowGap = 8;
    Margins padding{};
    // False keeps the columns on narrow screens too (a footer's buttons).
    bool reflow = true;
};

struct Cell {
    int span = 1;         // columns taken; 0 takes a whole row of its own
    bool newRow = false;  // starts a row even when the current one has room
    int column = 0;       // the column it starts in (1 = the first); 0 = the next free
    // On narrow screens the cell keeps its width instead of taking the row
    // (icons, small buttons).
    bool keepWidth = false;
    // Where a cell narrower than its columns sits: "start", "end", "center".
    std::string justify = "start";
};

// Makes `container` a grid; its children are cells (default: one column each).
void SetGridLayout(Control& container, const GridLayout& grid);
// Places `control` (a child of a grid container) as `cell`. A control with a
// width or height of its own keeps it on wide screens; without one it fills
// its columns and its row.
void SetCell(Control& control, const Cell& cell);
bool IsGrid(const Control& container);
// Height of a grid container's content at `width`, its padding included.
int GridContentHeight(const Control& container, int width);
// The column widths as the server set them (empty when not a grid).
std::vector<int> GridColumns(const Control& container);

struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

// Rectangles of every child of `parent` (same order as Children()) inside a
// client area of the given size; invisible children get an empty rectangle.
// A grid container's cells are placed as a wide screen shows them: row
// heights are the tallest cell's own height (22 when none has one).
std::vector<Rect> LayoutChildren(const Control& parent, int clientWidth, int clientHeight);

// The rectangle of `control` inside its parent's client area, computed down
// from its form (a form's client area is its client size when set, else its
// width and height).
Rect LayoutRect(const Control& control);

}  // namespace tavrin::web
