#pragma once
// The control kinds of the protocol (besides forms, grids and menus).
#include "platform/web/Control.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavrin::web {

// Container with an optional header title; kind "panel".
class Panel : public Control {
public:
    explicit Panel(Control& parent, std::string name = {});
    void SetBorder(bool solid) { SetProp("border", std::string(solid ? "solid" : "none")); }
    const std::string& Title() const { return StringProp("title"); }
    void SetTitle(std::string title) { SetProp("title", std::move(title)); }
    void SetCollapsible(bool on) { SetProp("collapsible", on); }
    bool Collapsed() const { return BoolProp("collapsed", false); }
    void SetCollapsed(bool on) { SetProp("collapsed", on); }
    // Whether a click on the header title folds the panel (else only its tool).
    void SetTitleCollapse(bool on) { SetProp("titleCollapse", on); }
    void SetScroll(bool on) { SetProp("scroll", on); }

    // The user folded (true) or opened (false) a collapsible panel.
    Signal<bool /*collapsed*/> OnToggle;

protected:
    Panel(Control& parent, std::string_view kind, std::string name);
    void HandleEvent(std::string_view name, const Params& params) override;
};

// A frame: the base of screen frames (one class per frame); kind "frame".
class Frame : public Panel {
public:
    explicit Frame(Control& parent, std::string name = {});
};

class ScrollBox : public Control {
public:
    explicit ScrollBox(Control& parent, std::string name = {});
};

// Text label; the caption is HTML only when SetHtml(true).
class Label : public Control {
public:
    explicit Label(Control& parent, std::string name = {}, std::string caption = {});
    bool Html() const { return BoolProp("html", false); }
    void SetHtml(bool on) { SetProp("html", on); }
    void SetWrap(bool on) { SetProp("wrap", on); }
    void SetLink(bool on) { SetProp("link", on); }

protected:
    Label(Control& parent, std::string_view kind, std::string name, std::string caption);
};

class Button : public Control {
public:
    explicit Button(Control& parent, std::string name = {}, std::string caption = {});
    // Pressed when Enter is hit inside its form.
    void SetDefault(bool on) { SetProp("default", on); }
};

// One-line edit; also the password edit and the number edit.
class Edit : public Control {
public:
    explicit Edit(Control& parent, std::string name = {});
    const std::string& Text() const { return StringProp("text"); }
    void SetText(std::string text) { SetProp("text", std::move(text)); }
    void SetPlaceholder(std::string text) { SetProp("placeholder", std::move(text)); }
    bool ReadOnly() const { return BoolProp("readOnly", false); }
    void SetReadOnly(bool on) { SetProp("readOnly", on); }
    void SetPassword(bool on) { SetProp("password", on); }
    int MaxLength() const { return static_cast<int>(IntProp("maxLength", 0)); }
    void SetMaxLength(int chars) { SetProp("maxLength", int64_t{chars}); }
    void SetNumber(bool on) { SetProp("number", on); }

    Signal<> OnChange;  // the user changed the text
    Signal<> OnEnter;   // Enter pressed in the edit

protected:
    Edit(Control& parent, std::string_view kind, std::string name);
    void HandleEvent(std::string_view name, const Params& params) override;
    // Why a text does not fit the box, if it does not.
    enum class Misfit { None, TooLong, NotNumber };
    Misfit MisfitOf(const std::string& text) const;
    bool ApplyClientValue(const ClientValue& value) override;
    std::string RefusalText(const ClientValue& value) const override;
    bool TakesValues() const override { return true; }
    uint32_t EventMask() const override;
};

class Memo : public Edit {
public:
    explicit Memo(Control& parent, std::string name = {});
};

// Rich-text memo: its text is HTML (by design); kind "htmlmemo".
class HtmlMemo : public Edit {
public:
    explicit HtmlMemo(Control& parent, std::string name = {});
    // Editor options as a JSON object text (handed to the client editor).
    void SetOptionsJson(std::string json) { SetProp("options", RawJson{std::move(json)}); }
};

class CheckBox : public Control {
public:
    explicit CheckBox(Control& parent, std::string name = {}, std::string caption = {});
    bool Checked() const { return BoolProp("checked", false); }
    void SetChecked(bool on);
    Signal<> OnChange;

protected:
    CheckBox(Control& parent, std::string_view kind, std::string name, std::string caption);
    void HandleEvent(std::string_view name, const Params& params) override;
    bool ApplyClientValue(const ClientValue& value) override;
    bool TakesValues() const override { return true; }
    uint32_t EventMask() const override;
    // Radio buttons clear the others of their group.
    virtual void AfterChecked() {}
};

// Radio button; buttons of one group within a form exclude each other.
class RadioButton : public CheckBox {
public:
    explicit RadioButton(Control& parent, std::string name = {}, std::string caption = {},
                         std::string group = "default");
    const std::string& Group() const { return StringProp("group"); }
    void SetGroup(std::string group) { SetProp("group", std::move(group)); }

protected:
    void AfterChecked() override;
};

// Pick-only drop-down whose items may carry integer values.
class ComboBox : public Control {
public:
    explicit ComboBox(Control& parent, std::string name = {});
    const StringList& Items() const { return items_; }
    // Items and their values (values may be shorter: missing ones are 0).
    void SetItems(StringList items, std::vector<int64_t> values = {});
    void AddItem(std::string item, int64_t value = 0);
    void Clear();
    int Count() const { return static_cast<int>(items_.size()); }
    int64_t ItemValue(int index) const;
    int ItemIndex() const { return static_cast<int>(IntProp("index", -1)); }
    void SetItemIndex(int index);
    // Text of the selected item, "" for none.
    std::string Text() const;
    // Value of the selected item, `def` for none.
    int64_t SelectedValue(int64_t def = 0) const;
    Signal<> OnChange;

protected:
    ComboBox(Control& parent, std::string_view kind, std::string name);
    void HandleEvent(std::string_view name, const Params& params) override;
    bool ApplyClientValue(const ClientValue& value) override;
    bool TakesValues() const override { return true; }
    uint32_t EventMask() const override;

private:
    StringList items_;
    std::vector<int64_t> values_;
};

class ListBox : public ComboBox {
public:
    explicit ListBox(Control& parent, std::string name = {});
};

// Date picker: value "yyyy-MM-dd" or "". DateTimePicker: "yyyy-MM-dd HH:mm:ss".
class DatePicker : public Control {
public:
    explicit DatePicker(Control& parent, std::string name = {});
    const std::string& Value() const { return StringProp("value"); }
    // Takes "yyyy-MM-dd" (a longer text is cut to its date) or "".
    void SetValue(std::string text);
    Signal<> OnChange;

protected:
    DatePicker(Control& parent, std::string_view kind, std::string name);
    void HandleEvent(std::string_view name, const Params& params) override;
    bool ApplyClientValue(const ClientValue& value) override;
    bool TakesValues() const override { return true; }
    uint32_t EventMask() const override;
    virtual bool ValidText(std::string_view text) const;
};

class DateTimePicker : public DatePicker {
public:
    explicit DateTimePicker(Control& parent, std::string name = {});
    void SetValue(std::string text) { SetProp("value", std::move(text)); }

protected:
    bool ValidText(std::string_view text) const override;
};

class TabSheet;

// Pages are TabSheet children; kind "pagecontrol".
class PageControl : public Control {
public:
    explicit PageControl(Control& parent, std::string name = {});
    TabSheet* AddPage(std::string caption, std::string name = {});
    int PageCount() const;
    TabSheet* Page(int index) const;
    int PageIndexOf(const TabSheet* sheet) const;
    int ActivePageIndex() const { return static_cast<int>(IntProp("index", -1)); }
    void SetActivePageIndex(int index);

    // The user chose a tab (already active when this runs).
    Signal<int /*index*/> OnChange;
    // The user asked to close a tab. Set `allow` to remove the page. Without
    // this hook the page is hidden (its tab button and content), not
    // destroyed: one owner decides, so it stays a plain function.
    std::function<void(int index, bool& allow)> OnTabClose;

protected:
    void HandleEvent(std::string_view name, const Params& params) override;
};

class TabSheet : public Control {
public:
    explicit TabSheet(Control& parent, std::string name = {}, std::string caption = {});
    void SetClosable(bool on) { SetProp("closable", on); }
    bool TabVisible() const { return BoolProp("tabVisible", true); }
    void SetTabVisible(bool on) { SetProp("tabVisible", on); }

protected:
    bool CountsVisible() const override { return Visible() && TabVisible(); }
};

// Tab bar without pages; kind "tabcontrol".
class TabControl : public Control {
public:
    struct Tab {
        std::string caption;
        bool closable = false;
        bool visible = true;
    };
    explicit TabControl(Control& parent, std::string name = {});
    const std::vector<Tab>& Tabs() const { return tabs_; }
    void SetTabs(std::vector<Tab> tabs);
    int TabIndex() const { return static_cast<int>(IntProp("index", -1)); }
    void SetTabIndexActive(int index);
    Signal<int /*index*/> OnChange;
    Signal<int /*index*/> OnTabClose;

protected:
    void HandleEvent(std::string_view name, const Params& params) override;

private:
    void Publish();
    std::vector<Tab> tabs_;
};

class Splitter : public Control {
public:
    explicit Splitter(Control& parent, std::string name = {});
};

// HTML area: its html is shown as it is, so it must never hold unescaped
// user text.
class HtmlFrame : public Control {
public:
    explicit HtmlFrame(Control& parent, std::string name = {});
    const std::string& Html() const { return StringProp("html"); }
    void SetHtml(std::string html) { SetProp("html", std::move(html)); }
};

class Timer : public Control {
public:
    explicit Timer(Control& parent, std::string name = {});
    void SetInterval(int ms) { SetProp("interval", int64_t{ms}); }
    int Interval() const { return static_cast<int>(IntProp("interval", 1000)); }
    void SetOnce(bool on) { SetProp("once", on); }
    Signal<> OnTimer;

protected:
    void HandleEvent(std::string_view name, const Params& params) override;
    bool CountsVisible() const override { return true; }
};

// File upload field posting to a callback URL (Session::RegisterCallback).
class Upload : public Control {
public:
    explicit Upload(Control& parent, std::string name = {});
    void SetAccept(std::string accept) { SetProp("accept", std::move(accept)); }
    void SetMultiple(bool on) { SetProp("multiple", on); }
    void SetUrl(std::string url) { SetProp("url", std::move(url)); }
};

}  // namespace tavrin::web
