#pragma once
// The base of every server-side control.
//
// A control lives in a tree owned by its form; the form is owned by the
// session. Every control has a client id ("c12"), unique and never reused
// within its session, and a component name chosen by screen code
// (FindComponent). Property setters remember what changed; after each
// request the session sends the browser only the changed properties.
//
// Children are created through Add<T>(...): the new control's constructor
// gets the parent as its first argument, the parent owns the child.
#include "platform/web/Signal.h"
#include "platform/web/Types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::web {

class Session;
class Form;

namespace detail {
class Renderer;
class Dispatcher;
}  // namespace detail

// Event names a control asks the browser to report (the "events" prop).
enum EventBit : uint32_t {
    kEvClick = 1u << 0,
    kEvDblClick = 1u << 1,
    kEvChange = 1u << 2,
    kEvEnter = 1u << 3,
    kEvCellContext = 1u << 4,  // a grid's context click on a cell
};

class Control {
public:
    // A child control; use parent.Add<T>(...) rather than calling this.
    Control(Control& parent, std::string_view kind, std::string name);
    virtual ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    // ---- identity -------------------------------------------------------
    Session& GetSession() const noexcept { return *session_; }
    uint32_t Id() const noexcept { return id_; }
    std::string ClientId() const;  // "c12"
    // The control written as a JavaScript expression for script text sent to
    // the browser (a string literal of its client id, which ajaxRequest and
    // the client's helpers accept).
    std::string JSName() const;
    const std::string& Name() const noexcept { return name_; }
    std::string_view Kind() const noexcept { return kind_; }
    Control* Parent() const noexcept { return parent_; }
    // The form this control belongs to (the control itself for a form).
    Form* OwnerForm() const noexcept;
    const std::vector<std::unique_ptr<Control>>& Children() const noexcept { return children_; }
    // True once the browser has been told about this control.
    bool Rendered() const noexcept { return rendered_; }

    // ---- tree -----------------------------------------------------------
    template <class T, class... A>
    T* Add(A&&... args) {
        auto child = std::make_unique<T>(*this, std::forward<A>(args)...);
        T* raw = child.get();
        AttachChild(std::move(child));
        return raw;
    }
    // Destroys a child with its subtree; the browser removes it.
    void DeleteChild(Control* child);
    void DeleteChildren();

    // Depth-first search of the subtree below this control by component
    // name, ignoring letter case; nullptr when absent.
    Control* FindComponent(std::string_view name) const;
    template <class T>
    T* Find(std::string_view name) const {
        return dynamic_cast<T*>(FindComponent(name));
    }

    // ---- common properties ------------------------------------------------
    const std::string& Caption() const { return StringProp("caption"); }
    void SetCaption(std::string caption) { SetProp("caption", std::move(caption)); }
    const std::string& Hint() const { return StringProp("hint"); }
    void SetHint(std::string hint) { SetProp("hint", std::move(hint)); }
    bool Visible() const { return BoolProp("visible", true); }
    void SetVisible(bool visible) { SetProp("visible", visible); }
    bool Enabled() const { return BoolProp("enabled", true); }
    void SetEnabled(bool enabled) { SetProp("enabled", enabled); }

    int Left() const { return static_cast<int>(IntProp("left", 0)); }
    int Top() const { return static_cast<int>(IntProp("top", 0)); }
    int Width() const { return static_cast<int>(IntProp("width", 0)); }
    int Height() const { return static_cast<int>(IntProp("height", 0)); }
    void SetLeft(int v) { SetProp("left", int64_t{v}); }
    void SetTop(int v) { SetProp("top", int64_t{v}); }
    void SetWidth(int v) { SetProp("width", int64_t{v}); }
    void SetHeight(int v) { SetProp("height", int64_t{v}); }
    void SetBounds(int left, int top, int width, int height);
    Align GetAlign() const;
    void SetAlign(Align align);
    // Only aligned controls keep margins.
    void SetMargins(const Margins& margins);

    void SetColor(std::string css) { SetProp("color", std::move(css)); }
    void SetFontColor(std::string css) { SetProp("fontColor", std::move(css)); }
    void SetFontSize(int px) { SetProp("fontSize", int64_t{px}); }
    void SetFontBold(bool bold) { SetProp("fontBold", bold); }
    // Wait-mask text shown while a request raised by this control runs
    // ("正在加载..."); empty for none. The mask covers the page unless a
    // mask target is given.
    const std::string& Mask() const { return StringProp("mask"); }
    void SetMask(std::string text) { SetProp("mask", std::move(text)); }
    void SetMaskTarget(const Control* target);
    void SetCls(std::string cls) { SetProp("cls", std::move(cls)); }
    void SetStyle(std::string css) { SetProp("style", std::move(css)); }
    void SetTabIndex(int index) { SetProp("tabIndex", int64_t{index}); }

    // Server-side integer of screen code's own (never sent).
    int64_t Tag() const noexcept { return tag_; }
    void SetTag(int64_t tag) noexcept { tag_ = tag; }

    // A function of the browser client's own table, called by name with the
    // sender and `args` on a client event of the control, e.g.
    // SetClientEvent("afterrender", "postPageSize", {"PostWindowSize"}). No
    // script text travels. An empty function name removes the listener.
    void SetClientEvent(std::string event, std::string function, StringList args = {});

    // Any property of the protocol by name; the typed setters above and in
    // the kinds are preferred.
    void SetProp(std::string_view name, PropValue value);
    const PropValue* Prop(std::string_view name) const;
    // Typed reads of a property: defaults when unset or of another type.
    const std::string& StringProp(std::string_view name) const;
    bool BoolProp(std::string_view name, bool def) const;
    int64_t IntProp(std::string_view name, int64_t def) const;

    // True when this control and all its parents are visible and enabled and
    // its form is shown: only then are its events and values accepted.
    bool IsActive() const;
    // The events the browser is asked to report (EventBit flags).
    uint32_t RequestedEvents() const { return EventMask(); }

    // ---- events -----------------------------------------------------------
    Signal<> OnClick;
    Signal<> OnDblClick;
    // ajaxRequest(control, event, ["k=v",...]) from client script.
    Signal<const std::string& /*event*/, const Params&> OnAjaxEvent;

    // What the value is called in messages about it ("客户名称"); empty when
    // it has no name of its own.
    const std::string& ValueCaption() const noexcept { return valueCaption_; }
    void SetValueCaption(std::string caption) { valueCaption_ = std::move(caption); }

protected:
    // A top-level control (a form).
    Control(Session& session, std::string_view kind, std::string name);

    // Tells the user why ApplyClientValue refused `value`.
    virtual std::string RefusalText(const ClientValue& value) const;

    // Runs one browser event that passed the security checks.
    virtual void HandleEvent(std::string_view name, const Params& params);
    // Takes a value the user typed or chose; false when the value does not
    // fit the control (it is then ignored).
    virtual bool ApplyClientValue(const ClientValue& value);
    // Whether the control takes values from the browser at all.
    virtual bool TakesValues() const { return false; }
    virtual uint32_t EventMask() const;
    // Called before the session compares properties for an answer; grids
    // build their page here.
    virtual void BeforeFlush() {}
    // Whether the control counts as visible for IsActive (non-visual kinds
    // such as timers and popup menus override).
    virtual bool CountsVisible() const { return Visible(); }

    // Stores a value the browser already shows (no update is sent for it).
    void SetPropQuiet(std::string_view name, PropValue value);

private:
    friend class Session;
    friend class detail::Renderer;
    friend class detail::Dispatcher;

    struct PropSlot {
        std::string name;
        PropValue value;
        bool dirty = false;
    };
    const PropSlot* FindSlot(std::string_view name) const;
    PropSlot* FindSlot(std::string_view name);
    void AttachChild(std::unique_ptr<Control> child);
    void RebuildListeners();
    void MarkSubtreeRendered();

    Session* session_;
    Control* parent_ = nullptr;
    std::vector<std::unique_ptr<Control>> children_;
    std::vector<PropSlot> props_;
    struct ClientListener {
        std::string event;
        std::string function;
        StringList args;
    };
    std::vector<ClientListener> listeners_;
    std::string name_;
    std::string valueCaption_;
    std::string_view kind_;  // always a string literal
    int64_t tag_ = 0;
    uint32_t id_ = 0;
    uint32_t sentEvents_ = 0;
    bool rendered_ = false;
};

}  // namespace tavrin::web
