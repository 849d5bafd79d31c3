// Field panels built from FieldDefines, driven like a user would: what is
// built, what is shown, what is refused and what reaches the table.
#include "platform/web/Layout.h"
#include "tests/screens/customfields/FieldsHost.h"

#include <gtest/gtest.h>

#include <string>

using namespace tavrin;
using namespace tavrin::test;
using web::MessageKind;

namespace {

// Fixture for panels that are built from FieldDefines when the host form opens. Tests therefore
// change definitions and codes first and call Open afterwards; a form that is already open is not
// used to check such changes.
class FieldPanel : public FieldsTest {
protected:
    // A custom date column and its definition on CustomerInfo.
    static void AddDateField(const std::string& column, const std::string& title, const std::string& isNeed,
                             const std::string& defaultNull, int order) {
        // The column is added before its definition, and its default is 1899-12-30, the value that
        // stands for an empty date. The arguments go into the statement as they are, so they must
        // be plain literals. An order of 30 or more places the field after the built-in ones used
        // here.
        RunSql("alter table CustomerInfo add column " + column + " datetime default '1899-12-30 00:00:00';" +
               "insert into FieldDefines (TableName,Title,FieldName,UpdateFieldName,IsCustom,IsDate,IsNeed,"
               "DefaultNull,OrderId) values ('CustomerInfo','" + title + "','" + column + "','" + column + "',1,'1','" +
               isNeed + "','" + defaultNull + "'," + std::to_string(order) + ")");
    }
};

// "HH:mm:ss" of a stored "yyyy-MM-dd HH:mm:ss" lies between two moments of
// the same day.
void ExpectTimeBetween(const std::string& stored, const std::string& before, const std::string& after) {
    // A stored value has 10 characters of date, a space and 8 of time, so position 11 is where the
    // hour starts. Times of this fixed width sort as text in the same order as in time.
    ASSERT_EQ(stored.size(), 19u) << stored;
    const std::string t = stored.substr(11);
    // Both bounds are inclusive, because the save may fall in the same second as either reading of
    // the clock.
    EXPECT_LE(before.substr(11), t) << stored;
    EXPECT_GE(after.substr(11), t) << stored;
}

}  // namespace

TEST_F(FieldPanel, StackedEditorNamesKindsTagsAndLayout) {
    auto d = Open();
    THostForm& host = Host(*d);
    // Editable fields in use, in order; display-only definitions are skipped.
    std::vector<std::string> names;
    for (auto* p : TUnitCustomFields::Panels(*host.sbCustom)) names.push_back(p->FieldName());
    EXPECT_EQ(names, (std::vector<std::string>{"Name", "LinkMan1", "LinkPhone1", "LinkPhone2", "LinkPhoneOthers",
                                               "Telephone", "TelephoneOthers", "CustomerClass", "IndustryClass"}));

    auto& panel = d->Get<web::Panel>("frmName");
    EXPECT_EQ(panel.Tag(), 9);
    EXPECT_EQ(d->Caption("lblName"), "客户名称");
    auto& name = d->Get<web::Edit>("fldName");
    // The tag of a control carries how its field is treated on saving: required, optional or not
    // written.
    EXPECT_EQ(name.Tag(), TUnitCustomFields::kTagRequired);
    EXPECT_EQ(name.MaxLength(), 200);  // the column's length
    EXPECT_EQ(d->Get("fldLinkMan1").Tag(), TUnitCustomFields::kTagOptional);
    EXPECT_EQ(dynamic_cast<web::Memo*>(&d->Get("fldLinkPhoneOthers")), nullptr) << "IsMemo 0: an edit";

    // Container 600 wide: label 200, control 600*2/3*2/3 = 266, panel 568,
    // control height 22 and 16 below it: the rows as the grid lays them out.
    const web::Rect label = web::LayoutRect(d->Get("lblName"));
    EXPECT_EQ(label.width, 200);
    EXPECT_EQ(web::LayoutRect(name).left, 204);
    EXPECT_EQ(web::LayoutRect(name).width, 266);
    EXPECT_EQ(web::LayoutRect(panel).width, 568);
    EXPECT_EQ(web::LayoutRect(panel).top, 8);
    EXPECT_EQ(web::LayoutRect(panel).height, 22);
    // Each row takes 22 plus 16, that is 38: the first panel is at 8, the second at 46, and after
    // nine rows the next free position is 8 + 342 = 350.
    EXPECT_EQ(web::LayoutRect(d->Get("frmLinkMan1")).top, 46);
    EXPECT_EQ(host.top, 8 + 9 * 38);

    // The code field of customer classes: empty entry first, icons beside it.
    auto& combo = d->Get<web::ComboBox>("fldCustomerClass");
    // There are no customer classes in the database yet, so the empty entry of an optional field
    // is the whole list.
    EXPECT_EQ(combo.Items(), (web::StringList{""}));
    EXPECT_EQ(combo.ItemIndex(), 0);
    auto& icons = d->Get("pnlEditSystemCodeCustomerClass");
    EXPECT_EQ(web::LayoutRect(icons).left, web::LayoutRect(combo).left + web::LayoutRect(combo).width + 4);
    auto& add = d->Get<web::Label>("btnSystemCodeAddCustomerClass");
    EXPECT_EQ(add.Caption(), "<i class=\"icon-plus\"></i>");
    EXPECT_EQ(add.Hint(), "添加");
    // A click handler gets just the icon, so the field name must be recoverable from it. The next
    // check goes the other way, from field to icon, and finds it with the name in lower case.
    EXPECT_EQ(TUnitCustomFields::GetFieldBySystemCodeBtn(add), "CustomerClass");
    EXPECT_EQ(TUnitCustomFields::GetSystemCodeBtnDelete(*host.sbCustom, "customerclass"),
              d->Find("btnSystemCodeDeleteCustomerClass"));
    // An unknown field gives a null pointer, which callers have to expect.
    EXPECT_EQ(TUnitCustomFields::GetComponent(*host.sbCustom, "NoSuchField"), nullptr);
}

TEST_F(FieldPanel, ReadOnlyFlowingPanelShowsDisplayNamesAndEmptyDates) {
    // Of the two customers below, one has the empty date and a known class, the other a real date
    // and no contact, so that loading one after the other shows what is replaced.
    AddDateField("CFVisit", "拜访日期", "0", "1", 30);
    RunSql("insert into SystemCodeInfo (Type,Code,Name) values (2,'1','大客户');"
           "insert into CustomerInfo (ID,Name,LinkMan1,CustomerClass,CFVisit) values "
           "(5,'甲公司','张三','1','1899-12-30 00:00:00'),(6,'乙公司','','0','2024-02-29 10:11:12')");
    auto d = Open({.readOnly = true, .autoPos = true});
    THostForm& host = Host(*d);

    auto& name = d->Get<web::Edit>("fldName");
    EXPECT_TRUE(name.ReadOnly());
    // A read-only field is marked as not written, which keeps display columns out of the save.
    EXPECT_EQ(name.Tag(), TUnitCustomFields::kTagNotWritten);
    EXPECT_NE(d->Find("fldCustomerClassName"), nullptr) << "read-only panels use FieldName";
    EXPECT_EQ(d->Find("fldCustomerClass"), nullptr);
    EXPECT_EQ(d->Find("pnlEditSystemCodeCustomerClassName"), nullptr);
    // Label 4 + LabelWidth 80, edit TextWidth 240, panel = control right + 16.
    EXPECT_EQ(web::LayoutRect(d->Get("lblName")).left, 4);
    EXPECT_EQ(web::LayoutRect(d->Get("lblName")).width, 80);
    EXPECT_EQ(web::LayoutRect(name).left, 88);
    EXPECT_EQ(web::LayoutRect(name).width, 240);
    // The label ends at 4 + 80 = 84, the edit starts 4 further on at 88 and ends at 328, and 16
    // more give 344.
    EXPECT_EQ(d->Get("frmName").Width(), 344);
    EXPECT_NE(d->Get("frmName").StringProp("style").find("inline-flex"), std::string::npos);

    // The detail panel reads a row of the customer list, which carries the
    // joined display columns.
    sql::Query q(d->GetSession().Data<TUniMainModule>()->UniConnection1);
    // The alias CustomerClassName matters: a read-only panel is named after the display column,
    // and SetValues needs a column of that name in the row. The left join keeps customers whose
    // class has no entry.
    auto load = [&](int id) {
        q.SetSQL("select CustomerInfo.*, c.Name as CustomerClassName from CustomerInfo left join SystemCodeInfo c "
                 "on c.Type=2 and c.Code=CustomerInfo.CustomerClass where CustomerInfo.ID=:ID");
        q.Param("ID") = id;
        q.Open();
        TUnitCustomFields::SetValues(*host.sbCustom, q.Data());
        q.Close();
    };
    load(5);
    EXPECT_EQ(d->Text("fldName"), "甲公司");
    EXPECT_EQ(d->Text("fldCustomerClassName"), "大客户");
    EXPECT_EQ(d->Text("fldCFVisit"), "") << "the empty date shows empty";
    load(6);
    // The read-only panel shows the time of day as well, while the editor shows just the day.
    EXPECT_EQ(d->Text("fldCFVisit"), "2024-02-29 10:11:12");
    // The first customer had a contact here, so an empty value must overwrite what the previous
    // row left in the control.
    EXPECT_EQ(d->Text("fldLinkMan1"), "");
}

TEST_F(FieldPanel, RequiredCodeFieldHasNoEmptyEntryOptionalOneSavesZero) {
    // Type 2 holds the customer classes and type 3 the industries. The class is made required
    // before the form is opened, as the list is filled according to it.
    RunSql("insert into SystemCodeInfo (Type,Code,Name) values (2,'1','大客户'),(2,'2','小客户'),(3,'1','制造业');"
           "update FieldDefines set IsNeed='1' where UpdateFieldName='CustomerClass'");
    auto d = Open();
    auto& cls = d->Get<web::ComboBox>("fldCustomerClass");
    EXPECT_EQ(cls.Items(), (web::StringList{"大客户", "小客户"}));
    // Without an empty entry the first code is selected from the start, so the user can save at
    // once and gets code 1.
    EXPECT_EQ(cls.ItemIndex(), 0);
    EXPECT_EQ(cls.Tag(), TUnitCustomFields::kTagRequired);
    auto& industry = d->Get<web::ComboBox>("fldIndustryClass");
    EXPECT_EQ(industry.Items(), (web::StringList{"", "制造业"}));
    EXPECT_EQ(industry.ItemIndex(), 0);

    d->SetText("fldName", "甲公司");
    d->Click("btnSave");
    ASSERT_TRUE(d->Messages().empty()) << MessageTexts(*d)[0];
    // The optional field still stands on its empty entry, which is stored as 0.
    EXPECT_EQ(Sql("select CustomerClass, IndustryClass from CustomerInfo"), "1\t0");

    const std::string id = Sql("select ID from CustomerInfo");
    // With an ID in edtKey the save updates that row instead of adding one; the query below would
    // otherwise return two rows.
    d->SetText("edtKey", id);
    // The same index means different things in the two lists. In the required list index 1 is the
    // second code, 2. In the optional list the empty entry takes index 0, so index 1 is code 1.
    d->SelectIndex("fldCustomerClass", 1);
    d->SelectIndex("fldIndustryClass", 1);
    d->Click("btnSave");
    EXPECT_EQ(Sql("select CustomerClass, IndustryClass from CustomerInfo"), "2\t1");

    // Filling: the stored codes select their entries; an unknown one none.
    RunSql("update CustomerInfo set IndustryClass='9'");
    auto again = Open();
    again->SetText("edtKey", id);
    again->Click("btnLoad");
    EXPECT_EQ(again->Get<web::ComboBox>("fldCustomerClass").ItemIndex(), 1);
    // Code 9 has no entry, so nothing is selected rather than a wrong name being shown. GetValue
    // then answers 0, the same as for the empty entry.
    EXPECT_EQ(again->Get<web::ComboBox>("fldIndustryClass").ItemIndex(), -1);
    EXPECT_EQ(TUnitCustomFields::GetValue(*Host(*again).sbCustom, "IndustryClass"), "0");
    EXPECT_EQ(TUnitCustomFields::GetValue(*Host(*again).sbCustom, "CustomerClass"), "2");
}

TEST_F(FieldPanel, RequiredCodeFieldWithoutCodesIsRefusedAsMissing) {
    RunSql("update FieldDefines set IsNeed='1' where UpdateFieldName='CustomerClass'");
    auto d = Open();
    // No codes exist and a required field gets no empty entry, so the list has nothing that could
    // be selected. The save has to refuse this instead of storing 0.
    EXPECT_EQ(d->Get<web::ComboBox>("fldCustomerClass").Count(), 0);
    // The other required field is filled, so the message can come from the class alone.
    d->SetText("fldName", "甲公司");
    d->Click("btnSave");
    ASSERT_EQ(d->Messages().size(), 1u);
    EXPECT_EQ(d->TopMessage().kind, MessageKind::Warning);
    EXPECT_EQ(d->TopMessage().text, "客户分类为必填项！");
    EXPECT_EQ(Sql("select count(*) from CustomerInfo"), "0");
}

TEST_F(FieldPanel, MissingRequiredTextIsNamedAndNothingIsSaved) {
    auto d = Open();
    d->SetText("fldLinkMan1", "张三");
    d->Click("btnSave");
    ASSERT_EQ(d->Messages().size(), 1u);
    EXPECT_EQ(d->TopMessage().text, "客户名称为必填项！");
    // Besides the message, the answer to the browser carries an instruction to set the focus.
    EXPECT_NE(d->LastAnswer().find("\"op\":\"focus\""), std::string::npos);
    d->AnswerMessage();
    EXPECT_EQ(Sql("select count(*) from CustomerInfo"), "0");
}

TEST_F(FieldPanel, DatesStartEmptyOrTodayAndAreSavedWithTheTimeOfDay) {
    // The three fields cover how IsNeed and DefaultNull combine: an optional field with
    // DefaultNull starts empty, a required one starts with today in spite of it, and an optional
    // one without it starts with today as well.
    AddDateField("CFOptional", "可选日期", "0", "1", 30);
    AddDateField("CFRequired", "必填日期", "1", "1", 31);
    AddDateField("CFToday", "今天日期", "0", "0", 32);
    auto d = Open();
    EXPECT_EQ(d->Text("fldCFOptional"), "") << "optional with DefaultNull starts empty";
    EXPECT_EQ(d->Text("fldCFRequired"), TodayText()) << "DefaultNull does not empty a required date";
    EXPECT_EQ(d->Text("fldCFToday"), TodayText());

    d->SetText("fldName", "甲公司");
    d->SetText("fldCFToday", "2024-02-29");
    // The clock is read on both sides of the click, so the stored time can be checked without
    // knowing the exact second.
    const std::string before = NowText();
    d->Click("btnSave");
    const std::string after = NowText();
    ASSERT_TRUE(d->Messages().empty());
    const std::string optional = Sql("select CFOptional from CustomerInfo");
    // An empty date is recognised by its day, 1899-12-30. The time behind it is the moment of
    // saving, so comparing the whole value with midnight would not find it.
    EXPECT_EQ(optional.substr(0, 10), "1899-12-30") << "an empty date is the empty date";
    ExpectTimeBetween(optional, before, after);
    const std::string picked = Sql("select CFToday from CustomerInfo");
    EXPECT_EQ(picked.substr(0, 10), "2024-02-29");
    ExpectTimeBetween(picked, before, after);  // the moment of saving, not 00:00:00

    // Opened again: the empty date shows empty, the picked one its day.
    auto again = Open();
    again->SetText("edtKey", Sql("select ID from CustomerInfo"));
    again->Click("btnLoad");
    EXPECT_EQ(again->Text("fldCFOptional"), "");
    EXPECT_EQ(again->Text("fldCFToday"), "2024-02-29");

    // A required date left empty is refused.
    again->SetText("fldCFRequired", "");
    again->Click("btnSave");
    ASSERT_EQ(again->Messages().size(), 1u);
    EXPECT_EQ(again->TopMessage().text, "必填日期为必填项！");
}

TEST_F(FieldPanel, ValuesAreBoundAsTheyAreAndEmptyNumbersBecomeNull) {
    const std::string name = "O'Brien `x`; drop table CustomerInfo; -- \"q\"";
    auto d = Open();
    d->SetText("fldName", name);
    d->Click("btnSave");
    ASSERT_TRUE(d->Messages().empty());
    // Comparing the bytes in hex shows that quotes, backticks and the semicolon arrived unchanged,
    // with no escaping left in the value.
    EXPECT_EQ(Sql("select hex(Name) from CustomerInfo"), Hex(name));

    // SaleMoney is a number: an empty box is NULL, not a refused ''.
    auto f = Open({.table = "CustomerFlowupInfo"});
    EXPECT_EQ(f->Text("fldFlowupTime"), TodayText()) << "required date";
    EXPECT_EQ(f->Get<web::Edit>("fldPlanBuyMoney").MaxLength(), 40);
    f->Click("btnSave");
    ASSERT_TRUE(f->Messages().empty()) << MessageTexts(*f)[0];
    // Three kinds of empty value: the number is NULL, the text is an empty string and the date is
    // the empty date. Sql writes a NULL as the word NULL, so the blank middle column really is an
    // empty string.
    EXPECT_EQ(Sql("select SaleMoney is null, PlanBuyMoney, BuyDate from CustomerFlowupInfo"), "1\t\t1899-12-30");
    f->SetText("edtKey", Sql("select ID from CustomerFlowupInfo"));
    f->SetText("fldSaleMoney", "12.50");
    f->SetText("fldFlowupMemo", "第一行\n第二行");
    f->Click("btnSave");
    // The memo is compared in hex because it holds a line break, which Sql also uses between rows.
    EXPECT_EQ(Sql("select SaleMoney, hex(FlowupMemo) from CustomerFlowupInfo"), "12.50\t" + Hex("第一行\n第二行"));
}

// A value the field refuses (longer than its column) stops the save with a
// message naming the field; nothing is saved with the field left as it was.
TEST_F(FieldPanel, RefusedValueStopsTheSaveAndNamesTheField) {
    auto d = Open();
    const int most = d->Get<web::Edit>("fldName").MaxLength();
    // Without a limit the text below would be one character long and fit, and the test would prove
    // nothing.
    ASSERT_GT(most, 0);
    // One character over the limit is the smallest value that must be refused, and the same text
    // one character shorter is saved below.
    d->SetText("fldName", std::string(static_cast<size_t>(most) + 1, 'x'));
    // A valid second field shows that the whole record is held back, not just the refused value.
    d->SetText("fldLinkMan1", "张三");
    d->Click("btnSave");
    ASSERT_EQ(d->Messages().size(), 1u);
    EXPECT_EQ(d->TopMessage().text, "客户名称超过最大长度" + std::to_string(most) + "个字符！");
    EXPECT_EQ(d->TopMessage().kind, MessageKind::Warning);
    d->AnswerMessage();
    EXPECT_EQ(Sql("select count(*) from CustomerInfo"), "0");
    // Fitted, it saves.
    d->SetText("fldName", std::string(static_cast<size_t>(most), 'x'));
    d->Click("btnSave");
    EXPECT_TRUE(d->Messages().empty());
    EXPECT_EQ(Sql("select char_length(Name) from CustomerInfo"), std::to_string(most));
}

// A number field takes a number or nothing; anything else is named before a
// statement is sent.
TEST_F(FieldPanel, NumberFieldsAreCheckedBeforeWriting) {
    RunSql("insert into CustomerFlowupInfo (ID, CustomerId, SaleMoney) values (1, 1, 5)");
    // Here an empty stored text means the input is refused, while an accepted empty box is
    // expected as the word NULL.
    struct Case {
        const char* text;
        const char* stored;  // "" when refused
    };
    // The first row is refused: letters, a thousands comma, an exponent, two points, a lone sign
    // and a currency sign. The second is accepted, and the column stores two decimals, so 7 with
    // spaces around it reads back as 7.00 and .5 as 0.50.
    const Case cases[] = {
        {"abc", ""}, {"1,234", ""}, {"1e5", ""}, {"12.3.4", ""}, {"-", ""}, {"¥12", ""},
        {"12.50", "12.50"}, {" 7 ", "7.00"}, {"-3.5", "-3.50"}, {".5", "0.50"}, {"", "NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case starts from 5 again, so an unchanged 5.00 shows that this case wrote nothing,
        // whatever the case before it stored.
        RunSql("update CustomerFlowupInfo set SaleMoney=5");
        auto f = Open({.table = "CustomerFlowupInfo"});
        f->SetText("edtKey", "1");
        f->SetText("fldSaleMoney", c.text);
        f->Click("btnSave");
        if (*c.stored == '\0') {
            ASSERT_EQ(f->Messages().size(), 1u);
            EXPECT_EQ(f->TopMessage().text, "营销费用必须是数字！");
            EXPECT_EQ(f->TopMessage().kind, MessageKind::Warning);
            EXPECT_EQ(Sql("select SaleMoney from CustomerFlowupInfo"), "5.00") << "nothing written";
        } else {
            EXPECT_TRUE(f->Messages().empty());
            EXPECT_EQ(Sql("select SaleMoney from CustomerFlowupInfo"), c.stored);
        }
    }
}

// Saving a record the user opened keeps its dates as they are, time of day
// included; a changed day keeps the stored time of day. Only a new record
// takes the time of saving (above).
TEST_F(FieldPanel, StoredDatesKeepTheirTimeOfDay) {
    AddDateField("CFDate", "合同日期", "0", "0", 30);
    RunSql("insert into CustomerInfo (ID, Name, UserCode, CFDate) values (1, '甲公司', 'u1', '2024-06-01 16:45:00');"
           "insert into CustomerFlowupInfo (ID, CustomerId, FlowupTime, NextFlowupTime, PayTime) values "
           "(1, 1, '2024-03-05 08:00:00', '2024-04-01 09:30:00', '1899-12-30 00:00:00')");
    auto f = Open({.table = "CustomerFlowupInfo"});
    // Loading brings the stored dates into the form. The boxes show the day alone, so the time of
    // day has to be kept elsewhere until the save.
    f->SetText("edtKey", "1");
    f->Click("btnLoad");
    f->Click("btnSave");
    ASSERT_TRUE(f->Messages().empty());
    EXPECT_EQ(Sql("select concat_ws('|', FlowupTime, NextFlowupTime, PayTime) from CustomerFlowupInfo"),
              "2024-03-05 08:00:00|2024-04-01 09:30:00|1899-12-30 00:00:00");

    f->SetText("fldNextFlowupTime", "2024-04-02");
    f->SetText("fldPayTime", "2024-05-01");
    f->Click("btnSave");
    // The new day 2024-04-02 is joined to the stored 09:30:00. PayTime held the empty date at
    // midnight, so its new day gets 00:00:00 and not the time of saving. FlowupTime was not
    // touched and stays as it was.
    EXPECT_EQ(Sql("select concat_ws('|', FlowupTime, NextFlowupTime, PayTime) from CustomerFlowupInfo"),
              "2024-03-05 08:00:00|2024-04-02 09:30:00|2024-05-01 00:00:00");

    // A custom date field behaves alike.
    auto c = Open();
    c->SetText("edtKey", "1");
    c->Click("btnLoad");
    c->Click("btnSave");
    EXPECT_EQ(Sql("select CFDate from CustomerInfo"), "2024-06-01 16:45:00");
    c->SetText("fldCFDate", "2024-06-03");
    c->Click("btnSave");
    EXPECT_EQ(Sql("select CFDate from CustomerInfo"), "2024-06-03 16:45:00");
}

TEST_F(FieldPanel, MakeSqlParseFieldsAndEnablingFollowTheWrittenFields) {
    // Five of the nine editable fields are switched off, which leaves four short enough to compare
    // as text.
    RunSql("update FieldDefines set IsUse='0' where UpdateFieldName in ('LinkPhone2','LinkPhoneOthers','Telephone',"
           "'TelephoneOthers','IndustryClass')");
    auto d = Open();
    auto& sb = *Host(*d).sbCustom;
    EXPECT_EQ(TUnitCustomFields::ParseFields(sb), "Name,LinkMan1,LinkPhone1,CustomerClass");
    std::string update;
    // The caller's own ID is already in the list. MakeSql appends to it and numbers by position,
    // so the first field becomes CustomValue2 and the names cannot clash.
    sql::Params params{{"ID", 1}};
    TUnitCustomFields::MakeSql(sb, true, update, params);
    EXPECT_EQ(update, "Name=:CustomValue2,LinkMan1=:CustomValue3,LinkPhone1=:CustomValue4,CustomerClass=:CustomValue5");
    ASSERT_EQ(params.size(), 5u);
    // Element 4 is the customer class, bound as the integer 0 because its empty entry is selected.
    EXPECT_EQ(params[4].second, sql::Value(int64_t{0}));

    const std::vector<std::string> multi{"customerclass"};
    std::string insert;
    sql::Params only;
    // For an insert MakeSql gives just the placeholders, and the column names come from
    // ParseFields. Both must get the same filter, or columns and values would no longer line up.
    // The lower-case name in the filter still matches, and the result uses the spelling of the
    // definition.
    TUnitCustomFields::MakeSql(sb, false, insert, only, &multi);
    EXPECT_EQ(insert, ":CustomValue1");
    EXPECT_EQ(TUnitCustomFields::ParseFields(sb, &multi), "CustomerClass");

    // For editing several records at once, the listed fields are enabled and the others disabled,
    // even a required one such as Name.
    TUnitCustomFields::EnableMultiEditFields(sb, multi);
    EXPECT_FALSE(d->Get("fldName").Enabled());
    EXPECT_TRUE(d->Get("fldCustomerClass").Enabled());
    TUnitCustomFields::EnableFields(sb, true);
    EXPECT_TRUE(d->Get("fldName").Enabled());
    TUnitCustomFields::EnableFields(sb, false);
    EXPECT_FALSE(d->Get("fldLinkMan1").Enabled());
}

TEST_F(FieldPanel, ADefinitionWithAnUnusableColumnNameIsLeftOut) {
    // A column name cannot be bound like a value; it becomes part of the statement text. This one
    // holds an expression instead of a plain name, so its field must not be built.
    RunSql("insert into FieldDefines (TableName,Title,FieldName,UpdateFieldName,IsCustom,OrderId) values "
           "('CustomerInfo','坏字段','Bad','Name=(select 1)',1,40)");
    auto d = Open();
    // Nine is the number of panels without the extra definition: one bad row is skipped and the
    // rest of the form still works and saves.
    EXPECT_EQ(TUnitCustomFields::Panels(*Host(*d).sbCustom).size(), 9u);
    EXPECT_EQ(TUnitCustomFields::ParseFields(*Host(*d).sbCustom).find("select"), std::string::npos);
    d->SetText("fldName", "甲公司");
    d->Click("btnSave");
    EXPECT_EQ(Sql("select Name from CustomerInfo"), "甲公司");
}
