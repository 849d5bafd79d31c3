// The sign-in form: the built-in administrator, sign-in by login name or
// full name, refusals, the remember token, the sign-in link, the page size
// and the browser notice.
#include "shell/SignInThrottle.h"
#include "tests/screens/shell/ShellFixture.h"

#include "platform/base/Scramble.h"
#include "shell/FormSysLogin.h"

#include <cstdio>
#include <fstream>

namespace tavrin::test {
namespace {

using web::MessageKind;
using web::ModalResult;
using web::TestDriver;

class LoginTest : public ShellScreenTest {};

const std::string kSavePass = TFormSysLogin::kCookieSavePass;
const std::string kUserIdCookie = TFormSysLogin::kCookieUserId;
const std::string kTokenCookie = TFormSysLogin::kCookieUserPass;

TEST_F(LoginTest, BuiltInAdministratorIsCreatedOnceFromTheSetting) {
    // The page alone touches no database; the first sign-in creates him.
    auto first = Open();
    auto second = Open();
    EXPECT_EQ(Rows("select count(*) from UserInfo"), std::vector<std::string>{"0"});
    SignIn(*second, "nobody", "x");
    EXPECT_EQ(Rows("select UserCode, RealName, UserPass from UserInfo"),
              std::vector<std::string>{"admin\t管理员\t" + MD5Hex(kAdminPassword)});
    RunSql("delete from UserLogs");

    SignIn(*first, "admin", kAdminPassword);
    EXPECT_EQ(Rows("select count(*) from UserInfo"), std::vector<std::string>{"1"});
    EXPECT_EQ(TopName(*first), "MainForm");
    EXPECT_EQ(Rows("select UserCode, FunctionCode, Note, IP from UserLogs"),
              std::vector<std::string>{"admin\t27\t登录\t" + std::string(kBrowserAddress)});
}

TEST_F(LoginTest, WithoutAUsableInitialPasswordNoAdministratorIsMade) {
    for (const std::string digest : {"", "not-a-digest", "0123456789ABCDEF0123456789ABCDEZ"}) {
        SCOPED_TRACE(digest);
        const std::string folder = TempFolder();
        WriteConfigIni(folder);
        if (!digest.empty()) IniWriteValue(folder + "/config.ini", "Admin", "InitialPasswordDigest", digest);
        SetStartPath(folder);
        auto d = Open();
        EXPECT_EQ(TopName(*d), "FormSysLogin");
        SignIn(*d, "admin", kAdminPassword);
        EXPECT_EQ(TopName(*d), "FormSysLogin");
        EXPECT_EQ(Rows("select count(*) from UserInfo"), std::vector<std::string>{"0"});
    }
    // A digest written in lower case still works.
    const std::string folder = TempFolder();
    WriteConfigIni(folder);
    std::string lower = MD5Hex("lower-case");
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    IniWriteValue(folder + "/config.ini", "Admin", "InitialPasswordDigest", lower);
    SetStartPath(folder);
    SignedIn("admin", "lower-case");
}

TEST_F(LoginTest, ConnectionFailureEndsTheSessionAtSignIn) {
    const std::string folder = TempFolder();
    std::ofstream(folder + "/config.ini") << "[Database]\nServer=127.0.0.1\nPort=1\nUsername=nobody\n";
    SetStartPath(folder);
    // The form shows without a database; pressing 登录 needs one.
    auto d = Open();
    EXPECT_FALSE(d->Ended());
    EXPECT_EQ(TopName(*d), "FormSysLogin");
    SignIn(*d, "zhang", "pw");
    EXPECT_TRUE(d->Ended());
    EXPECT_EQ(d->EndMessage(), "连接数据库失败！");
}

TEST_F(LoginTest, OnlySignedInSessionsHoldADatabaseConnection) {
    AddUser("zhang", "张三", "pw-z");
    const size_t before = sql::Connection::OpenCount();
    auto page = Open();
    EXPECT_EQ(sql::Connection::OpenCount(), before);
    SignIn(*page, "zhang", "wrong");
    EXPECT_EQ(page->TopMessage().text, TFormSysLogin::kInvalidLogin);
    page->AnswerMessage();
    EXPECT_EQ(sql::Connection::OpenCount(), before);
    SignIn(*page, "zhang", "pw-z");
    ASSERT_EQ(TopName(*page), "MainForm");
    EXPECT_EQ(sql::Connection::OpenCount(), before + 1);
}

TEST_F(LoginTest, SignInByLoginNameOrFullNameStoresTheRow) {
    AddUser("zhang", "张三", "pw-z", 0, 3);
    AddUser("li", "李四", "pw-l");
    const std::string zhangId = Rows("select ID from UserInfo where UserCode='zhang'").at(0);
    struct Case {
        const char* typed;
        const char* password;
    } cases[] = {{"zhang", "pw-z"}, {"张三", "pw-z"}, {"ZHANG", "pw-z"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        auto d = SignedIn(c.typed, c.password);
        const TUniMainModule& m = Module(*d);
        EXPECT_EQ(m.UserCode, "zhang");
        EXPECT_EQ(std::to_string(m.UserId), zhangId);
        EXPECT_EQ(m.RealName, "张三");
        EXPECT_EQ(m.DepartmentId, 3);
    }
    EXPECT_EQ(Rows("select distinct UserCode, Note from UserLogs"), std::vector<std::string>{"zhang\t登录"});
}

TEST_F(LoginTest, LoginNameWinsOverAnotherUsersEqualFullName) {
    AddUser("a1", "bob", "pw-a");
    AddUser("bob", "鲍勃", "pw-b");
    EXPECT_EQ(Module(*SignedIn("bob", "pw-b")).UserCode, "bob");
    // Only the first row is tried: the other user's password does not help.
    auto d = Open();
    SignIn(*d, "bob", "pw-a");
    EXPECT_EQ(d->TopMessage().text, "无效的用户名或密码！");
}

TEST_F(LoginTest, RefusalsKeepTheFormAndSayWhy) {
    AddUser("zhang", "张三", "pw-z");
    AddUser("wang", "王五", "pw-w", 1);
    struct Case {
        const char* user;
        const char* password;
        MessageKind kind;
    } cases[] = {
        {"", "pw-z", MessageKind::Warning},       {"zhang", "", MessageKind::Warning},
        {"zhang", "PW-Z", MessageKind::Info},     {"zhang", "pw-z ", MessageKind::Info},
        {"nobody", "pw-z", MessageKind::Info},    {"wang", "pw-w", MessageKind::Info},
        {"王五", "pw-w", MessageKind::Info},
    };
    auto d = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.password);
        SignIn(*d, c.user, c.password);
        ASSERT_EQ(d->Messages().size(), 1u);
        EXPECT_EQ(d->TopMessage().text, "无效的用户名或密码！");
        EXPECT_EQ(d->TopMessage().kind, c.kind);
        d->AnswerMessage();
        EXPECT_EQ(TopName(*d), "FormSysLogin");
        EXPECT_EQ(d->Text("edtUserId"), c.user);
        EXPECT_TRUE(Module(*d).UserCode.empty());
    }
    // Every refusal with a name and a password is in the audit log with the
    // address it came from.
    EXPECT_EQ(Rows("select count(*) from UserLogs where Note like '登录失败 %' and IP='10.1.2.3'"),
              std::vector<std::string>{"5"});
    // A database error counts as bad credentials and shows nothing of itself.
    SignInThrottle::Instance().Clear();
    RunSql("rename table UserInfo to UserInfoGone");
    SignIn(*d, "zhang", "pw-z");
    RunSql("rename table UserInfoGone to UserInfo");
    ASSERT_EQ(d->Messages().size(), 1u);
    EXPECT_EQ(d->TopMessage().text, "无效的用户名或密码！");
    EXPECT_EQ(d->TopMessage().kind, MessageKind::Info);
    EXPECT_EQ(Rows("select count(*) from UserLogs where Note not like '登录失败 %'"), std::vector<std::string>{"0"});
}

// Guessing slows down: tries at an account by any address and spelling.
class LoginLockTest : public LoginTest {
protected:
    void SetUp() override {
        LoginTest::SetUp();
        AddUser("zhang", "张三", "pw-z");
        AddUser("li", "李四", "pw-l");
        SignInThrottle::Instance().SetClock([this] { return now_; });
    }
    void TearDown() override {
        SignInThrottle::Instance().SetClock(nullptr);
        LoginTest::TearDown();
    }

    static web::DriverOptions From(const char* address) {
        web::DriverOptions o = Browser();
        o.remoteAddress = address;
        return o;
    }
    // One try in a fresh page: the message it got, or the form it reached.
    static std::string Attempt(const char* address, const std::string& user, const std::string& password) {
        auto d = Open(From(address));
        SignIn(*d, user, password);
        return d->Messages().empty() ? TopName(*d) : d->TopMessage().text;
    }
    static std::string Wait(int seconds) { return "登录失败次数过多，请" + std::to_string(seconds) + "秒后再试！"; }
    void Later(int seconds) { now_ += std::chrono::seconds(seconds); }

    // Tries wrong passwords for `minutes` as fast as the lock allows, taking
    // the spellings in turn and signing in as `own` (when given) after each
    // try, and returns how many passwords were checked.
    int GuessesIn(int minutes, const std::vector<std::string>& spellings, const std::string& own = "") {
        const auto end = now_ + std::chrono::minutes(minutes);
        int checked = 0;
        for (size_t i = 0; now_ < end; ++i) {
            const std::string outcome = Attempt("10.6.6.6", spellings[i % spellings.size()], "guess" + std::to_string(i));
            if (outcome == "无效的用户名或密码！") ++checked;
            if (!own.empty()) {
                EXPECT_EQ(Attempt("10.6.6.6", own, "pw-l"), "MainForm");
            }
            const size_t digits = outcome.find_first_of("0123456789");
            Later(digits == std::string::npos ? 0 : std::stoi(outcome.substr(digits)));
        }
        return checked;
    }

    SignInThrottle::Clock::time_point now_ = SignInThrottle::Clock::now();
};

TEST_F(LoginLockTest, FromTheFifthFailureOnTheAccountWaitsATimeThatDoubles) {
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(Attempt(kBrowserAddress, "zhang", "guess"), "无效的用户名或密码！") << i;
    struct Step {
        int secondsLater;
        const char* user;
        const char* password;
        std::string outcome;
    };
    const Step steps[] = {
        {0, "zhang", "pw-z", Wait(1)},                // even the right password waits
        {0, "li", "pw-l", "MainForm"},                // another account from this address does not
        {1, "zhang", "guess", "无效的用户名或密码！"},  // the sixth failure: 2 s
        {1, "zhang", "pw-z", Wait(1)},
        {1, "zhang", "pw-z", "MainForm"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.user) + "/" + s.password);
        Later(s.secondsLater);
        EXPECT_EQ(Attempt(kBrowserAddress, s.user, s.password), s.outcome);
    }
}

// Every name the database takes for an account is the same account to the
// lock; a sign-in of one's own clears nothing but one's own count.
TEST_F(LoginLockTest, NeitherOtherSpellingsNorOwnSignInsDodgeTheLock) {
    const std::vector<std::string> spellings{"zhang", "ZHANG", "zhang ", "张三", "Zhang"};
    for (const std::string& name : spellings) {
        SCOPED_TRACE(name);
        SignInThrottle::Instance().Clear();
        for (int i = 0; i < 4; ++i) Attempt("10.6.6.6", spellings[static_cast<size_t>(i)], "guess");
        EXPECT_EQ(Attempt("10.6.6.6", "li", "pw-l"), "MainForm");
        EXPECT_EQ(Attempt("10.6.6.6", name, "guess"), "无效的用户名或密码！");
        EXPECT_EQ(Attempt("10.6.6.6", name, "pw-z"), Wait(1));
    }
    // Over ten minutes: as many checks as with one spelling and no sign-ins
    // of one's own.
    SignInThrottle::Instance().Clear();
    const int single = GuessesIn(10, {"zhang"});
    SignInThrottle::Instance().Clear();
    EXPECT_EQ(GuessesIn(10, spellings, "li"), single);
    EXPECT_LE(single, 15);
}

// A stranger's guessing from elsewhere: the user's own address is not held
// up, a new address only briefly; guesses spread over addresses are slowed.
TEST_F(LoginLockTest, AStrangerElsewhereKeepsTheUserOutOnlyBriefly) {
    EXPECT_EQ(Attempt(kBrowserAddress, "zhang", "pw-z"), "MainForm");
    for (int i = 0; i < 40; ++i) {
        char address[32];
        std::snprintf(address, sizeof address, "10.8.0.%d", i);
        EXPECT_EQ(Attempt(address, "张三", "guess"), "无效的用户名或密码！");
        Later(60);  // each guess after the last lock is over
    }
    Attempt("10.8.0.99", "张三", "guess");
    EXPECT_EQ(Attempt("10.8.1.1", "zhang", "guess"), Wait(60));
    EXPECT_EQ(Attempt(kBrowserAddress, "zhang", "pw-z"), "MainForm");
    EXPECT_EQ(Attempt("10.7.7.7", "zhang", "pw-z"), Wait(60));
    Later(60);
    EXPECT_EQ(Attempt("10.7.7.7", "zhang", "pw-z"), "MainForm");
}

// One address trying many accounts is slowed too, but not for accounts that
// signed in from there before.
TEST_F(LoginLockTest, GuessingManyAccountsFromOneAddressIsSlowed) {
    EXPECT_EQ(Attempt("10.6.6.6", "li", "pw-l"), "MainForm");
    for (int i = 0; i < 20; ++i) Attempt("10.6.6.6", "user" + std::to_string(i), "guess");
    EXPECT_EQ(Attempt("10.6.6.6", "zhang", "guess"), "无效的用户名或密码！");
    EXPECT_EQ(Attempt("10.6.6.6", "zhang", "pw-z"), Wait(1));
    EXPECT_EQ(Attempt("10.6.6.6", "li", "pw-l"), "MainForm");
}

// Tries the lock refuses leave a trace in the audit log that grows with the
// logarithm of their number, not with the number.
TEST_F(LoginLockTest, RefusedTriesLeaveABoundedTraceInTheAuditLog) {
    for (int i = 0; i < 10; ++i) Attempt("10.6.6.6", "zhang", "guess");  // locked from the fifth on
    for (int i = 0; i < 100; ++i) Attempt("10.6.6.6", i % 2 ? "ZHANG" : "张三", "guess");
    EXPECT_EQ(Rows("select Note from UserLogs where Note like '登录被锁定%' and IP='10.6.6.6' order by ID"),
              (std::vector<std::string>{"登录被锁定拒绝 zhang (第1次)", "登录被锁定拒绝 zhang (第2次)",
                                        "登录被锁定拒绝 zhang (第4次)", "登录被锁定拒绝 张三 (第8次)",
                                        "登录被锁定拒绝 张三 (第16次)", "登录被锁定拒绝 张三 (第32次)",
                                        "登录被锁定拒绝 张三 (第64次)"}));
    EXPECT_EQ(Rows("select count(*) from UserLogs where Note like '登录失败 %'"), std::vector<std::string>{"5"});
}

TEST_F(LoginTest, RememberedSignInUsesATokenInsteadOfThePassword) {
    AddUser("zhang", "张三", "pw-z");
    auto first = Open();
    SignIn(*first, "zhang", "pw-z", true);
    ASSERT_EQ(TopName(*first), "MainForm");
    auto jar = CookieJar(*first);
    const std::string token = jar[kTokenCookie];
    EXPECT_EQ(jar[kSavePass], "1");
    EXPECT_EQ(Base64Decode(jar[kUserIdCookie]).value_or(""), "zhang");
    EXPECT_EQ(token.size(), 64u);
    for (auto& [name, value] : jar) {
        EXPECT_EQ(value.find("pw-z"), std::string::npos) << name;
        EXPECT_EQ(value.find(MD5Hex("pw-z")), std::string::npos) << name;
    }
    for (const std::string& name : {kSavePass, kUserIdCookie, kTokenCookie}) {
        const std::string line = SetCookieLine(*first, name);
        EXPECT_NE(line.find("; Path=/"), std::string::npos) << line;
        EXPECT_NE(line.find("Max-Age=2592000"), std::string::npos) << line;
    }
    EXPECT_NE(SetCookieLine(*first, kTokenCookie).find("HttpOnly"), std::string::npos);
    // Only the token's digest is stored, for 30 days.
    EXPECT_EQ(Rows("select UserCode, TokenDigest, timestampdiff(DAY, CreateTime, ExpireTime) from UserLoginTokens"),
              std::vector<std::string>{"zhang\t" + Sha256Hex(token) + "\t30"});

    // The next visit shows the name and a stand-in password.
    web::DriverOptions next = Browser();
    next.cookies = jar;
    auto second = Open(next);
    EXPECT_TRUE(second->Get<web::CheckBox>("chkRemenberPass").Checked());
    EXPECT_EQ(second->Text("edtUserId"), "zhang");
    EXPECT_EQ(second->Text("edtUserPass"), TFormSysLogin::kPasswordPlaceholder);
    second->Click("btnOK");
    ASSERT_EQ(TopName(*second), "MainForm");
    EXPECT_EQ(Module(*second).UserCode, "zhang");
    // A new token replaces the old one.
    auto jar2 = CookieJar(*second, jar);
    ASSERT_EQ(jar2[kTokenCookie].size(), 64u);
    EXPECT_NE(jar2[kTokenCookie], token);
    EXPECT_EQ(Rows("select TokenDigest from UserLoginTokens"), std::vector<std::string>{Sha256Hex(jar2[kTokenCookie])});

    // The replaced token no longer stands for a password: it is checked at
    // sign-in (the page itself uses no database) and then dropped.
    auto stale = Open(next);
    stale->Click("btnOK");
    ASSERT_EQ(stale->Messages().size(), 1u);
    EXPECT_EQ(stale->TopMessage().text, TFormSysLogin::kInvalidLogin);
    EXPECT_EQ(TopName(*stale), "FormSysLogin");
    EXPECT_EQ(stale->Text("edtUserPass"), "");

    // Nor does an expired one.
    RunSql("update UserLoginTokens set ExpireTime = now() - interval 1 minute");
    web::DriverOptions later = Browser();
    later.cookies = jar2;
    auto expired = Open(later);
    expired->Click("btnOK");
    EXPECT_EQ(TopName(*expired), "FormSysLogin");
    EXPECT_EQ(expired->Text("edtUserPass"), "");
}

TEST_F(LoginTest, TokenCountsOnlyForItsOwnUser) {
    AddUser("zhang", "张三", "pw-z");
    AddUser("li", "李四", "pw-l");
    auto first = Open();
    SignIn(*first, "zhang", "pw-z", true);
    auto jar = CookieJar(*first);
    jar[kUserIdCookie] = Base64Encode("li");
    web::DriverOptions other = Browser();
    other.cookies = jar;
    auto d = Open(other);
    EXPECT_EQ(d->Text("edtUserId"), "li");
    d->Click("btnOK");
    ASSERT_EQ(d->Messages().size(), 1u);
    EXPECT_EQ(d->TopMessage().kind, MessageKind::Info);
    EXPECT_EQ(TopName(*d), "FormSysLogin");

    // Typed into the name box, the other user's name drops the stand-in.
    d->AnswerMessage();
    d->SetText("edtUserId", "zhang");
    EXPECT_EQ(d->Text("edtUserPass"), "");
    d->Click("btnOK");
    EXPECT_EQ(d->TopMessage().kind, MessageKind::Warning);
}

TEST_F(LoginTest, SignInWithoutRememberForgetsTheTokenButKeepsTheName) {
    AddUser("zhang", "张三", "pw-z");
    auto first = Open();
    SignIn(*first, "zhang", "pw-z", true);
    web::DriverOptions next = Browser();
    next.cookies = CookieJar(*first);
    auto second = Open(next);
    second->SetChecked("chkRemenberPass", false);
    second->Click("btnOK");
    ASSERT_EQ(TopName(*second), "MainForm");
    EXPECT_EQ(SetCookieLine(*second, kUserIdCookie), "");
    auto jar = CookieJar(*second, next.cookies);
    EXPECT_EQ(jar[kSavePass], "0");
    EXPECT_EQ(jar[kTokenCookie], "");
    EXPECT_EQ(Rows("select count(*) from UserLoginTokens"), std::vector<std::string>{"0"});

    web::DriverOptions third = Browser();
    third.cookies = jar;
    auto d = Open(third);
    EXPECT_FALSE(d->Get<web::CheckBox>("chkRemenberPass").Checked());
    EXPECT_EQ(d->Text("edtUserId"), "zhang");
    EXPECT_EQ(d->Text("edtUserPass"), "");
}

TEST_F(LoginTest, SignInLinkSignsInOnceWithoutShowingThePassword) {
    AddUser("zhang", "张三", "pw-z");
    web::DriverOptions link = Browser();
    link.pageParams = {{"UserId", "张三"}, {"UserPass", ScrambleText("pw-z")}};
    auto d = Open(link);
    EXPECT_TRUE(d->Get<web::Timer>("TimerAutoLogin").Enabled());
    EXPECT_EQ(d->Text("edtUserId"), "张三");
    EXPECT_EQ(d->Text("edtUserPass"), TFormSysLogin::kPasswordPlaceholder);
    EXPECT_EQ(d->LastAnswer().find("pw-z"), std::string::npos);
    d->FireTimer("TimerAutoLogin");
    ASSERT_EQ(TopName(*d), "MainForm");
    EXPECT_EQ(Module(*d).UserCode, "zhang");

    // After a switch of user the link does not sign in again.
    MenuClick(*d, "PopupMenuSystem", "mnuLogout");
    ASSERT_EQ(TopName(*d), "FormSysLogin");
    EXPECT_FALSE(d->Get<web::Timer>("TimerAutoLogin").Enabled());
    EXPECT_EQ(d->Text("edtUserPass"), "");

    // A password that does not unscramble is an empty one.
    link.pageParams = {{"UserId", "zhang"}, {"UserPass", "0BADC0DE0BADC0DE"}};
    auto bad = Open(link);
    EXPECT_EQ(bad->Text("edtUserPass"), "");
    bad->FireTimer("TimerAutoLogin");
    ASSERT_EQ(bad->Messages().size(), 1u);
    EXPECT_EQ(bad->TopMessage().text, "无效的用户名或密码！");
    EXPECT_EQ(bad->TopMessage().kind, MessageKind::Warning);
}

TEST_F(LoginTest, PageSizeIsReportedAndTheNoticeFollowsTheBrowser) {
    auto chrome = Open();
    auto& form = chrome->Get<web::Form>("FormSysLogin");
    EXPECT_FALSE(chrome->Get("UniHTMLFrame1").Visible());
    EXPECT_EQ(form.Height(), 242);

    const web::PropValue* listeners = chrome->Prop("PanelLoginInfo", "listeners");
    ASSERT_TRUE(listeners);
    EXPECT_EQ(std::get<web::RawJson>(*listeners).text,
              R"({"afterrender":{"fn":"postPageSize","args":["PostWindowSize"]}})");
    chrome->Ajax("PanelLoginInfo", "PostWindowSize", {"width=1500", "height=900"});
    EXPECT_EQ(Module(*chrome).ScreenWidth, 1500);
    EXPECT_EQ(Module(*chrome).ScreenHeight, 900);

    web::DriverOptions firefox = Browser();
    firefox.userAgent = "Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0";
    auto other = Open(firefox);
    EXPECT_TRUE(other->Get("UniHTMLFrame1").Visible());
    EXPECT_EQ(other->Get("FormSysLogin").Height(), 266);
    EXPECT_NE(other->Text("UniHTMLFrame1").find("建议使用谷歌浏览器"), std::string::npos);
}

}  // namespace
}  // namespace tavrin::test
