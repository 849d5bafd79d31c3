/*
 * Checks the signed-in user's old password and replaces it with a new one. The constructor builds
 * the four rows, UniFormShow resets them at each showing, and OnAccept validates the input and
 * writes it. Passwords are compared and stored as TMD5 results, so the typed text itself does not
 * go into the UserInfo update. The new password and the removal of the user's login tokens share
 * one transaction.
 */
#include "staff/DlgModifyPassword.h"

#include "platform/sql/Query.h"
#include "platform/sql/Transaction.h"
#include "platform/web/Session.h"
#include "platform/base/ServerLog.h"
#include "session/DbFailure.h"
#include "session/Helpers.h"
#include "shell/LoginTokens.h"
#include "shell/MD5.h"

namespace tavrin {
namespace {

using web::MessageKind;
using web::ModalResult;

}  // namespace

TDlgModifyPassword::TDlgModifyPassword(web::Session& session)
    : RecordDialog(session, "DlgModifyPassword",
                   {.title = "密码修改",
                    .clientWidth = 267,
                    .rows = {.columns = {72, 156}, .columnGap = 2, .rowGap = 10, .padding = {18, 18, 19, 8}},
                    .saveMask = {}}) {
    // Builds one row and fills two members per call: the label through the reference parameter,
    // the edit through the return value. The label is added before its edit, so it comes first in
    // the row.
    auto row = [this](web::Label*& label, const char* labelName, const char* caption, const char* editName) {
        label = AddLabel(caption, labelName);
        label->SetStyle("line-height:26px;white-space:nowrap;");
        auto* edit = AddCell<web::Edit>({}, editName);
        edit->SetHeight(26);
        return edit;
    };
    EditUserId = row(lblUserId, "lblUserId", "登  录  名：", "EditUserId");
    EditUserId->SetEnabled(false);
    EditOldPass = row(lblOldPass, "lblOldPass", "旧  密  码：", "EditOldPass");
    EditOldPass->SetPassword(true);
    EditNewPass = row(lblNewPass, "lblNewPass", "新  密  码：", "EditNewPass");
    EditNewPass->SetPassword(true);
    EditConfirmPass = row(lblConfirmPass, "lblConfirmPass", "确认密码：", "EditConfirmPass");
    EditConfirmPass->SetPassword(true);
    // The window keeps its design size.
    footer->SetHeight(FooterHeight());
    // The two columns and their gap take 72 + 2 + 156 = 230 of the 267 width, which leaves 37 for
    // the padding. A wider column needs a wider client size too.
    SetClientSize(267, 209);

    btnOK->SetDefault(true);

    OnShow.Connect([this] { UniFormShow(); });
}

// Runs at each showing, so passwords typed in an earlier one do not remain in the edits. The focus
// goes to the old password because the login name is disabled.
void TDlgModifyPassword::UniFormShow() {
    TUniMainModule* module = UniMainModule();
    EditUserId->SetText(module ? module->UserCode : std::string());
    EditOldPass->SetText("");
    EditNewPass->SetText("");
    EditConfirmPass->SetText("");
    GetSession().Focus(*EditOldPass);
}

// Checks in the order empty, old password, confirmation, and each failure returns false before
// anything is written. The confirmation is therefore judged only once the old password has
// matched.
bool TDlgModifyPassword::OnAccept() {
    web::Session& session = GetSession();
    TUniMainModule& module = *UniMainModule();
    // The signed-in user's own password, whatever the shown code says.
    const std::string userCode = module.UserCode;
    // An empty password could never sign in again.
    if (EditNewPass->Text().empty()) {
        session.MessageDlg(kEmptyNewPassword, MessageKind::Warning);
        session.Focus(*EditNewPass);
        return false;
    }
    try {
        sql::Query query(module.UniConnection1);
        query.SetSQL("select UserPass from UserInfo where UserCode=:UserCode");
        query.Param("UserCode") = userCode;
        query.Open();
        // A missing user row gives the same answer as a wrong password. IsEmpty is tested first,
        // so the field is read only when there is a row.
        const bool oldMatches = !query.IsEmpty() && query.FieldByName("UserPass").AsString() ==
                                                       TMD5::MD5(EditOldPass->Text());
        query.Close();
        if (!oldMatches) {
            session.MessageDlg(kWrongOldPassword, MessageKind::Warning);
            return false;
        }
        if (EditNewPass->Text() != EditConfirmPass->Text()) {
            session.MessageDlg(kConfirmMismatch, MessageKind::Warning);
            return false;
        }
        // The new password and the end of every "remember me" of the user go
        // together or not at all.
        sql::Transaction transaction(module.UniConnection1);
        module.UniConnection1.Execute("update UserInfo set UserPass=:UserPass where UserCode=:UserCode",
                                      {{"UserPass", TMD5::MD5(EditNewPass->Text())}, {"UserCode", userCode}});
        DropUserLoginTokens(module.UniConnection1, userCode);
        // An exception from the update or from dropping the tokens skips this line and ends in the
        // catch, so neither change is kept alone.
        transaction.Commit();
    } catch (const std::exception& e) {
        // The logged text names the user code and the database error but neither of the typed
        // passwords.
        ReportDbFailure(session, "password", "password change of " + userCode + " failed: " + e.what());
        return false;
    }
    session.MessageDlg(kChanged, MessageKind::Info);
    return true;
}

}  // namespace tavrin
