#pragma once
// TLumoUniListBox: a list box whose selection changes reliably reach the
// server, and whose selection cannot be emptied from the browser once an
// item was chosen (the last selected item is selected again).
#include "platform/web/Controls.h"

namespace tavrin::kit {

class TLumoUniListBox : public web::ListBox {
public:
    explicit TLumoUniListBox(web::Control& parent, std::string name = {});
    int LastSelectedIndex() const noexcept { return lastSelected_; }
    // OnChange (of ComboBox) is raised after every reported selection.

protected:
    void HandleEvent(std::string_view name, const web::Params& params) override;
    uint32_t EventMask() const override { return web::ListBox::EventMask() | web::kEvChange; }

private:
    void ListItemChange(const std::string& index);
    int lastSelected_ = -1;
};

}  // namespace tavrin::kit
