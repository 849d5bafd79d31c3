#include "platform/web/Layout.h"

#include "platform/web/Form.h"

#include <algorithm>

namespace tavrin::web {

std::vector<Rect> LayoutChildren(const Control& parent, int clientWidth, int clientHeight) {
    const auto& children = parent.Children();
    std::vector<Rect> rects(children.size());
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
                    r = {left, top, width, height};
                    break;
                case Align::None: break;
            }
        }
    }
    for (size_t i = 0; i < children.size(); ++i) {
        const Control& c = *children[i];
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
    const Rect area = LayoutRect(*parent);
    const auto rects = LayoutChildren(*parent, area.width, area.height);
    const auto& children = parent->Children();
    for (size_t i = 0; i < children.size(); ++i)
        if (children[i].get() == &control) return rects[i];
    return {};
}

}  // namespace tavrin::web
