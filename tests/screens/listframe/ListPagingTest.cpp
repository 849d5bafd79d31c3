// A list that lives in the database: the frame holds the shown page only,
// turns pages, sorts and counts in SQL, keeps ticks across pages, clamps a
// page that is gone, keeps its page when the database fails, and runs
// "the whole query" over more keys than one statement takes.
#include "shell/DialogConfirmDelete.h"
#include "tests/screens/listframe/ListFixture.h"
#include "shell/ListSelection.h"

namespace tavrin::test {
namespace {

// `count` audit rows of today, IDs 1001.., the later the newer; notes "n<i%7>"
// so that a sort by note has many ties.
void AddAuditRows(int count) {
    RunSql("insert into UserLogs (ID, UserCode, FunctionCode, Note, OpDate) "
           "select 1000+seq, 'u1', '1', concat('n', seq mod 7), concat(curdate(), ' 00:00:00') + interval seq second "
           "from seq_1_to_" + std::to_string(count));
}

std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> out;
    std::string text = RunSql(sql);
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
    }
    return out;
}

std::vector<std::string> ShownKeys(web::TestDriver& d) {
    std::vector<std::string> keys;
    for (const web::GridRow& row : d.GridRows("UniDBGrid1")) keys.push_back(row.key);
    return keys;
}

TEST_F(ListFrameTest, PagesComeFromTheDatabase) {
    AddAuditRows(45);
    auto d = Open("admin", funcUserLogs);
    TFrameFunctionTemplate& frame = Frame(*d);
    EXPECT_EQ(frame.RecordCount(), 45);
    EXPECT_EQ(frame.ClientDataSet1.RecordCount(), 20);  // the page, not the list
    EXPECT_EQ(frame.PagingText(), "每页20行，记录总数：45");

    d->GridPage("UniDBGrid1", 1);
    EXPECT_EQ(ShownKeys(*d), Column("select ID from UserLogs order by OpDate desc, ID desc limit 20 offset 20"));
    // The first row of the new page is the current row, not a row of the old one.
    EXPECT_EQ(frame.UniDBGrid1->CurrentRow(), 20);
    EXPECT_EQ(frame.ClientDataSet1.FieldByName("ID").AsString(), ShownKeys(*d).front());

    d->GridPage("UniDBGrid1", 2);
    EXPECT_EQ(ShownKeys(*d).size(), 5u);
    d->GridPage("UniDBGrid1", 3);  // no such page: nothing happens
    EXPECT_EQ(frame.UniDBGrid1->Page(), 2);
}

// A header sort orders the whole query in the database; equal values are cut
// into pages by the key, so every row appears exactly once.
TEST_F(ListFrameTest, SortIsOneStableOrderAcrossPages) {
    AddAuditRows(45);
    auto d = Open("admin", funcUserLogs);
    d->GridSort("UniDBGrid1", "Note");
    std::vector<std::string> seen;
    for (int page = 0; page < 3; ++page) {
        d->GridPage("UniDBGrid1", page);
        for (auto& key : ShownKeys(*d)) seen.push_back(key);
    }
    EXPECT_EQ(seen, Column("select ID from UserLogs order by Note, ID"));

    d->GridSort("UniDBGrid1", "Note", true);
    EXPECT_EQ(Frame(*d).UniDBGrid1->Page(), 0);
    EXPECT_EQ(ShownKeys(*d), Column("select ID from UserLogs order by Note desc, ID desc limit 20"));
}

// Sorting by what the list does not show, or by something that is no column
// at all, leaves the list as it is.
TEST_F(ListFrameTest, SortByAnUnshownColumnIsIgnored) {
    AddAuditRows(25);
    auto d = Open("admin", funcUserLogs);
    const auto before = ShownKeys(*d);
    for (const char* field : {"FunctionCode", "ID", "Note desc, (select 1)", "HtmlModify"}) {
        d->GridSort("UniDBGrid1", field);
        EXPECT_EQ(ShownKeys(*d), before) << field;
        EXPECT_EQ(Frame(*d).SortField(), "") << field;
    }
    EXPECT_TRUE(d->Messages().empty());
}

// Ticks are keys: they stay while the user turns pages, and a deletion of
// the ticked rows takes those of every page.
TEST_F(ListFrameTest, TicksSurvivePageTurns) {
    AddAuditRows(45);
    auto d = Open("admin", funcUserLogs);
    d->GridTick("UniDBGrid1", {"1045"});
    d->GridPage("UniDBGrid1", 1);
    d->GridTick("UniDBGrid1", {"1020"});
    d->GridPage("UniDBGrid1", 0);
    EXPECT_TRUE(d->GridRows("UniDBGrid1").front().ticked);
    d->Click("btnDelete");
    d->Click("btnOK");
    EXPECT_EQ(Scalar("select count(*) from UserLogs where ID in (1045, 1020)"), "0");
    EXPECT_EQ(Scalar("select count(*) from UserLogs where ID between 1001 and 1045"), "43");
}

// A fresh read looks a number of keys ahead and counts by them when the
// query ends within them; at and past that edge it counts the query. Both
// ways give the count, on the first page and on a reload of the last one.
TEST_F(ListFrameTest, CountAheadMeetsTheCountAtItsEdges) {
    constexpr int ahead = TFrameFunctionTemplate::kCountAheadRows;
    for (const int rows : {0, 1, 20, ahead - 1, ahead, ahead + 1, ahead + 45}) {
        SCOPED_TRACE(rows);
        RunSql("delete from UserLogs");
        if (rows > 0) AddAuditRows(rows);
        auto d = Open("admin", funcUserLogs);
        EXPECT_EQ(Frame(*d).RecordCount(), rows);
        EXPECT_EQ(ShownKeys(*d).size(), static_cast<size_t>(std::min(rows, 20)));
        if (rows <= 20) continue;
        const int last = (rows - 1) / 20;
        d->GridPage("UniDBGrid1", last);
        d->Click("btnRefresh");
        EXPECT_EQ(Frame(*d).RecordCount(), rows);
        EXPECT_EQ(Frame(*d).UniDBGrid1->Page(), last);
        EXPECT_EQ(ShownKeys(*d), Column("select ID from UserLogs order by OpDate desc, ID desc limit 20 offset " +
                                        std::to_string(last * 20)));
    }
}

// Rows that went meanwhile: a reload of a page past the end shows the last page.
TEST_F(ListFrameTest, PageThatIsGoneShowsTheLastPage) {
    AddAuditRows(45);
    auto d = Open("admin", funcUserLogs);
    d->GridPage("UniDBGrid1", 2);
    RunSql("delete from UserLogs where ID <= 1020");
    d->Click("btnRefresh");
    EXPECT_EQ(Frame(*d).UniDBGrid1->Page(), 1);
    EXPECT_EQ(ShownKeys(*d), Column("select ID from UserLogs order by OpDate desc, ID desc limit 20 offset 20"));
}

// A page turn that fails keeps the page the user sees and says so; the list
// is never shown empty as if it had no rows.
TEST_F(ListFrameTest, FailingPageTurnKeepsThePage) {
    AddAuditRows(45);
    auto d = Open("admin", funcUserLogs);
    const auto before = ShownKeys(*d);
    RunSql("rename table UserLogs to UserLogsAway");
    d->GridPage("UniDBGrid1", 1);
    RunSql("rename table UserLogsAway to UserLogs");
    EXPECT_EQ(Frame(*d).UniDBGrid1->Page(), 0);
    EXPECT_EQ(ShownKeys(*d), before);
    EXPECT_EQ(Frame(*d).RecordCount(), 45);
    ASSERT_EQ(d->Messages().size(), 1u);
    EXPECT_EQ(d->TopMessage().text, "操作数据库失败！");
    EXPECT_EQ(d->LastAnswer().find("UserLogsAway"), std::string::npos);
}

// "当前查询的所有记录" over more keys than one statement binds: every row of
// the query goes, with one audit row each, and nothing outside the query.
TEST_F(ListFrameTest, WholeQueryDeletionRunsInSlices) {
    AddAuditRows(2500);
    RunSql("insert into UserLogs (ID, UserCode, FunctionCode, Note, OpDate) values (900, 'u1', '1', '去年的', '2023-01-01 00:00:00')");
    auto d = Open("admin", funcUserLogs);
    d->GridTickPage("UniDBGrid1");
    d->Click("btnDelete");
    // The confirmation says how much goes before anything does.
    EXPECT_EQ(d->Caption("LabelCount"), "将删除2500条记录");
    d->SelectIndex("cmbSelectType", TDialogConfirmDelete::kTicked);
    EXPECT_EQ(d->Caption("LabelCount"), "将删除20条记录");
    d->SelectIndex("cmbSelectType", TDialogConfirmDelete::kWholeQuery);
    d->Click("btnOK");
    EXPECT_EQ(Scalar("select count(*) from UserLogs where ID between 1001 and 3500"), "0");
    EXPECT_EQ(Scalar("select count(*) from UserLogs where ID=900"), "1");
    EXPECT_EQ(Scalar("select count(*) from UserLogs where Note like '删除 UserLogs[%'"), "2500");
}

// "当前查询的所有记录" deletes the rows the list showed: an audit row
// written by someone else after the list was read stops the deletion before
// anything goes, and the reloaded list deletes what it shows then.
TEST_F(ListFrameTest, WholeQueryDeletionRefusesRowsTheListDidNotShow) {
    AddAuditRows(30);
    auto d = Open("admin", funcUserLogs);
    d->GridTickPage("UniDBGrid1");
    d->Click("btnDelete");
    d->SelectIndex("cmbSelectType", TDialogConfirmDelete::kWholeQuery);
    RunSql("insert into UserLogs (ID, UserCode, FunctionCode, Note, OpDate) values (5000, 'u2', '27', '登录', "
           "concat(curdate(), ' 12:00:00'))");
    d->Click("btnOK");
    ASSERT_EQ(d->Messages().size(), 1u);
    EXPECT_EQ(d->TopMessage().text, ListSelection::kChanged);
    d->AnswerMessage();
    EXPECT_EQ(Scalar("select count(*) from UserLogs where ID between 1001 and 1030 or ID=5000"), "31");
    EXPECT_EQ(Frame(*d).RecordCount(), 31) << "the list was read again";

    d->GridTickPage("UniDBGrid1");
    d->Click("btnDelete");
    d->SelectIndex("cmbSelectType", TDialogConfirmDelete::kWholeQuery);
    d->Click("btnOK");
    EXPECT_TRUE(d->Messages().empty());
    EXPECT_EQ(Scalar("select count(*) from UserLogs where ID between 1001 and 1030 or ID=5000"), "0");
}

}  // namespace
}  // namespace tavrin::test
