// Operations of the session module that need no database, and its
// behaviour without a connection.
#include "platform/web/Types.h"
#include "session/MainModule.h"
#include "session/Rights.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tavrin;

TEST(SessionUnitTest, IsPageFullySelected) {
    // The function gets counts only, no page number. A page is full when the ticked rows equal the
    // page size, or the rest that the last page holds: 45 rows at 20 a page leave 45 - 2*20 = 5,
    // so 5 ticked is full. 40 rows leave no rest, so 5 is not. Nothing ticked is never full, not
    // even in an empty list.
    struct Case {
        int ticked, pageSize, rows;
        bool expected;
    } cases[] = {
        {5, 20, 45, true},    // the whole last page
        {20, 20, 40, true},   // a whole page
        {5, 20, 40, false},
        {0, 20, 0, false},
        {0, 20, 45, false},
        {20, 20, 45, true},
        {19, 20, 45, false},
        {7, 20, 7, true},     // one short page
        {20, 20, 20, true},
        {3, 0, 3, true},      // no paging: the list is the page
        {2, 0, 3, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TUniMainModule::IsPageFullySelected(c.ticked, c.pageSize, c.rows), c.expected)
            << c.ticked << "/" << c.pageSize << "/" << c.rows;
}

TEST(SessionUnitTest, SelectItemByObject) {
    StringList list;
    // An empty list has no position to select, hence -1.
    EXPECT_EQ(TUniMainModule::SelectItemByObject(list, 5), -1);
    list.Add("", 0);
    list.Add("甲", 5);
    list.Add("乙", 7);
    list.Add("丙", 5);
    // Two entries carry 5, at positions 1 and 3; the first one wins.
    EXPECT_EQ(TUniMainModule::SelectItemByObject(list, 5), 1);
    EXPECT_EQ(TUniMainModule::SelectItemByObject(list, 7), 2);
    // An object that is not in the list selects position 0, the blank entry added first.
    EXPECT_EQ(TUniMainModule::SelectItemByObject(list, 99), 0);
}

TEST(SessionUnitTest, ThemeColor) {
    TRGBColor color = TUniMainModule::GetThemeColor();
    EXPECT_EQ(color.red, 56);
    EXPECT_EQ(color.green, 146);
    EXPECT_EQ(color.blue, 211);
    // The same colour in hex: 56 is 38, 146 is 92 and 211 is D3.
    EXPECT_EQ(TUniMainModule::GetThemeColorCss(), "#3892D3");
}

TEST(SessionUnitTest, IsAdminIsExact) {
    TUniMainModule m;
    // The code is compared as it stands, with no folding of case and no trimming of blanks.
    for (const char* code : {"Admin", "ADMIN", " admin", "admin ", ""}) {
        m.UserCode = code;
        EXPECT_FALSE(m.IsAdmin()) << "\"" << code << "\"";
    }
    m.UserCode = "admin";
    EXPECT_TRUE(m.IsAdmin());
}

TEST(SessionUnitTest, CodeTypeLookups) {
    TUniMainModule m;
    // Two entries share the number 1, so the lookup by number has to choose between them.
    m.SystemCodeTypes = {{"跟进类别", 1, "FlowupType"}, {"客户分类", 2, "CustomerClass"}, {"重复", 1, "Other"}};
    // The lookup by field name ignores case. A name that is not found gives an entry with an empty
    // Name, not an exception.
    TSystemCodeInfo t = m.FindSystemCodeType("flowuptype");
    EXPECT_EQ(t.Name, "跟进类别");
    EXPECT_EQ(t._Type, 1);
    EXPECT_EQ(m.FindSystemCodeType("CUSTOMERCLASS")._Type, 2);
    EXPECT_TRUE(m.FindSystemCodeType("Missing").Name.empty());
    EXPECT_EQ(m.GetSystemCodeTypeField(1), "FlowupType");  // the first of that number
    EXPECT_EQ(m.GetSystemCodeTypeField(9), "");
}

TEST(SessionUnitTest, WithoutConnectionEverythingFailsAndSaysSo) {
    TUniMainModule m;
    m.UserCode = "admin";
    EXPECT_FALSE(m.Connected());
    EXPECT_FALSE(m.DeleteRecord(funcCustomer, "CustomerInfo", "", "ID", "1"));
    EXPECT_EQ(m.GetLastInsertId(), 1);
    // Being admin does not help here: the rights calls throw without a connection, while
    // DeleteRecord above only returns false.
    EXPECT_THROW(m.HasRight(funcCustomer, ActionCode::View), web::UserError);
    EXPECT_THROW(m.GetRights(funcCustomer), web::UserError);
    EXPECT_TRUE(m.CanOpenFunction(funcSystemSet));  // decided without the database
    // Nothing to compare: the call passes if it does not throw, so failing to log does not stop
    // the caller.
    m.WriteUserLog(funcLogin, "登录");
    StringList list;
    // The loaders return false but leave the fixed first entry in the list, so a selection box
    // still has something to show.
    EXPECT_FALSE(m.LoadPosts(list));
    EXPECT_EQ(list.items, std::vector<std::string>{"全部"});
    EXPECT_FALSE(m.LoadDepartments(list, -1, true));
    EXPECT_EQ(list.items, std::vector<std::string>{""});
    EXPECT_EQ(m.GetSmsServerUrl(), "http://127.0.0.1:8089/");
}

TEST(SessionUnitTest, SortDataSetSetsOneIndex) {
    TUniMainModule m;
    sql::DataSet ds;
    ds.DefineFields({{"ID", sql::FieldType::Integer}, {"Name", sql::FieldType::Text}});
    ds.AppendRow({1, "b"});
    ds.AppendRow({2, "a"});
    m.SortDataSet(ds, "Name", true);
    EXPECT_EQ(ds.IndexName(), "asc_Name");
    // Name ascending puts "a" first, which is the row with ID 2. ID descending below puts the same
    // row first, so there the index name tells the two orders apart.
    EXPECT_EQ(ds.Cell(0, "ID").AsInt(), 2);
    m.SortDataSet(ds, "ID", false);
    EXPECT_EQ(ds.IndexName(), "desc_ID");
    EXPECT_EQ(ds.Cell(0, "ID").AsInt(), 2);
    // The index desc_ID of the call before must go as well, not stay in force.
    m.SortDataSet(ds, "Nope", true);  // unknown: no order, no exception
    EXPECT_EQ(ds.IndexName(), "");
}

TEST(SessionUnitTest, DataScopeCondition) {
    TUniMainModule m;
    m.UserCode = "wang";
    m.DepartmentId = 3;
    // own keeps its default flags, neither of which widens the view, so it falls to the narrowest
    // scope.
    TFunctionRights own, dept, all;
    dept.ViewDepartment = true;
    all.ViewAll = true;
    all.ViewDepartment = true;

    sql::Condition c = BuildDataScope(own, m, "CustomerInfo.UserCode");
    EXPECT_EQ(ScopeOf(own, m), DataScope::Own);
    // The column name goes into the SQL text, the user code only into a named parameter.
    EXPECT_EQ(c.sql, "CustomerInfo.UserCode=:ScopeUserCode");
    ASSERT_EQ(c.params.size(), 1u);
    EXPECT_EQ(c.params[0].second.AsString(), "wang");

    c = BuildDataScope(dept, m, "UserCode");
    EXPECT_EQ(ScopeOf(dept, m), DataScope::Department);
    EXPECT_EQ(c.sql, "UserCode in (select UserCode from UserInfo where DepartmentId=:ScopeDepartmentId)");
    ASSERT_EQ(c.params.size(), 1u);
    EXPECT_EQ(c.params[0].second.AsInt(), 3);

    c = BuildDataScope(all, m, "UserCode");
    EXPECT_EQ(ScopeOf(all, m), DataScope::All);
    // An empty condition means no restriction on the rows.
    EXPECT_TRUE(c.Empty());

    m.UserCode = "admin";  // exempt whatever its rights say
    EXPECT_EQ(ScopeOf(own, m), DataScope::All);

    // The user is still admin here, whose scope needs no condition, and yet the column name is
    // checked. Since it becomes part of the SQL text, only an identifier is accepted.
    EXPECT_THROW(BuildDataScope(own, m, "UserCode or 1=1"), std::invalid_argument);
}

TEST(SessionUnitTest, CurrentModuleIsPerThread) {
    TUniMainModule a, b;
    EXPECT_EQ(UniMainModule(), nullptr);
    {
        CurrentMainModuleScope scope(&a);
        EXPECT_EQ(UniMainModule(), &a);
        // Starts as &a so that a null read in the thread is told apart from no read at all.
        TUniMainModule* seen = &a;
        std::thread([&] {
            seen = UniMainModule();
            // Sets b for that thread only; the check after the join shows that the main thread
            // still has a.
            SetCurrentMainModule(&b);
        }).join();
        EXPECT_EQ(seen, nullptr);
        EXPECT_EQ(UniMainModule(), &a);
    }
    // The end of the scope object brings back what was current before it, here nothing.
    EXPECT_EQ(UniMainModule(), nullptr);
}
