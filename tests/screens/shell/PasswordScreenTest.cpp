// The password dialog opened from the system menu.
#include "tests/screens/shell/ShellFixture.h"

#include "staff/DlgModifyPassword.h"

namespace tavrin::test {
namespace {

using web::MessageKind;
using web::TestDriver;

// Each test starts with admin and zhang in the database and works on zhang's password, checking
// the message, the form on top and the stored hash after an attempt.
class PasswordTest : public ShellScreenTest {
protected:
    // The base SetUp prepares the folder with the database, so it must run before the sign-in and
    // the SQL below.
    void SetUp() override {
        ShellScreenTest::SetUp();
        SignedIn("admin", kAdminPassword).reset();  // the first sign-in creates "admin"
        RunSql("delete from UserLogs");
        AddUser("zhang", "张三", "pw-z");
    }
    // A failed ASSERT leaves just this helper and not the calling test, which then goes on without
    // the dialog.
    static void OpenDialog(TestDriver& d) {
        MenuClick(d, "PopupMenuSystem", "mnuModifyPass");
        ASSERT_EQ(TopName(d), "DlgModifyPassword");
    }
    // Leaves the resulting message open, so the caller can inspect it and must answer it before
    // acting on the dialog again.
    static void Change(TestDriver& d, const std::string& old, const std::string& fresh, const std::string& confirm) {
        d.SetText("EditOldPass", old);
        d.SetText("EditNewPass", fresh);
        d.SetText("EditConfirmPass", confirm);
        d.Click("DlgModifyPassword.btnOK");
    }
    // Returns the stored MD5 hex text. For an unknown user at(0) throws, which fails the test
    // instead of reading past the end.
    static std::string StoredPass(const std::string& user) {
        return Rows("select UserPass from UserInfo where UserCode='" + user + "'").at(0);
    }
};

TEST_F(PasswordTest, OldPasswordFirstThenConfirmationThenChange) {
    auto remembered = Open();
    // Signing in with the remember box ticked stores one token row, which the password change must
    // remove later.
    SignIn(*remembered, "zhang", "pw-z", true);
    ASSERT_EQ(Rows("select count(*) from UserLoginTokens"), std::vector<std::string>{"1"});

    auto d = SignedIn("zhang", "pw-z");
    OpenDialog(*d);
    auto& dialog = d->Get<web::Form>("DlgModifyPassword");
    EXPECT_EQ(dialog.Title(), "密码修改");
    EXPECT_EQ(dialog.ClientWidth(), 267);
    EXPECT_EQ(dialog.ClientHeight(), 209);
    EXPECT_EQ(d->Text("EditUserId"), "zhang");
    EXPECT_FALSE(d->Get("EditUserId").Enabled());
    EXPECT_NE(d->LastAnswer().find(R"({"op":"focus","id":")" + d->Get("EditOldPass").ClientId() + "\"}"),
              std::string::npos);

    // The rows fix the order of the checks: an empty new password is reported even when the old
    // one is wrong, and a wrong old one even when n1 and n2 differ. PW-Z shows that case counts.
    struct Case {
        const char* old;
        const char* fresh;
        const char* confirm;
        const char* message;
    } refused[] = {
        {"wrong", "n1", "n2", "旧密码错误！"},
        {"PW-Z", "n1", "n1", "旧密码错误！"},
        {"pw-z", "n1", "n2", "请再次确认密码！"},
        // An empty password could never sign in again.
        {"pw-z", "", "", "新密码不能为空！"},
        {"wrong", "", "", "新密码不能为空！"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.old);
        Change(*d, c.old, c.fresh, c.confirm);
        ASSERT_EQ(d->Messages().size(), 1u);
        EXPECT_EQ(d->TopMessage().text, c.message);
        EXPECT_EQ(d->TopMessage().kind, MessageKind::Warning);
        d->AnswerMessage();
        EXPECT_EQ(TopName(*d), "DlgModifyPassword");
        // A refusal must leave the stored hash as it was, so the next row can again use pw-z as
        // the correct old password.
        EXPECT_EQ(StoredPass("zhang"), MD5Hex("pw-z"));
    }

    // The disabled login name box takes no value from the browser.
    d->QueueValue(d->Get("EditUserId").ClientId(), std::string("admin"));
    Change(*d, "pw-z", "新密码", "新密码");
    ASSERT_EQ(d->Messages().size(), 1u);
    EXPECT_EQ(d->TopMessage().text, "修改成功！");
    EXPECT_EQ(d->TopMessage().kind, MessageKind::Info);
    EXPECT_EQ(TopName(*d), "MainForm");
    EXPECT_EQ(StoredPass("zhang"), MD5Hex("新密码"));
    // Had the queued login name been taken over, the change would have been aimed at admin, so
    // that hash is checked as well.
    EXPECT_EQ(StoredPass("admin"), MD5Hex(kAdminPassword));
    EXPECT_EQ(Rows("select count(*) from UserLoginTokens"), std::vector<std::string>{"0"});

    // The old password no longer signs in, the new one does; the remembered
    // browser has lost its stand-in.
    auto old = Open();
    SignIn(*old, "zhang", "pw-z");
    EXPECT_EQ(old->TopMessage().text, "无效的用户名或密码！");
    // The check is inside SignedIn, which expects the main window on top.
    SignedIn("zhang", "新密码");
    web::DriverOptions again = Browser();
    again.cookies = CookieJar(*remembered);
    auto stale = Open(again);
    // Nothing is typed here: the click relies on what the remembered cookies filled in, and their
    // token was deleted with the change.
    stale->Click("btnOK");
    EXPECT_EQ(stale->TopMessage().text, "无效的用户名或密码！");
    EXPECT_EQ(stale->Text("edtUserPass"), "");

    // Shown again, the dialog starts empty; the same password is accepted.
    d->AnswerMessage();  // 修改成功！: nothing under the box acts before
    OpenDialog(*d);
    EXPECT_EQ(d->Text("EditOldPass"), "");
    Change(*d, "新密码", "新密码", "新密码");
    EXPECT_EQ(d->TopMessage().text, "修改成功！");
}

TEST_F(PasswordTest, DatabaseErrorKeepsTheDialogAndThePassword) {
    auto d = SignedIn("zhang", "pw-z");
    OpenDialog(*d);
    // Dropped after the dialog is open, so the change itself hits the error. UserInfo is still
    // intact, and the unchanged hash below shows that the new password does not stay when removing
    // the tokens fails.
    RunSql("drop table UserLoginTokens");
    Change(*d, "pw-z", "n1", "n1");
    ASSERT_EQ(d->Messages().size(), 1u);
    EXPECT_EQ(d->TopMessage().text, "操作数据库失败！");
    EXPECT_EQ(d->TopMessage().kind, MessageKind::Error);
    EXPECT_EQ(TopName(*d), "DlgModifyPassword");
    EXPECT_EQ(StoredPass("zhang"), MD5Hex("pw-z"));
}

}  // namespace
}  // namespace tavrin::test
