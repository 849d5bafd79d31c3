/*
 * Moves a form between hidden and showing. Show and ShowModal set the flags first, then tell the
 * session, then emit OnShow; Close runs the other way and ends with the callback that ShowModal
 * stored. A close event from the browser takes the same Close path.
 */
#include "platform/web/Form.h"

#include "platform/web/Session.h"
#include "platform/web/internal/Json.h"

namespace tavrin::web {

namespace {
const char* FormKindName(FormKind kind) {
    switch (kind) {
        case FormKind::Main: return "main";
        case FormKind::Login: return "login";
        case FormKind::Dialog: break;
    }
    return "dialog";
}
}  // namespace

Form::Form(Session& session, std::string name, FormKind kind)
    : Control(session, "form", std::move(name)), formKind_(kind) {
    SetProp("formKind", std::string(FormKindName(kind)));
    SetProp("title", std::string());
    SetProp("border", true);
    SetProp("closable", kind == FormKind::Dialog);
    SetProp("centered", true);
    SetProp("modal", false);
}

Form::~Form() { GetSession().FormDestroyed(this); }

void Form::SetClientSize(int width, int height) {
    SetProp("clientWidth", int64_t{width});
    SetProp("clientHeight", int64_t{height});
}

void Form::SetMaximized(bool on) {
    SetProp("maximized", on);
    // With a page width of 0 only the property is set and the bounds stay as they were.
    if (on && GetSession().PageWidth() > 0) {
        SetWidth(GetSession().PageWidth());
        SetHeight(GetSession().PageHeight());
    }
}

void Form::Show() {
    if (showing_) return;
    showing_ = true;
    modal_ = false;
    SetProp("modal", false);
    GetSession().FormShown(this, false);
    OnShow.Emit();
}

void Form::ShowModal(std::function<void(ModalResult)> onClosed) {
    if (showing_) return;
    showing_ = true;
    modal_ = true;
    modalResult_ = ModalResult::None;
    onClosed_ = std::move(onClosed);
    SetProp("modal", true);
    GetSession().FormShown(this, true);
    OnShow.Emit();
}

bool Form::Close(ModalResult result) {
    if (!showing_) return false;
    if (OnCloseQuery && !OnCloseQuery(result)) return false;
    modalResult_ = result;
    // Cleared before the hooks run, so a nested Close from one of them returns false instead of
    // closing twice.
    showing_ = false;
    GetSession().FormHidden(this);
    OnClose.Emit(result);
    // Last: the callback may destroy this form.
    auto callback = std::move(onClosed_);
    // A moved-from std::function has an unspecified value, so it is emptied explicitly.
    onClosed_ = nullptr;
    if (callback) callback(result);
    return true;
}

void Form::HandleEvent(std::string_view name, const Params& params) {
    if (name == "close") {
        // Closable restrains only the browser's request; Close called from server code does not
        // look at it.
        if (BoolProp("closable", false)) Close(ModalResult::Cancel);
        return;
    }
    Control::HandleEvent(name, params);
}

}  // namespace tavrin::web
