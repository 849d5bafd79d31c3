/*
 * Declares the dialog's four label and edit pairs, the texts it answers with and its two steps,
 * showing and accepting.
 */
#pragma once
// The password dialog: the signed-in user changes his own password.
#include "platform/web/Controls.h"
#include "platform/web/RecordDialog.h"
#include "session/MainModule.h"

namespace tavrin {

class TDlgModifyPassword : public web::RecordDialog {
public:
    static constexpr const char* kWrongOldPassword = "旧密码错误！";
    static constexpr const char* kConfirmMismatch = "请再次确认密码！";
    static constexpr const char* kEmptyNewPassword = "新密码不能为空！";
    static constexpr const char* kChanged = "修改成功！";

    explicit TDlgModifyPassword(web::Session& session);

    // These pointers are filled by the constructor, a label and its edit per row.
    web::Label* lblUserId;
    web::Edit* EditUserId;
    web::Label* lblOldPass;
    web::Edit* EditOldPass;
    web::Label* lblNewPass;
    web::Edit* EditNewPass;
    web::Label* lblConfirmPass;
    web::Edit* EditConfirmPass;

protected:
    // Returns true only after the commit; a failed check or a database error returns false.
    bool OnAccept() override;

private:
    void UniFormShow();
};

}  // namespace tavrin
