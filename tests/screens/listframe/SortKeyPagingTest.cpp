// Every sortable column of the customer list and the follow-up query,
// either way, pages through one order: the pages put together are the rows
// of the plain join in that order, each once, also where many rows tie or
// hold NULL (no owner name, no code, no follow-up).
#include "platform/sql/Statement.h"
#include "tests/screens/listframe/ListFixture.h"

namespace tavrin::test {
namespace {

// 55 more customers (IDs 11..65) over the organisation's: owners of one name
// (u5 is named like u1) and logins without a staff row, codes without a
// name, few distinct contacts and phones; a follow-up for two in three of
// them, at few distinct times, banks and products, some amounts NULL.
constexpr const char* kTies = R"SQL(
insert into UserInfo (UserCode, RealName, DepartmentId, Deleted) values ('u5', '张一', 2, 0);
insert into CustomerInfo (ID, Name, UserCode, CustomerClass, IndustryClass, FlowupType, LinkMan1, LinkPhone1, LinkPhone2,
                          Telephone, CreateTime)
  select 10 + seq, concat('客户', seq mod 9), elt(seq mod 5 + 1, 'u1', 'u2', 'u3', 'u5', 'u1'),
         elt(seq mod 3 + 1, '1', '2', '7'), elt(seq mod 4 + 1, '1', '2', '0', '1'), elt(seq mod 3 + 1, '0', '1', '2'),
         elt(seq mod 4 + 1, '王', '', '李', '王'), concat('1380000000', seq mod 3), if(seq mod 2, '', '13900000000'),
         elt(seq mod 3 + 1, '', '010-1', '010-2'), '2024-02-01 00:00:00' + interval (seq mod 6) day
  from seq_1_to_55;
insert into CustomerFlowupInfo (CustomerId, FlowupTime, NextFlowupTime, PayTime, BuyDate, FlowupType, PayBankCode,
                                ProductType, PlanBuyMoney, PlanBuyCount, Price, SaleMoney)
  select 10 + seq, '2024-05-01 00:00:00' + interval (seq mod 4) hour, '2024-06-01' + interval (seq mod 3) day,
         if(seq mod 2, '1899-12-30 00:00:00', '2024-05-03 00:00:00'), if(seq mod 3 = 1, '1899-12-30', '2024-05-05'),
         elt(seq mod 3 + 1, '1', '2', '5'), elt(seq mod 3 + 1, '0', '1', '2'), elt(seq mod 3 + 1, '1', '2', '9'),
         elt(seq mod 3 + 1, '', '100', '20'), seq mod 2, elt(seq mod 2 + 1, '', '1.5'), if(seq mod 4, seq mod 3, NULL)
  from seq_1_to_55 where seq mod 3 <> 0;
)SQL";

// The lists' joins as they stood before any sort key: the reference order.
constexpr const char* kCustomerJoin =
    "CustomerInfo left join UserInfo on UserInfo.UserCode=CustomerInfo.UserCode"
    " left join SystemCodeInfo FlowupTypeInfo on FlowupTypeInfo.Code=CustomerInfo.FlowupType and FlowupTypeInfo.Type=1"
    " left join SystemCodeInfo CustomerClassInfo on CustomerClassInfo.Code=CustomerInfo.CustomerClass and "
    "CustomerClassInfo.Type=2"
    " left join SystemCodeInfo IndustryClassInfo on IndustryClassInfo.Code=CustomerInfo.IndustryClass and "
    "IndustryClassInfo.Type=3"
    " left join tmpCustomerFlowupInfo as CustomerFlowupInfo on CustomerFlowupInfo.CustomerId=CustomerInfo.ID"
    " left join SystemCodeInfo PayBankInfo on PayBankInfo.Code=CustomerFlowupInfo.PayBankCode and PayBankInfo.Type=6";
// The unaliased SystemCodeInfo here is the follow-up kind (Type=1), so the FlowupTypeName case of
// this list sorts by SystemCodeInfo.Name, while the customer join calls the same table
// FlowupTypeInfo. Left joins keep follow-ups whose code has no name; those sort as NULL.
constexpr const char* kFlowupJoin =
    "CustomerFlowupInfo left join CustomerInfo on CustomerInfo.ID=CustomerFlowupInfo.CustomerId"
    " left join UserInfo on UserInfo.UserCode=CustomerInfo.UserCode"
    " left join SystemCodeInfo on SystemCodeInfo.Code=CustomerFlowupInfo.FlowupType and SystemCodeInfo.Type=1"
    " left join SystemCodeInfo PayBankInfo on PayBankInfo.Code=CustomerFlowupInfo.PayBankCode and PayBankInfo.Type=6"
    " left join SystemCodeInfo ProductInfo on ProductInfo.Code=CustomerFlowupInfo.ProductType and ProductInfo.Type=8";

// For each field and direction the test turns through the frame's pages, strings their keys
// together and compares them with one unpaged query over the reference join. The frame supplies
// the condition for both sides, so a difference speaks of order or paging, not of scope.
TEST_F(ListFrameTest, EverySortPagesThroughThePlainJoinsOrder) {
    // The rows must be in before a list is opened, because the record count and the number of
    // pages are read once per list. 37 of the new customers get a follow-up (55 less the 18 whose
    // seq divides by 3), which carries the follow-up query onto a third page.
    RunSql(kTies);
    struct Case {
        uint8_t list;
        const char* field;
        const char* reference;  // the column the plain join sorts by
    };
    // The field is the name the grid sorts by, the reference the qualified column behind it; they
    // can differ, as with UserName, which is UserInfo.RealName. Nothing derives the cases from the
    // grid, so a new sortable column needs its own entry.
    const std::vector<Case> cases = {
        {funcCustomer, "Name", "CustomerInfo.Name"},
        {funcCustomer, "LinkMan1", "CustomerInfo.LinkMan1"},
        {funcCustomer, "LinkPhone1", "CustomerInfo.LinkPhone1"},
        {funcCustomer, "LinkPhone2", "CustomerInfo.LinkPhone2"},
        {funcCustomer, "Telephone", "CustomerInfo.Telephone"},
        {funcCustomer, "CustomerClassName", "CustomerClassInfo.Name"},
        {funcCustomer, "IndustryClassName", "IndustryClassInfo.Name"},
        {funcCustomer, "FlowupTypeName", "FlowupTypeInfo.Name"},
        {funcCustomer, "FlowupTime", "CustomerFlowupInfo.FlowupTime"},
        {funcCustomer, "NextFlowupTime", "CustomerFlowupInfo.NextFlowupTime"},
        {funcCustomer, "PayTime", "CustomerFlowupInfo.PayTime"},
        {funcCustomer, "PayBankName", "PayBankInfo.Name"},
        {funcCustomer, "RealName", "UserInfo.RealName"},
        {funcCustomer, "CreateTime", "CustomerInfo.CreateTime"},
        {funcFlowupDetail, "CustomerName", "CustomerInfo.Name"},
        {funcFlowupDetail, "UserName", "UserInfo.RealName"},
        {funcFlowupDetail, "FlowupTime", "CustomerFlowupInfo.FlowupTime"},
        {funcFlowupDetail, "FlowupTypeName", "SystemCodeInfo.Name"},
        {funcFlowupDetail, "ProductName", "ProductInfo.Name"},
        {funcFlowupDetail, "PlanBuyMoney", "CustomerFlowupInfo.PlanBuyMoney"},
        {funcFlowupDetail, "PlanBuyCount", "CustomerFlowupInfo.PlanBuyCount"},
        {funcFlowupDetail, "Price", "CustomerFlowupInfo.Price"},
        {funcFlowupDetail, "SaleMoney", "CustomerFlowupInfo.SaleMoney"},
        {funcFlowupDetail, "BuyDate", "CustomerFlowupInfo.BuyDate"},
        {funcFlowupDetail, "PayTime", "CustomerFlowupInfo.PayTime"},
        {funcFlowupDetail, "PayBankName", "PayBankInfo.Name"},
        {funcFlowupDetail, "NextFlowupTime", "CustomerFlowupInfo.NextFlowupTime"},
    };
    // The reference query needs a connection of its own because the frame's condition comes with
    // bound parameters.
    sql::Connection connection;
    const DbSettings db = TestDb();
    connection.Connect({db.host, db.port, db.user, db.password, "tavrincrm"});
    // One opened frame serves all cases of its list, so a sort starts from whatever the case
    // before it left behind.
    for (uint8_t list : {uint8_t{funcCustomer}, uint8_t{funcFlowupDetail}}) {
        auto d = Open("admin", list);
        TFrameFunctionTemplate& frame = Frame(*d);
        const bool customers = list == funcCustomer;
        // Qualified because more than one joined table has an ID. It is both the row key the grid
        // reports and the tie-breaker of the reference order.
        const std::string key = customers ? "CustomerInfo.ID" : "CustomerFlowupInfo.ID";
        const sql::Condition where = frame.CurrentCondition();
        // Rounds up: at 20 rows a page, 44 rows give (44 + 19) / 20 = 3 pages and 40 rows give 2.
        const int pages = (frame.RecordCount() + TFrameFunctionTemplate::kPageSize - 1) / TFrameFunctionTemplate::kPageSize;
        // With three pages at least one has a neighbour on both sides, so ties are cut at two
        // borders or more.
        ASSERT_GE(pages, 3);
        for (const Case& c : cases) {
            if (c.list != list) continue;
            for (const bool descending : {false, true}) {
                SCOPED_TRACE(std::string(c.field) + (descending ? " desc" : " asc"));
                d->GridSort("UniDBGrid1", c.field, descending);
                // A sort the list does not accept leaves SortField empty. Stopping here tells that
                // apart from a wrong order, which the comparison below would report instead.
                ASSERT_EQ(frame.SortField(), c.field);
                std::vector<std::string> shown;
                for (int page = 0; page < pages; ++page) {
                    // The sort has gone back to page 0, so the first round asks for the page
                    // already shown.
                    d->GridPage("UniDBGrid1", page);
                    for (const web::GridRow& row : d->GridRows("UniDBGrid1")) shown.push_back(row.key);
                }
                // The key takes the column's direction too, which makes descending the exact
                // mirror of ascending: rows 12 and 15 with equal names come as 12, 15 one way and
                // 15, 12 the other.
                const std::string direction = descending ? " desc" : " asc";
                sql::DataSet rows;
                // The condition's text and its params must come from the same Condition; the rest
                // of the statement is built from constants of this test.
                sql::RunStatement(connection,
                                  "select " + key + " from " + (customers ? kCustomerJoin : kFlowupJoin) +
                                      where.Where() + " order by " + c.reference + direction + "," + key + direction,
                                  where.params, &rows);
                std::vector<std::string> wanted;
                for (int r = 0; r < rows.RecordCount(); ++r) wanted.push_back(rows.Cell(r, 0).AsString());
                // Comparing the whole sequences finds a row shown twice, left out or out of place,
                // and EXPECT lets the remaining sorts still run.
                EXPECT_EQ(shown, wanted);
            }
        }
    }
}

}  // namespace
}  // namespace tavrin::test
