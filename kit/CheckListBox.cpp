/*
 * Keeps the check box items in memory and sends the browser the whole list as JSON after each
 * change, so filling n items publishes n times.
 */
#include "kit/CheckListBox.h"

#include <nlohmann/json.hpp>

namespace tavrin::kit {

TCheckListBox::TCheckListBox(web::Control& parent, std::string name) : web::Control(parent, "checklist", std::move(name)) {
    Publish();
}

void TCheckListBox::Clear() {
    items_.clear();
    Publish();
}

void TCheckListBox::AddItem(int64_t id, std::string text, bool checked) {
    items_.push_back({id, std::move(text), checked});
    Publish();
}

bool TCheckListBox::HasItem(int64_t id) const {
    for (auto& i : items_)
        if (i.id == id) return true;
    return false;
}

// Items sharing the id all change; an unknown id changes none.
void TCheckListBox::SetChecked(int64_t id, bool checked) {
    for (auto& i : items_)
        if (i.id == id) i.checked = checked;
    Publish();
}

void TCheckListBox::Publish() {
    nlohmann::json list = nlohmann::json::array();
    for (auto& i : items_) list.push_back({{"id", i.id}, {"text", i.text}, {"checked", i.checked}});
    // Invalid UTF-8 in a text is replaced, where the default handler would throw.
    SetProp("items", web::RawJson{list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

}  // namespace tavrin::kit
