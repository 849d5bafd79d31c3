// The record count and the sums: counted over the joins the conditions and
// sums need (a lookup that finds at most one row changes no count), equal to
// the rows the list shows, and counted again only when the conditions
// change or the list is reloaded.
#include "platform/sql/Statement.h"
#include "tests/screens/listframe/ListFixture.h"

namespace tavrin::test {
namespace {

TEST(ListLookupTest, AliasesAreWholeIdentifiers) {
    const struct {
        const char* sql;
        bool named;
    } cases[] = {
        {"PayBankInfo.Name=:F1", true},
        {"`PayBankInfo`.`Name`=:F1", true},
        {"(paybankinfo.Name like :F1)", true},
        {"x=1 and PayBankInfo", true},
        {"PayBankInfoOld.Name=:F1", false},
        {"tmpPayBankInfo.Name=:F1", false},
        {"Info.PayBankInfo_2=1", false},
        {"名PayBankInfo", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(NamesIdentifier(c.sql, "PayBankInfo"), c.named) << c.sql;
}

// A list of A with two lookups (L1 on A, L3 on L1), a join that may repeat
// rows (M) and a lookup on that join (L2).
ListSelect Sample() {
    ListSelect s;
    s.from = "A";
    s.Lookup("L1", " left join T1 L1 on L1.ID=A.T1Id");
    s.from += " left join M on M.AId=A.ID";
    s.Lookup("L2", " left join T2 L2 on L2.Code=M.Code");
    s.Lookup("L3", " left join T3 L3 on L3.ID=L1.T3Id");
    return s;
}

TEST(ListLookupTest, CountLeavesOutTheLookupsNobodyNames) {
    const struct {
        const char* used;
        const char* from;
    } cases[] = {
        {"", "A left join M on M.AId=A.ID"},
        {"A.X=1 and M.Y=2", "A left join M on M.AId=A.ID"},
        {"L1.Name=:F1", "A left join T1 L1 on L1.ID=A.T1Id left join M on M.AId=A.ID"},
        {"`L2`.`Name`=:F1", "A left join M on M.AId=A.ID left join T2 L2 on L2.Code=M.Code"},
        // L3 joins on L1, which therefore stays as well.
        {"L3.Name=:F1", "A left join T1 L1 on L1.ID=A.T1Id left join M on M.AId=A.ID left join T3 L3 on L3.ID=L1.T3Id"},
        {"L1x.Name=1 or xL2.Name=1", "A left join M on M.AId=A.ID"},
    };
    const ListSelect s = Sample();
    for (const auto& c : cases) EXPECT_EQ(s.FromFor(c.used), c.from) << c.used;

    // A join that another join (not a lookup) names stays.
    ListSelect t = Sample();
    t.from += " left join N on N.ID=L2.NId";
    EXPECT_EQ(t.FromFor(""), "A left join M on M.AId=A.ID left join T2 L2 on L2.Code=M.Code left join N on N.ID=L2.NId");
    // A lookup whose text is not in `from` leaves `from` as it is.
    ListSelect u;
    u.from = "A left join T1 L1 on L1.ID=A.T1Id";
    u.lookups.push_back({"L1", " left join T1 L1 on L1.ID=A.X"});
    EXPECT_EQ(u.FromFor(""), u.from);
}

// What the list's count statement counts under its conditions now (a list
// whose rows end on the shown page takes its count from the page).
int CountNow(web::TestDriver& d, const TFrameFunctionTemplate& frame, const std::string& from = {}) {
    const sql::Condition where = frame.CurrentCondition();
    sql::DataSet counted;
    sql::RunStatement(d.GetSession().Data<TUniMainModule>()->UniConnection1,
                      from.empty() ? frame.TotalsStatement(where) : "select count(*) from " + from + where.Where(),
                      where.params, &counted);
    return counted.Cell(0, 0).AsInt(-1);
}

// Customer 3 gets a second follow-up at the time of its latest one: the
// customer list shows the customer once, with the follow-up entered last.
constexpr const char* kTiedFollowup =
    "insert into CustomerFlowupInfo (ID, CustomerId, FlowupTime, FlowupType, PayBankCode, ProductType, PlanBuyMoney, "
    "SaleMoney, FlowupMemo) values (9, 3, '2024-03-03 10:00:00', '2', '2', '1', '40', 4, '同时的')";

struct CountCase {
    const char* what;
    sql::Condition fixed;                     // the owner's condition
    std::vector<std::pair<std::string, std::string>> filter;  // text or date inputs of the filter
    std::multiset<std::string> ids;           // the rows' keys
    std::vector<std::string> joined;          // aliases the count must keep
    std::vector<std::string> leftOut;         // aliases it leaves out
};

TEST_F(ListFrameTest, CustomerCountEqualsTheRows) {
    RunSql(kTiedFollowup);
    const std::vector<CountCase> cases = {
        {"no condition", {}, {}, {"1", "2", "3", "5", "6", "7"}, {"UserInfo"},
         {"CustomerFlowupInfo", "FlowupTypeInfo", "CustomerClassInfo", "IndustryClassInfo", "PayBankInfo"}},
        {"code name of the customer", {"CustomerClassInfo.Name=:CountClass", {{"CountClass", "A类"}}}, {},
         {"1", "3", "6"}, {"CustomerClassInfo"}, {"FlowupTypeInfo", "PayBankInfo", "CustomerFlowupInfo"}},
        {"code name of the latest follow-up, quoted", {"`PayBankInfo`.`Name`=:CountBank", {{"CountBank", "建设银行"}}}, {},
         {"2", "3", "5"}, {"PayBankInfo", "CustomerFlowupInfo"}, {"CustomerClassInfo"}},
        {"time of the latest follow-up", {}, {{"dtFlowupTimeStart", "2024-03-03"}, {"dtFlowupTimeEnd", "2024-03-05"}},
         {"3", "5"}, {"CustomerFlowupInfo"}, {"PayBankInfo"}},
        {"keyword in the owner's name", {}, {{"edtSearchText", "李三"}}, {"3", "7"}, {"UserInfo"}, {"PayBankInfo"}},
    };
    for (const CountCase& c : cases) {
        auto d = Open("admin", funcCustomer, [&](TFrameFunctionTemplate& f) { f.SetFixedFilter(c.fixed); });
        for (const auto& [control, value] : c.filter) d->SetText(control, value);
        d->Click("btnSearch");
        TFrameFunctionTemplate& frame = Frame(*d);
        const auto shown = AllValues(*d, "ID");
        EXPECT_EQ(std::multiset<std::string>(shown.begin(), shown.end()), c.ids) << c.what;
        EXPECT_EQ(frame.RecordCount(), static_cast<int>(c.ids.size())) << c.what;
        EXPECT_EQ(CountNow(*d, frame), static_cast<int>(c.ids.size())) << c.what;
        const std::string totals = frame.TotalsStatement(frame.CurrentCondition());
        for (const std::string& alias : c.joined) EXPECT_TRUE(NamesIdentifier(totals, alias)) << c.what << ": " << alias;
        for (const std::string& alias : c.leftOut) EXPECT_FALSE(NamesIdentifier(totals, alias)) << c.what << ": " << alias;
    }
}

// The keyword looks at the customer's columns, its owner's name and its
// latest follow-ups' memos (an older follow-up's memo is not searched); the
// customers of a departed owner stay out. Of two follow-ups at the latest
// time the one entered last is the latest.
TEST_F(ListFrameTest, CustomerKeywordSearchesTheOwnerAndTheLatestFollowups) {
    RunSql(kTiedFollowup);
    const struct {
        const char* keyword;
        std::multiset<std::string> ids;
    } cases[] = {
        {"甲公司", {"1"}},        {"第一次", {"1"}},     {"更早的", {}},          {"张二", {"2", "6"}},
        {"50%", {"5"}},          {"a_b", {"7"}},        {"离职员工的", {}},      {"同时的", {"3"}},
        {"上门拜访", {}},        {"无此内容", {}},
    };
    for (const auto& c : cases) {
        auto d = Open("admin", funcCustomer);
        d->SetText("edtSearchText", c.keyword);
        d->Click("btnSearch");
        TFrameFunctionTemplate& frame = Frame(*d);
        const auto shown = AllValues(*d, "ID");
        EXPECT_EQ(std::multiset<std::string>(shown.begin(), shown.end()), c.ids) << c.keyword;
        EXPECT_EQ(frame.RecordCount(), static_cast<int>(c.ids.size())) << c.keyword;
        EXPECT_EQ(CountNow(*d, frame), static_cast<int>(c.ids.size())) << c.keyword;
    }
}

// The follow-up query's amounts come out the same over the fewer joins, with
// and without a condition on a code name.
TEST_F(ListFrameTest, FollowupSumsOverTheNeededJoins) {
    RunSql(kTiedFollowup);
    const struct {
        sql::Condition fixed;
        const char* paging;
    } cases[] = {
        // 1000.5+2000+0+12.3456+0+0+300+40 and 100.25+200+1000000+30+4.
        {{}, "每页20行，记录总数：8，总金额：3,352.85，营销费用：1,000,334.25"},
        // Product 软件 (1): follow-ups 1, 5, 9 (4 belongs to the departed owner).
        {{"ProductInfo.Name=:CountProduct", {{"CountProduct", "软件"}}},
         "每页20行，记录总数：3，总金额：1,052.85，营销费用：1,000,104.25"},
    };
    for (const auto& c : cases) {
        auto d = Open("admin", funcFlowupDetail, [&](TFrameFunctionTemplate& f) { f.SetFixedFilter(c.fixed); });
        TFrameFunctionTemplate& frame = Frame(*d);
        EXPECT_EQ(d->Get<web::DBGrid>("UniDBGrid1").StringProp("pagingText"), c.paging) << c.fixed.sql;
        EXPECT_EQ(frame.RecordCount(), frame.ClientDataSet1.RecordCount()) << c.fixed.sql;
        const std::string totals = frame.TotalsStatement(frame.CurrentCondition());
        EXPECT_FALSE(NamesIdentifier(totals, "PayBankInfo")) << totals;
        EXPECT_EQ(NamesIdentifier(totals, "ProductInfo"), !c.fixed.Empty()) << totals;
    }
}

// Rows for every list kind; the lists, by function.
struct ListOfKind {
    uint8_t function;
};
constexpr ListOfKind kEveryList[] = {{funcUser},       {funcSystemCode}, {funcCustomer}, {funcFlowup},
                                     {funcSmsRecords}, {funcArticle},    {funcUserLogs}, {funcFlowupDetail}};

class EveryListTest : public ListFrameTest {
protected:
    static void AddRowsOfEveryList() {
        RunSql(kTiedFollowup);
        AddTodaysAuditRows();
        RunSql("insert into SmsRecords (ID, UserCode, SmsNote) values (1, 'u1', '你好');"
               "insert into SmsRecordDetails (RecordId, CustomerId, MobileNumber, Success) values (1, 1, '13800000001', '1'),"
               "(1, 1, '13800000002', '0'), (2, 1, '13800000003', '1');"
               "insert into Articles (UserCode, Title, TypeId) values ('u1', '一', '1'), ('nobody', '二', '9');");
    }
};

// Every list kind counts over its needed joins what it counted over all of
// them, and as many rows as it shows.
TEST_F(EveryListTest, EveryListKindCountsItsRows) {
    AddRowsOfEveryList();
    for (const auto& l : kEveryList) {
        auto d = Open("admin", l.function, [](TFrameFunctionTemplate& f) { f.SetParam("CustomerId", int64_t{1}); });
        TFrameFunctionTemplate& frame = Frame(*d);
        EXPECT_EQ(CountNow(*d, frame), CountNow(*d, frame, frame.Select().from)) << int(l.function);
        EXPECT_EQ(CountNow(*d, frame), frame.ClientDataSet1.RecordCount()) << int(l.function);
        EXPECT_EQ(frame.RecordCount(), frame.ClientDataSet1.RecordCount()) << int(l.function);
        EXPECT_GT(frame.RecordCount(), 0) << int(l.function);
    }
}

// A page cut by keys first holds the rows, in the order, that the whole
// select cuts: every list kind, every sortable column (code names, the
// latest follow-up's, computed ones), both directions.
TEST_F(EveryListTest, EverySortPagesAsTheWholeSelect) {
    AddRowsOfEveryList();
    for (const auto& l : kEveryList) {
        auto d = Open("admin", l.function, [](TFrameFunctionTemplate& f) { f.SetParam("CustomerId", int64_t{1}); });
        TFrameFunctionTemplate& frame = Frame(*d);
        const std::string keyField = frame.Select().key.substr(frame.Select().key.rfind('.') + 1);
        std::vector<std::string> fields;
        for (const web::GridColumn& c : frame.UniDBGrid1->Columns())
            if (c.sortable && c.visible && frame.ClientDataSet1.FieldIndex(c.field) >= 0) fields.push_back(c.field);
        EXPECT_GT(fields.size(), 1u) << int(l.function);
        for (const std::string& field : fields)
            for (const bool descending : {false, true}) {
                d->GridSort("UniDBGrid1", field, descending);
                ASSERT_EQ(frame.SortField(), field) << int(l.function);
                const sql::Condition where = frame.CurrentCondition();
                sql::DataSet whole;
                sql::RunStatement(d->GetSession().Data<TUniMainModule>()->UniConnection1,
                                  "select " + frame.Select().columns + " from " + frame.Select().from + where.Where() +
                                      " order by " + frame.OrderBy() + " limit 20",
                                  where.params, &whole);
                std::vector<std::string> expected;
                for (int r = 0; r < whole.RecordCount(); ++r) expected.push_back(whole.Cell(r, keyField).AsString());
                EXPECT_EQ(AllValues(*d, keyField), expected) << int(l.function) << " " << field << (descending ? " desc" : "");
            }
    }
}

// Page turns and sorts keep the count while the conditions stay; a reload
// counts again. A page that no longer holds what the kept count promises
// counts again, and a page that is gone shows the last one. (All rows are of
// today: the audit filter starts on today.)
TEST_F(ListFrameTest, PageTurnsKeepTheCount) {
    const auto addRows = [](int firstId, int count, const std::string& note, int firstSecond) {
        RunSql("insert into UserLogs (ID, UserCode, FunctionCode, Note, OpDate) select " + std::to_string(firstId - 1) +
               "+seq, 'u1', '1', concat('" + note + "', seq), concat(curdate(), ' 00:00:00') + interval " +
               std::to_string(firstSecond - 1) + "+seq second from seq_1_to_" + std::to_string(count));
    };
    addRows(1001, 45, "n", 1001);
    auto d = Open("admin", funcUserLogs);
    TFrameFunctionTemplate& frame = Frame(*d);
    auto& grid = d->Get<web::DBGrid>("UniDBGrid1");
    ASSERT_EQ(frame.RecordCount(), 45);

    // Another session adds ten rows, older than the shown ones.
    addRows(2001, 10, "m", 1);
    d->GridPage("UniDBGrid1", 1);
    EXPECT_EQ(frame.RecordCount(), 45);
    EXPECT_EQ(grid.StringProp("pagingText"), "每页20行，记录总数：45");
    d->GridSort("UniDBGrid1", "Note", true);
    EXPECT_EQ(frame.RecordCount(), 45);
    EXPECT_EQ(frame.UniDBGrid1->Page(), 0);
    d->Click("btnRefresh");
    EXPECT_EQ(frame.RecordCount(), 55);
    EXPECT_EQ(grid.StringProp("pagingText"), "每页20行，记录总数：55");

    // A new condition counts again: only the "n" rows.
    d->SetText("edtSearchText", "n");
    d->Click("btnSearch");
    EXPECT_EQ(frame.RecordCount(), 45);

    // The last page holds more rows than counted: counted again.
    addRows(3001, 3, "n", 101);
    d->GridPage("UniDBGrid1", 2);
    EXPECT_EQ(frame.RecordCount(), 48);
    EXPECT_EQ(frame.ClientDataSet1.RecordCount(), 8);

    // Rows went: the page turn shows the last page there is.
    d->GridPage("UniDBGrid1", 1);
    RunSql("delete from UserLogs where ID <= 1030");
    d->GridPage("UniDBGrid1", 2);
    EXPECT_EQ(frame.RecordCount(), 18);
    EXPECT_EQ(frame.UniDBGrid1->Page(), 0);
    EXPECT_EQ(frame.ClientDataSet1.RecordCount(), 18);
    EXPECT_TRUE(d->Messages().empty());
}

}  // namespace
}  // namespace tavrin::test
