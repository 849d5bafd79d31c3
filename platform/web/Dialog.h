#pragma once
// Dialogs with the standard OK/Cancel pair. OK asks the dialog whether it
// may close (OnAccept: check, save); Cancel, the header × and Esc close it
// with Cancel without asking.
#include "platform/web/Controls.h"
#include "platform/web/Form.h"

#include <string>

namespace tavrin::web {

class Dialog : public Form {
public:
    // Where the pair sits: OK at (left, top), Cancel `gap` pixels to its
    // right, both of one size.
    struct ButtonBar {
        int left = 0;
        int top = 0;
        int width = 80;
        int height = 28;
        int gap = 10;
        std::string okCaption = "确定";
        std::string cancelCaption = "取消";
    };

    Dialog(Session& session, std::string name, FormKind kind = FormKind::Dialog);

    // OK as the user presses it (timers press it too).
    void Accept();

    Button* btnOK = nullptr;
    Button* btnCancel = nullptr;

protected:
    // Creates btnOK and btnCancel on `parent`: the form or its footer panel.
    void AddButtonBar(Control& parent, const ButtonBar& bar);
    // Checks and saves what the user entered; true closes the dialog with
    // the accept result. On false the dialog has told the user why.
    virtual bool OnAccept() { return true; }
    // The result OK closes with: OK, or Yes for a question.
    void SetAcceptResult(ModalResult result) { acceptResult_ = result; }

private:
    ModalResult acceptResult_ = ModalResult::OK;
};

}  // namespace tavrin::web
