#pragma once
// TLumoUniPopupMenu: a popup menu designed like a desktop popup menu (a tree
// of items with captions, check marks, radio groups, enable and visible
// states and click handlers), rendered in the browser as a client menu whose
// clicks and check changes come back to the item handlers.
//
// The browser's copy of the items is built once, before the menu is first
// sent (or again by InitPopupMenu). Later changes must go through
// SetVisible, SetEnabled and SetItemCaption, which change both the item and
// the browser's copy; changing an item directly changes nothing in the
// browser until InitPopupMenu runs again.
#include "platform/web/Menu.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrin::kit {

class TLumoUniPopupMenu;

class TMenuItem {
public:
    explicit TMenuItem(std::string caption = {}, std::string name = {});

    std::string Name;     // component name (mnuExit)
    std::string Caption;  // "-" is a separator
    std::string Hint;
    bool Checked = false;
    bool RadioItem = false;
    bool AutoCheck = false;
    int GroupIndex = 0;
    bool Enabled = true;
    bool Visible = true;
    std::function<void()> OnClick;
    std::function<void()> Action;  // run when there is no click handler

    TMenuItem* Add(std::string caption, std::string name = {});
    int Count() const { return static_cast<int>(items_.size()); }
    TMenuItem* Item(int index) const { return items_.at(static_cast<size_t>(index)).get(); }
    TMenuItem* Parent() const noexcept { return parent_; }
    // Depth-first search by component name (ignoring case).
    TMenuItem* Find(std::string_view name);
    // The client name recorded when the browser's copy was built ("" before).
    const std::string& ClientName() const noexcept { return clientName_; }

private:
    friend class TLumoUniPopupMenu;
    std::vector<std::unique_ptr<TMenuItem>> items_;
    TMenuItem* parent_ = nullptr;
    std::string clientName_;
};

class TLumoUniPopupMenu : public web::PopupMenu {
public:
    static constexpr const char* Vesrion = "3.2.1";

    explicit TLumoUniPopupMenu(web::Control& parent, std::string name = {});

    TMenuItem& Items() noexcept { return root_; }
    bool RTL() const noexcept { return rtl_; }
    void SetRTL(bool on);

    // (Re)builds the browser's copy of the item tree.
    void InitPopupMenu();
    // Opens the menu at page pixels.
    void Popup(int x, int y) { web::PopupMenu::Popup(x, y); }

    using web::Control::SetEnabled;
    using web::Control::SetVisible;
    void SetVisible(TMenuItem& item, bool visible);
    void SetEnabled(TMenuItem& item, bool enabled);
    void SetItemCaption(TMenuItem& item, std::string caption);

    // The item whose client name matches, ignoring case, depth first.
    TMenuItem* FindItemByClientName(std::string_view clientName);

protected:
    void BeforeFlush() override;
    void ItemClicked(web::MenuItemState& state) override;
    void ItemChecked(web::MenuItemState& state, bool checked) override;

private:
    web::MenuItemState CreateContextMenu(TMenuItem& item, const std::string& uniqueName);

    TMenuItem root_;
    bool rtl_ = false;
    bool built_ = false;
    int counter_ = 0;
};

// TLumoUniMenuLabel: a label that opens its popup menu under itself on mouse
// over and click and closes it 50 ms after the pointer left both; without a
// menu it is a plain label.
class TLumoUniMenuLabel : public web::MenuLabel {
public:
    explicit TLumoUniMenuLabel(web::Control& parent, std::string name = {}, std::string caption = {});
    void SetPopupMenu(TLumoUniPopupMenu* menu);
    TLumoUniPopupMenu* PopupMenu() const noexcept { return menu_; }

private:
    TLumoUniPopupMenu* menu_ = nullptr;
};

}  // namespace tavrin::kit
