/*
 * Keeps a tree of menu items on the server and a copy of it in the browser, tied together by
 * client names. InitPopupMenu, run at the latest by the first BeforeFlush, turns the tree into
 * client states and records a fresh name in each item it builds. Clicks and check changes come
 * back with such a name, which is searched for in the tree to reach the item. The setters change
 * the item and, if it has a client name, the browser's copy as well.
 */
#include "kit/LumoUniPopupMenu.h"

#include "platform/base/Crypto.h"

#include <algorithm>

namespace tavrin::kit {

TMenuItem::TMenuItem(std::string caption, std::string name) : Name(std::move(name)), Caption(std::move(caption)) {}

// The parent owns the new item. It lives behind a unique_ptr, so the returned pointer stays valid
// when later additions make the vector grow.
TMenuItem* TMenuItem::Add(std::string caption, std::string name) {
    items_.push_back(std::make_unique<TMenuItem>(std::move(caption), std::move(name)));
    items_.back()->parent_ = this;
    return items_.back().get();
}

// Looks only below this item, not at the item itself; each child is tested before its own
// descendants.
TMenuItem* TMenuItem::Find(std::string_view name) {
    for (auto& item : items_) {
        if (web::SameText(item->Name, name)) return item.get();
        if (TMenuItem* found = item->Find(name)) return found;
    }
    return nullptr;
}

namespace {
TMenuItem* FindByClientName(TMenuItem& parent, std::string_view clientName) {
    for (int i = 0; i < parent.Count(); ++i) {
        TMenuItem* item = parent.Item(i);
        // Items left out of the last build have an empty client name and must not match.
        if (!item->ClientName().empty() && web::SameText(item->ClientName(), clientName)) return item;
        if (TMenuItem* found = FindByClientName(*item, clientName)) return found;
    }
    return nullptr;
}
}  // namespace

TLumoUniPopupMenu::TLumoUniPopupMenu(web::Control& parent, std::string name) : web::PopupMenu(parent, std::move(name)) {}

void TLumoUniPopupMenu::SetRTL(bool on) {
    rtl_ = on;
    SetRtl(on);
}

web::MenuItemState TLumoUniPopupMenu::CreateContextMenu(TMenuItem& item, const std::string& uniqueName) {
    web::MenuItemState state;
    // The counter is not reset between builds, so a name such as "<id>_3" is never handed out
    // twice by this menu, and a late click on an earlier build finds no item.
    state.name = ClientId() + "_" + std::to_string(++counter_);
    state.caption = item.Caption;
    // A separator gets only a name and a caption; its handlers, check state and sub-items are not
    // passed on.
    if (item.Caption != "-") {
        state.hasHandler = static_cast<bool>(item.OnClick) || static_cast<bool>(item.Action);
        // RadioItem takes precedence when AutoCheck is set too. An item with neither shows no
        // check mark, whatever Checked says.
        if (item.RadioItem) {
            state.check = true;
            state.radio = true;
            state.group = uniqueName + std::to_string(item.GroupIndex);
            state.checked = item.Checked;
        } else if (item.AutoCheck) {
            state.check = true;
            state.checked = item.Checked;
        }
        state.enabled = item.Enabled;
        state.visible = item.Visible;
        // Hidden sub-items are built as well, with visible false, so SetVisible can show them
        // later without a rebuild.
        for (auto& sub : item.items_) state.items.push_back(CreateContextMenu(*sub, uniqueName));
    }
    item.clientName_ = state.name;
    return state;
}

void TLumoUniPopupMenu::InitPopupMenu() {
    // Set here too, so that a build asked for before the first flush is not repeated by
    // BeforeFlush.
    built_ = true;
    // Forget the names of the previous build: only the new client items count.
    std::function<void(TMenuItem&)> forget = [&](TMenuItem& item) {
        item.clientName_.clear();
        for (auto& sub : item.items_) forget(*sub);
    };
    // Must run before the loop below, which records the new names; items that loop skips are then
    // left with none.
    forget(root_);
    // A new name per build keeps radio groups of different menus (and of
    // earlier builds) apart.
    const std::string uniqueName = RandomHex(16);
    std::vector<web::MenuItemState> items;
    for (auto& item : root_.items_) {
        if (!item->Visible) continue;  // hidden at build time: not in the browser at all
        items.push_back(CreateContextMenu(*item, uniqueName));
    }
    SetItems(std::move(items));
}

// Building this late picks up items added after construction; once built, a flush costs only the
// test.
void TLumoUniPopupMenu::BeforeFlush() {
    if (!built_) InitPopupMenu();
}

// For an item without a client name only the field changes, and the next build reads it.
// SetEnabled and SetItemCaption work the same way.
void TLumoUniPopupMenu::SetVisible(TMenuItem& item, bool visible) {
    item.Visible = visible;
    if (!item.clientName_.empty()) UpdateItem(item.clientName_, [&](web::MenuItemState& s) { s.visible = visible; });
}

void TLumoUniPopupMenu::SetEnabled(TMenuItem& item, bool enabled) {
    item.Enabled = enabled;
    if (!item.clientName_.empty()) UpdateItem(item.clientName_, [&](web::MenuItemState& s) { s.enabled = enabled; });
}

void TLumoUniPopupMenu::SetItemCaption(TMenuItem& item, std::string caption) {
    item.Caption = caption;
    if (!item.clientName_.empty()) UpdateItem(item.clientName_, [&](web::MenuItemState& s) { s.caption = caption; });
}

TMenuItem* TLumoUniPopupMenu::FindItemByClientName(std::string_view clientName) {
    if (clientName.empty()) return nullptr;
    return FindByClientName(root_, clientName);
}

// A name that matches no current item is ignored. OnClick wins over Action, and at most one of
// them runs.
void TLumoUniPopupMenu::ItemClicked(web::MenuItemState& state) {
    TMenuItem* item = FindItemByClientName(state.name);
    if (!item) return;
    if (item->OnClick) item->OnClick();
    else if (item->Action) item->Action();
}

void TLumoUniPopupMenu::ItemChecked(web::MenuItemState& state, bool checked) {
    TMenuItem* item = FindItemByClientName(state.name);
    if (!item) return;
    item->Checked = checked;
    // As with desktop menus, checking a radio item clears the others of its
    // group among its siblings.
    if (checked && item->RadioItem && item->Parent()) {
        // With A and B in group 1 and C in group 2, checking B clears A and leaves C. Only the
        // items' Checked fields change; nothing is sent to the browser.
        TMenuItem& parent = *item->Parent();
        for (int i = 0; i < parent.Count(); ++i) {
            TMenuItem* other = parent.Item(i);
            if (other != item && other->RadioItem && other->GroupIndex == item->GroupIndex) other->Checked = false;
        }
    }
}

TLumoUniMenuLabel::TLumoUniMenuLabel(web::Control& parent, std::string name, std::string caption)
    : web::MenuLabel(parent, std::move(name), std::move(caption)) {}

// The pointer is kept a second time for PopupMenu(), which returns the derived type; the label
// does not own the menu.
void TLumoUniMenuLabel::SetPopupMenu(TLumoUniPopupMenu* menu) {
    menu_ = menu;
    SetMenu(menu);
}

}  // namespace tavrin::kit
