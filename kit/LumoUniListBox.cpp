#include "kit/LumoUniListBox.h"

#include <charconv>

namespace tavrin::kit {

TLumoUniListBox::TLumoUniListBox(web::Control& parent, std::string name) : web::ListBox(parent, std::move(name)) {}

void TLumoUniListBox::HandleEvent(std::string_view name, const web::Params& params) {
    if (name == "change") {
        // The selection came with the event's values.
        ListItemChange(std::to_string(ItemIndex()));
    } else if (name == "ajax" && params.Get("event") == "ListItemChange") {
        ListItemChange(params.Get("index"));
    } else if (name == "ajax" && params.Get("event") == "StoreDataChange") {
        web::Control::HandleEvent(name, params);  // nothing of its own
    } else {
        web::ListBox::HandleEvent(name, params);
    }
}

void TLumoUniListBox::ListItemChange(const std::string& indexText) {
    if (!indexText.empty()) {
        int index = 0;
        auto [end, ec] = std::from_chars(indexText.data(), indexText.data() + indexText.size(), index);
        // An index outside the list is no selection the browser could have made.
        if (ec == std::errc() && end == indexText.data() + indexText.size() && index >= -1 && index < Count() &&
            index != ItemIndex())
            SetItemIndex(index);
    }
    if (ItemIndex() == -1) {
        if (lastSelected_ >= 0 && lastSelected_ < Count()) SetItemIndex(lastSelected_);
    } else {
        lastSelected_ = ItemIndex();
    }
    OnChange.Emit();
}

}  // namespace tavrin::kit
