/*
 * Builds the OK/Cancel pair and routes its clicks: OK passes through Accept and the virtual
 * OnAccept, while Cancel goes straight to Close.
 */
#include "platform/web/Dialog.h"

namespace tavrin::web {

Dialog::Dialog(Session& session, std::string name, FormKind kind) : Form(session, std::move(name), kind) {}

void Dialog::AddButtonBar(Control& parent, const ButtonBar& bar) {
    btnOK = parent.Add<Button>("btnOK", bar.okCaption);
    btnOK->SetBounds(bar.left, bar.top, bar.width, bar.height);
    btnOK->OnClick.Connect([this] { Accept(); });
    btnCancel = parent.Add<Button>("btnCancel", bar.cancelCaption);
    btnCancel->SetBounds(bar.left + bar.width + bar.gap, bar.top, bar.width, bar.height);
    btnCancel->OnClick.Connect([this] { Close(ModalResult::Cancel); });
}

void Dialog::Accept() {
    // Close can still be refused by OnCloseQuery, so a true OnAccept alone does not make the
    // dialog go away.
    if (OnAccept()) Close(acceptResult_);
}

}  // namespace tavrin::web
