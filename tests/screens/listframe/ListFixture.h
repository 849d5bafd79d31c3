#pragma once
// A list frame in a form of its own, opened through the web layer's test
// driver by a user who is taken as signed in, on a fresh test database with
// a small organisation: two departments, four staff (one of them gone),
// their customers, follow-ups and audit rows.
#include "platform/web/Form.h"
#include "platform/web/TestDriver.h"
#include "reports/ExportGrid.h"
#include "platform/base/DateTime.h"
#include "platform/base/StartPath.h"
#include "session/MainModule.h"
#include "articles/ArticleLists.h"
#include "customers/CustomerRecordScreens.h"
#include "shell/FrameFunctionTemplate.h"
#include "staff/StaffFunctions.h"
#include "tests/support/ScreenFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tavrin::test {

// The form that holds the list, configured as the main window does it.
class ListHostForm : public web::Form {
public:
    ListHostForm(web::Session& session, uint8_t functionCode,
                 const std::function<void(TFrameFunctionTemplate&)>& configure)
        : Form(session, "ListHostForm", web::FormKind::Main) {
        SetBounds(0, 0, 1280, 800);
        frame = Add<TFrameFunctionTemplate>("FrameFunctionTemplate" + std::to_string(functionCode));
        frame->SetAlign(web::Align::Client);
        frame->SetRightsOf(functionCode);
        if (configure) configure(*frame);
        frame->SetListKind(functionCode);
    }
    TFrameFunctionTemplate* frame;
};

class ListFrameTest : public ScreenTest {
protected:
    static void SetUpTestSuite() {
        // The list kinds, as the product registers them at start.
        RegisterCustomerLists();
        RegisterStaffList();
        RegisterArticleLists();
        RegisterAuditLogList();
    }

    void SetUp() override {
        UseFolder(StartFolder(""));
        RunSql(kOrganisation);
    }
    void TearDown() override {
        TFrameFunctionTemplate::RegisterExporter(nullptr);
        for (uint8_t code : ListKindCodes()) TFrameFunctionTemplate::RegisterRecordDialog(code, nullptr);
        ScreenTest::TearDown();
    }

    // Staff: u1 张一 and u2 张二 in 销售一部 (1), u3 李三 in 销售二部 (2), u4 王四
    // (销售一部) has left. Customers 1..7, each with one follow-up (ID = the
    // customer's); customer 1 has a second, older one (8).
    static constexpr const char* kOrganisation = R"SQL(
insert into DepartmentInfo (ID, Name, OrderId) values (1, '销售一部', 1), (2, '销售二部', 2);
insert into UserInfo (UserCode, RealName, DepartmentId, Deleted) values
  ('admin', '管理员', 0, 0), ('u1', '张一', 1, 0), ('u2', '张二', 1, 0), ('u3', '李三', 2, 0), ('u4', '王四', 1, 1);
insert into SystemCodeInfo (Type, Code, Name) values
  (1, '1', '电话'), (1, '2', '上门'), (2, '1', 'A类'), (2, '2', 'B类'), (3, '1', '制造'), (3, '2', '贸易'),
  (6, '1', '工商银行'), (6, '2', '建设银行'), (8, '1', '软件'), (8, '2', '硬件');
insert into CustomerInfo (ID, Name, UserCode, CustomerClass, IndustryClass, FlowupType, CreateTime) values
  (1, '甲公司', 'u1', '1', '1', '1', '2024-01-01 09:00:00'),
  (2, '乙公司', 'u2', '2', '2', '2', '2024-01-02 09:00:00'),
  (3, '丙公司', 'u3', '1', '2', '1', '2024-01-03 09:00:00'),
  (4, '丁公司', 'u4', '1', '1', '1', '2024-01-04 09:00:00'),
  (5, '50%折扣店', 'u1', '2', '1', '2', '2024-01-05 09:00:00'),
  (6, 'O''Brien贸易', 'u2', '1', '2', '1', '2024-01-06 09:00:00'),
  (7, 'C:\\a_b工厂', 'u3', '2', '1', '2', '2024-01-07 09:00:00');
insert into CustomerFlowupInfo (ID, CustomerId, FlowupTime, FlowupType, PayBankCode, ProductType, PlanBuyMoney, SaleMoney,
                                NextFlowupTime, PayTime, BuyDate, FlowupMemo) values
  (1, 1, '2024-03-01 10:00:00', '1', '1', '1', '1000.5', 100.25, '2024-04-01 00:00:00', '2024-03-05 11:00:00', '2024-03-05', '第一次'),
  (2, 2, '2024-03-02 10:00:00', '2', '2', '2', '2000', 200, '1899-12-30 00:00:00', '1899-12-30 00:00:00', '1899-12-30', '电话沟通'),
  (3, 3, '2024-03-03 10:00:00', '1', '1', '2', '', NULL, '2024-04-03 00:00:00', '1899-12-30 00:00:00', '2024-03-10', '上门拜访'),
  (4, 4, '2024-03-04 10:00:00', '1', '1', '1', '500', 50, '2024-04-04 00:00:00', '2024-03-06 00:00:00', '2024-03-06', '离职员工的'),
  (5, 5, '2024-03-05 10:00:00', '2', '2', '1', '12.3456', 1000000, '1899-12-30 00:00:00', '2024-03-08 09:00:00', '1899-12-30', '打折50%'),
  (6, 6, '2024-03-06 10:00:00', '1', '0', '0', '0', 0, '2024-04-06 00:00:00', '1899-12-30 00:00:00', '1899-12-30', 'O''Brien说'),
  (7, 7, '2024-03-07 10:00:00', '2', '0', '0', '0', 0, '2024-04-07 00:00:00', '1899-12-30 00:00:00', '1899-12-30', '路径C:\\a_b'),
  (8, 1, '2024-02-01 10:00:00', '2', '2', '2', '300', 30, '2024-02-15 00:00:00', '1899-12-30 00:00:00', '1899-12-30', '更早的');
)SQL";

    // Audit rows of today (the audit filter starts on today) with texts that
    // look like SQL and like patterns; IDs 101..106.
    static void AddTodaysAuditRows() {
        const std::string now = NowText();
        RunSql("insert into UserLogs (ID, UserCode, FunctionCode, Note, OpDate, IP) values "
               "(101, 'u1', '1', '删除客户 甲公司', '" + now + "', '10.0.0.1'),"
               "(102, 'u1', '27', '登录', '" + now + "', '10.0.0.1'),"
               "(103, 'u2', '1', '折扣50%', '" + now + "', '10.0.0.2'),"
               "(104, 'u2', '1', '包含a_b的说明', '" + now + "', '10.0.0.2'),"
               "(105, 'u3', '1', 'O''Brien的''引号', '" + now + "', '10.0.0.3'),"
               "(106, 'u3', '1', '路径C:\\\\temp\\\\x', '" + now + "', '10.0.0.3');");
    }

    // A session signed in as `user` showing the list of `functionCode` with
    // its rights; `configure` runs before the kind is set.
    static std::unique_ptr<web::TestDriver> Open(const std::string& user, uint8_t functionCode,
                                                 std::function<void(TFrameFunctionTemplate&)> configure = {},
                                                 bool showList = true) {
        web::AppHooks hooks;
        hooks.onSessionStart = [user](web::Session& session) {
            auto module = std::make_shared<TUniMainModule>();
            session.SetData(module);
            SetCurrentMainModule(module.get());
            module->RemoteAddress = session.RemoteAddress();
            if (!module->SessionStart()) return false;
            std::istringstream row(RunSql("select ID, DepartmentId, RealName from UserInfo where UserCode='" + user + "'"));
            row >> module->UserId >> module->DepartmentId >> module->RealName;
            module->UserCode = user;
            return true;
        };
        hooks.onRequestBegin = [](web::Session& session) {
            SetCurrentMainModule(session.Data<TUniMainModule>());
        };
        hooks.onRequestEnd = [](web::Session&) { SetCurrentMainModule(nullptr); };
        hooks.showFirstForm = [=](web::Session& session) {
            auto* form = session.CreateForm<ListHostForm>(functionCode, configure);
            form->Show();
            if (showList) form->frame->ShowList();
        };
        auto driver = std::make_unique<web::TestDriver>(hooks);
        driver->Start();
        return driver;
    }

    static TFrameFunctionTemplate& Frame(web::TestDriver& d) {
        return *static_cast<ListHostForm*>(d.GetSession().FindFormByName("ListHostForm"))->frame;
    }

    // Every row of the shown page, as the texts of one field (the fixtures
    // hold fewer rows than a page, so: every row of the list).
    static std::vector<std::string> AllValues(web::TestDriver& d, const std::string& field) {
        sql::DataSet& data = Frame(d).ClientDataSet1;
        std::vector<std::string> values;
        for (int row = 0; row < data.RecordCount(); ++row) values.push_back(data.Cell(row, field).AsString());
        return values;
    }
    static std::set<std::string> ValueSet(web::TestDriver& d, const std::string& field) {
        auto v = AllValues(d, field);
        return {v.begin(), v.end()};
    }

    // Position of a field among the columns the browser is sent, -1 if absent.
    static int ShownColumn(web::TestDriver& d, const std::string& field) {
        int index = 0;
        for (const web::GridColumn& c : d.Get<web::DBGrid>("UniDBGrid1").Columns()) {
            if (!c.visible) continue;
            if (c.field == field) return index;
            ++index;
        }
        return -1;
    }

    // Texts of a column on the shown page.
    static std::vector<std::string> ShownTexts(web::TestDriver& d, const std::string& field) {
        const int column = ShownColumn(d, field);
        std::vector<std::string> texts;
        if (column < 0) return texts;
        for (const web::GridRow& row : d.GridRows("UniDBGrid1")) texts.push_back(row.cells[column]);
        return texts;
    }

    static std::string Scalar(const std::string& sql) {
        std::string out = RunSql(sql);
        return out.substr(0, out.find_first_of("\t\n"));
    }
};

}  // namespace tavrin::test
