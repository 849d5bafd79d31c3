// What the filters find: each control of the audit-log, customer and
// follow-up-query filters as a user sets it, and keywords that look like
// SQL or like-patterns, which must find exactly what they say.
#include "session/Helpers.h"
#include "shell/FrameFilterUserLogs.h"
#include "tests/screens/listframe/ListFixture.h"

namespace tavrin::test {
namespace {

using Keys = std::set<std::string>;

// The value stays a string whatever the control is; Apply decides from the control's runtime type
// how to read it. The same "2" is therefore an index for a combo box but typed text for an edit
// box.
struct Input {
    std::string control;
    std::string value;  // text, date, combo index, or "1"/"0" for a check box
};

// Inputs are applied in the order listed, and an empty list means a search on the untouched
// filter. Expected is a set of row keys, so a case checks which rows are found and never their
// order.
struct FilterCase {
    const char* what;
    std::vector<Input> inputs;
    Keys expected;
};

// Sets all the controls first and clicks search once at the end, so the conditions of a case act
// together in one query. With no inputs it still clicks.
void Apply(web::TestDriver& d, const std::vector<Input>& inputs) {
    for (const Input& in : inputs) {
        web::Control& c = d.Get(in.control);
        // The pointer form of dynamic_cast gives null on a mismatch, so each control falls through
        // to the next kind, and dates end up in SetText like plain text. A combo value must be
        // numeric, since std::stoi throws on anything else.
        if (dynamic_cast<web::ComboBox*>(&c)) d.SelectIndex(in.control, std::stoi(in.value));
        else if (dynamic_cast<web::CheckBox*>(&c)) d.SetChecked(in.control, in.value == "1");
        else d.SetText(in.control, in.value);
    }
    d.Click("btnSearch");
}

// Labels a failed expectation with its case, because the loops run many cases inside one test.
std::string Names(const std::vector<FilterCase>& cases, size_t i) { return cases[i].what; }

// ---- audit log ------------------------------------------------------------------

class AuditLogFilterTest : public ListFrameTest {
protected:
    void SetUp() override {
        ListFrameTest::SetUp();
        AddTodaysAuditRows();
        // 202 and 203 lie one second apart on either side of midnight, which pins the end of an
        // upper-bound day. 204 holds "axb", which the keyword "a_b" would also find if the
        // underscore acted as a wildcard.
        RunSql("insert into UserLogs (ID, UserCode, FunctionCode, Note, OpDate) values "
               "(201, 'u1', '1', '旧的', '2024-03-01 08:00:00'),"
               "(202, 'u1', '1', '旧的', '2024-03-02 23:59:59'),"
               "(203, 'u1', '1', '旧的', '2024-03-03 00:00:00'),"
               "(204, 'u1', '1', 'axb样本', '2024-03-03 00:00:00');");
    }
};

TEST_F(AuditLogFilterTest, DatesAndKeywords) {
    const Keys today{"101", "102", "103", "104", "105", "106"};
    const Keys everything{"101", "102", "103", "104", "105", "106", "201", "202", "203", "204"};
    // An upper bound covers its whole day: with dtEnd 2024-03-02 and no start, 202 at 23:59:59 is
    // in and 203 at 00:00:00 is out. The underscore case clears dtStart so that the old row 204 is
    // within the dates and only the keyword can exclude it. The widening SQL expects no rows,
    // because a quote that ended the literal early would bring back other rows.
    const std::vector<FilterCase> cases = {
        {"opens on today", {}, today},
        {"no dates", {{"dtStart", ""}, {"dtEnd", ""}}, everything},
        {"zero day counts as no date", {{"dtStart", "1899-12-30"}, {"dtEnd", "1899-12-30"}}, everything},
        {"one day, up to 23:59:59", {{"dtStart", "2024-03-02"}, {"dtEnd", "2024-03-02"}}, {"202"}},
        {"only the upper bound", {{"dtStart", ""}, {"dtEnd", "2024-03-02"}}, {"201", "202"}},
        {"only the lower bound", {{"dtStart", "2024-03-03"}, {"dtEnd", ""}}, {"101", "102", "103", "104", "105", "106", "203", "204"}},
        {"keyword in the note", {{"edtSearchText", "登录"}}, {"102"}},
        {"keyword in the function name", {{"edtSearchText", "客户管理"}}, {"101", "103", "104", "105", "106"}},
        {"percent is literal", {{"edtSearchText", "50%"}}, {"103"}},
        {"a lone percent", {{"edtSearchText", "%"}}, {"103"}},
        {"underscore is literal", {{"dtStart", ""}, {"edtSearchText", "a_b"}}, {"104"}},
        {"quote", {{"edtSearchText", "O'Brien的'引号"}}, {"105"}},
        {"backslash", {{"edtSearchText", "C:\\temp\\"}}, {"106"}},
        {"SQL that would widen", {{"edtSearchText", "' or '1'='1"}}, {}},
        {"SQL that would delete", {{"edtSearchText", "'); delete from UserLogs; --"}}, {}},
        {"escape character itself", {{"edtSearchText", "!"}}, {}},
        {"blank keyword adds nothing", {{"edtSearchText", "   "}}, today},
    };
    // Each case opens its own list, so controls set by one case do not carry over into the next.
    for (size_t i = 0; i < cases.size(); ++i) {
        auto d = Open("admin", funcUserLogs);
        Apply(*d, cases[i].inputs);
        EXPECT_EQ(ValueSet(*d, "ID"), cases[i].expected) << Names(cases, i);
    }
    // Asks the table itself after all keywords have run, since a delete hidden in a keyword would
    // not show in an empty result. Naming the ten IDs keeps other audit rows out of the count.
    EXPECT_EQ(Scalar("select count(*) from UserLogs where ID in (101,102,103,104,105,106,201,202,203,204)"), "10");
}

TEST_F(AuditLogFilterTest, CaptionAndReset) {
    auto d = Open("admin", funcUserLogs);
    TFrameFunctionTemplate& frame = Frame(*d);
    d->SetText("edtSearchText", " 登录 ");
    // Clearing the start date gives the reset something to restore; dtEnd is left on today.
    d->SetText("dtStart", "");
    d->Click("btnSearch");
    // The caption keeps the blanks as typed, while the search ignores them and still finds 102.
    EXPECT_EQ(frame.FilterCaption(), "关键字： 登录 ");
    EXPECT_EQ(ValueSet(*d, "ID"), (Keys{"102"}));

    d->Click("btnReset");
    EXPECT_EQ(d->Text("edtSearchText"), "");
    EXPECT_EQ(d->Text("dtStart"), TodayText());
    EXPECT_EQ(d->Text("dtEnd"), TodayText());
    EXPECT_EQ(frame.FilterCaption(), "");
    // No search click is needed after a reset. Six rows, without the 2024 ones, show that the
    // restored dates also reached the query.
    EXPECT_EQ(ValueSet(*d, "ID").size(), 6u);
}

// ---- customers ----------------------------------------------------------------------

TEST_F(ListFrameTest, CustomerFilterConditions) {
    // Conditions are joined with "and": class 1 with industry 2 gives 3 and 6, while customer 2
    // matches the industry but is of class 2. For the same reason a payment range together with
    // blank payment finds nothing.
    const std::vector<FilterCase> cases = {
        {"nothing set", {}, {"1", "2", "3", "5", "6", "7"}},
        {"department", {{"cmbDepartment", "2"}}, {"3", "7"}},
        {"staff member", {{"cmbDepartment", "1"}, {"cmbUserRealName", "2"}}, {"2", "6"}},
        {"customer class", {{"cmbCustomerClass", "2"}}, {"2", "5", "7"}},
        {"industry class", {{"cmbIndustryClass", "2"}}, {"2", "3", "6"}},
        // Only the latest follow-up counts: customer 1's older one is of type 2.
        {"type of the latest follow-up", {{"cmbFlowupType", "2"}}, {"2", "5", "7"}},
        {"bank of the latest follow-up", {{"cmbPayBank", "2"}}, {"2", "5"}},
        {"latest follow-up between", {{"dtFlowupTimeStart", "2024-03-02"}, {"dtFlowupTimeEnd", "2024-03-03"}}, {"2", "3"}},
        // The zero day of a blank date lies before any upper bound.
        {"next follow-up up to", {{"dtNextFlowupTimeEnd", "2024-04-03"}}, {"1", "2", "3", "5"}},
        {"next follow-up blank", {{"chkNextFlowupTimeNull", "1"}}, {"2", "5"}},
        {"payment blank", {{"chkPayTimeNull", "1"}}, {"2", "3", "6", "7"}},
        {"payment range and blank", {{"dtPayTimeStart", "2024-03-01"}, {"chkPayTimeNull", "1"}}, {}},
        {"created between", {{"dtCreateDateStart", "2024-01-02"}, {"dtCreateDateEnd", "2024-01-03"}}, {"2", "3"}},
        {"keyword in a name", {{"edtSearchText", "乙"}}, {"2"}},
        {"keyword in the owner's name", {{"edtSearchText", "张一"}}, {"1", "5"}},
        {"keyword percent", {{"edtSearchText", "%"}}, {"5"}},
        {"keyword quote", {{"edtSearchText", "O'Brien"}}, {"6"}},
        {"keyword underscore", {{"edtSearchText", "a_b"}}, {"7"}},
        {"keyword backslash", {{"edtSearchText", "\\"}}, {"7"}},
        {"keyword SQL", {{"edtSearchText", "%' or 1=1 or Name like '%"}}, {}},
        {"two conditions together", {{"cmbCustomerClass", "1"}, {"cmbIndustryClass", "2"}}, {"3", "6"}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        auto d = Open("admin", funcCustomer);
        Apply(*d, cases[i].inputs);
        EXPECT_EQ(ValueSet(*d, "ID"), cases[i].expected) << Names(cases, i);
        // The first case sets nothing, so a reset would have nothing to undo.
        if (i == 0) continue;
        d->Click("btnReset");
        EXPECT_EQ(ValueSet(*d, "ID").size(), 6u) << "reset after " << Names(cases, i);
    }
    // The table holds seven customers although the unfiltered list shows six, as customer 4 is not
    // listed.
    EXPECT_EQ(Scalar("select count(*) from CustomerInfo"), "7");
}

// ---- follow-up query -----------------------------------------------------------------

TEST_F(ListFrameTest, FlowupDetailFilterConditions) {
    // Keys here are follow-ups, not customers, so older ones count too: 1 and 8 both belong to the
    // customer found by "甲". The case with blanks has an ordinary space before the name and a
    // full-width one after it, and both must be trimmed. "Payment up to" 2024-03-05 also finds the
    // blank payments 2, 3, 6, 7 and 8.
    const std::vector<FilterCase> cases = {
        {"nothing set", {}, {"1", "2", "3", "5", "6", "7", "8"}},
        {"customer name", {{"edtCustomerName", "甲"}}, {"1", "8"}},
        {"customer name with percent", {{"edtCustomerName", "50%"}}, {"5"}},
        {"customer name with quote", {{"edtCustomerName", "'"}}, {"6"}},
        {"customer name with blanks around", {{"edtCustomerName", " 甲　"}}, {"1", "8"}},
        {"department", {{"cmbDepartment", "2"}}, {"3", "7"}},
        {"staff member", {{"cmbDepartment", "1"}, {"cmbUserRealName", "1"}}, {"1", "5", "8"}},
        {"type", {{"cmbFlowupType", "2"}}, {"2", "5", "7", "8"}},
        {"bank", {{"cmbPayBank", "1"}}, {"1", "3"}},
        {"product", {{"cmbProduct", "2"}}, {"2", "3", "8"}},
        {"follow-up between", {{"dtFlowupTimeStart", "2024-02-01"}, {"dtFlowupTimeEnd", "2024-03-01"}}, {"1", "8"}},
        {"next follow-up from", {{"dtNextFlowupTimeStart", "2024-04-05"}}, {"6", "7"}},
        {"next follow-up blank", {{"chkNextFlowupTimeNull", "1"}}, {"2", "5"}},
        {"payment up to", {{"dtPayTimeEnd", "2024-03-05"}}, {"1", "2", "3", "6", "7", "8"}},
        {"payment blank", {{"chkPayTimeNull", "1"}}, {"2", "3", "6", "7", "8"}},
        {"bought from", {{"dtBuyDateStart", "2024-03-06"}}, {"3"}},
        {"bought blank", {{"chkBuyDateNull", "1"}}, {"2", "5", "6", "7", "8"}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        auto d = Open("admin", funcFlowupDetail);
        Apply(*d, cases[i].inputs);
        EXPECT_EQ(ValueSet(*d, "ID"), cases[i].expected) << Names(cases, i);
        // Unlike the audit log's filter, this one leaves the caption empty whatever is set.
        EXPECT_EQ(Frame(*d).FilterCaption(), "") << Names(cases, i);
    }
}

// A date never set (NULL) is blank as much as the zero day: the customer
// list, the follow-up query and the statistics mean the same by "空白".
TEST_F(ListFrameTest, BlankDatesIncludeMissingOnes) {
    // Customer 8 has no follow-up at all, and follow-up 9 has NULL in all three dates. Follow-up 9
    // is older than customer 2's latest one, so it does not change what the customer list finds
    // for that customer.
    RunSql("insert into CustomerInfo (ID, Name, UserCode, CreateTime) values (8, '无跟进', 'u1', '2024-01-08 09:00:00');"
           "insert into CustomerFlowupInfo (ID, CustomerId, FlowupTime, FlowupType, NextFlowupTime, PayTime, BuyDate) "
           "values (9, 2, '2024-01-09 10:00:00', '1', NULL, NULL, NULL);");
    // Expected keys are follow-up IDs for the first three rows and customer IDs for the last two,
    // so an 8 means a different record in each group.
    const struct {
        uint8_t function;
        const char* blank;
        Keys expected;
    } cases[] = {
        {funcFlowupDetail, "chkNextFlowupTimeNull", {"2", "5", "9"}},
        {funcFlowupDetail, "chkPayTimeNull", {"2", "3", "6", "7", "8", "9"}},
        {funcFlowupDetail, "chkBuyDateNull", {"2", "5", "6", "7", "8", "9"}},
        {funcCustomer, "chkNextFlowupTimeNull", {"2", "5", "8"}},
        {funcCustomer, "chkPayTimeNull", {"2", "3", "6", "7", "8"}},
    };
    for (const auto& c : cases) {
        auto d = Open("admin", c.function);
        Apply(*d, {{c.blank, "1"}});
        // A uint8_t would be printed as a character, hence the cast.
        EXPECT_EQ(ValueSet(*d, "ID"), c.expected) << int(c.function) << " " << c.blank;
    }
}

// A keyword whose columns cannot be read is not dropped: the user is told,
// and the list keeps what it showed.
TEST_F(ListFrameTest, UnreadableKeywordColumnsAreReported) {
    auto d = Open("admin", funcCustomer);
    // The list must be open and loaded before the table goes away, and the name is restored before
    // the checks so that they run on a complete schema.
    RunSql("rename table FieldDefines to FieldDefinesAway");
    Apply(*d, {{"edtSearchText", "乙"}});
    RunSql("rename table FieldDefinesAway to FieldDefines");
    // The six rows alone would look the same if the keyword had been silently ignored; the message
    // tells the two apart.
    EXPECT_EQ(d->TopMessage().text, kDbFailedText);
    EXPECT_EQ(ValueSet(*d, "ID"), (Keys{"1", "2", "3", "5", "6", "7"}));
    EXPECT_EQ(Frame(*d).FilterCaption(), "");
}

// The inline filters of the staff and code lists.
TEST_F(ListFrameTest, InlineRowFilters) {
    auto staff = Open("admin", funcUser);
    EXPECT_EQ(ValueSet(*staff, "UserCode"), (Keys{"u1", "u2", "u3"}));  // never admin, not the departed
    // The check box takes effect without a search click, and it adds the departed to the list
    // instead of showing them alone.
    staff->SetChecked("chkDeleted", true);
    EXPECT_EQ(ValueSet(*staff, "UserCode"), (Keys{"u1", "u2", "u3", "u4"}));
    // Departed staff are drawn in red.
    std::vector<std::string> red;
    for (const web::GridRow& row : staff->GridRows("UniDBGrid1"))
        if (row.color == "#ff0000") red.push_back(row.key);
    // Grid rows are keyed by ID, not by UserCode, so the expected key is looked up.
    EXPECT_EQ(red, (std::vector<std::string>{Scalar("select ID from UserInfo where UserCode='u4'")}));

    auto codes = Open("admin", funcSystemCode);
    EXPECT_EQ(ValueSet(*codes, "Name"), (Keys{"电话", "上门"}));
    // The combo index is one below the code type: index 1 lists type 2.
    codes->SelectIndex("cmbType", 1);
    EXPECT_EQ(ValueSet(*codes, "Name"), (Keys{"A类", "B类"}));
}

}  // namespace
}  // namespace tavrin::test
