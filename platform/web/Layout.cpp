/*
 * Computes the pixel rectangles of a container's children, either docked to its edges or placed in
 * a grid. SetGridLayout and SetCell store their settings as control properties and PlaceGrid reads
 * them back, so no layout state is held here. LayoutChildren picks the mode by whether gridColumns
 * is set, and LayoutRect applies it level by level from the root down to one control.
 */
#include "platform/web/Layout.h"

#include "platform/web/Form.h"

#include <algorithm>
#include <charconv>

namespace tavrin::web {

namespace {

constexpr int kDefaultRowHeight = 22;

int ToInt(const std::string& text) {
    int v = 0;
    // Text that does not start with a number leaves v at 0; anything after the digits is ignored,
    // so 12px gives 12.
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

std::vector<int> IntList(const Control& c, std::string_view name) {
    std::vector<int> out;
    // A property that is absent or holds another type gives a null pointer here, and the caller
    // gets an empty list.
    if (const auto* list = std::get_if<StringList>(c.Prop(name)))
        for (const auto& item : *list) out.push_back(ToInt(item));
    return out;
}

StringList TextList(std::initializer_list<int> values) {
    StringList out;
    for (int v : values) out.push_back(std::to_string(v));
    return out;
}

struct GridPlacement {
    std::vector<Rect> rects;
    int height = 0;  // of the content, padding included
};

// Declared ahead because OwnHeight and PlaceGrid call each other for nested grids.
GridPlacement PlaceGrid(const Control& parent, int clientWidth);

// A cell's own height: its height property, else a grid's content height.
int OwnHeight(const Control& c, int width) {
    if (c.Height() > 0) return c.Height();
    if (IsGrid(c)) return PlaceGrid(c, width).height;
    // 0 tells PlaceGrid that the cell has no height of its own and takes that of its row.
    return 0;
}

GridPlacement PlaceGrid(const Control& parent, int clientWidth) {
    const auto& children = parent.Children();
    GridPlacement out;
    out.rects.resize(children.size());
    std::vector<int> columns = GridColumns(parent);
    // An empty column list acts as one column that fills the whole inner width.
    if (columns.empty()) columns.push_back(0);
    const std::vector<int> gap = IntList(parent, "gridGap");
    const int columnGap = gap.size() > 0 ? gap[0] : 0, rowGap = gap.size() > 1 ? gap[1] : 0;
    std::vector<int> pad = IntList(parent, "gridPadding");
    // Order is left, top, right, bottom; missing entries count as 0.
    pad.resize(4, 0);
    const int n = static_cast<int>(columns.size());
    int fixed = columnGap * (n - 1), fills = 0;
    for (int w : columns) {
        if (w > 0) fixed += w;
        else ++fills;
    }
    const int inner = std::max(0, clientWidth - pad[0] - pad[2]);
    // With a width of 300, columns 80, 0, 0, a gap of 4 and no padding, fixed is 88 and each open
    // column gets (300 - 88) / 2 = 106. Fixed columns wider than the container leave a share of 0.
    const int share = fills > 0 ? std::max(0, inner - fixed) / fills : 0;
    std::vector<int> widths, starts;
    for (int i = 0, x = pad[0]; i < n; ++i) {
        widths.push_back(columns[i] > 0 ? columns[i] : share);
        starts.push_back(x);
        x += widths.back() + columnGap;
    }

    struct Placed {
        size_t index;
        int row;
        int own;  // own height, 0 when the cell takes its row's
    };
    std::vector<Placed> placed;
    std::vector<int> rowHeights;
    int column = n;  // the first cell opens a row
    for (size_t i = 0; i < children.size(); ++i) {
        const Control& c = *children[i];
        if (!c.Visible()) continue;
        int span = static_cast<int>(c.IntProp("cellSpan", 1));
        if (span <= 0) span = n;
        // The property counts from 1. Unset or 0 becomes -1, meaning the next free column, and a
        // number past the end means the last column.
        const int start = std::clamp(static_cast<int>(c.IntProp("cellColumn", 0)) - 1, -1, n - 1);
        // A row ends when the cell asks for a new one, when its span does not fit, or when its
        // start column has already been passed. With three columns and column at 2, a span of 2
        // moves to the next row.
        if (column > 0 && (c.BoolProp("cellRow", false) || column + span > n || (start >= 0 && start < column)))
            column = n;
        if (column >= n) {
            rowHeights.push_back(0);
            column = 0;
        }
        if (start >= 0) column = start;
        // Cuts a span that runs past the last column, which keeps the index into starts and widths
        // in range.
        span = std::min(span, n - column);
        // Right edge of the last column minus left edge of the first, so the gaps inside the span
        // count: widths 80 and 106 with a gap of 4 give 190.
        const int spanWidth = starts[column + span - 1] + widths[column + span - 1] - starts[column];
        Rect& r = out.rects[i];
        r.width = c.Width() > 0 ? std::min(c.Width(), spanWidth) : spanWidth;
        const std::string& justify = c.StringProp("cellJustify");
        r.left = starts[column] + (justify == "end"      ? spanWidth - r.width
                                   : justify == "center" ? (spanWidth - r.width) / 2
                                                         : 0);
        const int own = OwnHeight(c, r.width);
        // A cell without its own height still counts as the default, so its row is never lower
        // than 22.
        rowHeights.back() = std::max(rowHeights.back(), own > 0 ? own : kDefaultRowHeight);
        placed.push_back({i, static_cast<int>(rowHeights.size()) - 1, own});
        column += span;
    }
    std::vector<int> rowTops;
    int y = pad[1];
    for (int h : rowHeights) {
        rowTops.push_back(y);
        y += h + rowGap;
    }
    // The loop added a gap after the last row too, which is taken off again: rows of 22 and 30
    // with a gap of 8 and no padding end at y = 68 and give 60.
    out.height = (rowHeights.empty() ? pad[1] : y - rowGap) + pad[3];
    // A second pass is needed because a later cell can still raise its row, which moves the rows
    // below and stretches cells without their own height.
    for (const Placed& p : placed) {
        Rect& r = out.rects[p.index];
        r.top = rowTops[p.row];
        r.height = p.own > 0 ? p.own : rowHeights[p.row];
    }
    return out;
}

}  // namespace

void SetGridLayout(Control& container, const GridLayout& grid) {
    StringList columns;
    // A negative width is stored as 0 and so becomes a sharing column.
    for (int w : grid.columns) columns.push_back(std::to_string(std::max(0, w)));
    container.SetProp("gridColumns", std::move(columns));
    container.SetProp("gridGap", TextList({grid.columnGap, grid.rowGap}));
    const Margins& p = grid.padding;
    container.SetProp("gridPadding", TextList({p.left, p.top, p.right, p.bottom}));
    container.SetProp("gridReflow", grid.reflow);
}

void SetCell(Control& control, const Cell& cell) {
    control.SetProp("cellSpan", int64_t{cell.span});
    control.SetProp("cellRow", cell.newRow);
    control.SetProp("cellKeep", cell.keepWidth);
    control.SetProp("cellJustify", cell.justify);
    if (cell.column > 0) control.SetProp("cellColumn", int64_t{cell.column});
}

int GridContentHeight(const Control& container, int width) { return PlaceGrid(container, width).height; }

bool IsGrid(const Control& container) { return container.Prop("gridColumns") != nullptr; }

std::vector<int> GridColumns(const Control& container) { return IntList(container, "gridColumns"); }

std::vector<Rect> LayoutChildren(const Control& parent, int clientWidth, int clientHeight) {
    // The client height plays no part in a grid: its rows follow from the content.
    if (IsGrid(parent)) return PlaceGrid(parent, clientWidth).rects;
    const auto& children = parent.Children();
    std::vector<Rect> rects(children.size());
    // These four edges bound the free area, which shrinks with each docked control. In 400 by 300,
    // a top control of 40, a bottom one of 30 and a left one of 100 leave the client 300 by 230 at
    // (100, 40).
    int left = 0, top = 0, right = clientWidth, bottom = clientHeight;
    // Edges are taken in this order: every top control, then bottom, left,
    // right, and the client controls share what is left.
    const Align order[] = {Align::Top, Align::Bottom, Align::Left, Align::Right, Align::Client};
    for (Align pass : order) {
        for (size_t i = 0; i < children.size(); ++i) {
            const Control& c = *children[i];
            if (!c.Visible() || c.GetAlign() != pass) continue;
            Rect& r = rects[i];
            const int width = std::max(0, right - left);
            const int height = std::max(0, bottom - top);
            switch (pass) {
                case Align::Top:
                    r = {left, top, width, std::min(c.Height(), height)};
                    top += r.height;
                    break;
                case Align::Bottom:
                    r = {left, bottom - std::min(c.Height(), height), width, std::min(c.Height(), height)};
                    bottom -= r.height;
                    break;
                case Align::Left:
                    r = {left, top, std::min(c.Width(), width), height};
                    left += r.width;
                    break;
                case Align::Right:
                    r = {right - std::min(c.Width(), width), top, std::min(c.Width(), width), height};
                    right -= r.width;
                    break;
                case Align::Client:
                    // The free area is not reduced here, so several client controls get the same
                    // rectangle.
                    r = {left, top, width, height};
                    break;
                case Align::None: break;
            }
        }
    }
    for (size_t i = 0; i < children.size(); ++i) {
        const Control& c = *children[i];
        // Such a control neither uses nor reduces the free area, and its bounds are not clipped to
        // the parent.
        if (c.Visible() && c.GetAlign() == Align::None) rects[i] = {c.Left(), c.Top(), c.Width(), c.Height()};
    }
    return rects;
}

Rect LayoutRect(const Control& control) {
    const Control* parent = control.Parent();
    if (!parent) {
        const auto* form = dynamic_cast<const Form*>(&control);
        if (form && form->ClientWidth() > 0) return {0, 0, form->ClientWidth(), form->ClientHeight()};
        return {control.Left(), control.Top(), control.Width(), control.Height()};
    }
    // Recurses to the root first, since a docked parent's size is known only from its own parent's
    // layout. Only the width and height are used, so the result is relative to the immediate
    // parent.
    const Rect area = LayoutRect(*parent);
    const auto rects = LayoutChildren(*parent, area.width, area.height);
    const auto& children = parent->Children();
    for (size_t i = 0; i < children.size(); ++i)
        if (children[i].get() == &control) return rects[i];
    return {};
}

}  // namespace tavrin::web
