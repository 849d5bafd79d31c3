// Rights checks against the seed's FunctionActionInfo, and the data scope
// on a small fixture of staff and customers.
#include "platform/web/Types.h"
#include "tests/integration/session/SessionFixture.h"

#include "session/Helpers.h"
#include "session/Rights.h"

#include <algorithm>

using namespace tavrin;
using tavrin::test::SessionFixture;

namespace {

// Checks which rights a signed-in user gets from the rights tables, and how far the data scope
// opens the customer list. A test writes grant rows with the command-line client, sets the user on
// the module and then asks the module. The fixture resets the database and starts a session before
// each test, so grants don't carry over. Within a test they add up, because granting only inserts
// rows.
class RightsTest : public SessionFixture {
protected:
    // Joins one insert per pair into a single script. The user code is quoted because one test
    // uses a code that contains quotes; the action goes in as it stands and must be a plain
    // literal.
    void Grant(const std::string& user, std::initializer_list<std::pair<int, const char*>> pairs) {
        std::string sql;
        for (const auto& [f, a] : pairs)
            sql += "insert into UserFunctionActionInfo (UserCode, FunctionCode, ActionCode) values ('" + QuoteSqlText(user) + "', '" +
                   std::to_string(f) + "', '" + a + "');";
        test::RunSql(sql);
    }
    // Sets the fields only, with no login step, so a test can change users on a running module.
    // Grants may be written before or after this call.
    void SignIn(const std::string& user, int department = 0) {
        module.UserCode = user;
        module.DepartmentId = department;
    }
};

}  // namespace

TEST_F(RightsTest, ViewIsAnyActionOfTheFunction) {
    Grant("deleter", {{funcCustomer, "1003"}});
    SignIn("deleter");
    TFunctionRights r = module.GetRights(funcCustomer);
    // Comparing the whole struct also proves that the rights not set here stay at their defaults,
    // so a delete grant brings view and nothing else.
    TFunctionRights expected;
    expected.View = true;
    expected.Delete = true;
    EXPECT_EQ(r, expected);
    EXPECT_TRUE(module.CanOpenFunction(funcCustomer));
    EXPECT_FALSE(module.CanOpenFunction(funcFlowup));
    EXPECT_FALSE(module.UniQuery1.Active());
}

TEST_F(RightsTest, AdminHoldsWhatIsDefined) {
    SignIn("admin");
    EXPECT_TRUE(module.CanView(funcCustomer));
    EXPECT_TRUE(module.CanDelete(funcCustomer));
    EXPECT_TRUE(module.CanAdd(funcDepartment));
    EXPECT_FALSE(module.CanEdit(funcDepartment));  // only "1001" is defined for departments
    // No FunctionActionInfo row for this function: no menu entry, even for admin.
    EXPECT_EQ(test::RunSql("select count(*) from FunctionActionInfo where FunctionCode='24'"), "0\n");
    EXPECT_FALSE(module.CanOpenFunction(funcSumReportFlowupCustomerCount));
    EXPECT_TRUE(module.CanOpenFunction(funcSumReport));  // follows the view of follow-ups
    EXPECT_TRUE(module.CanOpenFunction(funcSystemSet));
    EXPECT_TRUE(module.CanOpenFunction(funcUserFields));
    EXPECT_TRUE(module.CanAdd(funcUserFields));
    // A grant row of admin's own is not what counts.
    test::RunSql("delete from FunctionActionInfo where FunctionCode='10'");
    Grant("admin", {{funcArticle, "1000"}});
    // The seed rows of function 10 are gone, so the grant is the only row that still names it. A
    // true here would mean that admin's rights were read from the user's grants.
    EXPECT_FALSE(module.CanView(funcArticle));
}

TEST_F(RightsTest, OnlyAdminOpensSettingsAndStaffFields) {
    // The rows are granted so that the refusals below can't be put down to missing grants. Only
    // export, action 1004, is decided by its row.
    Grant("power", {{funcSystemSet, "1000"}, {funcUserFields, "1000"}, {funcUserFields, "1001"},
                    {funcUserFields, "1002"}, {funcUserFields, "1003"}, {funcUserFields, "1004"}});
    SignIn("power");
    EXPECT_FALSE(module.CanOpenFunction(funcSystemSet));
    EXPECT_FALSE(module.CanOpenFunction(funcUserFields));
    EXPECT_FALSE(module.CanView(funcUserFields));
    EXPECT_FALSE(module.CanAdd(funcUserFields));
    EXPECT_FALSE(module.CanEdit(funcUserFields));
    EXPECT_FALSE(module.CanDelete(funcUserFields));
    EXPECT_TRUE(module.CanExport(funcUserFields));  // looked up as usual
}

TEST_F(RightsTest, FlowupDetailBorrowsViewExportAndScope) {
    // View and export must come from the follow-up rows, department scope from the customer row
    // with 1900, and delete from the detail function's own row.
    Grant("flow", {{funcFlowup, "1000"}, {funcFlowup, "1004"}, {funcFlowupDetail, "1003"}, {funcCustomer, "1900"}});
    // The reverse case: view, export and 1901 sit on the detail function itself and must be
    // ignored, while its own 1001 still gives add.
    Grant("only21", {{funcFlowupDetail, "1000"}, {funcFlowupDetail, "1004"}, {funcFlowupDetail, "1001"},
                     {funcFlowupDetail, "1901"}});
    SignIn("flow");
    TFunctionRights r = module.GetRights(funcFlowupDetail);
    EXPECT_TRUE(r.View);
    EXPECT_TRUE(r.Export);
    EXPECT_TRUE(r.Delete);
    EXPECT_FALSE(r.Add);
    EXPECT_FALSE(r.Edit);
    EXPECT_TRUE(r.ViewDepartment);
    EXPECT_FALSE(r.ViewAll);

    SignIn("only21");
    r = module.GetRights(funcFlowupDetail);
    EXPECT_FALSE(r.View);
    EXPECT_FALSE(r.Export);
    EXPECT_TRUE(r.Add);
    EXPECT_FALSE(r.ViewAll);
    EXPECT_FALSE(module.CanOpenFunction(funcFlowupDetail));
}

TEST_F(RightsTest, NameLikeCodesAreBoundNotSpliced) {
    Grant("x' or '1'='1", {{funcCustomer, "1000"}});
    SignIn("x' or '1'='1");
    EXPECT_TRUE(module.CanView(funcCustomer));
    // This user has no rows. Spliced into the statement, the tail of the code would make the
    // condition true for the row granted above.
    SignIn("someone' or '1'='1");
    EXPECT_FALSE(module.CanView(funcCustomer));
    module.UniConnection1.Close();
    SignIn("x' or '1'='1");
    // A failed check grants nothing and is reported as the database's failure.
    try {
        (void)module.CanView(funcCustomer);
        // Reached only if the check returned an answer, which must fail the test whether that
        // answer was yes or no.
        ADD_FAILURE() << "a check without a connection answered";
    } catch (const web::UserError& e) {
        EXPECT_STREQ(e.what(), "操作数据库失败！");
    }
}

TEST_F(RightsTest, DataScopeOwnDepartmentAll) {
    // One customer per owner, with u1 and u2 in department 1 and u3 in department 2, so the
    // returned IDs show directly whose data is visible.
    test::RunSql(
        "insert into UserInfo (UserCode, RealName, DepartmentId) values ('u1', '一', 1), ('u2', '二', 1), "
        "('u3', '三', 2);"
        "insert into CustomerInfo (ID, Name, UserCode) values (1, 'C1', 'u1'), (2, 'C2', 'u2'), (3, 'C3', 'u3')");
    // Asks for the rights again on each call, so a grant made between two calls takes effect in
    // the second.
    auto visible = [&] {
        sql::Condition where("UserInfo.Deleted = 0");
        const sql::Condition scope = BuildDataScope(module.GetRights(funcCustomer), module, "CustomerInfo.UserCode");
        where.And(scope);
        sql::Query q(module.UniConnection1);
        // The join is needed because the first condition names UserInfo.
        q.SetSQL("select CustomerInfo.ID from CustomerInfo left join UserInfo on UserInfo.UserCode = "
                 "CustomerInfo.UserCode" + where.Where() + " order by CustomerInfo.ID");
        // The fixed condition on Deleted has no parameters, so those of the scope are the full set
        // for this statement.
        q.SetParams(scope.params);
        q.Open();
        std::vector<int> ids;
        for (q.First(); !q.Eof(); q.Next()) ids.push_back(q.FieldByName("ID").AsInt());
        return ids;
    };
    SignIn("u1", 1);
    Grant("u1", {{funcCustomer, "1000"}});
    EXPECT_EQ(visible(), std::vector<int>{1});
    Grant("u1", {{funcCustomer, "1900"}});
    EXPECT_EQ(visible(), (std::vector<int>{1, 2}));
    Grant("u1", {{funcCustomer, "1901"}});
    EXPECT_EQ(visible(), (std::vector<int>{1, 2, 3}));
    SignIn("admin", 0);
    EXPECT_EQ(visible(), (std::vector<int>{1, 2, 3}));
    // Department scope of another department's member.
    SignIn("u3", 2);
    // Only 1900 is granted, without 1000; the department scope works without an explicit view row.
    Grant("u3", {{funcCustomer, "1900"}});
    EXPECT_EQ(visible(), std::vector<int>{3});
}

// The menu's one read answers as the questions asked one by one, for a
// user with some rights and for admin.
TEST_F(RightsTest, FunctionsOpenableFromOneReadAsOneByOne) {
    // Covers an action other than view on follow-ups, a plain view on articles, and two functions
    // that stay closed to this user in spite of the grants.
    Grant("some", {{funcFlowup, "1004"}, {funcArticle, "1000"}, {funcSystemSet, "1000"}, {funcUserFields, "1000"}});
    const std::vector<uint8_t> codes = {funcCustomer, funcFlowup,  funcFlowupDetail, funcSumReport, funcUser,
                                        funcArticle,  funcSystemSet, funcUserFields,  funcUserLogs,
                                        funcSumReportFlowupCustomerCount};
    for (const char* user : {"some", "admin"}) {
        SignIn(user);
        std::vector<bool> oneByOne;
        for (uint8_t code : codes) oneByOne.push_back(module.CanOpenFunction(code));
        EXPECT_EQ(module.CanOpenFunctions(codes), oneByOne) << user;
        // Two lists of nothing but false would also be equal, so at least one function must open
        // for each user.
        EXPECT_NE(std::count(oneByOne.begin(), oneByOne.end(), true), 0) << user;
        EXPECT_FALSE(module.UniQuery1.Active());
    }
}
