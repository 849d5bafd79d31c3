// The follow-up statistics report opened from the main window's report menu:
// its figures against the same figures computed another way in SQL, for each
// data scope and criterion; the department and employee choices; the totals;
// the export; who may open it; and a failed compute.
#include "reports/ExcelExport.h"
#include "reports/FrameSumReportFlowupCustomerCount.h"
#include "tests/screens/shell/ShellFixture.h"
#include "tests/unit/xlsx/XlsxReadBack.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace tavrin::test {
namespace {

// Serves both to find the frame and as the prefix of its controls' names, so a change of the
// frame's name is made here alone.
constexpr const char* kFrame = "FrameSumReportFlowupCustomerCount24";

// Name("btnSearch") gives "FrameSumReportFlowupCustomerCount24.btnSearch", the path by which the
// driver reaches a control inside the frame.
std::string Name(const char* control) { return std::string(kFrame) + "." + control; }

// Brings a report amount into the form the SQL of Expected produces: two decimals, and the word
// NULL for a sum over nothing but NULLs. Both sides must change together, since they are compared
// as text.
std::string Money(const sql::Value& v) {
    if (v.IsNull()) return "NULL";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v.AsDouble());
    return buf;
}

// An item that is not in the list yields the number of items, an index past the last one, and not
// -1.
int IndexOf(const web::ComboBox& combo, const std::string& item) {
    const auto& items = combo.Items();
    return static_cast<int>(std::find(items.begin(), items.end(), item) - items.begin());
}

// Gives each test the same staff, customers and follow-ups, and the helpers that put the report's
// rows and the tables' figures into one comparable text form.
class ReportTest : public ShellScreenTest {
protected:
    void SetUp() override {
        ShellScreenTest::SetUp();
        SignedIn("admin", kAdminPassword).reset();  // the first sign-in creates "admin"
        RunSql("delete from UserLogs");
        // The last two arguments are the departed flag and the department: u4 (1, 1) has left
        // department 1, u5 (0, 3) is current staff of department 3.
        AddUser("u1", "张一", "pw", 0, 1);
        AddUser("u2", "张二", "pw", 0, 1);
        AddUser("u3", "李三", "pw", 0, 2);
        AddUser("u4", "王四", "pw", 1, 1);
        AddUser("u5", "赵五", "pw", 0, 3);
        // The owners named in these customers are the users added above, and the follow-ups
        // inserted next refer to customers 1 to 8.
        RunSql(kOrganisation);
        RunSql(Followups());
    }

    // Three departments; 王四 has left; customer 8 belongs to nobody on the
    // staff.
    static constexpr const char* kOrganisation = R"SQL(
insert into DepartmentInfo (ID, Name, OrderId) values (1, '销售一部', 1), (2, '销售二部', 2), (3, '市场部', 3);
insert into SystemCodeInfo (Type, Code, Name) values
  (1, '1', '电话'), (1, '2', '上门'), (1, '3', '微信'), (6, '1', '工商银行'), (6, '2', '建设银行'),
  (8, '1', '软件'), (8, '2', '硬件');
insert into CustomerInfo (ID, Name, UserCode) values
  (1, '甲公司', 'u1'), (2, '乙公司', 'u2'), (3, '丙公司', 'u3'), (4, '丁公司', 'u4'), (5, '50%折扣店', 'u1'),
  (6, 'O''Brien贸易', 'u5'), (7, '戊公司', 'u2'), (8, '己公司', 'nobody');
)SQL";

    // 80 follow-ups spread over the customers, kinds (0: none), banks,
    // products, days (at midnight, during the day and at 23:59:59), with
    // empty, NULL, fractional and unreadable amounts and blank (zero or
    // NULL) dates.
    static std::string Followups() {
        // Ready SQL literals, quotes included, picked by i % 7: follow-up 2 gets '12.6' and
        // follow-up 8 NULL. The last entry has no leading digits, so a cast to a number makes it
        // 0.
        const char* planned[] = {"''", "NULL", "'12.6'", "'1000.5'", "'7'", "'250'", "'约5万'"};
        std::string values;
        // All values derive from i through remainders, so the rows are the same in each run.
        // Changing a divisor changes which groups exist and can empty one of the cases below.
        for (int i = 1; i <= 80; ++i) {
            char row[512];
            // Midnight and the last second of a day are the values that show whether a date range
            // takes in its whole first and last day.
            const char* time = i % 5 == 0 ? "23:59:59" : i % 5 == 1 ? "00:00:00" : "10:00:00";
            // The zero date wins over NULL: follow-up 21 divides by both 3 and 7 and gets
            // 1899-12-30. Otherwise the day is 1 + i % 10, padded below 10: follow-up 8 is paid on
            // 2024-04-09, follow-up 19 on 2024-04-10.
            std::string pay = i % 3 == 0   ? "'1899-12-30 00:00:00'"
                              : i % 7 == 0 ? "NULL"
                                           : "'2024-04-" + std::string(i % 10 < 9 ? "0" : "") +
                                                 std::to_string(1 + i % 10) + " 09:00:00'";
            // The day runs from 10 to 24 and so needs no padding.
            std::string buy = i % 5 == 2 ? "'1899-12-30'" : "'2024-05-" + std::to_string(10 + i % 15) + "'";
            // Follow-up 5 sells for 50.25. Follow-ups divisible by 4 have NULL, and these are the
            // ones that fall to customers 1 and 5, both of u1, so his sale sum is NULL and not 0.
            std::string sale = i % 4 == 0 ? "NULL" : std::to_string(i * 10) + ".25";
            // 7 and 8 share no factor, so the customers take turns and get ten follow-ups each: i
            // = 1 goes to customer 8, i = 2 to customer 7. As the kind is i % 4, a customer's
            // follow-ups are all of one kind. Bank and product share i % 3 and are therefore equal
            // in each row.
            std::snprintf(row, sizeof row, "%s(%d, '2024-03-%02d %s', '%d', '%d', '%d', %s, %s, %s, %s)",
                          values.empty() ? "" : ",", 1 + (i * 7) % 8, 1 + i % 20, time, i % 4, i % 3, i % 3,
                          planned[i % 7], sale.c_str(), pay.c_str(), buy.c_str());
            // The comma stands before a row, not after it; the first row finds values empty and
            // gets none.
            values += row;
        }
        return "insert into CustomerFlowupInfo (CustomerId, FlowupTime, FlowupType, PayBankCode, ProductType, "
               "PlanBuyMoney, SaleMoney, PayTime, BuyDate) values " + values;
    }

    // The figures straight from the tables, one line per employee and kind:
    // department|name|kind|count|planned|sale. Planned amounts count as the
    // rounded whole number, empty or missing ones as 0. Current staff only,
    // unless the selection speaks of u.Deleted itself.
    static std::vector<std::string> Expected(const std::string& where) {
        // Each amount is rounded before it is summed, so 12.6 and 12.6 make 26, not 25. The inner
        // joins drop customer 8, whose owner is no user. The ifnull calls matter because concat_ws
        // skips NULLs and would shift the later fields. The selection stands in brackets: without
        // them an "or" in it would let departed staff past the u.Deleted condition.
        auto rows = Rows(
            "select concat_ws('|', ifnull(d.Name,''), u.RealName, ifnull(k.Name,''), count(*), "
            "cast(sum(round(cast(coalesce(nullif(f.PlanBuyMoney,''),'0') as decimal(20,4)))) as decimal(20,2)), "
            "ifnull(cast(sum(f.SaleMoney) as decimal(20,2)),'NULL')) "
            "from UserInfo u join CustomerInfo c on c.UserCode=u.UserCode "
            "join CustomerFlowupInfo f on f.CustomerId=c.ID "
            "left join DepartmentInfo d on d.ID=u.DepartmentId "
            "left join SystemCodeInfo k on k.Type=1 and k.Code=f.FlowupType "
            "where " + std::string(where.find("u.Deleted") == std::string::npos ? "u.Deleted=0 and " : "") + "(" + where + ") "
            "group by u.UserCode, f.FlowupType, d.Name, u.RealName, k.Name");
        // The query sets no order, so both sides are sorted as text before they are compared.
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    static TFrameSumReportFlowupCustomerCount& Report(web::TestDriver& d) {
        return d.Get<TFrameSumReportFlowupCustomerCount>(kFrame);
    }

    // The report's rows in the same form as Expected.
    static std::vector<std::string> Shown(web::TestDriver& d) {
        // Keeps the report's own row order; a caller that compares with Expected has to sort
        // first.
        const sql::DataSet& data = Report(d).ReportData;
        std::vector<std::string> rows;
        for (int r = 0; r < data.RecordCount(); ++r) {
            rows.push_back(data.Cell(r, "DepName").AsString() + "|" + data.Cell(r, "RealName").AsString() + "|" +
                           data.Cell(r, "FlowupTypeName").AsString() + "|" + data.Cell(r, "SumCount").AsString() +
                           "|" + Money(data.Cell(r, "SumMoney")) + "|" + Money(data.Cell(r, "SaleMoney")));
        }
        return rows;
    }

    // Goes the user's way, by sign-in and menu event, so rights must be granted before the call.
    // It does not check that the frame opened; that is left to the caller.
    static std::unique_ptr<web::TestDriver> OpenReport(const std::string& user) {
        auto d = SignedIn(user, user == "admin" ? kAdminPassword : "pw");
        MenuClick(*d, "PopupMenuSumReport", "mnuSumReportFlowupCustomerCount");
        return d;
    }

    // Calls the grid's totals handler directly with six empty cells, one per column; cells the
    // handler leaves alone stay empty.
    static std::vector<std::string> Totals(web::TestDriver& d) {
        std::vector<std::string> cells(6);
        Report(d).UniDBGrid1->OnGetTotals(cells);
        return cells;
    }

    static web::PageControl& Tabs(web::TestDriver& d) { return d.Get<web::PageControl>("UniPageControlClient"); }

};

// One selection told twice: criteria sets it in the report's controls, where says it in SQL. With
// a null criteria the test looks at the rows the report shows on opening, without a click on
// search.
struct ReportCase {
    const char* what;
    const char* user;
    std::vector<std::string> customerActions;  // granted on the customer function
    std::function<void(web::TestDriver&)> criteria;
    const char* where;  // the same selection over u (owner), c (customer), f (follow-up)
};

// SetUp runs anew for each case, so grants made for one user do not reach the next case.
class ReportFiguresTest : public ReportTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ReportFiguresTest, FiguresMatchTheTables) {
    const ReportCase& c = GetParam();
    // admin needs no grants. For others the follow-up right opens the report, while the actions on
    // the customer function widen the scope: 1900 to the department, 1901 to all data.
    if (std::string(c.user) != "admin") {
        Grant(c.user, funcFlowup, "1000");
        for (const std::string& action : c.customerActions) Grant(c.user, funcCustomer, action);
    }
    auto d = OpenReport(c.user);
    ASSERT_TRUE(d->Find(kFrame));
    if (c.criteria) {
        c.criteria(*d);
        d->Click(Name("btnSearch"));
    }
    EXPECT_TRUE(d->Messages().empty());
    // The order by employee is checked on the data set itself, because sorting this copy for the
    // comparison loses it.
    std::vector<std::string> shown = Shown(*d);
    // Ordered by the employee.
    const sql::DataSet& data = Report(*d).ReportData;
    for (int r = 1; r < data.RecordCount(); ++r)
        EXPECT_LE(data.Cell(r - 1, "UserCode").AsString(), data.Cell(r, "UserCode").AsString());
    std::sort(shown.begin(), shown.end());
    const std::vector<std::string> expected = Expected(c.where);
    EXPECT_EQ(shown, expected);
    // Two empty results would match and prove nothing, so emptiness is allowed just where the
    // selection is spelled exactly "1=0".
    EXPECT_EQ(expected.empty(), std::string(c.where) == "1=0");  // the fixture has rows for every other case
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportFiguresTest,
    ::testing::Values(
        ReportCase{"admin sees every current employee", "admin", {}, nullptr, "1=1"},
        ReportCase{"own records", "u1", {"1000"}, nullptr, "u.UserCode='u1'"},
        ReportCase{"own department", "u1", {"1000", "1900"}, nullptr, "u.DepartmentId=1"},
        ReportCase{"all data", "u3", {"1901"}, nullptr, "1=1"},
        ReportCase{"follow-up dates include both ends", "admin", {},
                   [](web::TestDriver& d) {
                       // The follow-ups of March 11 (i = 10, 30, 50, 70) are at 23:59:59 and those
                       // of March 12 (i = 11, 31, 51, 71) at 00:00:00. An end date that stops at
                       // midnight or takes in the next day therefore changes the figures.
                       d.SetText(Name("dtFlowupTimeStart"), "2024-03-06");
                       d.SetText(Name("dtFlowupTimeEnd"), "2024-03-11");
                   },
                   "date(f.FlowupTime) between '2024-03-06' and '2024-03-11'"},
        ReportCase{"only an end date", "admin", {},
                   [](web::TestDriver& d) { d.SetText(Name("dtFlowupTimeEnd"), "2024-03-05"); },
                   "date(f.FlowupTime) <= '2024-03-05'"},
        ReportCase{"payment dates", "admin", {},
                   [](web::TestDriver& d) {
                       // Payments are at 09:00:00, so those of April 6 count just when the end
                       // date covers the whole day.
                       d.SetText(Name("dtPayTimeStart"), "2024-04-03");
                       d.SetText(Name("dtPayTimeEnd"), "2024-04-06");
                   },
                   "date(f.PayTime) between '2024-04-03' and '2024-04-06'"},
        ReportCase{"payment blank", "admin", {},
                   [](web::TestDriver& d) { d.SetChecked(Name("chkPayTimeNull"), true); },
                   "f.PayTime is null or year(f.PayTime)=1899"},
        ReportCase{"payment dates and blank select nothing", "admin", {},
                   [](web::TestDriver& d) {
                       // The criteria are joined by "and", and no payment date is both blank and
                       // in April, hence the empty result.
                       d.SetText(Name("dtPayTimeStart"), "2024-04-01");
                       d.SetChecked(Name("chkPayTimeNull"), true);
                   },
                   "1=0"},
        ReportCase{"purchase blank and a department user's scope", "u2", {"1900"},
                   [](web::TestDriver& d) { d.SetChecked(Name("chkBuyDateNull"), true); },
                   "u.DepartmentId=1 and year(f.BuyDate)=1899"},
        ReportCase{"purchase dates", "admin", {},
                   [](web::TestDriver& d) {
                       d.SetText(Name("dtBuyDateStart"), "2024-05-12");
                       d.SetText(Name("dtBuyDateEnd"), "2024-05-20");
                   },
                   "f.BuyDate between '2024-05-12' and '2024-05-20'"},
        ReportCase{"kind, bank and product", "admin", {},
                   [](web::TestDriver& d) {
                       // Entry 0 is the empty choice, so index 2 is the second kind. Follow-up 10
                       // is one that fits: 10 % 4 = 2 and 10 % 3 = 1 for both bank and product.
                       d.SelectIndex(Name("cmbFlowupType"), 2);  // 上门
                       d.SelectIndex(Name("cmbPayBank"), 1);     // 工商银行
                       d.SelectIndex(Name("cmbProduct"), 1);     // 软件
                   },
                   "f.FlowupType='2' and f.PayBankCode='1' and f.ProductType='1'"},
        ReportCase{"customer name taken literally", "admin", {},
                   [](web::TestDriver& d) { d.SetText(Name("edtCustomerName"), "50%"); },
                   "instr(c.Name, '50%') > 0"},
        ReportCase{"customer name without the blanks around it", "admin", {},
                   [](web::TestDriver& d) { d.SetText(Name("edtCustomerName"), " 50%　"); },
                   "instr(c.Name, '50%') > 0"},
        ReportCase{"hostile customer name", "admin", {},
                   [](web::TestDriver& d) { d.SetText(Name("edtCustomerName"), HostileText()); }, "1=0"},
        ReportCase{"department and employee chosen", "admin", {},
                   [](web::TestDriver& d) {
                       d.SelectIndex(Name("cmbDepartment"), 1);  // 销售一部
                       // The staff list is refilled by the department choice, so the index has to
                       // be looked up after it.
                       auto& staff = d.Get<web::ComboBox>(Name("cmbUserRealName"));
                       d.SelectIndex(Name("cmbUserRealName"), IndexOf(staff, "张二"));
                   },
                   "u.UserCode='u2'"},
        ReportCase{"a departed employee named", "admin", {},
                   [](web::TestDriver& d) {
                       d.SelectIndex(Name("cmbDepartment"), 1);  // 销售一部
                       auto& staff = d.Get<web::ComboBox>(Name("cmbUserRealName"));
                       // The lookup needs the text with its mark; the bare name is not an entry.
                       // Naming him lifts the rule that departed staff are left out, which is why
                       // the SQL side speaks of u.Deleted itself.
                       d.SelectIndex(Name("cmbUserRealName"), IndexOf(staff, "王四（离职）"));
                   },
                   "u.Deleted=1 and u.UserCode='u4'"},
        ReportCase{"department alone", "u3", {"1901"},
                   [](web::TestDriver& d) { d.SelectIndex(Name("cmbDepartment"), 3); },  // 市场部
                   "u.DepartmentId=3"}),
    [](const auto& info) {
        std::string n = info.param.what;
        // Test names may hold letters, digits and underscores. Two descriptions that differ in
        // punctuation alone would end up with the same name, which the test library rejects.
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// The selectors follow the scope: all departments, the own one, or none;
// the employees are the current staff of the chosen department, then the
// departed ones who still own customers.
TEST_F(ReportTest, ChoicesFollowTheScope) {
    // u1 gets the department scope through 1900; u5 gets no customer action and is left with his
    // own records.
    Grant("u1", funcFlowup, "1000");
    Grant("u1", funcCustomer, "1900");
    Grant("u5", funcFlowup, "1000");

    auto admin = OpenReport("admin");
    auto& report = Report(*admin);
    EXPECT_EQ(report.Staff.cmbDepartment->Items(), (std::vector<std::string>{"", "销售一部", "销售二部", "市场部"}));
    EXPECT_EQ(report.Staff.cmbUserRealName->Items(), (std::vector<std::string>{""}));
    // Before a department is chosen the staff list holds just its empty entry, as checked above.
    admin->SelectIndex(Name("cmbDepartment"), 1);
    // 王四 has left but still owns a customer: offered last, marked.
    EXPECT_EQ(report.Staff.cmbUserRealName->Items(), (std::vector<std::string>{"", "张一", "张二", "王四（离职）"}));
    admin->SelectIndex(Name("cmbDepartment"), 0);
    EXPECT_EQ(report.Staff.cmbUserRealName->Items(), (std::vector<std::string>{""}));

    // The criteria in their order, each with its caption.
    std::vector<std::string> captions;
    // A group's caption is that of its first child, and groups without children are passed over.
    // The last expected entry is empty because that group begins with a control without a caption.
    for (const auto& group : report.ScrollBoxGroups->Children())
        if (!group->Children().empty()) captions.push_back(group->Children().front()->Caption());
    EXPECT_EQ(captions, (std::vector<std::string>{"公司名称", "员工姓名", "部门", "跟进类别", "产品", "到账银行",
                                                  "跟进时间", "付款日期", "购买日期", ""}));
    EXPECT_EQ(report.btnSearch->Caption(), "<i class=\"icon-search\"></i>统计");

    auto department = OpenReport("u1");
    EXPECT_EQ(Report(*department).Staff.cmbDepartment->Items(), (std::vector<std::string>{"", "销售一部"}));
    EXPECT_TRUE(Report(*department).Staff.pnlUserCode->Visible());

    auto own = OpenReport("u5");
    EXPECT_FALSE(Report(*own).Staff.pnlDepartment->Visible());
    EXPECT_FALSE(Report(*own).Staff.pnlUserCode->Visible());
    // The lambda sorts a copy of the shown rows in place, to match the sorted lines of Expected.
    EXPECT_EQ(Expected("u.UserCode='u5'"), [&] {
        auto rows = Shown(*own);
        std::sort(rows.begin(), rows.end());
        return rows;
    }());
}

// A planned 12.6 counts 13, empty and missing amounts 0; three follow-ups of
// one kind on one customer count three; departed staff count nowhere. The
// grid shows the amounts with two decimals and the totals below.
TEST_F(ReportTest, CountsAmountsAndTotals) {
    // The dates lie in June, after the March follow-ups of the fixture, so a start date alone
    // singles these rows out. Customer 6 belongs to u5: 13 + 0 + 0 planned and 1234.5 + 2 =
    // 1236.50 sold. Customer 4 belongs to the departed u4, so its 99 must not show up.
    RunSql("insert into CustomerFlowupInfo (CustomerId, FlowupTime, FlowupType, PlanBuyMoney, SaleMoney) values "
           "(6, '2024-06-01 08:00:00', '3', '12.6', 1234.5), (6, '2024-06-01 09:00:00', '3', '', NULL), "
           "(6, '2024-06-01 10:00:00', '3', NULL, 2), (4, '2024-06-01 10:00:00', '3', '99', 99)");
    auto d = OpenReport("admin");
    d->SetText(Name("dtFlowupTimeStart"), "2024-06-01");
    d->Click(Name("btnSearch"));
    EXPECT_EQ(Shown(*d), (std::vector<std::string>{"市场部|赵五|微信|3|13.00|1236.50"}));
    auto rows = d->GridRows(Name("UniDBGrid1"));
    ASSERT_EQ(rows.size(), 1u);
    // The data set holds the plain number; the thousands comma comes in with the grid's display
    // and the totals.
    EXPECT_EQ(rows[0].cells, (std::vector<std::string>{"市场部", "赵五", "微信", "3", "13.00", "1,236.50"}));
    EXPECT_EQ(Totals(*d), (std::vector<std::string>{"", "", "", "客户总数: 3", "成交总金额: 13.00",
                                                    "营销总费用: 1,236.50"}));

    // An empty result: no rows, zero totals.
    d->SetText(Name("dtFlowupTimeStart"), "2030-01-01");
    d->Click(Name("btnSearch"));
    EXPECT_TRUE(d->GridRows(Name("UniDBGrid1")).empty());
    // The count must read 0 and not be left blank or keep the 3 of the search before.
    EXPECT_EQ(Totals(*d)[3], "客户总数: 0");
}

// The export writes the grid's columns and rows, and the totals row.
TEST_F(ReportTest, ExportsTheResult) {
    auto d = OpenReport("admin");
    const sql::DataSet& data = Report(*d).ReportData;
    // The fixture gives five groups: one for u1, two for u2, one each for u3 and u5.
    ASSERT_GT(data.RecordCount(), 3);
    d->Click(Name("btnExportToExcel"));
    const auto& downloads = d->GetSession().PendingDownloads();
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].name, "员工客户跟进统计表.xlsx");

    Workbook book(downloads[0].path);
    const int n = data.RecordCount();
    // Row 0 holds the titles, data row r stands at r + 1 and the totals at n + 1.
    ASSERT_EQ(book.RowCount(), n + 2);
    const char* titles[] = {"部门", "员工", "跟进类别", "客户数量", "成交金额", "营销费用"};
    for (int col = 0; col < 6; ++col) EXPECT_EQ(book.Text(col, 0), titles[col]);
    int64_t count = 0;
    double sale = 0;
    for (int r = 0; r < n; ++r) {
        EXPECT_EQ(book.Text(1, r + 1), data.Cell(r, "RealName").AsString());
        // Read as a number and not as text, so a count exported as a string does not pass.
        EXPECT_EQ(book.Value(3, r + 1).get<int64_t>(), data.Cell(r, "SumCount").AsInt64());
        // The sale sum of u1 is NULL and compares as 0; the tolerance is half a cent.
        EXPECT_NEAR(book.Value(5, r + 1).get<double>(), data.Cell(r, "SaleMoney").AsDouble(0), 0.005);
        count += data.Cell(r, "SumCount").AsInt64();
        sale += data.Cell(r, "SaleMoney").AsDouble(0);
    }
    EXPECT_EQ(book.Text(0, n + 1), "合计");
    EXPECT_EQ(book.Text(3, n + 1), FormatTotal(static_cast<double>(count), 0));
    EXPECT_EQ(book.Text(5, n + 1), FormatTotal(sale, 2));
    // The counts add up to all follow-ups of customers with a current owner: 80 less ten each for
    // customers 4 and 8, so 60. A follow-up lost or doubled by the grouping would show here.
    EXPECT_EQ(count, std::stoll(Sql("select count(*) from CustomerFlowupInfo f join CustomerInfo c on c.ID=f.CustomerId "
                                    "join UserInfo u on u.UserCode=c.UserCode and u.Deleted=0")));
}

// The report opens for users who may see follow-ups; the export button
// needs the export right. A menu event from anyone else opens nothing, also
// when the right was taken away after sign-in.
TEST_F(ReportTest, OnlyUsersWithTheRightOpenIt) {
    // u1 can sign in and has a right, just none on follow-ups.
    Grant("u1", funcArticle, "1000");
    Grant("u2", funcFlowup, "1000");
    Grant("u3", funcFlowup, "1000");
    Grant("u3", funcFlowup, "1004");

    auto none = SignedIn("u1", "pw");
    EXPECT_FALSE(none->Find("MainMenuBar3"));
    const int tabs = none->Get<web::PageControl>("UniPageControlClient").PageCount();
    // The event is sent although this user has no report menu, so the refusal has to come from the
    // handler and not from a hidden entry.
    MenuClick(*none, "PopupMenuSumReport", "mnuSumReportFlowupCustomerCount");
    EXPECT_FALSE(none->Find(kFrame));
    EXPECT_EQ(none->Get<web::PageControl>("UniPageControlClient").PageCount(), tabs);

    auto viewer = OpenReport("u2");
    ASSERT_TRUE(viewer->Find(kFrame));
    EXPECT_EQ(Tabs(*viewer).Page(Tabs(*viewer).ActivePageIndex())->Caption(), "员工客户跟进统计表");
    EXPECT_FALSE(Report(*viewer).btnExportToExcel->Visible());
    auto exporter = OpenReport("u3");
    EXPECT_TRUE(Report(*exporter).btnExportToExcel->Visible());

    auto revoked = SignedIn("u3", "pw");
    // The rights go from the table behind the open session's back, so the menu event has to look
    // them up again instead of relying on those read at sign-in.
    RunSql("delete from UserFunctionActionInfo where UserCode='u3'");
    MenuClick(*revoked, "PopupMenuSumReport", "mnuSumReportFlowupCustomerCount");
    EXPECT_FALSE(revoked->Find(kFrame));
}

// A compute that fails reports an error and leaves the last rows standing.
TEST_F(ReportTest, FailedComputeKeepsTheRows) {
    auto d = OpenReport("admin");
    const std::vector<std::string> before = Shown(*d);
    ASSERT_FALSE(before.empty());
    // The report takes its department names from this table, so the compute fails in the database.
    RunSql("rename table DepartmentInfo to DepartmentInfoGone");
    d->Click(Name("btnSearch"));
    // Renamed back before the first check: a failing ASSERT leaves the test at once and would
    // otherwise leave the table under the wrong name.
    RunSql("rename table DepartmentInfoGone to DepartmentInfo");
    ASSERT_EQ(d->Messages().size(), 1u);
    EXPECT_EQ(d->TopMessage().kind, web::MessageKind::Error);
    EXPECT_EQ(Shown(*d), before);
    // The grid is checked besides the data set, since it could have been emptied while the data
    // stayed.
    EXPECT_EQ(d->GridRows(Name("UniDBGrid1")).size(), before.size());
}

}  // namespace
}  // namespace tavrin::test
