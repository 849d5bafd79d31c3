#pragma once
// Popup menus and menu labels as the browser shows them. The menu's item
// tree here is the browser's copy: screen code (or the kit's popup menu)
// publishes it and changes single items; clicks and check changes come back
// by the item's client name.
#include "platform/web/Controls.h"

#include <functional>
#include <string>
#include <vector>

namespace tavrin::web {

struct MenuItemState {
    std::string name;     // client name, unique in the page
    std::string caption;  // "-" is a separator
    bool check = false;   // a check item (auto-check or radio)
    bool radio = false;
    std::string group;    // full radio group name
    bool checked = false;
    bool enabled = true;
    bool visible = true;
    bool hasHandler = false;
    std::vector<MenuItemState> items;
};

class PopupMenu : public Control {
public:
    explicit PopupMenu(Control& parent, std::string name = {});

    void SetItems(std::vector<MenuItemState> items);
    const std::vector<MenuItemState>& Items() const noexcept { return items_; }
    // Depth-first search by client name, ignoring letter case.
    MenuItemState* FindItem(std::string_view name);
    // Changes one item and sends the menu again; false when absent.
    bool UpdateItem(std::string_view name, const std::function<void(MenuItemState&)>& change);
    void SetRtl(bool on) { SetProp("rtl", on); }
    // Opens the menu at page pixels.
    void Popup(int x, int y);

    Signal<MenuItemState&> OnItemClick;
    Signal<MenuItemState&, bool /*checked*/> OnItemCheck;

protected:
    void HandleEvent(std::string_view name, const Params& params) override;
    bool CountsVisible() const override { return true; }
    virtual void ItemClicked(MenuItemState& item);
    virtual void ItemChecked(MenuItemState& item, bool checked);

private:
    void Publish();
    // The item and whether it and all its parents are visible and enabled.
    MenuItemState* FindActive(std::string_view name);
    std::vector<MenuItemState> items_;
};

// A label that opens its popup menu under itself (see the protocol); without
// a menu it is an ordinary label.
class MenuLabel : public Label {
public:
    explicit MenuLabel(Control& parent, std::string name = {}, std::string caption = {});
    void SetMenu(PopupMenu* menu);
    PopupMenu* Menu() const noexcept { return menu_; }

private:
    PopupMenu* menu_ = nullptr;
};

}  // namespace tavrin::web
