/*
 * Holds a popup menu's item tree and mirrors it to the browser as one JSON property, "items".
 * SetItems, UpdateItem and check events change the tree and then publish all of it again, so the
 * browser never gets a partial update. Events come back with an item's name, which is looked up
 * only among items that can be reached, before the click or check signal fires.
 */
#include "platform/web/Menu.h"

#include "platform/web/Session.h"
#include "platform/web/internal/Json.h"

namespace tavrin::web {

namespace {

// Recurses through the submenus; an item without children writes an empty array, and that ends the
// recursion.
void WriteItems(detail::JsonOut& j, const std::vector<MenuItemState>& items) {
    j.BeginArray();
    for (auto& it : items) {
        j.BeginObject().Key("name").String(it.name).Key("caption").String(it.caption);
        j.Key("check").Bool(it.check).Key("radio").Bool(it.radio).Key("group").String(it.group);
        j.Key("checked").Bool(it.checked).Key("enabled").Bool(it.enabled).Key("visible").Bool(it.visible);
        j.Key("hasHandler").Bool(it.hasHandler).Key("items");
        WriteItems(j, it.items);
        j.EndObject();
    }
    j.EndArray();
}

// Tests an item before its children, so the first match in menu order wins if a name occurs twice.
// The pointer leads into the vector itself and is stale once the items are replaced.
MenuItemState* FindIn(std::vector<MenuItemState>& items, std::string_view name) {
    for (auto& it : items) {
        if (SameText(it.name, name)) return &it;
        if (MenuItemState* found = FindIn(it.items, name)) return found;
    }
    return nullptr;
}

MenuItemState* FindActiveIn(std::vector<MenuItemState>& items, std::string_view name) {
    for (auto& it : items) {
        // Skipping here also skips the submenu: an enabled child under a disabled parent is not
        // found, so a late or forged event for it does nothing.
        if (!it.visible || !it.enabled) continue;
        if (SameText(it.name, name)) return &it;
        if (MenuItemState* found = FindActiveIn(it.items, name)) return found;
    }
    return nullptr;
}

void UncheckGroup(std::vector<MenuItemState>& items, const MenuItemState& keep) {
    for (auto& it : items) {
        // The kept item is recognised by its address, so `keep` must be a reference into this same
        // tree, not a copy. Groups match across submenu levels.
        if (&it != &keep && it.radio && it.group == keep.group) it.checked = false;
        UncheckGroup(it.items, keep);
    }
}

}  // namespace

// Publishing at once gives the browser an empty array before SetItems is called.
PopupMenu::PopupMenu(Control& parent, std::string name) : Control(parent, "popupmenu", std::move(name)) { Publish(); }

void PopupMenu::SetItems(std::vector<MenuItemState> items) {
    items_ = std::move(items);
    Publish();
}

void PopupMenu::Publish() {
    std::string json;
    detail::JsonOut j(json);
    WriteItems(j, items_);
    SetProp("items", RawJson{std::move(json)});
}

MenuItemState* PopupMenu::FindItem(std::string_view name) { return FindIn(items_, name); }

MenuItemState* PopupMenu::FindActive(std::string_view name) { return FindActiveIn(items_, name); }

bool PopupMenu::UpdateItem(std::string_view name, const std::function<void(MenuItemState&)>& change) {
    MenuItemState* item = FindItem(name);
    if (!item) return false;
    change(*item);
    Publish();
    return true;
}

void PopupMenu::Popup(int x, int y) { GetSession().PopupAt(*this, x, y); }

void PopupMenu::HandleEvent(std::string_view name, const Params& params) {
    if (name == "menuclick") {
        MenuItemState* item = FindActive(params.Get("item"));
        // Submenu parents and separators do not count as clicks.
        if (!item || !item->items.empty() || item->caption == "-") return;
        ItemClicked(*item);
    } else if (name == "menucheck") {
        MenuItemState* item = FindActive(params.Get("item"));
        if (!item || !item->check) return;
        const bool checked = params.Get("checked") == "true" || params.Get("checked") == "1";
        item->checked = checked;
        if (checked && item->radio) UncheckGroup(items_, *item);
        // The browser's copy is renewed before handlers run, so they start from the published
        // state.
        Publish();
        ItemChecked(*item, checked);
    } else {
        Control::HandleEvent(name, params);
    }
}

void PopupMenu::ItemClicked(MenuItemState& item) {
    OnItemClick.Emit(item);
}

void PopupMenu::ItemChecked(MenuItemState& item, bool checked) {
    OnItemCheck.Emit(item, checked);
}

MenuLabel::MenuLabel(Control& parent, std::string name, std::string caption)
    : Label(parent, "menulabel", std::move(name), std::move(caption)) {
    SetProp("menu", RawJson{"null"});
}

// Keeps a plain pointer and does not own the menu; null sends a JSON null, as the constructor
// does.
void MenuLabel::SetMenu(PopupMenu* menu) {
    menu_ = menu;
    if (menu) SetProp("menu", menu->ClientId());
    else SetProp("menu", RawJson{"null"});
}

}  // namespace tavrin::web
