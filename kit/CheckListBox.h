#pragma once
// TCheckListBox: a list of check boxes, each carrying an integer (kind
// "checklist"). A click in the browser raises the Ajax event "ItemChecked"
// with "id=" (the item's number) and "checked=" (1 or 0), delivered as
// OnAjaxEvent; the list itself keeps no state of the browser's ticks, so
// that the screen decides what a tick means.
#include "platform/web/Control.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::kit {

class TCheckListBox : public web::Control {
public:
    struct Item {
        int64_t id = 0;
        std::string text;
        bool checked = false;
    };
    explicit TCheckListBox(web::Control& parent, std::string name = {});

    void Clear();
    void AddItem(int64_t id, std::string text, bool checked);
    const std::vector<Item>& Items() const noexcept { return items_; }
    // Whether an item carries `id`.
    bool HasItem(int64_t id) const;
    // Ticks or unticks the item carrying `id` (as the browser shows it).
    void SetChecked(int64_t id, bool checked);

private:
    void Publish();
    std::vector<Item> items_;
};

}  // namespace tavrin::kit
