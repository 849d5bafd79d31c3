// What a user does with a list: deleting ticked rows or the whole query,
// deleting and editing through the row links, the cursor after a reload,
// the rights behind buttons and links, cell texts, the paging text, the
// foldable filter area, the export, and a load that fails.
#include "session/Helpers.h"
#include "shell/DialogConfirmDelete.h"
#include "tests/screens/listframe/ListFixture.h"

namespace tavrin::test {
namespace {

using Keys = std::set<std::string>;

// 45 audit rows of today, IDs 1001..1045.
void AddManyAuditRows() {
    std::string sql = "insert into UserLogs (ID, UserCode, FunctionCode, Note, OpDate) values ";
    for (int i = 1; i <= 45; ++i) {
        if (i > 1) sql += ",";
        char opDate[32];
        std::snprintf(opDate, sizeof opDate, "%s %02d:%02d:00", TodayText().c_str(), i / 60, i % 60);
        sql += "(" + std::to_string(1000 + i) + ", 'u1', '1', '第" + std::to_string(i) + "条', '" + opDate + "')";
    }
    RunSql(sql);
}

std::string RemainingLogs() { return RunSql("select count(*) from UserLogs where ID between 1001 and 1045"); }

TEST_F(ListFrameTest, BatchDeleteOfTickedRows) {
    AddManyAuditRows();
    auto d = Open("admin", funcUserLogs);
    // Newest first: the first page holds 1045..1026.
    ASSERT_EQ(d->GridRows("UniDBGrid1").size(), 20u);
    d->GridTick("UniDBGrid1", {"1045", "1040"});
    d->Click("btnDelete");
    auto& dialog = d->Get<TDialogConfirmDelete>("DialogConfirmDelete");
    ASSERT_TRUE(dialog.Showing());
    EXPECT_EQ(dialog.Title(), "确认删除");
    EXPECT_EQ(dialog.SelectType(), TDialogConfirmDelete::kTicked);
    d->Click("btnOK");
    EXPECT_FALSE(dialog.Showing());
    EXPECT_EQ(RemainingLogs(), "43\n");
    EXPECT_EQ(Scalar("select count(*) from UserLogs where ID in (1045, 1040)"), "0");
    // One audit row per deleted row, with the list's function code.
    EXPECT_EQ(RunSql("select FunctionCode, Note from UserLogs where Note like '删除 UserLogs%' order by Note"),
              "17\t删除 UserLogs[1040]\n17\t删除 UserLogs[1045]\n");
    // The list was reloaded and the ticks are gone with the rows.
    EXPECT_EQ(Frame(*d).UniDBGrid1->TickedCount(), 0);
    EXPECT_EQ(ValueSet(*d, "ID").count("1045"), 0u);
}

TEST_F(ListFrameTest, FullPageTickedDeletesTheWholeQuery) {
    AddManyAuditRows();
    RunSql("insert into UserLogs (ID, UserCode, FunctionCode, Note, OpDate) values (900, 'u1', '1', '去年的', '2023-01-01 00:00:00')");
    auto d = Open("admin", funcUserLogs);
    d->GridTickPage("UniDBGrid1");
    d->Click("btnDelete");
    auto& dialog = d->Get<TDialogConfirmDelete>("DialogConfirmDelete");
    EXPECT_EQ(dialog.SelectType(), TDialogConfirmDelete::kWholeQuery);
    d->Click("btnOK");
    // Every row of the query on every page went; the row outside the
    // filtered dates stayed.
    EXPECT_EQ(RemainingLogs(), "0\n");
    EXPECT_EQ(Scalar("select count(*) from UserLogs where ID=900"), "1");
}

TEST_F(ListFrameTest, WholeQueryChoiceCanBeUndoneAndCancelled) {
    AddManyAuditRows();
    auto d = Open("admin", funcUserLogs);
    // All rows of the last page ticked: the dialog proposes the whole query,
    // the user picks the ticked rows instead.
    d->GridPage("UniDBGrid1", 2);
    d->GridTickPage("UniDBGrid1");
    d->Click("btnDelete");
    EXPECT_EQ(d->Get<TDialogConfirmDelete>("DialogConfirmDelete").SelectType(), TDialogConfirmDelete::kWholeQuery);
    d->SelectIndex("cmbSelectType", TDialogConfirmDelete::kTicked);
    d->Click("btnOK");
    EXPECT_EQ(RemainingLogs(), "40\n");

    d->GridTick("UniDBGrid1", {"1040"});
    d->Click("btnDelete");
    d->Click("btnCancel");
    EXPECT_EQ(RemainingLogs(), "40\n");
}

TEST_F(ListFrameTest, DeleteWithNothingTickedAsksForATick) {
    AddManyAuditRows();
    auto d = Open("admin", funcUserLogs);
    d->Click("btnDelete");
    EXPECT_EQ(d->TopMessage().text, "请选择要删除记录！");
    EXPECT_EQ(d->TopMessage().kind, web::MessageKind::Info);
    d->AnswerMessage();
    EXPECT_EQ(RemainingLogs(), "45\n");
}

TEST_F(ListFrameTest, RowLinkDeletesOneRowAfterConfirmation) {
    AddManyAuditRows();
    auto d = Open("admin", funcUserLogs);
    d->GridLink("UniDBGrid1", "DeleteRecord", "ID=1044");
    EXPECT_EQ(d->TopMessage().text, "确认要删除吗？");
    d->AnswerMessage(web::ModalResult::No);
    EXPECT_EQ(RemainingLogs(), "45\n");
    d->GridLink("UniDBGrid1", "DeleteRecord", "ID=1044");
    d->AnswerMessage(web::ModalResult::Yes);
    EXPECT_EQ(RemainingLogs(), "44\n");
    // A link that was never shown (a row of another page) does nothing.
    d->GridLink("UniDBGrid1", "DeleteRecord", "ID=1001");
    EXPECT_TRUE(d->Messages().empty());
}

// A code is deleted only together with its type: the link of a code row
// carries its key, the condition its type.
TEST_F(ListFrameTest, CodeListDeletesWithinTheCodeType) {
    auto d = Open("admin", funcSystemCode);
    const std::string phone = Scalar("select ID from SystemCodeInfo where Type=1 and Name='电话'");
    d->GridLink("UniDBGrid1", "DeleteRecord", "ID=" + phone);
    d->AnswerMessage(web::ModalResult::Yes);
    EXPECT_EQ(Scalar("select count(*) from SystemCodeInfo where ID=" + phone), "0");
    EXPECT_EQ(ValueSet(*d, "Name"), (Keys{"上门"}));
    // A code of another type is not in the list: its key does nothing.
    const std::string other = Scalar("select ID from SystemCodeInfo where Type=2 and Name='A类'");
    d->GridLink("UniDBGrid1", "DeleteRecord", "ID=" + other);
    EXPECT_TRUE(d->Messages().empty());
    EXPECT_EQ(Scalar("select count(*) from SystemCodeInfo where ID=" + other), "1");
}

// A confirmation deletes what it asked about: a second (forged) delete link
// sent while the first question is open does nothing at all.
TEST_F(ListFrameTest, EachConfirmationDeletesItsOwnRow) {
    AddManyAuditRows();
    auto d = Open("admin", funcUserLogs);
    d->GridLink("UniDBGrid1", "DeleteRecord", "ID=1045");
    d->GridLink("UniDBGrid1", "DeleteRecord", "ID=1044");
    ASSERT_EQ(d->Messages().size(), 1u) << "nothing under an open question acts";
    d->AnswerMessage(web::ModalResult::Yes);  // 1045 goes, 1044 stays
    EXPECT_TRUE(d->Messages().empty());
    EXPECT_EQ(Scalar("select count(*) from UserLogs where ID=1045"), "0");
    EXPECT_EQ(Scalar("select count(*) from UserLogs where ID=1044"), "1");
}

// Rights are asked again at the moment of writing: a delete right taken away
// while the list is open stops the deletion.
TEST_F(ListFrameTest, RightTakenAwayStopsTheDeletion) {
    AddManyAuditRows();
    Grant("u1", funcUserLogs, "1000");
    Grant("u1", funcUserLogs, "1003");
    auto d = Open("u1", funcUserLogs);
    RunSql("delete from UserFunctionActionInfo where UserCode='u1' and ActionCode='1003'");
    d->GridLink("UniDBGrid1", "DeleteRecord", "ID=1045");
    d->AnswerMessage(web::ModalResult::Yes);
    ASSERT_EQ(d->Messages().size(), 1u);
    EXPECT_EQ(d->TopMessage().text, TFrameFunctionTemplate::kNoRight);
    EXPECT_EQ(Scalar("select count(*) from UserLogs where ID=1045"), "1");
}

// Without the edit and delete rights there is no action column, and forged
// link events change nothing.
TEST_F(ListFrameTest, NoActionColumnWithoutEditOrDeleteRights) {
    AddManyAuditRows();
    Grant("u1", funcUserLogs, "1000");
    auto d = Open("u1", funcUserLogs);
    EXPECT_EQ(ShownColumn(*d, "HtmlModify"), -1);
    EXPECT_FALSE(d->Get("btnDelete").Visible());
    EXPECT_FALSE(d->Get("btnExportToExcel").Visible());
    EXPECT_FALSE(d->Get("btnAdd").Visible());
    d->GridLink("UniDBGrid1", "DeleteRecord", "ID=1045");
    EXPECT_TRUE(d->Messages().empty());
    Frame(*d).DeleteConfirmed(nullptr, web::ModalResult::Yes, {{"1045"}, {}});
    EXPECT_EQ(RemainingLogs(), "45\n");

    // With the delete right only: the column holds the delete link alone.
    Grant("u1", funcUserLogs, "1003");
    auto withDelete = Open("u1", funcUserLogs);
    const auto links = ShownTexts(*withDelete, "HtmlModify");
    ASSERT_FALSE(links.empty());
    EXPECT_EQ(links[0].find("ModifyRecord"), std::string::npos);
    EXPECT_NE(links[0].find("data-ev=\"DeleteRecord\" data-p=\"ID=1045\""), std::string::npos);
}

// Edits and adds go to the dialog registered for the list's type; after OK
// the list reloads: an edit keeps the row number, an add shows the first row.
TEST_F(ListFrameTest, RecordDialogsAndTheCursorAfterReload) {
    std::vector<std::string> opened;
    web::ModalResult answer = web::ModalResult::OK;
    TFrameFunctionTemplate::RegisterRecordDialog(
        funcSystemCode, [&](TFrameFunctionTemplate&, const std::string& key, std::function<void(web::ModalResult)> onClosed) {
            opened.push_back(key);
            onClosed(answer);
        });
    for (int i = 3; i <= 30; ++i)
        RunSql("insert into SystemCodeInfo (Type, Code, Name) values (1, '" + std::to_string(i) + "', '类" +
               std::to_string(i) + "')");
    auto d = Open("admin", funcSystemCode);
    TFrameFunctionTemplate& frame = Frame(*d);
    int changes = 0;
    frame.OnDataChanged = [&](TFrameFunctionTemplate&) { ++changes; };

    d->GridSelectRow("UniDBGrid1", 5);
    const std::string key = frame.ClientDataSet1.FieldByName("ID").AsString();
    d->Click("btnEdit");
    EXPECT_EQ(opened, (std::vector<std::string>{key}));
    EXPECT_EQ(frame.UniDBGrid1->CurrentRow(), 5);
    EXPECT_EQ(changes, 1);

    d->Click("btnRefresh");
    EXPECT_EQ(frame.UniDBGrid1->CurrentRow(), 5);

    d->Click("btnAdd");
    EXPECT_EQ(opened.back(), "");
    EXPECT_TRUE(frame.Adding());
    EXPECT_EQ(frame.UniDBGrid1->CurrentRow(), 0);

    // The row link edits its own row, wherever the cursor was.
    const std::string third = frame.ClientDataSet1.Cell(2, "ID").AsString();
    d->GridLink("UniDBGrid1", "ModifyRecord", "ID=" + third);
    EXPECT_EQ(opened.back(), third);
    EXPECT_FALSE(frame.Adding());
    EXPECT_EQ(frame.UniDBGrid1->CurrentRow(), 2);

    answer = web::ModalResult::Cancel;
    d->Click("btnEdit");
    EXPECT_EQ(changes, 3);  // no reload, no change after Cancel
}

TEST_F(ListFrameTest, OneRowListEditsAndDeletesThatRow) {
    std::vector<std::string> opened;
    TFrameFunctionTemplate::RegisterRecordDialog(
        funcSystemCode, [&](TFrameFunctionTemplate&, const std::string& key, std::function<void(web::ModalResult)>) {
            opened.push_back(key);
        });
    auto d = Open("admin", funcSystemCode);
    d->SelectIndex("cmbType", 7);  // 产品... one code of type 8 after removing one
    RunSql("delete from SystemCodeInfo where Type=8 and Code='2'");
    d->Click("btnRefresh");
    ASSERT_EQ(AllValues(*d, "Name"), (std::vector<std::string>{"软件"}));
    const std::string only = AllValues(*d, "ID")[0];
    d->Click("btnEdit");
    EXPECT_EQ(opened, (std::vector<std::string>{only}));

    d->GridTick("UniDBGrid1", {only});
    d->Click("btnDelete");
    EXPECT_EQ(d->Get<TDialogConfirmDelete>("DialogConfirmDelete").SelectType(), TDialogConfirmDelete::kWholeQuery);
    d->Click("btnOK");
    EXPECT_EQ(Scalar("select count(*) from SystemCodeInfo where Type=8"), "0");
    EXPECT_TRUE(AllValues(*d, "ID").empty());
    // An empty list: edit and delete do nothing, the paging text counts 0.
    d->Click("btnEdit");
    d->Click("btnDelete");
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(d->Messages().empty());
    EXPECT_EQ(d->Get<web::DBGrid>("UniDBGrid1").StringProp("pagingText"), "每页20行，记录总数：0");
}

// Dates: the zero day shows empty; amounts of the follow-up query are
// summed into the paging text.
TEST_F(ListFrameTest, CellTextsAndTheFollowupAmounts) {
    auto d = Open("admin", funcFlowupDetail);
    sql::DataSet& data = Frame(*d).ClientDataSet1;
    ASSERT_TRUE(data.Locate("ID", sql::Value(2)));
    EXPECT_EQ(data.FieldByName("BuyDate").AsString(), "1899-12-30");
    const auto keys = d->GridRows("UniDBGrid1");
    const auto buyDates = ShownTexts(*d, "BuyDate");
    const auto payTimes = ShownTexts(*d, "PayTime");
    std::map<std::string, std::pair<std::string, std::string>> byKey;
    for (size_t i = 0; i < keys.size(); ++i) byKey[keys[i].key] = {buyDates[i], payTimes[i]};
    EXPECT_EQ(byKey["2"], (std::pair<std::string, std::string>{"", ""}));
    EXPECT_EQ(byKey["1"], (std::pair<std::string, std::string>{"2024-03-05", "2024-03-05 11:00:00"}));
    // Sums over every row: 1000.5+2000+0+12.3456+0+0+300 and
    // 100.25+200+1000000+30.
    EXPECT_EQ(d->Get<web::DBGrid>("UniDBGrid1").StringProp("pagingText"),
              "每页20行，记录总数：7，总金额：3,312.85，营销费用：1,000,330.25");
    // Memo columns are not sortable; the others are.
    EXPECT_FALSE(d->Get<web::DBGrid>("UniDBGrid1").FindColumn("FlowupMemo")->sortable);
    EXPECT_TRUE(d->Get<web::DBGrid>("UniDBGrid1").FindColumn("CustomerName")->sortable);
}

TEST_F(ListFrameTest, SortingKeepsAcrossReloads) {
    auto d = Open("admin", funcFlowupDetail);
    d->GridSort("UniDBGrid1", "CustomerName");
    EXPECT_EQ(AllValues(*d, "CustomerName").front(), "50%折扣店");
    d->GridSort("UniDBGrid1", "CustomerName", true);
    const auto descending = AllValues(*d, "CustomerName");
    d->Click("btnRefresh");
    EXPECT_EQ(AllValues(*d, "CustomerName"), descending);
}

// Filter reports that arrive before the list is configured load nothing.
TEST_F(ListFrameTest, ReportsBeforeConfigurationAreIgnored) {
    AddTodaysAuditRows();
    auto d = Open("admin", funcUserLogs, {}, false);
    TFrameFunctionTemplate& frame = Frame(*d);
    EXPECT_TRUE(frame.Initialized);
    EXPECT_EQ(frame.ClientDataSet1.RecordCount(), 0);  // the first run only learnt the columns
    frame.Initialized = false;
    frame.Filter()->Search();
    EXPECT_EQ(frame.ClientDataSet1.RecordCount(), 0);
    frame.Initialized = true;
    frame.Filter()->Search();
    EXPECT_EQ(frame.ClientDataSet1.RecordCount(), 6);
}

TEST_F(ListFrameTest, FoldingTheFilterArea) {
    auto d = Open("admin", funcUserLogs);
    TFrameFunctionTemplate& frame = Frame(*d);
    EXPECT_EQ(frame.PanelTools->Height(), 40 + 37);
    EXPECT_TRUE(d->Get("PanelFilterButtons").Visible());
    d->SetText("edtSearchText", "登录");
    d->Click("btnSearch");
    // The header's tool folds the area into one line with the caption.
    d->Send(frame.PanelFilterTitleHeader->ClientId(), "toggle", web::Params{{"collapsed", "false"}});
    EXPECT_TRUE(frame.FilterFolded());
    EXPECT_EQ(frame.PanelTools->Height(), 37);
    EXPECT_FALSE(d->Get("PanelFilterButtons").Visible());
    EXPECT_EQ(frame.PanelFilterTitleHeader->Title(), "查询条件>关键字：登录");
    d->Send(frame.PanelFilterTitleHeader->ClientId(), "toggle", web::Params{{"collapsed", "true"}});
    EXPECT_FALSE(frame.FilterFolded());
    EXPECT_EQ(frame.PanelTools->Height(), 77);
    EXPECT_EQ(frame.PanelFilterTitleHeader->Title(), "查询条件");
}

TEST_F(ListFrameTest, ExportOffersTheTitledWorkbook) {
    TFrameFunctionTemplate::RegisterExporter(
        [](web::DBGrid& grid, const std::string& title, const ChunkProducer& produce) {
            ExportList(grid, title, produce);
        });
    auto d = Open("admin", funcFlowupDetail);
    d->Click("btnExportToExcel");
    ASSERT_EQ(d->GetSession().PendingDownloads().size(), 1u);
    EXPECT_EQ(d->GetSession().PendingDownloads()[0].name, "客户跟进.xlsx");
    EXPECT_EQ(d->DownloadUrls().size(), 1u);

    // An empty list exports nothing and says nothing.
    auto logs = Open("admin", funcUserLogs);
    ASSERT_EQ(Frame(*logs).ClientDataSet1.RecordCount(), 0);
    logs->Click("btnExportToExcel");
    EXPECT_TRUE(logs->DownloadUrls().empty());
    EXPECT_TRUE(logs->Messages().empty());

    AddTodaysAuditRows();
    logs->Click("btnRefresh");
    logs->Click("btnExportToExcel");
    ASSERT_EQ(logs->GetSession().PendingDownloads().size(), 1u);
    EXPECT_EQ(logs->GetSession().PendingDownloads()[0].name, "导出数据.xlsx");
}

// A load that fails keeps what the list showed, says that it failed and
// tells the browser nothing of the database's error.
TEST_F(ListFrameTest, FailingLoadKeepsTheList) {
    AddTodaysAuditRows();
    auto d = Open("admin", funcUserLogs);
    const auto before = AllValues(*d, "ID");
    ASSERT_EQ(before.size(), 6u);
    RunSql("rename table UserLogs to UserLogsAway");
    d->Click("btnRefresh");
    RunSql("rename table UserLogsAway to UserLogs");
    EXPECT_EQ(AllValues(*d, "ID"), before);
    EXPECT_EQ(d->GridRows("UniDBGrid1").size(), 6u);
    ASSERT_EQ(d->Messages().size(), 1u);
    EXPECT_EQ(d->Messages()[0].text, "操作数据库失败！");
    d->AnswerMessage(web::ModalResult::OK);
    EXPECT_EQ(d->LastAnswer().find("UserLogs"), std::string::npos);
    d->Click("btnRefresh");
    EXPECT_EQ(ValueSet(*d, "ID"), (Keys{before.begin(), before.end()}));
}

}  // namespace
}  // namespace tavrin::test

namespace tavrin::test {
namespace {

// Each menu function with a list finds its kind by its code, and no other
// function does; the kind's key is a column of its table, which is the one
// its deletion, audit note and field definitions name: each registered kind
// runs its deletion statements (on no row) against the schema.
TEST_F(ListFrameTest, EveryListKindDeletesFromItsOwnTable) {
    const struct {
        uint8_t code;
        const char* table;  // nullptr: no list
    } cases[] = {{funcUser, "UserInfo"},
                 {funcSystemCode, "SystemCodeInfo"},
                 {funcCustomer, "CustomerInfo"},
                 {funcFlowup, "CustomerFlowupInfo"},
                 {funcSmsRecords, "SmsRecordDetails"},
                 {funcArticle, "Articles"},
                 {funcUserLogs, "UserLogs"},
                 {funcFlowupDetail, "CustomerFlowupInfo"},
                 {funcDepartment, nullptr},
                 {funcPost, nullptr},
                 {funcNone, nullptr},
                 {funcSumReport, nullptr},
                 {funcExit, nullptr},
                 {200, nullptr}};
    TUniMainModule administrator;
    administrator.UserCode = "admin";
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.code));
        const ListKind* kind = FindListKind(c.code);
        if (!c.table) {
            EXPECT_EQ(kind, nullptr);
            continue;
        }
        ASSERT_NE(kind, nullptr);
        EXPECT_EQ(kind->functionCode, c.code);
        EXPECT_EQ(kind->table, c.table);
        ASSERT_TRUE(kind->Deletes());
        const ListSelect select = SelectOfList(c.code, ListContext{administrator, {}, {}});
        EXPECT_EQ(select.key, kind->table + ".ID");
        EXPECT_NO_THROW(RunSql("select " + kind->deleteNote + " from " + kind->deleteFrom + " where " + kind->table +
                               ".ID is null"));
    }
}

}  // namespace
}  // namespace tavrin::test
