#include "shell/FormSysLogin.h"

#include "platform/web/Session.h"
#include "platform/base/Crypto.h"
#include "platform/base/DateTime.h"
#include "platform/base/Scramble.h"
#include "platform/base/ServerLog.h"
#include "platform/base/Settings.h"
#include "session/FunctionCodes.h"
#include "shell/LoginTokens.h"
#include "shell/SignInThrottle.h"
#include "shell/MD5.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tavrin {
namespace {

using web::Align;
using web::MessageKind;
using web::ModalResult;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A digest as tavrin-admin writes it: 32 hex digits (taken in upper case,
// the form TMD5 produces).
std::optional<std::string> NormalisedDigest(std::string digest) {
    if (digest.size() != 32) return std::nullopt;
    for (char& c : digest) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return digest;
}

// The typed name as the audit log notes it: a name of any length must not
// make the row too long to be written. Cut at a character's boundary.
std::string LoggedName(const std::string& typed) {
    constexpr size_t kMostBytes = 120;
    if (typed.size() <= kMostBytes) return typed;
    size_t end = kMostBytes;
    while (end > 0 && (static_cast<unsigned char>(typed[end]) & 0xC0) == 0x80) --end;
    return typed.substr(0, end) + "…";
}

}  // namespace

TFormSysLogin::TFormSysLogin(web::Session& session, bool acceptSignInLink)
    : Dialog(session, "FormSysLogin", web::FormKind::Login),
      module_(*UniMainModule()),
      UniQuery1(module_.UniConnection1),
      acceptSignInLink_(acceptSignInLink) {
    SetTitle("Tavrin营销CRM - 登录");
    SetBorder(false);
    SetClosable(false);
    SetCentered(true);
    SetBounds(0, 0, kWidth, kHeight);
    SetBackground("#ffffff");

    PanelTitle = Add<web::Panel>("PanelTitle");
    PanelTitle->SetAlign(Align::Top);
    PanelTitle->SetHeight(44);
    lblTitle = PanelTitle->Add<web::Label>("lblTitle", "Tavrin营销CRM - 登录");
    lblTitle->SetAlign(Align::Client);
    lblTitle->SetFontColor("#ffffff");
    lblTitle->SetFontSize(16);
    lblTitle->SetStyle("text-align:center;line-height:44px;");

    UniHTMLFrame1 = Add<web::HtmlFrame>("UniHTMLFrame1");
    UniHTMLFrame1->SetAlign(Align::Bottom);
    UniHTMLFrame1->SetHeight(kNoticeHeight);
    UniHTMLFrame1->SetHtml(
        "<div style=\"text-align:center\"><span class=\"x-common-font\" "
        "style=\"color:red;font-weight:bold\">建议使用谷歌浏览器</span></div>");

    PanelLoginInfo = Add<web::Panel>("PanelLoginInfo");
    PanelLoginInfo->SetAlign(Align::Client);
    PanelLoginInfo->SetBorder(true);

    lblUserId = PanelLoginInfo->Add<web::Label>("lblUserId", "用户名");
    lblUserId->SetBounds(28, 39, 48, 20);
    edtUserId = PanelLoginInfo->Add<web::Edit>("edtUserId");
    edtUserId->SetBounds(82, 34, 196, 28);
    edtUserId->SetPlaceholder("用户名或姓名");
    edtUserId->SetTabIndex(1);

    lblUserPass = PanelLoginInfo->Add<web::Label>("lblUserPass", "密码");
    lblUserPass->SetBounds(28, 79, 48, 20);
    edtUserPass = PanelLoginInfo->Add<web::Edit>("edtUserPass");
    edtUserPass->SetBounds(82, 74, 196, 28);
    edtUserPass->SetPassword(true);
    edtUserPass->SetTabIndex(2);

    chkRemenberPass = PanelLoginInfo->Add<web::CheckBox>("chkRemenberPass", "记住密码");
    chkRemenberPass->SetBounds(82, 110, 120, 22);
    chkRemenberPass->SetTabIndex(3);

    AddButtonBar(*PanelLoginInfo, {.left = 82,
                                   .top = 146,
                                   .width = 90,
                                   .height = 30,
                                   .gap = 16,
                                   .okCaption = "<i class=\"icon-key\"></i>登录",
                                   .cancelCaption = "<i class=\"icon-remove\"></i>取消"});
    btnOK->SetDefault(true);
    btnOK->SetMask("正在登录...");
    btnOK->SetTabIndex(4);
    btnCancel->SetTabIndex(5);

    TimerAutoLogin = Add<web::Timer>("TimerAutoLogin");
    TimerAutoLogin->SetInterval(10);
    TimerAutoLogin->SetOnce(true);
    TimerAutoLogin->SetEnabled(false);
    TimerAutoLogin->OnTimer.Connect([this] { Accept(); });

    edtUserId->OnChange.Connect([this] { edtUserIdChange(); });
    PanelLoginInfo->OnAjaxEvent.Connect([this](const std::string& event, const web::Params& params) {
        PanelLoginInfoAjaxEvent(event, params);
    });
    OnShow.Connect([this] { UniLoginFormShow(); });

    UniLoginFormCreate();
}

void TFormSysLogin::UniLoginFormCreate() {
    // The form needs no database until sign-in (OnAccept connects).
    PanelTitle->SetColor(TUniMainModule::GetThemeColorCss());

    if (Lower(GetSession().UserAgent()).find("chrome") != std::string::npos) {
        UniHTMLFrame1->SetVisible(false);
        SetHeight(kHeight - kNoticeHeight);
    } else {
        UniHTMLFrame1->SetVisible(true);
    }

    // The browser reports the page size once the panel stands (ajax event
    // PostWindowSize with width and height).
    PanelLoginInfo->SetClientEvent("afterrender", "postPageSize", {"PostWindowSize"});
}

// On an empty staff table the built-in administrator is created with the
// initial password digest of the deployment; there is no built-in password.
void TFormSysLogin::CreateBuiltInAdmin() {
    try {
        UniQuery1.Close();
        UniQuery1.SetSQL("select ID from UserInfo limit 1");
        UniQuery1.Open();
        const bool empty = UniQuery1.IsEmpty();
        UniQuery1.Close();
        if (!empty) return;

        const std::string configFile = ConfigFilePath();
        const std::string setting = ReadInitialAdminDigest(configFile);
        const std::optional<std::string> digest = NormalisedDigest(setting);
        if (!digest) {
            ServerLogTag("login",
                         std::string(setting.empty() ? "no" : "an unusable") +
                             " initial administrator password in " + configFile +
                             " ([Admin] InitialPasswordDigest): no administrator was created. Set one with "
                             "TAVRIN_ADMIN_PASSWORD=... scripts/run, or with tavrin-admin --config " + configFile +
                             " --admin-password-env VAR");
            return;
        }
        UniQuery1.SetSQL(
            "insert into UserInfo (UserCode, RealName, UserPass, CreateUserCode, CreateTime) "
            "values ('admin', '管理员', :UserPass, 'admin', :CreateTime)");
        UniQuery1.Param("UserPass") = *digest;
        UniQuery1.Param("CreateTime") = NowText();
        UniQuery1.ExecSQL();
        ServerLogTag("login", "built-in administrator created");
    } catch (const std::exception& e) {
        // Another session may have created it at the same moment (UserCode is
        // unique); anything else shows at sign-in.
        ServerLogTag("login", std::string("built-in administrator not created: ") + e.what());
    }
    UniQuery1.Close();
}

void TFormSysLogin::UniLoginFormShow() {
    web::Session& session = GetSession();

    if (session.HasCookie(kCookieSavePass))
        chkRemenberPass->SetChecked(std::atoi(session.Cookie(kCookieSavePass).c_str()) > 0);

    std::string userId;
    if (auto decoded = Base64Decode(session.Cookie(kCookieUserId))) userId = *decoded;
    edtUserId->SetText(userId);

    ForgetStandIn();
    edtUserPass->SetText("");
    // The token is checked at sign-in, where the database is needed anyway.
    const std::string token = session.Cookie(kCookieUserPass);
    if (!token.empty()) {
        token_ = token;
        edtUserPass->SetText(kPasswordPlaceholder);
    }

    if (acceptSignInLink_) {
        acceptSignInLink_ = false;
        const std::string linkUser = session.PageParam("UserId");
        const std::string linkPass = session.PageParam("UserPass");
        if (!linkUser.empty() && !linkPass.empty()) {
            edtUserId->SetText(linkUser);
            ForgetStandIn();
            linkPassword_ = UnscrambleText(linkPass);
            edtUserPass->SetText(linkPassword_.empty() ? "" : kPasswordPlaceholder);
            TimerAutoLogin->SetEnabled(true);
        }
    }
}

void TFormSysLogin::PanelLoginInfoAjaxEvent(const std::string& event, const web::Params& params) {
    if (event != "PostWindowSize") return;
    const auto clamp = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, 100000)); };
    module_.ScreenWidth = clamp(params.GetInt("width", 0));
    module_.ScreenHeight = clamp(params.GetInt("height", 0));
}

void TFormSysLogin::edtUserIdChange() {
    ForgetStandIn();
    edtUserPass->SetText("");
}

void TFormSysLogin::ForgetStandIn() {
    token_.clear();
    linkPassword_.clear();
}

bool TFormSysLogin::PasswordIsStandIn() const {
    return edtUserPass->Text() == kPasswordPlaceholder && (!token_.empty() || !linkPassword_.empty());
}

bool TFormSysLogin::OnAccept() {
    web::Session& session = GetSession();
    const std::string userId = edtUserId->Text();
    const std::string typed = edtUserPass->Text();
    const bool standIn = PasswordIsStandIn();
    if (userId.empty() || (typed.empty() && !standIn)) {
        session.MessageDlg(kInvalidLogin, MessageKind::Warning);
        return false;
    }
    // A placeholder from a sign-in link stands for the link's password; one
    // from a remember token is checked as a token (and, should the user have
    // typed exactly the placeholder, as a password too).
    const std::string password = standIn && !linkPassword_.empty() ? linkPassword_ : typed;
    // The first sign-in of the session connects; a failed connection ends it.
    if (!module_.Connected() && !module_.SessionStart()) {
        session.End(TUniMainModule::kConnectFailedMessage);
        return false;
    }
    CreateBuiltInAdmin();

    bool found = false;
    int32_t id = 0, departmentId = 0;
    std::string userCode, realName, stored;
    try {
        UniQuery1.Close();
        // A login name wins over an equal full name of another user.
        UniQuery1.SetSQL(
            "select ID, UserCode, UserPass, RealName, DepartmentId from UserInfo "
            "where Deleted=0 and (UserCode=:UserId or RealName=:UserId) "
            "order by case when UserCode=:UserId then 0 else 1 end, ID");
        UniQuery1.Param("UserId") = userId;
        UniQuery1.Open();
        found = !UniQuery1.IsEmpty();
        if (found) {
            id = static_cast<int32_t>(UniQuery1.FieldByName("ID").AsInt(0));
            userCode = UniQuery1.FieldByName("UserCode").AsString();
            stored = UniQuery1.FieldByName("UserPass").AsString();
            realName = UniQuery1.FieldByName("RealName").AsString();
            departmentId = static_cast<int32_t>(UniQuery1.FieldByName("DepartmentId").AsInt(0));
        }
    } catch (const std::exception& e) {
        ServerLogTag("login", std::string("sign-in check failed: ") + e.what());
    }
    UniQuery1.Close();

    // Guessing is slowed down per account, whatever spelling of its name was
    // typed (the database takes "ADMIN", "admin " and the full name alike),
    // and per address; while a lock lasts the password is not even looked at.
    SignInThrottle& throttle = SignInThrottle::Instance();
    const std::string account = found ? "#" + std::to_string(id) : "?" + userId;
    if (const SignInThrottle::Refusal refusal = throttle.Check(account, module_.RemoteAddress); refusal.wait.count() > 0) {
        // The 1st, 2nd, 4th, 8th... refusal of a lock is logged: a trace of
        // every lock that a flood of tries cannot turn into a flood of rows.
        if ((refusal.refusedInLock & (refusal.refusedInLock - 1)) == 0)
            module_.WriteUserLog(funcLogin, "登录被锁定拒绝 " + LoggedName(userId) + " (第" + std::to_string(refusal.refusedInLock) + "次)");
        module_.UniConnection1.Release();
        session.MessageDlg("登录失败次数过多，请" + std::to_string(refusal.wait.count()) + "秒后再试！", MessageKind::Warning);
        return false;
    }

    bool valid = false;
    if (found) {
        valid = stored == TMD5::MD5(password);
        if (!valid && standIn && !token_.empty()) {
            try {
                const std::optional<std::string> owner = LoginTokenOwner(module_.UniConnection1, token_);
                valid = owner && *owner == userCode;
            } catch (const std::exception& e) {
                ServerLogTag("login", std::string("remember token check failed: ") + e.what());
            }
        }
    }
    // A failed look-up counts against the typed name, like a wrong password.
    if (!valid) {
        throttle.Failed(account, module_.RemoteAddress);
        module_.WriteUserLog(funcLogin, "登录失败 " + LoggedName(userId));
        // Nobody is signed in: the connection is not held meanwhile.
        module_.UniConnection1.Release();
        // A remembered token that no longer counts is not offered again.
        if (standIn && !token_.empty() && linkPassword_.empty()) {
            ForgetStandIn();
            edtUserPass->SetText("");
        }
        session.MessageDlg(kInvalidLogin, MessageKind::Info);
        return false;
    }
    throttle.Succeeded(account, module_.RemoteAddress);

    module_.UserId = id;
    module_.UserCode = userCode;
    module_.RealName = realName;
    module_.DepartmentId = departmentId;

    const bool remember = chkRemenberPass->Checked();
    session.SetCookie(kCookieSavePass, remember ? "1" : "0", kCookieDays);
    if (remember) {
        session.SetCookie(kCookieUserId, Base64Encode(userId), kCookieDays);
        std::string newToken;
        try {
            newToken = IssueLoginToken(module_.UniConnection1, userCode, token_);
        } catch (const std::exception& e) {
            ServerLogTag("login", std::string("remember token not issued: ") + e.what());
        }
        // Script on the page has no use for the token.
        session.SetCookie(kCookieUserPass, newToken, kCookieDays, true);
    } else {
        if (!token_.empty()) DropLoginToken(module_.UniConnection1, token_);
        session.SetCookie(kCookieUserPass, "", kCookieDays, true);
    }
    ForgetStandIn();

    module_.WriteUserLog(funcLogin, "登录");
    return true;
}

}  // namespace tavrin
