// Whose rows a list shows: the data scope of the customer list and of the
// follow-up query by the user's rights, and the scope rule of their filters'
// department and staff choices.
#include "shell/FrameFilterCustomerInfo.h"
#include "shell/FrameFilterFlowupDetail.h"
#include "tests/screens/listframe/ListFixture.h"

namespace tavrin::test {
namespace {

using Names = std::set<std::string>;

struct ScopeCase {
    const char* what;
    const char* user;
    std::vector<std::string> customerActions;  // granted on the customer function
    Names customers;                            // customer list (type 6)
    Names flowupIds;                            // follow-up query (type 13)
    std::vector<std::string> departments;       // the filter's department choice ("" first)
};

class ListScopeTest : public ListFrameTest, public ::testing::WithParamInterface<ScopeCase> {};

TEST_P(ListScopeTest, ListsAndFiltersFollowTheDataScope) {
    const ScopeCase& c = GetParam();
    for (const std::string& action : c.customerActions) Grant(c.user, funcCustomer, action);
    Grant(c.user, funcFlowup, "1000");

    auto customers = Open(c.user, funcCustomer);
    EXPECT_EQ(ValueSet(*customers, "Name"), c.customers) << c.what;
    auto& customerFilter = dynamic_cast<TFrameFilterCustomerInfo&>(*Frame(*customers).Filter());
    EXPECT_EQ(customerFilter.Staff.cmbDepartment->Items(), c.departments) << c.what;
    EXPECT_EQ(customerFilter.Staff.pnlDepartment->Visible(), !c.departments.empty()) << c.what;
    EXPECT_EQ(customerFilter.Staff.pnlUserCode->Visible(), !c.departments.empty()) << c.what;

    auto flowups = Open(c.user, funcFlowupDetail);
    EXPECT_EQ(ValueSet(*flowups, "ID"), c.flowupIds) << c.what;
    auto& flowupFilter = dynamic_cast<TFrameFilterFlowupDetail&>(*Frame(*flowups).Filter());
    EXPECT_EQ(flowupFilter.Staff.cmbDepartment->Items(), c.departments) << c.what;
}

// Departed staff (u4) never appear, whatever the scope.
INSTANTIATE_TEST_SUITE_P(
    Rights, ListScopeTest,
    ::testing::Values(
        ScopeCase{"own records", "u1", {"1000"}, {"甲公司", "50%折扣店"}, {"1", "5", "8"}, {}},
        ScopeCase{"department", "u1", {"1000", "1900"},
                  {"甲公司", "乙公司", "50%折扣店", "O'Brien贸易"}, {"1", "2", "5", "6", "8"}, {"", "销售一部"}},
        ScopeCase{"all data", "u3", {"1000", "1901"},
                  {"甲公司", "乙公司", "丙公司", "50%折扣店", "O'Brien贸易", "C:\\a_b工厂"},
                  {"1", "2", "3", "5", "6", "7", "8"}, {"", "销售一部", "销售二部"}},
        ScopeCase{"all beats department", "u3", {"1900", "1901"},
                  {"甲公司", "乙公司", "丙公司", "50%折扣店", "O'Brien贸易", "C:\\a_b工厂"},
                  {"1", "2", "3", "5", "6", "7", "8"}, {"", "销售一部", "销售二部"}},
        ScopeCase{"admin", "admin", {},
                  {"甲公司", "乙公司", "丙公司", "50%折扣店", "O'Brien贸易", "C:\\a_b工厂"},
                  {"1", "2", "3", "5", "6", "7", "8"}, {"", "销售一部", "销售二部"}}),
    [](const auto& info) {
        std::string n = info.param.what;
        std::replace(n.begin(), n.end(), ' ', '_');
        return n;
    });

// The customer list joins the latest follow-up: customer 1 shows follow-up 1
// (not the older 8), and a customer list row keys on the customer.
TEST_F(ListFrameTest, CustomerRowsCarryTheirLatestFollowup) {
    auto d = Open("admin", funcCustomer);
    sql::DataSet& data = Frame(*d).ClientDataSet1;
    ASSERT_TRUE(data.Locate("Name", sql::Value("甲公司")));
    EXPECT_EQ(data.FieldByName("ID").AsString(), "1");
    EXPECT_EQ(data.FieldByName("FlowupMemo").AsString(), "第一次");
    EXPECT_EQ(AllValues(*d, "Name").front(), "C:\\a_b工厂");  // newest customer first
}

// A filter's condition joins the list's own conditions: the scope of the
// customer list, or none for the audit log. A user searching with his own
// scope still sees only his own rows.
TEST_F(ListFrameTest, FilterConditionJoinsTheScopedQuery) {
    Grant("u1", funcCustomer, "1000");
    auto d = Open("u1", funcCustomer);
    d->SetText("edtSearchText", "公司");
    d->Click("btnSearch");
    EXPECT_EQ(ValueSet(*d, "Name"), (Names{"甲公司"}));  // not 乙公司, 丙公司 of others

    AddTodaysAuditRows();
    auto logs = Open("admin", funcUserLogs);
    EXPECT_EQ(AllValues(*logs, "ID").size(), 6u);
    logs->SetText("edtSearchText", "登录");
    logs->Click("btnSearch");
    EXPECT_EQ(AllValues(*logs, "ID"), (std::vector<std::string>{"102"}));
}

// Choosing a department refills the staff with its current staff, then the
// departed ones who still own customers, marked; the empty department leaves
// only the empty entry.
TEST_F(ListFrameTest, DepartmentChoiceRefillsStaff) {
    auto d = Open("admin", funcCustomer);
    auto& filter = dynamic_cast<TFrameFilterCustomerInfo&>(*Frame(*d).Filter());
    EXPECT_EQ(filter.Staff.cmbUserRealName->Items(), (web::StringList{""}));
    d->SelectIndex("cmbDepartment", 1);
    EXPECT_EQ(filter.Staff.cmbUserRealName->Items(), (web::StringList{"", "张一", "张二", "王四（离职）"}));
    d->SelectIndex("cmbUserRealName", 2);
    d->Click("btnSearch");
    EXPECT_EQ(ValueSet(*d, "Name"), (Names{"乙公司", "O'Brien贸易"}));
    // The departed one's customers: only when he is named.
    d->SelectIndex("cmbUserRealName", 0);
    d->Click("btnSearch");
    EXPECT_EQ(ValueSet(*d, "Name").count("丁公司"), 0u);
    d->SelectIndex("cmbUserRealName", 3);
    d->Click("btnSearch");
    EXPECT_EQ(ValueSet(*d, "Name"), (Names{"丁公司"}));
    d->SelectIndex("cmbDepartment", 0);
    EXPECT_EQ(filter.Staff.cmbUserRealName->Items(), (web::StringList{""}));
}

}  // namespace
}  // namespace tavrin::test
