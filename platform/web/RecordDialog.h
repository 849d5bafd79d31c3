#pragma once
// The base of record dialogs: a body of rows and columns (label + control per
// cell) that scrolls, a footer with the 确定/取消 pair on the right and room
// for extra rows above it, and a wait mask on 确定 while it saves. The window
// chrome is the dialog's own (title bar, ×, centred). A record dialog is made
// for one showing: ShowOnce destroys it after its callback, so every opening
// starts from a fresh dialog.
#include "platform/web/Controls.h"
#include "platform/web/Dialog.h"
#include "platform/web/Layout.h"

#include <functional>
#include <string>

namespace tavrin::web {

class RecordDialog : public Dialog {
public:
    struct Options {
        std::string title{};
        int clientWidth = 400;
        // The body's grid; a label column and a field column by default.
        GridLayout rows = {.columns = {80, 0}, .columnGap = 6, .rowGap = 10, .padding = {16, 12, 16, 12}};
        std::string bodyName = "pnlBody";
        // A footer row above the buttons (a row of options), by this name;
        // none when empty.
        std::string footerRowName{};
        std::string saveMask = "正在保存...";
        std::string okCaption = "确定";
        std::string cancelCaption = "取消";
    };

    RecordDialog(Session& session, std::string name, const Options& options);

    // Shows the dialog modally; it is destroyed once `onClosed` has run.
    void ShowOnce(std::function<void(ModalResult)> onClosed = {});

    // A label cell with `caption` starting a row, followed by a control
    // created in the body with `args` in the next cell.
    template <class T, class... A>
    T* AddField(const std::string& caption, const Cell& cell, A&&... args) {
        AddLabel(caption);
        T* control = body->Add<T>(std::forward<A>(args)...);
        SetCell(*control, cell);
        control->SetValueCaption(LabelText(caption));
        return control;
    }
    // A control of its own cell (a hint line, a check box over two columns).
    template <class T, class... A>
    T* AddCell(const Cell& cell, A&&... args) {
        T* control = body->Add<T>(std::forward<A>(args)...);
        SetCell(*control, cell);
        return control;
    }
    // A label cell starting a row, its text on the right like a field's name.
    Label* AddLabel(const std::string& caption, std::string name = {});

    // Sizes the window to the body's content of `bodyHeight` pixels plus the
    // footer, within the screen (the browser page when 0).
    void FitHeight(int bodyHeight, int screenHeight = 0);
    // The body's content height as the grid places it.
    int BodyHeight() const;
    int FooterHeight() const;

    Control* body = nullptr;  // a scroll box laid out as rows
    Panel* footer = nullptr;  // pnlBottom: extra rows, then the buttons
    Panel* footerRow = nullptr;  // when the options name one
    Panel* buttons = nullptr;

private:
    int clientWidth_;
    static std::string LabelText(const std::string& caption);
};

}  // namespace tavrin::web
