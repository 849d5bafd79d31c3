#include "staff/DlgModifyPassword.h"

#include "platform/sql/Query.h"
#include "platform/sql/Transaction.h"
#include "platform/web/Session.h"
#include "platform/base/ServerLog.h"
#include "shell/LoginTokens.h"
#include "shell/MD5.h"

namespace tavrin {
namespace {

using web::MessageKind;
using web::ModalResult;

web::Edit* AddRow(web::Form& form, web::Label*& label, const char* labelName, const char* caption,
                  const char* editName, int top) {
    label = form.Add<web::Label>(labelName, caption);
    label->SetBounds(18, top + 5, 72, 20);
    auto* edit = form.Add<web::Edit>(editName);
    edit->SetBounds(92, top, 156, 26);
    return edit;
}

}  // namespace

TDlgModifyPassword::TDlgModifyPassword(web::Session& session)
    : Dialog(session, "DlgModifyPassword") {
    SetTitle("密码修改");
    SetBorder(true);
    SetClosable(true);
    SetCentered(true);
    SetClientSize(267, 209);

    EditUserId = AddRow(*this, lblUserId, "lblUserId", "登  录  名：", "EditUserId", 18);
    EditUserId->SetEnabled(false);
    EditOldPass = AddRow(*this, lblOldPass, "lblOldPass", "旧  密  码：", "EditOldPass", 54);
    EditOldPass->SetPassword(true);
    EditNewPass = AddRow(*this, lblNewPass, "lblNewPass", "新  密  码：", "EditNewPass", 90);
    EditNewPass->SetPassword(true);
    EditConfirmPass = AddRow(*this, lblConfirmPass, "lblConfirmPass", "确认密码：", "EditConfirmPass", 126);
    EditConfirmPass->SetPassword(true);

    AddButtonBar(*this, {.left = 50, .top = 168, .width = 76, .gap = 16});
    btnOK->SetDefault(true);

    OnShow.Connect([this] { UniFormShow(); });
}

void TDlgModifyPassword::UniFormShow() {
    TUniMainModule* module = UniMainModule();
    EditUserId->SetText(module ? module->UserCode : std::string());
    EditOldPass->SetText("");
    EditNewPass->SetText("");
    EditConfirmPass->SetText("");
    GetSession().Focus(*EditOldPass);
}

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
        transaction.Commit();
    } catch (const std::exception& e) {
        ServerLogTag("password", "password change of " + userCode + " failed: " + e.what());
        session.MessageDlg(kDatabaseError, MessageKind::Error);
        return false;
    }
    session.MessageDlg(kChanged, MessageKind::Info);
    return true;
}

}  // namespace tavrin
