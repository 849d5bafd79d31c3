/*
 * Builds and tears down the tree of server-side controls and keeps each control's properties as
 * named slots with a dirty mark. A constructor takes an id from the session, registers there and
 * seeds the common properties; the setters then go through SetProp, which marks a slot dirty when
 * its value changes, while SetPropQuiet stores a value without marking it. Deleting a child
 * detaches it and hands it to the session's graveyard instead of destroying it on the spot. The
 * session must outlive its controls, because their destructors still call it.
 */
#include "platform/web/Control.h"

#include "platform/web/Form.h"
#include "platform/web/Session.h"
#include "platform/web/internal/Json.h"

#include <algorithm>

namespace tavrin::web {

namespace {
// Properties every control carries from its creation, so that the browser
// always gets position, size and state in a "create".
void SeedCommonProps(Control& c) {
    c.SetProp("visible", true);
    c.SetProp("enabled", true);
    // IntProp reads only the int64_t alternative, so a number stored as another type would read
    // back as the caller's default.
    c.SetProp("left", int64_t{0});
    c.SetProp("top", int64_t{0});
    c.SetProp("width", int64_t{0});
    c.SetProp("height", int64_t{0});
    c.SetProp("align", std::string("none"));
}
}  // namespace

// The parent is known here but does not own the child yet: Add attaches it after the whole
// constructor has run. Until then the parent's Children and FindComponent do not show it.
Control::Control(Control& parent, std::string_view kind, std::string name)
    : session_(&parent.GetSession()), parent_(&parent), name_(std::move(name)), kind_(kind) {
    id_ = session_->NextControlId();
    session_->RegisterControl(this);
    SeedCommonProps(*this);
}

Control::Control(Session& session, std::string_view kind, std::string name)
    : session_(&session), name_(std::move(name)), kind_(kind) {
    id_ = session_->NextControlId();
    session_->RegisterControl(this);
    SeedCommonProps(*this);
}

Control::~Control() {
    // Children go first, each unregistering itself while this control is still registered. Left to
    // the member's own destruction they would go after it.
    children_.clear();
    session_->UnregisterControl(this);
}

std::string Control::ClientId() const { return "c" + std::to_string(id_); }

std::string Control::JSName() const { return "\"" + ClientId() + "\""; }

Form* Control::OwnerForm() const noexcept {
    const Control* c = this;
    while (c->parent_) c = c->parent_;
    // A deleted (detached) subtree has no form.
    return dynamic_cast<Form*>(const_cast<Control*>(c));
}

void Control::AttachChild(std::unique_ptr<Control> child) { children_.push_back(std::move(child)); }

void Control::DeleteChild(Control* child) {
    auto it = std::find_if(children_.begin(), children_.end(), [&](auto& p) { return p.get() == child; });
    if (it == children_.end()) return;
    // The browser needs a removal only for a control it has been told about, and one for the top
    // of the subtree is queued.
    if (child->rendered_) session_->QueueRemove(child->id_);
    // Ownership is taken out before the erase, which would otherwise destroy the child here. A
    // handler may therefore delete its own control and still return into a live object.
    std::unique_ptr<Control> doomed = std::move(*it);
    children_.erase(it);
    // Without a parent the subtree's root is no longer a form, so OwnerForm gives nullptr and
    // IsActive false for everything in it.
    doomed->parent_ = nullptr;
    session_->graveyard_.push_back(std::move(doomed));
}

void Control::DeleteChildren() {
    while (!children_.empty()) DeleteChild(children_.back().get());
}

// All direct children are compared before any of them is entered, at each level. A direct child
// thus wins over a deeper control of the same name, even one below an earlier sibling.
Control* Control::FindComponent(std::string_view name) const {
    for (auto& child : children_) {
        if (SameText(child->name_, name)) return child.get();
    }
    for (auto& child : children_) {
        if (Control* found = child->FindComponent(name)) return found;
    }
    return nullptr;
}

void Control::SetBounds(int left, int top, int width, int height) {
    SetLeft(left);
    SetTop(top);
    SetWidth(width);
    SetHeight(height);
}

void Control::SetMargins(const Margins& m) {
    std::string json;
    detail::JsonOut j(json);
    j.BeginObject().Key("left").Int(m.left).Key("top").Int(m.top).Key("right").Int(m.right).Key("bottom").Int(m.bottom);
    j.EndObject();
    SetProp("margins", RawJson{std::move(json)});
}

Align Control::GetAlign() const {
    const std::string& a = StringProp("align");
    if (a == "top") return Align::Top;
    if (a == "bottom") return Align::Bottom;
    if (a == "left") return Align::Left;
    if (a == "right") return Align::Right;
    if (a == "client") return Align::Client;
    return Align::None;
}

void Control::SetAlign(Align align) { SetProp("align", std::string(AlignName(align))); }

void Control::SetMaskTarget(const Control* target) {
    // The target's id is stored, not its pointer, so deleting the target later leaves nothing
    // dangling here.
    SetProp("maskTarget", target ? target->ClientId() : std::string());
}

// There is at most one listener per event name: a second call replaces function and arguments in
// place. Removing an event that has no listener returns before the rebuild.
void Control::SetClientEvent(std::string event, std::string function, StringList args) {
    auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](auto& l) { return l.event == event; });
    if (function.empty()) {
        if (it == listeners_.end()) return;
        listeners_.erase(it);
    } else if (it != listeners_.end()) {
        it->function = std::move(function);
        it->args = std::move(args);
    } else {
        listeners_.push_back({std::move(event), std::move(function), std::move(args)});
    }
    RebuildListeners();
}

void Control::RebuildListeners() {
    std::string json;
    detail::JsonOut j(json);
    j.BeginObject();
    for (auto& l : listeners_) {
        j.Key(l.event).BeginObject().Key("fn").String(l.function).Key("args").BeginArray();
        for (auto& a : l.args) j.String(a);
        j.EndArray().EndObject();
    }
    j.EndObject();
    SetProp("listeners", RawJson{std::move(json)});
}

const Control::PropSlot* Control::FindSlot(std::string_view name) const {
    for (auto& slot : props_)
        if (slot.name == name) return &slot;
    return nullptr;
}

// Property names match exactly, letter case included. The pointer is good only until a slot is
// added, since props_ may then reallocate.
Control::PropSlot* Control::FindSlot(std::string_view name) {
    for (auto& slot : props_)
        if (slot.name == name) return &slot;
    return nullptr;
}

void Control::SetProp(std::string_view name, PropValue value) {
    if (PropSlot* slot = FindSlot(name)) {
        // An equal value leaves the dirty mark as it was, so an earlier change stays pending:
        // width 100 set to 120 and back to 100 is still marked.
        if (slot->value == value) return;
        slot->value = std::move(value);
        slot->dirty = true;
        return;
    }
    props_.push_back(PropSlot{std::string(name), std::move(value), true});
}

void Control::SetPropQuiet(std::string_view name, PropValue value) {
    if (PropSlot* slot = FindSlot(name)) {
        slot->value = std::move(value);
        // Also drops the mark of an earlier SetProp, whose value has just been overwritten.
        slot->dirty = false;
        return;
    }
    props_.push_back(PropSlot{std::string(name), std::move(value), false});
}

const PropValue* Control::Prop(std::string_view name) const {
    const PropSlot* slot = FindSlot(name);
    return slot ? &slot->value : nullptr;
}

const std::string& Control::StringProp(std::string_view name) const {
    static const std::string empty;
    const PropValue* v = Prop(name);
    if (v) {
        if (auto* s = std::get_if<std::string>(v)) return *s;
    }
    return empty;
}

bool Control::BoolProp(std::string_view name, bool def) const {
    const PropValue* v = Prop(name);
    if (v) {
        if (auto* b = std::get_if<bool>(v)) return *b;
    }
    return def;
}

int64_t Control::IntProp(std::string_view name, int64_t def) const {
    const PropValue* v = Prop(name);
    if (v) {
        if (auto* i = std::get_if<int64_t>(v)) return *i;
    }
    return def;
}

bool Control::IsActive() const {
    for (const Control* c = this; c; c = c->parent_) {
        if (!c->CountsVisible() || !c->Enabled()) return false;
        if (!c->parent_ && !dynamic_cast<const Form*>(c)) return false;  // detached
    }
    return true;
}

uint32_t Control::EventMask() const {
    uint32_t mask = 0;
    if (!OnClick.Empty()) mask |= kEvClick;
    if (!OnDblClick.Empty()) mask |= kEvDblClick;
    return mask;
}

void Control::HandleEvent(std::string_view name, const Params& params) {
    if (name == "click") {
        OnClick.Emit();
    } else if (name == "dblclick") {
        OnDblClick.Emit();
    } else if (name == "ajax") {
        OnAjaxEvent.Emit(params.Get("event"), params);
    }
}

bool Control::ApplyClientValue(const ClientValue&) { return false; }

std::string Control::RefusalText(const ClientValue&) const {
    return (valueCaption_.empty() ? std::string("输入的内容") : valueCaption_) + "无效！";
}

void Control::MarkSubtreeRendered() {
    rendered_ = true;
    for (auto& c : children_) c->MarkSubtreeRendered();
}

}  // namespace tavrin::web
