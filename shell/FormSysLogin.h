#pragma once
// The sign-in form: the first form of every browser session.
#include "platform/sql/Query.h"
#include "platform/web/Controls.h"
#include "platform/web/Dialog.h"
#include "session/MainModule.h"

#include <string>

namespace tavrin {

class TFormSysLogin : public web::Dialog {
public:
    // Cookie names the browser keeps between visits.
    static constexpr const char* kCookieSavePass = "CKTAVRINCRMLoginSavePass";
    static constexpr const char* kCookieUserId = "CKTAVRINCRMLoginUserId";
    static constexpr const char* kCookieUserPass = "CKTAVRINCRMLoginUserPass";
    static constexpr int kCookieDays = 30;
    // What the password box shows while a remember token or a sign-in link
    // stands in for the password: a fixed text, unrelated to any password.
    static constexpr const char* kPasswordPlaceholder = "********";
    static constexpr const char* kInvalidLogin = "无效的用户名或密码！";
    static constexpr int kWidth = 308;
    static constexpr int kHeight = 266;
    static constexpr int kNoticeHeight = 24;

    // `acceptSignInLink`: whether the "UserId"/"UserPass" parameters of the
    // page address may sign in (only for the first form of a session, so that
    // switching the user does not sign the link's user in again).
    TFormSysLogin(web::Session& session, bool acceptSignInLink = true);

    web::Panel* PanelTitle;
    web::Label* lblTitle;
    web::Panel* PanelLoginInfo;
    web::Label* lblUserId;
    web::Edit* edtUserId;
    web::Label* lblUserPass;
    web::Edit* edtUserPass;
    web::CheckBox* chkRemenberPass;
    web::HtmlFrame* UniHTMLFrame1;
    web::Timer* TimerAutoLogin;

protected:
    // Signs the user in: checks the name and password (or the stand-in),
    // then keeps or forgets the "remember me".
    bool OnAccept() override;

private:
    void UniLoginFormCreate();
    void UniLoginFormShow();
    void CreateBuiltInAdmin();
    void PanelLoginInfoAjaxEvent(const std::string& event, const web::Params& params);
    void edtUserIdChange();
    void ForgetStandIn();
    bool PasswordIsStandIn() const;

    TUniMainModule& module_;
    sql::Query UniQuery1;
    bool acceptSignInLink_;
    // The remember token from the cookie while the password box shows the
    // placeholder for it.
    std::string token_;
    // The password of a sign-in link; kept here, never sent to the browser.
    std::string linkPassword_;
};

}  // namespace tavrin
