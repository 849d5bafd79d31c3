#pragma once
// Forms: the main window, the login form and dialogs. Screen code writes one
// subclass per form, builds its controls in the constructor and creates it
// through Session::CreateForm<T>() (or Session::Single<T>() for the
// session's single instance of a dialog).
#include "platform/web/Control.h"

#include <functional>
#include <string>

namespace tavrin::web {

class Form : public Control {
public:
    Form(Session& session, std::string name, FormKind kind = FormKind::Dialog);
    ~Form() override;

    FormKind GetFormKind() const noexcept { return formKind_; }
    const std::string& Title() const { return StringProp("title"); }
    void SetTitle(std::string title) { SetProp("title", std::move(title)); }
    void SetBorder(bool on) { SetProp("border", on); }
    void SetClosable(bool on) { SetProp("closable", on); }
    void SetCentered(bool on) { SetProp("centered", on); }
    void SetBackground(std::string css) { SetProp("background", std::move(css)); }
    // Size of the client area (below the header, inside the border); the
    // browser sizes the window around it.
    void SetClientSize(int width, int height);
    int ClientWidth() const { return static_cast<int>(IntProp("clientWidth", 0)); }
    int ClientHeight() const { return static_cast<int>(IntProp("clientHeight", 0)); }
    // Fills the browser page and follows its size.
    void SetMaximized(bool on);
    bool Maximized() const { return BoolProp("maximized", false); }

    // ---- showing and closing -------------------------------------------
    // Shows the form without modality (the main window).
    void Show();
    // Shows the form above everything else; `onClosed` runs once after the
    // form has been closed, with its modal result.
    void ShowModal(std::function<void(ModalResult)> onClosed = {});
    // Closes the form with a result unless OnCloseQuery refuses. True when
    // the form closed.
    bool Close(ModalResult result = ModalResult::Cancel);
    bool Showing() const noexcept { return showing_; }
    bool Modal() const noexcept { return modal_; }
    ModalResult GetModalResult() const noexcept { return modalResult_; }

    // Runs each time the form is shown.
    Signal<> OnShow;
    // Asked before the form closes; return false to keep it open (after
    // telling the user why). A question with one answer: a plain function.
    std::function<bool(ModalResult result)> OnCloseQuery;
    // Runs after the form was hidden, before the ShowModal callback.
    Signal<ModalResult> OnClose;
    // The browser page changed its size (maximized forms already follow it).
    Signal<int /*width*/, int /*height*/> OnPageResize;

protected:
    void HandleEvent(std::string_view name, const Params& params) override;
    bool CountsVisible() const override { return showing_; }

private:
    friend class Session;
    FormKind formKind_;
    bool showing_ = false;
    bool modal_ = false;
    ModalResult modalResult_ = ModalResult::None;
    std::function<void(ModalResult)> onClosed_;
};

}  // namespace tavrin::web
