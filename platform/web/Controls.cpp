/*
 * Implements the concrete control kinds on top of Control, each constructor passing its kind text
 * to the base. Browser input arrives by two routes: ApplyClientValue checks a value's type and
 * range and stores it with SetPropQuiet, so it is not sent back, and HandleEvent turns event names
 * into the kind's signals, passing names it does not know to Control. EventMask adds a bit for a
 * connected change or enter handler, so connecting a handler is what makes the browser report that
 * event. Setters called by screen code use SetProp and do reach the browser.
 */
#include "platform/web/Controls.h"

#include "platform/web/Form.h"
#include "platform/web/Session.h"
#include "platform/web/internal/Json.h"

#include <algorithm>
#include <cctype>

namespace tavrin::web {

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives characters: "客户"
// is 6 bytes and counts as 2.
size_t Utf8Length(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The bound is tested for each position, so a text that is too short gives false. The cast matters
// because isdigit is undefined for negative char values.
bool Digits(std::string_view s, size_t pos, size_t count) {
    for (size_t i = pos; i < pos + count; ++i)
        if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// "yyyy-MM-dd"
bool IsDateText(std::string_view s) {
    // The size test comes first and makes the fixed positions 4 and 7 valid to read.
    return s.size() == 10 && Digits(s, 0, 4) && s[4] == '-' && Digits(s, 5, 2) && s[7] == '-' && Digits(s, 8, 2);
}

// "yyyy-MM-dd HH:mm:ss"
bool IsDateTimeText(std::string_view s) {
    // Ten characters of date, one blank and eight of time make 19; hours start at 11, minutes at
    // 14, seconds at 17.
    return s.size() == 19 && IsDateText(s.substr(0, 10)) && s[10] == ' ' && Digits(s, 11, 2) && s[13] == ':' &&
           Digits(s, 14, 2) && s[16] == ':' && Digits(s, 17, 2);
}

}  // namespace

// ---- Panel, Frame, ScrollBox -------------------------------------------

Panel::Panel(Control& parent, std::string name) : Panel(parent, "panel", std::move(name)) {}

// The base keeps the kind as a view, so derived kinds must pass a string literal.
Panel::Panel(Control& parent, std::string_view kind, std::string name) : Control(parent, kind, std::move(name)) {}

void Panel::HandleEvent(std::string_view name, const Params& params) {
    if (name == "toggle") {
        if (!BoolProp("collapsible", false)) return;
        // Either "true" or "1" means collapsed; any other text, or none, means expanded.
        const bool collapsed = params.Get("collapsed") == "true" || params.Get("collapsed") == "1";
        // Stored before the signal, so a handler that reads the property sees the new state.
        SetPropQuiet("collapsed", collapsed);
        OnToggle.Emit(collapsed);
        return;
    }
    Control::HandleEvent(name, params);
}

Frame::Frame(Control& parent, std::string name) : Panel(parent, "frame", std::move(name)) {}

ScrollBox::ScrollBox(Control& parent, std::string name) : Control(parent, "scrollbox", std::move(name)) {}

// ---- Label, Button ----------------------------------------------------

Label::Label(Control& parent, std::string name, std::string caption)
    : Label(parent, "label", std::move(name), std::move(caption)) {}

Label::Label(Control& parent, std::string_view kind, std::string name, std::string caption)
    : Control(parent, kind, std::move(name)) {
    SetCaption(std::move(caption));
}

Button::Button(Control& parent, std::string name, std::string caption) : Control(parent, "button", std::move(name)) {
    SetCaption(std::move(caption));
}

// ---- Edit, Memo, HtmlMemo ------------------------------------------------

Edit::Edit(Control& parent, std::string name) : Edit(parent, "edit", std::move(name)) {}

Edit::Edit(Control& parent, std::string_view kind, std::string name) : Control(parent, kind, std::move(name)) {
    SetProp("text", std::string());
}

void Edit::HandleEvent(std::string_view name, const Params& params) {
    if (name == "change") {
        OnChange.Emit();
    } else if (name == "enter") {
        OnEnter.Emit();
    } else {
        Control::HandleEvent(name, params);
    }
}

// Length is tested first, so a text that is both too long and not a number is reported as TooLong.
// A MaxLength of 0 or less means no limit. The limit counts characters, so 4 admits "客户名称"
// although it takes 12 bytes. Empty text passes the number test.
Edit::Misfit Edit::MisfitOf(const std::string& text) const {
    if (MaxLength() > 0 && Utf8Length(text) > static_cast<size_t>(MaxLength())) return Misfit::TooLong;
    if (BoolProp("number", false) && !IsNumberText(text)) return Misfit::NotNumber;
    return Misfit::None;
}

bool Edit::ApplyClientValue(const ClientValue& value) {
    const auto* text = std::get_if<std::string>(&value);
    // A refused text leaves the stored one as it was.
    if (!text || ReadOnly() || MisfitOf(*text) != Misfit::None) return false;
    SetPropQuiet("text", *text);
    return true;
}

// Repeats the test of ApplyClientValue to name the reason: caption "客户名称" with a limit of 20 gives
// "客户名称超过最大长度20个字符！". A value that is not text, or a fitting text refused because the edit is
// read-only, gets the general message of the base.
std::string Edit::RefusalText(const ClientValue& value) const {
    const std::string what = ValueCaption().empty() ? std::string("输入的内容") : ValueCaption();
    const auto* text = std::get_if<std::string>(&value);
    switch (text ? MisfitOf(*text) : Misfit::None) {
        case Misfit::TooLong: return what + "超过最大长度" + std::to_string(MaxLength()) + "个字符！";
        case Misfit::NotNumber: return what + "必须是数字！";
        case Misfit::None: break;
    }
    return Control::RefusalText(value);
}

uint32_t Edit::EventMask() const {
    uint32_t mask = Control::EventMask();
    if (!OnChange.Empty()) mask |= kEvChange;
    if (!OnEnter.Empty()) mask |= kEvEnter;
    return mask;
}

Memo::Memo(Control& parent, std::string name) : Edit(parent, "memo", std::move(name)) {}

HtmlMemo::HtmlMemo(Control& parent, std::string name) : Edit(parent, "htmlmemo", std::move(name)) {}

// ---- CheckBox, RadioButton ------------------------------------------------

CheckBox::CheckBox(Control& parent, std::string name, std::string caption)
    : CheckBox(parent, "checkbox", std::move(name), std::move(caption)) {}

CheckBox::CheckBox(Control& parent, std::string_view kind, std::string name, std::string caption)
    : Control(parent, kind, std::move(name)) {
    SetCaption(std::move(caption));
    SetProp("checked", false);
}

// AfterChecked runs on every switch to on, even if the box was on already; switching off does not
// call it. ApplyClientValue follows the same rule for the browser's clicks.
void CheckBox::SetChecked(bool on) {
    SetProp("checked", on);
    if (on) AfterChecked();
}

void CheckBox::HandleEvent(std::string_view name, const Params& params) {
    if (name == "change") {
        OnChange.Emit();
    } else {
        Control::HandleEvent(name, params);
    }
}

bool CheckBox::ApplyClientValue(const ClientValue& value) {
    const auto* on = std::get_if<bool>(&value);
    if (!on) return false;
    SetPropQuiet("checked", *on);
    if (*on) AfterChecked();
    return true;
}

uint32_t CheckBox::EventMask() const {
    uint32_t mask = Control::EventMask();
    if (!OnChange.Empty()) mask |= kEvChange;
    return mask;
}

RadioButton::RadioButton(Control& parent, std::string name, std::string caption, std::string group)
    : CheckBox(parent, "radio", std::move(name), std::move(caption)) {
    SetGroup(std::move(group));
}

namespace {
// Walks the whole subtree, so a group spans all panels below the root and not just the radios of
// one parent. The radio to keep is recognised by its address, not by its name.
void ClearRadioGroup(Control& root, const RadioButton& keep, const std::string& group) {
    for (auto& child : root.Children()) {
        if (auto* radio = dynamic_cast<RadioButton*>(child.get()); radio && radio != &keep && radio->Group() == group)
            radio->SetProp("checked", false);
        ClearRadioGroup(*child, keep, group);
    }
}
}  // namespace

// A radio in a detached subtree has no form, and then no other radio is touched.
void RadioButton::AfterChecked() {
    // The browser clears the others of the group by itself; the server's
    // copies follow (an update that equals the browser's state is harmless).
    if (Form* form = OwnerForm()) ClearRadioGroup(*form, *this, Group());
}

// ---- ComboBox, ListBox -------------------------------------------------

ComboBox::ComboBox(Control& parent, std::string name) : ComboBox(parent, "combo", std::move(name)) {}

ComboBox::ComboBox(Control& parent, std::string_view kind, std::string name) : Control(parent, kind, std::move(name)) {
    SetProp("items", StringList{});
    SetProp("index", int64_t{-1});
}

void ComboBox::SetItems(StringList items, std::vector<int64_t> values) {
    items_ = std::move(items);
    values_ = std::move(values);
    // Keeps values_ parallel to items_, which the index checks elsewhere rely on: three items with
    // the single value 7 get 7, 0, 0, and surplus values are cut off.
    values_.resize(items_.size(), 0);
    SetProp("items", items_);
    // An index that is still in range is kept although it may now name another item; with three
    // new items, index 1 stays and index 4 becomes -1.
    if (ItemIndex() >= Count()) SetItemIndex(-1);
}

void ComboBox::AddItem(std::string item, int64_t value) {
    items_.push_back(std::move(item));
    values_.push_back(value);
    // The whole list is copied and compared on each call, so a long list is cheaper to set at once
    // with SetItems.
    SetProp("items", items_);
}

void ComboBox::Clear() {
    items_.clear();
    values_.clear();
    SetProp("items", items_);
    SetItemIndex(-1);
}

// An index out of range gives 0, which is also the value of items padded by SetItems, so 0 does
// not prove that the item is absent.
int64_t ComboBox::ItemValue(int index) const {
    return index >= 0 && index < Count() ? values_[static_cast<size_t>(index)] : 0;
}

void ComboBox::SetItemIndex(int index) {
    // An index out of range clears the selection here, whereas the page and tab controls ignore
    // such a call.
    if (index < -1 || index >= Count()) index = -1;
    SetProp("index", int64_t{index});
}

std::string ComboBox::Text() const {
    const int i = ItemIndex();
    // The index is checked again because the public SetProp can store any number in the property,
    // past SetItemIndex.
    return i >= 0 && i < Count() ? items_[static_cast<size_t>(i)] : std::string();
}

int64_t ComboBox::SelectedValue(int64_t def) const {
    const int i = ItemIndex();
    return i >= 0 && i < Count() ? values_[static_cast<size_t>(i)] : def;
}

void ComboBox::HandleEvent(std::string_view name, const Params& params) {
    if (name == "change") {
        OnChange.Emit();
    } else {
        Control::HandleEvent(name, params);
    }
}

bool ComboBox::ApplyClientValue(const ClientValue& value) {
    const auto* index = std::get_if<int64_t>(&value);
    // The value -1 is accepted and means that nothing is chosen. The comparison is done in 64
    // bits, before any narrowing to int.
    if (!index || *index < -1 || *index >= Count()) return false;
    SetPropQuiet("index", *index);
    return true;
}

uint32_t ComboBox::EventMask() const {
    uint32_t mask = Control::EventMask();
    if (!OnChange.Empty()) mask |= kEvChange;
    return mask;
}

ListBox::ListBox(Control& parent, std::string name) : ComboBox(parent, "listbox", std::move(name)) {}

// ---- DatePicker, DateTimePicker -------------------------------------------

DatePicker::DatePicker(Control& parent, std::string name) : DatePicker(parent, "date", std::move(name)) {}

DatePicker::DatePicker(Control& parent, std::string_view kind, std::string name)
    : Control(parent, kind, std::move(name)) {
    SetProp("value", std::string());
}

void DatePicker::SetValue(std::string text) {
    // Cuts a date-time to its date: "2024-05-06 12:30:00" becomes "2024-05-06".
    if (text.size() > 10) text.resize(10);
    SetProp("value", std::move(text));
}

void DatePicker::HandleEvent(std::string_view name, const Params& params) {
    if (name == "change") {
        OnChange.Emit();
    } else {
        Control::HandleEvent(name, params);
    }
}

// Empty text is valid and stands for no date, so the user can clear the field.
bool DatePicker::ValidText(std::string_view text) const { return text.empty() || IsDateText(text); }

bool DatePicker::ApplyClientValue(const ClientValue& value) {
    const auto* text = std::get_if<std::string>(&value);
    if (!text || !ValidText(*text)) return false;
    SetPropQuiet("value", *text);
    return true;
}

uint32_t DatePicker::EventMask() const {
    uint32_t mask = Control::EventMask();
    if (!OnChange.Empty()) mask |= kEvChange;
    return mask;
}

DateTimePicker::DateTimePicker(Control& parent, std::string name) : DatePicker(parent, "datetime", std::move(name)) {}

// Wants all 19 characters or none; a date without a time does not pass.
bool DateTimePicker::ValidText(std::string_view text) const { return text.empty() || IsDateTimeText(text); }

// ---- PageControl, TabSheet, TabControl ------------------------------------

PageControl::PageControl(Control& parent, std::string name) : Control(parent, "pagecontrol", std::move(name)) {
    SetProp("index", int64_t{-1});
}

TabSheet* PageControl::AddPage(std::string caption, std::string name) {
    TabSheet* sheet = Add<TabSheet>(std::move(name), std::move(caption));
    sheet->SetAlign(Align::Client);
    // Add has already attached the sheet, so PageCount includes it and the new page is the last
    // one. The first page added thus becomes active with index 0; later ones leave an existing
    // choice alone.
    if (ActivePageIndex() < 0) SetActivePageIndex(PageCount() - 1);
    return sheet;
}

int PageControl::PageCount() const {
    int n = 0;
    for (auto& c : Children())
        if (dynamic_cast<TabSheet*>(c.get())) ++n;
    return n;
}

// Page numbers count TabSheet children only, so they can differ from positions in Children: with a
// sheet, a label and a sheet, Page(1) is the third child. A negative or too large index gives
// nullptr. PageCount and PageIndexOf count in the same way and must stay in step with this.
TabSheet* PageControl::Page(int index) const {
    int n = 0;
    for (auto& c : Children()) {
        if (auto* sheet = dynamic_cast<TabSheet*>(c.get())) {
            if (n == index) return sheet;
            ++n;
        }
    }
    return nullptr;
}

int PageControl::PageIndexOf(const TabSheet* sheet) const {
    int n = 0;
    for (auto& c : Children()) {
        if (auto* s = dynamic_cast<TabSheet*>(c.get())) {
            if (s == sheet) return n;
            ++n;
        }
    }
    return -1;
}

void PageControl::SetActivePageIndex(int index) {
    // The value -1 is allowed and leaves no page active; anything else out of range keeps the
    // current page.
    if (index < -1 || index >= PageCount()) return;
    SetProp("index", int64_t{index});
}

void PageControl::HandleEvent(std::string_view name, const Params& params) {
    if (name == "tab") {
        const int64_t index = params.GetInt("index", -1);
        TabSheet* sheet = Page(static_cast<int>(index));
        // A missing "index" reads as -1 and finds no sheet; a page whose tab or content is hidden
        // cannot be chosen either.
        if (!sheet || !sheet->TabVisible() || !sheet->Visible()) return;
        SetPropQuiet("index", index);
        OnChange.Emit(static_cast<int>(index));
    } else if (name == "tabclose") {
        const int64_t index = params.GetInt("index", -1);
        TabSheet* sheet = Page(static_cast<int>(index));
        if (!sheet || !sheet->BoolProp("closable", false) || !sheet->TabVisible()) return;
        // Starts as false, so a handler must set it for the page to be deleted. With no handler
        // connected the sheet is not deleted: its tab is hidden and the page stays in the tree
        // with its number.
        bool allow = false;
        if (OnTabClose) OnTabClose(static_cast<int>(index), allow);
        else sheet->SetTabVisible(false);
        if (allow) DeleteChild(sheet);
    } else {
        Control::HandleEvent(name, params);
    }
}

TabSheet::TabSheet(Control& parent, std::string name, std::string caption) : Control(parent, "tabsheet", std::move(name)) {
    SetCaption(std::move(caption));
}

TabControl::TabControl(Control& parent, std::string name) : Control(parent, "tabcontrol", std::move(name)) {
    SetProp("index", int64_t{-1});
    Publish();
}

void TabControl::SetTabs(std::vector<Tab> tabs) {
    tabs_ = std::move(tabs);
    Publish();
    // Checked against the new list: with two tabs, a former index 3 becomes -1, while 0 or 1 stays
    // selected.
    if (TabIndex() >= static_cast<int>(tabs_.size())) SetTabIndexActive(-1);
}

void TabControl::SetTabIndexActive(int index) {
    if (index < -1 || index >= static_cast<int>(tabs_.size())) return;
    SetProp("index", int64_t{index});
}

// Must run after each change of tabs_, because the browser sees only this copy. Hidden tabs are
// written too, with "visible" false, so that an index means the same tab on both sides.
void TabControl::Publish() {
    std::string json;
    detail::JsonOut j(json);
    j.BeginArray();
    for (auto& t : tabs_)
        j.BeginObject().Key("caption").String(t.caption).Key("closable").Bool(t.closable).Key("visible").Bool(t.visible).EndObject();
    j.EndArray();
    SetProp("tabs", RawJson{std::move(json)});
}

void TabControl::HandleEvent(std::string_view name, const Params& params) {
    const int64_t index = params.GetInt("index", -1);
    // The range test comes first and guards the access to tabs_. It is done in 64 bits, so the
    // later casts to int lose nothing.
    const bool valid = index >= 0 && index < static_cast<int64_t>(tabs_.size()) && tabs_[static_cast<size_t>(index)].visible;
    if (name == "tab") {
        if (!valid) return;
        SetPropQuiet("index", index);
        OnChange.Emit(static_cast<int>(index));
    } else if (name == "tabclose") {
        if (!valid || !tabs_[static_cast<size_t>(index)].closable) return;
        // Only reports the wish to close; the tab stays until the handler changes the list itself.
        OnTabClose.Emit(static_cast<int>(index));
    } else {
        Control::HandleEvent(name, params);
    }
}

// ---- the rest ---------------------------------------------------------------

Splitter::Splitter(Control& parent, std::string name) : Control(parent, "splitter", std::move(name)) {}

HtmlFrame::HtmlFrame(Control& parent, std::string name) : Control(parent, "htmlframe", std::move(name)) {
    SetProp("html", std::string());
}

Timer::Timer(Control& parent, std::string name) : Control(parent, "timer", std::move(name)) {
    SetProp("interval", int64_t{1000});
    SetProp("once", false);
}

void Timer::HandleEvent(std::string_view name, const Params& params) {
    if (name == "timer") {
        // The browser stops a once-timer by itself.
        if (BoolProp("once", false)) SetPropQuiet("enabled", false);
        // Comes after a once-timer was switched off, so a handler can start it again:
        // SetEnabled(true) is then a real change and gets sent. With "enabled" still true, SetProp
        // would see no difference.
        OnTimer.Emit();
    } else {
        Control::HandleEvent(name, params);
    }
}

Upload::Upload(Control& parent, std::string name) : Control(parent, "upload", std::move(name)) {}

// Accepts one optional sign, then digits with at most one point, or no point when `whole` is set.
// Empty text counts as a number, so an edit may be left blank. "-12.5" and ".5" pass; "-" and "."
// fail for want of a digit, "1.2.3" at its second point, and "1e5" or a blank at the first other
// character.
bool IsNumberText(std::string_view text, bool whole) {
    if (text.empty()) return true;
    size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    bool digits = false, point = false;
    for (; i < text.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(text[i]))) digits = true;
        else if (text[i] == '.' && !point && !whole) point = true;
        else return false;
    }
    return digits;
}

}  // namespace tavrin::web
