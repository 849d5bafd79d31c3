// The demo form driven like a user would, and the events a forged request
// could send: each must be ignored.
#include "platform/sql/DataSet.h"
#include "platform/web/Html.h"
#include "platform/web/TestDriver.h"
#include "platform/web/demo/DemoForm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace tavrin;
using web::ModalResult;
using web::MessageKind;

namespace {

// Runs the demo form in a session of its own: the driver sends events as a browser would, and the
// tests read the outcome from lblResult, from waiting messages or from the grid. SetUp shows the
// first form, so a test body can act at once.
class Demo : public ::testing::Test {
protected:
    void SetUp() override { d.Start(); }
    // Many of the form's handlers write their outcome here, so an unchanged caption is how most
    // tests below see that an event was ignored.
    std::string Result() { return d.Caption("lblResult"); }
    // GoogleTest builds a new fixture for each test, so ticks, grid pages and messages do not
    // carry over from one to the next.
    web::TestDriver d{webdemo::DemoHooks()};
};

}  // namespace

TEST_F(Demo, GreetingConfirmationAndComboBox) {
    EXPECT_EQ(d.TopForm()->Name(), "DemoForm");
    EXPECT_EQ(d.TopForm()->Title(), "Tavrin营销CRM");
    d.SetText("edtName", "张三");
    d.Click("btnHello");
    ASSERT_EQ(d.Messages().size(), 1u);
    EXPECT_EQ(d.TopMessage().kind, MessageKind::Info);
    EXPECT_EQ(d.TopMessage().text, "你好，张三");
    // The box must be answered before the next click, since nothing beneath a waiting message
    // acts.
    d.AnswerMessage();
    EXPECT_TRUE(d.Messages().empty());

    d.Click("btnConfirm");
    EXPECT_EQ(d.TopMessage().kind, MessageKind::Confirm);
    EXPECT_EQ(d.TopMessage().text, "确定要删除吗？");
    d.AnswerMessage(ModalResult::Yes);
    EXPECT_EQ(Result(), "已确认");
    d.Click("btnConfirm");
    d.AnswerMessage(ModalResult::No);
    EXPECT_EQ(Result(), "已取消");

    // Selecting an entry raises the change event at once, whereas the tick and the date below wait
    // for the next click.
    d.SelectIndex("cmbKind", 1);
    EXPECT_EQ(Result(), "选择：乙");
    d.SetChecked("chkFlag", true);
    d.SetText("dtDate", "2024-02-29");
    d.Click("btnTicked");  // carries the values
    EXPECT_TRUE(d.Get<web::CheckBox>("chkFlag").Checked());
    EXPECT_EQ(d.Text("dtDate"), "2024-02-29");
}

TEST_F(Demo, ModalDialogWithCallbackAndAWarningThatKeepsItOpen) {
    d.Click("btnDialog");
    // The pointer is kept to show that later openings reuse this form object.
    web::Form* dialog = d.TopForm();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->Name(), "DemoDialog");
    EXPECT_TRUE(dialog->Modal());
    EXPECT_EQ(dialog->Title(), "演示对话框");
    EXPECT_EQ(dialog->Width(), 320);
    EXPECT_EQ(dialog->Height(), 200);

    d.Click("btnOK");  // empty value
    EXPECT_EQ(d.TopMessage().kind, MessageKind::Warning);
    EXPECT_EQ(d.TopMessage().text, "请输入内容！");
    d.AnswerMessage();
    EXPECT_EQ(d.TopForm(), dialog);
    // The warning stops the dialog from closing, so its callback has not run and the caption is
    // still empty.
    EXPECT_EQ(Result(), "");

    d.SetText("edtValue", "<b>x</b>");
    d.Click("btnOK");
    EXPECT_EQ(d.TopForm()->Name(), "DemoForm");
    // The caption holds HTML, so the typed tags must arrive escaped to be shown as text.
    EXPECT_EQ(Result(), web::HtmlEscape("对话框：<b>x</b>"));

    d.Click("btnDialog");  // the same dialog again, emptied
    EXPECT_EQ(d.TopForm(), dialog);
    EXPECT_EQ(d.Text("edtValue"), "");
    d.Click("btnCancel");
    EXPECT_EQ(Result(), "对话框取消");

    d.Click("btnDialog");
    d.SetText("edtValue", "abc");
    d.CloseTopForm();  // the header's ×
    EXPECT_EQ(d.TopForm()->Name(), "DemoForm");
    EXPECT_EQ(Result(), "对话框取消");
}

TEST_F(Demo, GridPagesTotalsAndSorting) {
    auto rows = d.GridRows("grdDemo");
    // Pages hold 20 rows and count from 0: the 45 rows fill pages 0 and 1 and leave 5 for page 2.
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows[0].key, "1");
    EXPECT_EQ(rows[0].cells[0], "1");
    EXPECT_EQ(rows[0].cells[1], "客户01");
    EXPECT_EQ(rows[0].cells[2], "100.50");
    EXPECT_EQ(rows[0].cells[3], web::AjaxLink("ModifyRecord", "ID=1", "修改"));
    EXPECT_EQ(rows[6].cells[1], "<b>x</b>");  // a plain column: the browser shows it as text
    auto& grid = d.Get<web::DBGrid>("grdDemo");
    EXPECT_FALSE(grid.Columns()[1].html);
    EXPECT_EQ(grid.IntProp("total", 0), 45);
    // One entry per column. The sum covers the whole dataset, not just the 20 rows of the page.
    EXPECT_EQ(std::get<web::StringList>(*grid.Prop("totals")), (web::StringList{"合计", "", "103522.50", ""}));

    d.GridPage("grdDemo", 2);
    rows = d.GridRows("grdDemo");
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows.front().key, "41");
    EXPECT_EQ(rows.back().key, "45");
    d.GridPage("grdDemo", 3);  // beyond the last page
    EXPECT_EQ(grid.Page(), 2);

    // Descending order keeps the page number. Page 2 now holds keys 5 down to 1, so its last row
    // is 1.
    d.GridSort("grdDemo", "ID", true);
    EXPECT_EQ(d.GridRows("grdDemo").back().key, "1");  // still the last page
    d.GridPage("grdDemo", 0);
    EXPECT_EQ(d.GridRows("grdDemo").front().key, "45");
    d.GridSort("grdDemo", "Name");
    // Ascending by name, "<" sorts before the Chinese characters, so the row with the markup comes
    // first and 客户01 second.
    EXPECT_EQ(d.GridRows("grdDemo").front().cells[1], "<b>x</b>");
    EXPECT_EQ(d.GridRows("grdDemo")[1].cells[1], "客户01");
    d.GridSort("grdDemo", "HtmlModify");  // not sortable: ignored
    EXPECT_EQ(d.GridRows("grdDemo").front().cells[1], "<b>x</b>");

    // Row numbers count within the shown page, here 0 to 19.
    d.GridSelectRow("grdDemo", 3);
    EXPECT_EQ(grid.CurrentRow(), 3);
    d.GridSelectRow("grdDemo", 30);  // not on the shown page
    EXPECT_EQ(grid.CurrentRow(), 3);
}

TEST_F(Demo, TicksWholePageTicksAndLinkEvents) {
    // Ticked as 12, 3, 1 but reported as 1,3,12: the result follows neither the order of ticking
    // nor text order, which would put 12 before 3.
    d.GridTick("grdDemo", {"12", "3", "1"});
    d.Click("btnTicked");
    EXPECT_EQ(Result(), "已选 1,3,12");
    d.GridTick("grdDemo", {"3"}, false);
    d.GridTick("grdDemo", {"44"});  // not on the shown page
    d.Click("btnTicked");
    EXPECT_EQ(Result(), "已选 1,12");

    // Ticks are kept by key, so 1 and 12 outlive the change of page. Ticking or clearing the page
    // touches only its five rows, 41 to 45.
    d.GridPage("grdDemo", 2);
    d.GridTickPage("grdDemo");
    for (auto& row : d.GridRows("grdDemo")) EXPECT_TRUE(row.ticked) << row.key;
    d.Click("btnTicked");
    EXPECT_EQ(Result(), "已选 1,12,41,42,43,44,45");
    d.GridTickPage("grdDemo", false);
    d.Click("btnTicked");
    EXPECT_EQ(Result(), "已选 1,12");

    d.GridLink("grdDemo", "ModifyRecord", "ID=44");
    EXPECT_EQ(Result(), "修改 44");
    d.GridLink("grdDemo", "ModifyRecord", "ID=5");  // a link the user was not shown
    EXPECT_EQ(Result(), "修改 44");
    // The whole parameter string has to match a link on the page. ID=44 is shown, but the same
    // with an addition is another string and is refused.
    d.GridLink("grdDemo", "ModifyRecord", "ID=44&x=1");
    EXPECT_EQ(Result(), "修改 44");
}

TEST_F(Demo, DownloadIsQueuedWithItsName) {
    d.Click("btnDownload");
    // A download has two sides: the address handed to the browser, and the file the session keeps
    // until it is fetched.
    ASSERT_EQ(d.DownloadUrls().size(), 1u);
    // rfind with start position 0 can match only at the beginning, so this tests the prefix.
    EXPECT_EQ(d.DownloadUrls()[0].rfind("/api/download/", 0), 0u);
    auto& downloads = d.GetSession().PendingDownloads();
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].name, "演示.txt");
    std::ifstream in(downloads[0].path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "Tavrin demo\n");
    // Copied because Shutdown may clear the list that downloads refers to.
    const std::string path = downloads[0].path;
    d.GetSession().Shutdown();  // a download never fetched goes with its session
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Forged or stale events: every one must leave the page as it was.
TEST_F(Demo, EventsThatMustBeIgnored) {
    auto& session = d.GetSession();
    // The id of a working button, used at the end to show that the session still answers after all
    // the ignored events.
    const std::string hello = d.Get("btnHello").ClientId();
    struct Case {
        const char* what;
        std::function<void()> act;
    };
    // Each action runs later, in the loop. What they share is the expected outcome: an empty
    // caption and no waiting message.
    const Case cases[] = {
        {"hidden button", [&] { d.Click("btnHidden"); }},
        {"disabled button", [&] { d.Click("btnDisabled"); }},
        {"unknown id", [&] { d.Send("c99999", "click"); }},
        {"malformed id", [&] { d.Send("btnHello", "click"); }},
        {"message id as control", [&] { d.Send("m1", "click"); }},
        {"unknown message answer", [&] {
             web::Params p;
             p.Set("result", "yes");
             d.Send("m77", "answer", p);
         }},
        {"combo index out of range", [&] {
             // The combo's value is an index, queued as an integer and sent along with the change
             // event. No entry has index 5.
             d.QueueValue(d.Get("cmbKind").ClientId(), int64_t{5});
             d.Send(d.Get("cmbKind").ClientId(), "change");
         }},
        {"combo value of the wrong type", [&] {
             // Index 1 is a valid choice when it comes as an integer; as a string it must be
             // refused, not converted.
             d.QueueValue(d.Get("cmbKind").ClientId(), std::string("1"));
             d.Send(d.Get("cmbKind").ClientId(), "change");
         }},
    };
    // All cases run in one session and the caption is not reset, so a case that does act can make
    // those after it fail as well.
    for (auto& c : cases) {
        c.act();
        EXPECT_EQ(Result(), "") << c.what;
        EXPECT_TRUE(session.PendingMessages().empty()) << c.what;
    }
    // A malformed value is not taken, and the action it came with waits
    // for a value that fits.
    d.SetText("dtDate", "2024/01/01");
    d.Click("btnTicked");
    EXPECT_EQ(d.Text("dtDate"), "") << "malformed date";
    ASSERT_EQ(session.PendingMessages().size(), 1u);
    EXPECT_EQ(d.TopMessage().text, "输入的内容无效！");
    d.AnswerMessage();
    d.Send(hello, "click");  // the real one still works
    // One message, the greeting: the malformed date was dropped and does not hold up this click.
    EXPECT_EQ(session.PendingMessages().size(), 1u);
}

TEST_F(Demo, NothingUnderAModalFormAnswers) {
    d.Click("btnDialog");
    // Taken while the dialog is open, for the click sent by id after it has closed.
    const std::string dialogOK = d.Get("DemoDialog.btnOK").ClientId();
    // The names are prefixed with the form to reach the controls under the dialog.
    d.SetText("DemoForm.edtName", "李四");  // a value for a control under the dialog
    d.Click("DemoForm.btnHello");
    d.Click("DemoForm.btnConfirm");
    d.GridLink("DemoForm.grdDemo", "ModifyRecord", "ID=1");
    EXPECT_TRUE(d.Messages().empty());
    EXPECT_EQ(Result(), "");
    d.Click("btnCancel");
    // The dialog itself was not disturbed by the ignored events and still closes normally.
    EXPECT_EQ(Result(), "对话框取消");
    EXPECT_EQ(d.Text("edtName"), "");  // the value sent under the dialog was dropped
    // The dialog is hidden now: its buttons are dead.
    d.Send(dialogOK, "click");
    EXPECT_EQ(Result(), "对话框取消");
    EXPECT_TRUE(d.Messages().empty());
}

// A confirmation waiting for its answer stands above everything: what a
// queued or forged request sends meanwhile (a second delete, a dialog, a
// link, a value with a save) does nothing, and only that box's answer counts.
TEST_F(Demo, NothingActsWhileAMessageWaitsForItsAnswer) {
    d.Click("btnConfirm");
    ASSERT_EQ(d.Messages().size(), 1u);
    // Kept to show later that the same box is still waiting, and not a second one from the
    // repeated click.
    const std::string box = d.TopMessage().id;
    d.Click("btnConfirm");
    d.Click("btnDialog");
    d.GridLink("grdDemo", "ModifyRecord", "ID=1");
    d.SetText("edtName", "李四");
    d.Click("btnHello");
    ASSERT_EQ(d.Messages().size(), 1u);
    EXPECT_EQ(d.TopMessage().id, box);
    EXPECT_EQ(d.TopForm()->Name(), "DemoForm") << "no dialog opened under the box";
    EXPECT_EQ(Result(), "");
    EXPECT_EQ(d.Text("edtName"), "") << "a value sent under the box is dropped";

    d.AnswerMessage(ModalResult::Yes);
    // The blocked events were dropped, not queued: after the answer only the confirmation's own
    // handler has run.
    EXPECT_EQ(Result(), "已确认");
    d.GridLink("grdDemo", "ModifyRecord", "ID=1");
    EXPECT_EQ(Result(), "修改 1") << "once answered, the page acts again";
}

TEST_F(Demo, MessageAnswersMustFitTheBox) {
    d.Click("btnConfirm");
    d.AnswerMessage(ModalResult::OK);  // "ok" is no answer to a confirmation
    EXPECT_EQ(Result(), "");
    // An answer that does not fit leaves the box open, so the right one can still be given.
    ASSERT_EQ(d.Messages().size(), 1u);
    d.AnswerMessage(ModalResult::Yes);
    EXPECT_EQ(Result(), "已确认");
    // The box just answered is addressed by its id. A late "no" must not overturn the "yes".
    const std::string id = "m1";
    web::Params p;
    p.Set("result", "no");
    d.Send(id, "answer", p);  // answered already
    EXPECT_EQ(Result(), "已确认");
}

// Controls below a hidden or disabled parent are as dead as hidden ones.
TEST(Security, HiddenAndDisabledAncestors) {
    // Its three buttons and two edits are visible and enabled themselves; each is out of reach
    // only through an ancestor: a hidden panel, a disabled panel one level further up, or a tab
    // that is not shown.
    struct F : web::Form {
        explicit F(web::Session& s) : Form(s, "F", web::FormKind::Main) {
            hidden = Add<web::Panel>("pnlHidden");
            hidden->SetVisible(false);
            disabled = Add<web::Panel>("pnlDisabled");
            disabled->SetEnabled(false);
            // The inner panel is left enabled, so looking at the direct parent alone would let its
            // controls through.
            auto* inner = disabled->Add<web::Panel>("pnlInner");
            for (web::Control* parent : {static_cast<web::Control*>(hidden), static_cast<web::Control*>(inner)}) {
                // The names come from the parent, giving pnlHiddenBtn and pnlInnerBtn, which the
                // test uses below.
                auto* b = parent->Add<web::Button>(parent->Name() + "Btn");
                b->OnClick.Connect([this] { ++clicks; });
                auto* e = parent->Add<web::Edit>(parent->Name() + "Edt");
                (void)e;
            }
            auto* pages = Add<web::PageControl>("pages");
            auto* sheet = pages->AddPage("tab");
            auto* b = sheet->Add<web::Button>("sheetBtn");
            b->OnClick.Connect([this] { ++clicks; });
            sheet->SetTabVisible(false);
        }
        web::Panel *hidden, *disabled;
        int clicks = 0;
    };
    web::AppHooks hooks;
    // Start() runs this hook, which makes F the first form of the session.
    hooks.showFirstForm = [](web::Session& s) { s.CreateForm<F>()->Show(); };
    web::TestDriver d(hooks);
    d.Start();
    auto& form = dynamic_cast<F&>(*d.TopForm());
    for (const char* name : {"pnlHiddenBtn", "pnlInnerBtn", "sheetBtn"}) d.Click(name);
    d.SetText("pnlHiddenEdt", "x");
    d.SetText("pnlInnerEdt", "y");
    // Sends the two queued texts along with a click that is itself refused; neither text may reach
    // its edit.
    d.Click("pnlInnerBtn");
    EXPECT_EQ(form.clicks, 0);
    EXPECT_EQ(d.Text("pnlHiddenEdt"), "");
    EXPECT_EQ(d.Text("pnlInnerEdt"), "");
    // Enabling the outer panel alone brings the inner button back. The count going from 0 to 1
    // also proves that the handler was connected all along.
    form.disabled->SetEnabled(true);
    d.Click("pnlInnerBtn");
    EXPECT_EQ(form.clicks, 1);
}

// Two users at once: each driver's session is its own.
TEST(Security, SessionsDoNotShareControls) {
    web::SessionManager manager(webdemo::DemoHooks());
    // Both drivers share one manager, and each Start() adds a session of its own, hence the count
    // of 2 at the end.
    web::TestDriver a(manager), b(manager);
    a.Start();
    b.Start();
    a.SetText("edtName", "甲");
    b.SetText("edtName", "乙");
    a.Click("btnHello");
    EXPECT_EQ(a.TopMessage().text, "你好，甲");
    EXPECT_TRUE(b.Messages().empty());
    // The same name leads to a different control object in each session.
    EXPECT_NE(&a.Get("edtName"), &b.Get("edtName"));
    EXPECT_EQ(manager.Count(), 2u);
}

// A grid like the rights grid of the staff dialog: not paged, grouped without
// group captions, a check-box column storing 1/0 at once.
TEST(Grid, GroupsAndCheckBoxCells) {
    struct F : web::Form {
        explicit F(web::Session& s) : Form(s, "F", web::FormKind::Main) {
            // Checked is field 3 of the dataset but the second grid column, so the test reads it
            // as Cell(row, 3) and as cells[1].
            data.DefineFields({{"ID", sql::FieldType::Integer},
                               {"FunctionName", sql::FieldType::Text},
                               {"ActionName", sql::FieldType::Text},
                               {"Checked", sql::FieldType::Integer}});
            int id = 0;
            // Two functions with three actions each give rows 0 to 5. Rows of one function are
            // adjacent, which makes the groups 0 to 2 and 3 to 5.
            for (const char* function : {"客户管理", "员工管理"})
                for (const char* action : {"查看", "增加", "修改"})
                    data.AppendRow({sql::Value(++id), sql::Value(function), sql::Value(action), sql::Value(0)});
            grid = Add<web::DBGrid>("UniDBGrid1");
            grid->SetDataSet(&data);
            grid->SetPageSize(0);
            // With false the groups keep their start and count but carry an empty title.
            grid->SetGroupField("FunctionName", false);
            grid->AddColumn("ActionName", "权限", 120);
            grid->AddColumn("Checked", "分配", 80).checkbox = true;
            grid->OnCellCheck.Connect([this](int row, const std::string& field, int value) {
                checks.push_back(std::to_string(row) + field + std::to_string(value));
            });
            // Reads the stored value, so a row turns red only after the tick has reached the
            // dataset.
            grid->OnGetRowColor = [this](int row, std::string& color) {
                if (data.Cell(row, 3).AsInt() == 1) color = "red";
            };
        }
        sql::DataSet data;
        web::DBGrid* grid;
        std::vector<std::string> checks;
    };
    web::AppHooks hooks;
    hooks.showFirstForm = [](web::Session& s) { s.CreateForm<F>()->Show(); };
    web::TestDriver d(hooks);
    d.Start();
    auto& f = dynamic_cast<F&>(*d.TopForm());
    EXPECT_EQ(d.GridRows("UniDBGrid1").size(), 6u);  // every row, no paging
    EXPECT_EQ(std::get<web::RawJson>(*f.grid->Prop("groups")).text,
              R"([{"title":"","start":0,"count":3},{"title":"","start":3,"count":3}])");

    d.GridCellCheck("UniDBGrid1", 4, "Checked", 1);
    // The grid writes the value into the dataset itself; the handler above only records the call.
    EXPECT_EQ(f.data.Cell(4, 3).AsInt(), 1);
    EXPECT_EQ(d.GridRows("UniDBGrid1")[4].cells[1], "1");
    EXPECT_EQ(d.GridRows("UniDBGrid1")[4].color, "red");
    d.GridCellCheck("UniDBGrid1", 4, "Checked", 0);
    EXPECT_EQ(f.data.Cell(4, 3).AsInt(), 0);
    // Not a check-box column, a value other than 1/0, a row that does not exist.
    d.GridCellCheck("UniDBGrid1", 1, "ActionName", 1);
    d.GridCellCheck("UniDBGrid1", 1, "Checked", 2);
    // Rows run from 0 to 5, so 6 is the first that does not exist.
    d.GridCellCheck("UniDBGrid1", 6, "Checked", 1);
    // Only the two valid changes are listed: a refused one does not reach OnCellCheck.
    EXPECT_EQ(f.checks, (std::vector<std::string>{"4Checked1", "4Checked0"}));
    EXPECT_EQ(f.data.Cell(1, 1).AsString(), "客户管理");
}

TEST_F(Demo, AFailingCellHookKeepsThePage) {
    auto& grid = d.Get<web::DBGrid>("grdDemo");
    // Read before the hook is set, since rebuilding the page fails from then on.
    const auto before = d.GridRows("grdDemo");
    grid.OnGetCellText = [](int, const web::GridColumn&, std::string&) { throw std::runtime_error("broken hook"); };
    d.GridPage("grdDemo", 1);
    EXPECT_EQ(d.LastAnswer().find("reload"), std::string::npos);
    // The old page stays: its first key is still 1, where page 1 would begin with 21.
    EXPECT_EQ(d.GridRows("grdDemo").front().key, before.front().key);
    d.Click("btnTicked");
    // Nothing is ticked, so the list after the word is empty. What counts is that the next event
    // is still handled.
    EXPECT_EQ(Result(), "已选 ");
    EXPECT_FALSE(d.Ended());
}

// The page is rebuilt for any change of the dataset, and on Refresh() for
// anything else a cell text depends on.
TEST_F(Demo, GridFollowsItsDataAndRefresh) {
    auto& grid = d.Get<web::DBGrid>("grdDemo");
    sql::DataSet& data = *grid.DataSet();
    // The changes go straight to the dataset, without any event. The click below gives the grid a
    // request in which to rebuild its page.
    data.AppendRow({sql::Value(46), sql::Value("客户46"), sql::Value::Decimal("1.00")});
    data.SetCell(0, 1, sql::Value("改名"));
    d.Click("btnTicked");
    EXPECT_EQ(grid.IntProp("total", 0), 46);
    EXPECT_EQ(d.GridRows("grdDemo")[0].cells[1], "改名");
    // The new row lies on the last page, yet its 1.00 raises the sum from 103522.50, so the totals
    // are formed over all rows again.
    EXPECT_EQ(std::get<web::StringList>(*grid.Prop("totals"))[2], "103523.50");

    std::string suffix;
    grid.OnGetCellText = [&](int, const web::GridColumn& c, std::string& text) {
        if (c.field == "Name") text += suffix;
    };
    suffix = "!";
    // The suffix is no part of the dataset, so the grid cannot notice its change; without this
    // call the old texts would remain.
    grid.Refresh();
    d.Click("btnTicked");
    EXPECT_EQ(d.GridRows("grdDemo")[1].cells[1], "客户02!");
    // The new text must also be in the answer sent to the browser, not just in the grid on the
    // server.
    EXPECT_NE(d.LastAnswer().find("客户02!"), std::string::npos);
}

TEST_F(Demo, MenuLabelOpensAMenuWhoseItemRuns) {
    auto& label = d.Get<web::MenuLabel>("lblMenu");
    auto& menu = d.Get<web::PopupMenu>("PopupMenuDemo");
    EXPECT_EQ(label.Menu(), &menu);
    web::Params p;
    p.Set("item", "MNUONE");
    // The event goes to the menu's own id, not the label's, and names the chosen item in a
    // parameter.
    d.Send(menu.ClientId(), "menuclick", p);
    EXPECT_EQ(Result(), "菜单一");
}
