// The main window: the menu by rights, tabs opened once and hidden when
// closed, switch of user and exit with their audit rows, the field change
// hook and the online-support icons.
#include "tests/screens/shell/ShellFixture.h"

#include "shell/FunctionRegistry.h"
#include "shell/MainForm.h"

#include <algorithm>

namespace tavrin::test {
namespace {

using web::MessageKind;
using web::TestDriver;

// Stands in for the screens of the feature folders: remembers how often its
// tab was shown and whether the frame was new then.
class ProbeFrame : public web::Frame {
public:
    using Frame::Frame;
    // Gets one entry per call of the shown hook: true when the call came with a newly created
    // frame, false when the tab was already there.
    std::vector<bool> shown;
};

// Swaps the feature screens for ProbeFrame, so menu and tab behaviour can be checked without their
// content. The tests drive the real main window through the driver and read back pages, frames and
// audit rows.
class MainTest : public ShellScreenTest {
protected:
    // The base call has to come first: it registers the product's functions, and the probes
    // registered afterwards under the same codes are the ones the tests then find in the tabs.
    static void SetUpTestSuite() {
        ShellScreenTest::SetUpTestSuite();
        const std::pair<uint8_t, const char*> frames[] = {{funcCustomer, "TFrameCustomerInfo"},
                                                          {funcUser, "TFrameUserInfo"},
                                                          {funcArticle, "TFrameArticle"},
                                                          {funcUserLogs, "TFrameFunctionTemplate"}};
        for (auto [code, cls] : frames) {
            FunctionFrameClass frame;
            frame.className = cls;
            // The tab creates the frame as its child under the name the main window passes in,
            // which is how the tests can look it up later, for example as FrameUserInfo7.
            frame.create = [](web::Control& tab, uint8_t, const std::string& name) -> web::Frame* {
                return tab.Add<ProbeFrame>(name);
            };
            // The unchecked cast holds because the create hook beside it makes nothing but
            // ProbeFrame for these codes.
            frame.shown = [](web::Frame& f, bool created) { static_cast<ProbeFrame&>(f).shown.push_back(created); };
            RegisterFunctionFrame(code, frame);
        }
        // Replaces the dialog with a direct call of FieldsChanged, so a click on its menu label
        // fires the hook without a field being edited first.
        RegisterFunctionDialog(funcCustomerFields, [](TMainForm& main, uint8_t) { main.FieldsChanged(); });
    }
    // Registrations belong to the process and not to one test, so the five codes set above are
    // taken out again before another suite runs.
    static void TearDownTestSuite() {
        for (uint8_t code : {funcCustomer, funcUser, funcArticle, funcUserLogs, funcCustomerFields})
            UnregisterFunction(code);
    }

    // Collects the numbers of the existing labels in ascending order, so the result compares
    // directly with a list: a user who has just the tenth label yields {10}.
    static std::vector<int> MenuPositions(TestDriver& d) {
        std::vector<int> shown;
        for (int i = 1; i <= 10; ++i)
            if (d.Find("MainForm.MainMenuBar" + std::to_string(i))) shown.push_back(i);
        return shown;
    }
    static web::PageControl& Tabs(TestDriver& d) { return d.Get<web::PageControl>("UniPageControlClient"); }
    // Sends the event a browser sends for a tab's close button. The index is the page's position
    // in the control, and hidden pages keep theirs.
    static void CloseTab(TestDriver& d, int index) {
        d.Send(Tabs(d).ClientId(), "tabclose", {{"index", std::to_string(index)}});
    }
};

TEST_F(MainTest, MenuFollowsTheRights) {
    SignedIn("admin", kAdminPassword).reset();  // the first sign-in creates "admin"
    RunSql("delete from UserLogs");
    AddUser("sales", "销售甲", "pw");
    // Grants sales each function and action pair that the database marks Checked=1. With those
    // default rights the menu shows positions 1, 2, 3 and 5.
    RunSql("insert into UserFunctionActionInfo (UserCode, FunctionCode, ActionCode) "
           "select 'sales', FunctionCode, ActionCode from FunctionActionInfo where Checked=1");
    AddUser("deleter", "只删除", "pw");
    // One action on the customer function, without 1000, is enough for both the menu label and the
    // customer tab.
    Grant("deleter", funcCustomer, "1003");
    AddUser("reader", "读者", "pw");
    Grant("reader", funcArticle, "1000");
    AddUser("clerk", "文员", "pw");
    // Three grants but one label: the rights on user fields and system settings add nothing to
    // positions 1 to 10, so clerk is expected to see just 10.
    Grant("clerk", funcUserFields, "1000");
    Grant("clerk", funcSystemSet, "1000");
    Grant("clerk", funcUserLogs, "1000");

    struct Case {
        const char* user;
        const char* password;
        std::vector<int> menu;
        // Whether the customer tab is already open right after sign-in, before any menu click.
        bool customerTab;
    } cases[] = {
        {"admin", kAdminPassword, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, true},
        {"sales", "pw", {1, 2, 3, 5}, true},
        {"deleter", "pw", {1}, true},
        {"reader", "pw", {5}, false},
        {"clerk", "pw", {10}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        auto d = SignedIn(c.user, c.password);
        EXPECT_EQ(MenuPositions(*d), c.menu);
        EXPECT_EQ(d->Text("lblUserName"), Module(*d).RealName);
        EXPECT_FALSE(d->Get<web::Label>("lblUserName").Html());  // a name is text, never markup
        web::PageControl& tabs = Tabs(*d);
        EXPECT_TRUE(tabs.Visible());
        if (c.customerTab) {
            ASSERT_EQ(tabs.PageCount(), 1);
            EXPECT_EQ(tabs.Page(0)->Caption(), "客户管理");
            // The fallback is the opposite of the expected value, so a page that never set the
            // property fails the check too.
            EXPECT_FALSE(tabs.Page(0)->BoolProp("closable", true));
            EXPECT_TRUE(tabs.Page(0)->TabVisible());
            EXPECT_TRUE(d->Get("FrameCustomerInfo1").Visible());
        } else {
            // Without the customer right no page is opened, yet the control itself is visible, as
            // checked above for all users.
            EXPECT_EQ(tabs.PageCount(), 0);
        }
    }

    auto admin = SignedIn("admin", kAdminPassword);
    EXPECT_EQ(admin->Caption("MainMenuBar1"), "<i class=\"icon-trophy\"></i>客户管理");
    EXPECT_EQ(admin->Caption("MainMenuBar10"), "<i class=\"icon-desktop\"></i>操作日志");
    auto& report = admin->Get<kit::TLumoUniMenuLabel>("MainMenuBar3");
    // Compares addresses: the label must be tied to the very menu object on the form, not to one
    // that looks alike.
    EXPECT_EQ(report.PopupMenu(), &admin->Get<kit::TLumoUniPopupMenu>("PopupMenuSumReport"));
    EXPECT_EQ(admin->Get<kit::TLumoUniMenuLabel>("LabelSystemMenu").PopupMenu(),
              &admin->Get<kit::TLumoUniPopupMenu>("PopupMenuSystem"));
    EXPECT_TRUE(std::any_of(admin->Calls().begin(), admin->Calls().end(),
                            [](const web::ClientCall& c) { return c.function == "enableClipboardListener"; }));
}

TEST_F(MainTest, TabsOpenOnceAndHideWhenClosed) {
    auto d = SignedIn("admin", kAdminPassword, Browser());
    web::PageControl& tabs = Tabs(*d);
    ASSERT_EQ(tabs.PageCount(), 1);

    d->Click("MainMenuBar4");
    ASSERT_EQ(tabs.PageCount(), 2);
    // The pointer is kept to prove later that closing and reopening the tab brings back this same
    // frame and does not build a second one.
    auto* staff = d->Find("FrameUserInfo7");
    ASSERT_TRUE(staff);
    EXPECT_EQ(tabs.Page(1)->Caption(), "员工管理");
    EXPECT_TRUE(tabs.Page(1)->BoolProp("closable", false));
    EXPECT_EQ(tabs.ActivePageIndex(), 1);
    EXPECT_EQ(staff->Tag(), 1);

    // With the click on 4 above, both functions are now chosen twice in turn. The first click
    // creates the frame and the second just brings it forward, hence {true, false} for both and
    // three pages in total.
    d->Click("MainMenuBar10");
    d->Click("MainMenuBar4");
    d->Click("MainMenuBar10");
    ASSERT_EQ(tabs.PageCount(), 3);
    EXPECT_EQ(static_cast<ProbeFrame&>(d->Get("FrameFunctionTemplate17")).shown, (std::vector<bool>{true, false}));
    EXPECT_EQ(static_cast<ProbeFrame*>(staff)->shown, (std::vector<bool>{true, false}));

    // Closing hides the tab and its frame; the tab in front takes over.
    d->Click("MainMenuBar4");
    // Page 1 was brought to the front just before, so closing it forces a new active page. Pages 0
    // and 2 are both still visible, and page 0 is the one that takes over.
    CloseTab(*d, 1);
    EXPECT_FALSE(tabs.Page(1)->TabVisible());
    EXPECT_FALSE(staff->Visible());
    EXPECT_EQ(tabs.ActivePageIndex(), 0);
    EXPECT_TRUE(tabs.Visible());

    // Opening it again shows the same frame.
    d->Click("MainMenuBar4");
    // The closed page was hidden and kept its place, so the count stays at 3 and the staff tab is
    // again page 1.
    EXPECT_EQ(tabs.PageCount(), 3);
    EXPECT_EQ(d->Find("FrameUserInfo7"), staff);
    EXPECT_TRUE(tabs.Page(1)->TabVisible());
    EXPECT_TRUE(staff->Visible());
    EXPECT_EQ(tabs.ActivePageIndex(), 1);

    // The customer tab cannot be closed.
    CloseTab(*d, 0);
    // The close event is sent although the page is marked as not closable, because the server must
    // refuse it by itself and not rely on the browser hiding the button.
    EXPECT_TRUE(tabs.Page(0)->TabVisible());
    EXPECT_TRUE(d->Get("FrameCustomerInfo1").Visible());
}

TEST_F(MainTest, ClosingTheOnlyVisibleTabHidesTheTabControl) {
    SignedIn("admin", kAdminPassword).reset();  // the first sign-in creates "admin"
    RunSql("delete from UserLogs");
    AddUser("reader", "读者", "pw");
    Grant("reader", funcArticle, "1000");
    // The reader has no customer right and therefore no permanent tab, which makes it possible to
    // close the last visible one.
    auto d = SignedIn("reader", "pw");
    web::PageControl& tabs = Tabs(*d);
    EXPECT_EQ(tabs.PageCount(), 0);
    d->Click("MainMenuBar5");
    ASSERT_EQ(tabs.PageCount(), 1);
    EXPECT_EQ(tabs.Page(0)->Caption(), "知识管理");
    CloseTab(*d, 0);
    // Page 0 still exists but is hidden, so the control is judged by visible pages and not by its
    // page count.
    EXPECT_FALSE(tabs.Visible());
    d->Click("MainMenuBar5");
    EXPECT_TRUE(tabs.Visible());
    EXPECT_TRUE(tabs.Page(0)->TabVisible());
    EXPECT_EQ(tabs.PageCount(), 1);
}

TEST_F(MainTest, SwitchUserAndExitWriteTheirAuditRows) {
    SignedIn("admin", kAdminPassword).reset();  // the first sign-in creates "admin"
    // Removes the rows left by the sign-in above, so the exact list at the end starts with the
    // sign-in of this test's own session.
    RunSql("delete from UserLogs");
    AddUser("zhang", "张三", "pw-z");
    auto d = SignedIn("admin", kAdminPassword);
    MenuClick(*d, "PopupMenuSystem", "mnuLogout");
    ASSERT_EQ(TopName(*d), "FormSysLogin");
    // Switching users destroys the main window but keeps the session, which is why the same driver
    // can sign in as zhang next.
    EXPECT_FALSE(d->Find("MainForm"));

    SignIn(*d, "zhang", "pw-z");
    ASSERT_EQ(TopName(*d), "MainForm");
    EXPECT_EQ(d->Text("lblUserName"), "张三");
    MenuClick(*d, "PopupMenuSystem", "mnuExit");
    EXPECT_TRUE(d->Ended());
    EXPECT_EQ(d->EndMessage(), "程序已退出.");

    const std::string ip = kBrowserAddress;
    // Ordering by ID gives the order of writing. Rows joins the columns with tabs, so one string
    // checks user, function code, note and address: 27 for sign-in, 28 for switching user, 29 for
    // exit.
    EXPECT_EQ(Rows("select UserCode, FunctionCode, Note, IP from UserLogs order by ID"),
              (std::vector<std::string>{"admin\t27\t登录\t" + ip, "admin\t28\t切换用户\t" + ip,
                                        "zhang\t27\t登录\t" + ip, "zhang\t29\t退出\t" + ip}));
}

TEST_F(MainTest, ChangedFieldsSendTheUserBackToSignIn) {
    auto d = SignedIn("admin", kAdminPassword, Browser());
    // Label 6 runs the replacement registered for the customer fields, which calls FieldsChanged
    // at once.
    d->Click("MainMenuBar6");
    ASSERT_EQ(d->Messages().size(), 1u);
    EXPECT_EQ(d->TopMessage().text, "字段已改变，需要重新登录！");
    EXPECT_EQ(d->TopMessage().kind, MessageKind::Info);
    d->AnswerMessage();
    EXPECT_EQ(TopName(*d), "FormSysLogin");
}

TEST_F(MainTest, SupportIconsEscapeTheirSettings) {
    // The settings must be in place before sign-in, since the icons are built with the main
    // window. The semicolon separates two numbers, and the address carries a quote and a script
    // tag that would break out of the href if written raw.
    RunSql("update SystemParams set ParamValue='10001;10002' where ParamName='ServiceQQs';"
           "update SystemParams set ParamValue='https://chat.example/?uin={QQ}&x=\"><script>alert(1)</script>' "
           "where ParamName='QQurl';"
           "update SystemParams set ParamValue='https://img.example/{QQ}.png' where ParamName='QQImg';");
    auto d = SignedIn("admin", kAdminPassword, Browser());
    ASSERT_TRUE(d->Find("MainMenuBarQQ1"));
    ASSERT_TRUE(d->Find("MainMenuBarQQ2"));
    EXPECT_FALSE(d->Find("MainMenuBarQQ3"));
    // The second icon shows that {QQ} is replaced per number, here by 10002 in the link, the image
    // and the title, and that & and the quote come out as &amp; and &quot;.
    const std::string icon = d->Caption("MainMenuBarQQ2");
    EXPECT_EQ(icon,
              "<a href=\"https://chat.example/?uin=10002&amp;x=&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\" "
              "target=\"_blank\" rel=\"noopener noreferrer\"><img style=\"cursor:pointer;border:0;"
              "vertical-align:middle\" src=\"https://img.example/10002.png\" title=\"在线客服QQ：10002\" "
              "alt=\"在线客服\"></a>");
    // The icons come after the menu labels, in the title bar.
    const auto& bar = d->Get("PanelTitle").Children();
    // Gives the position among the title bar's children, or the number of children when the name
    // is missing. The icon's existence is asserted above for that reason.
    auto at = [&](const char* name) {
        return std::find_if(bar.begin(), bar.end(), [&](auto& c) { return c->Name() == name; }) - bar.begin();
    };
    EXPECT_LT(at("MainMenuBar10"), at("MainMenuBarQQ1"));

    // Script addresses never become links.
    RunSql("update SystemParams set ParamValue='javascript:alert({QQ})' where ParamName='QQurl'");
    // A new session is needed to see the changed setting, because the open window keeps the icons
    // it was built with.
    auto refused = SignedIn("admin", kAdminPassword, Browser());
    EXPECT_FALSE(refused->Find("MainMenuBarQQ1"));

    RunSql("update SystemParams set ParamValue='' where ParamName='ServiceQQs'");
    EXPECT_FALSE(SignedIn("admin", kAdminPassword, Browser())->Find("MainMenuBarQQ1"));
}

}  // namespace
}  // namespace tavrin::test
