// The lists the main window opens from its menu: the audit log, the
// follow-up query and the code list, each a bare list frame in a tab.
#include "shell/FunctionRegistry.h"
#include "shell/MainForm.h"
#include "tests/screens/listframe/ListFixture.h"

namespace tavrin::test {
namespace {

class MainWindowListTest : public ListFrameTest {
protected:
    static void SetUpTestSuite() {
        ListFrameTest::SetUpTestSuite();
        RegisterListFrameFunctions();
    }

    // The main window of a user taken as signed in.
    static std::unique_ptr<web::TestDriver> OpenMain(const std::string& user) {
        web::AppHooks hooks;
        hooks.onSessionStart = [user](web::Session& session) {
            auto module = std::make_shared<TUniMainModule>();
            session.SetData(module);
            SetCurrentMainModule(module.get());
            if (!module->SessionStart()) return false;
            std::istringstream row(RunSql("select ID, DepartmentId, RealName from UserInfo where UserCode='" + user + "'"));
            row >> module->UserId >> module->DepartmentId >> module->RealName;
            module->UserCode = user;
            return true;
        };
        hooks.onRequestBegin = [](web::Session& session) { SetCurrentMainModule(session.Data<TUniMainModule>()); };
        hooks.onRequestEnd = [](web::Session&) { SetCurrentMainModule(nullptr); };
        hooks.showFirstForm = [](web::Session& session) { session.CreateForm<TMainForm>()->Show(); };
        auto d = std::make_unique<web::TestDriver>(hooks);
        d->Start();
        return d;
    }

    static TFrameFunctionTemplate* ListOf(web::TestDriver& d, uint8_t code) {
        return dynamic_cast<TFrameFunctionTemplate*>(d.Get<TMainForm>("MainForm").FunctionFrame(code));
    }
};

TEST_F(MainWindowListTest, AuditLogAndFollowupQueryOpenFromTheMenu) {
    AddTodaysAuditRows();
    auto d = OpenMain("admin");

    d->Click("MainMenuBar10");  // 操作日志
    TFrameFunctionTemplate* logs = ListOf(*d, funcUserLogs);
    ASSERT_NE(logs, nullptr);
    EXPECT_EQ(logs->Name(), "FrameFunctionTemplate17");
    EXPECT_TRUE(logs->Visible());
    EXPECT_EQ(logs->FunctionCode(), funcUserLogs);
    EXPECT_EQ(logs->ClientDataSet1.RecordCount(), 6);
    EXPECT_NE(logs->UniDBGrid1->FindColumn("HtmlModify"), nullptr);

    d->Click("MainMenuBar2");  // 业务查询
    TFrameFunctionTemplate* flowups = ListOf(*d, funcFlowupDetail);
    ASSERT_NE(flowups, nullptr);
    EXPECT_EQ(flowups->Name(), "FrameFunctionTemplate21");
    EXPECT_EQ(flowups->ClientDataSet1.RecordCount(), 7);

    // Choosing the open function again reloads its list.
    RunSql("delete from UserLogs where ID=101");
    d->Click("MainMenuBar10");
    EXPECT_EQ(ListOf(*d, funcUserLogs), logs);
    EXPECT_EQ(logs->ClientDataSet1.RecordCount(), 5);

    {
        // The code list has no menu entry; it opens as other screens open it.
        web::SessionScope request(d->GetSession());
        d->Get<TMainForm>("MainForm").OpenFunction(funcSystemCode);
    }
    TFrameFunctionTemplate* codes = ListOf(*d, funcSystemCode);
    ASSERT_NE(codes, nullptr);
    EXPECT_EQ(codes->Name(), "FrameFunctionTemplate11");
    // The code list starts on the first code type.
    for (int row = 0; row < codes->ClientDataSet1.RecordCount(); ++row)
        EXPECT_EQ(codes->ClientDataSet1.Cell(row, "Type").AsInt(), 1);
}

// A salesman sees the follow-up query with his own rows, without the delete
// link he was not granted.
TEST_F(MainWindowListTest, FollowupQueryOfASalesman) {
    Grant("u2", funcFlowup, "1000");
    auto d = OpenMain("u2");
    d->Click("MainMenuBar2");
    TFrameFunctionTemplate* flowups = ListOf(*d, funcFlowupDetail);
    ASSERT_NE(flowups, nullptr);
    std::set<std::string> ids;
    for (int row = 0; row < flowups->ClientDataSet1.RecordCount(); ++row)
        ids.insert(flowups->ClientDataSet1.Cell(row, "ID").AsString());
    EXPECT_EQ(ids, (std::set<std::string>{"2", "6"}));
    EXPECT_FALSE(flowups->UniDBGrid1->FindColumn("HtmlModify")->visible);
    EXPECT_FALSE(flowups->btnExportToExcel->Visible());
}

}  // namespace
}  // namespace tavrin::test
