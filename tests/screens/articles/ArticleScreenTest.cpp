// The knowledge base as staff use it: the department rule in every read,
// the departments of a type, saving articles and comments, pictures put
// into an article and the upload dialog's queue.
#include "articles/DialogArticle.h"
#include "articles/DialogArticleType.h"
#include "articles/FrameArticle.h"
#include "articles/FromViewArticle.h"
#include "kit/DialogMultiFileUpload.h"
#include "kit/HtmlCleaner.h"
#include "kit/ParsePostFile.h"
#include "kit/UniFileUpload.h"
#include "shell/MainForm.h"
#include "tests/screens/shell/ShellFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace tavrin;
using namespace tavrin::test;
using web::MessageKind;
using web::ModalResult;

namespace {

// Plays staff sessions on the knowledge base screens and checks both what a session shows and what
// ends up in the database. The fixture seeds departments, article types and articles; a test then
// signs in as a user of a chosen department, acts through clicks, grid links and posted events,
// and reads tables, forms or files back. Where a test calls screen code directly, to get past a
// link or button, it first enters the session's scope. Many expected lists follow from the seeded
// rows and their times, so changing a seed shifts the results of several tests.
constexpr const char* kPassword = "Pw#12345";

// Departments 1, 2, 11 and 12; type 1 is read by 1 and 12, type 2 by 2;
// one article of each type, one without a type; a salesperson in 1, 2 and 11.
class Articles : public ShellScreenTest {
protected:
    // Order matters: the base set-up comes first, and the administrator must exist before any
    // other user is added.
    void SetUp() override {
        ShellScreenTest::SetUp();
        // The administrator is made only on an empty staff table.
        AddUser("admin", "管理员", kAdminPassword);
        RunSql("insert into DepartmentInfo (ID,Name) values (1,'销售一部'),(2,'销售二部'),(11,'十一部'),(12,'十二部')");
        // Rows with Type 7 are the article types: Code is what an article's TypeId refers to, and
        // Note lists the departments that may read it.
        RunSql("insert into SystemCodeInfo (Type,Code,Name,Note) values (7,'1','产品资料','1,12'),(7,'2','培训','2')");
        // The digits in a user name are the department. All three get every right to the function,
        // so what they fail to see is down to the department rule alone.
        for (auto [user, dept] : {std::pair{"s1", 1}, {"s2", 2}, {"s11", 11}}) {
            AddUser(user, std::string("员工") + user, kPassword, 0, dept);
            GrantAll(user, funcArticle);
        }
        // The times rise by a day, and the list shows the newest first, so admin sees these three
        // in reverse order.
        RunSql("insert into Articles (UserCode,Title,Note,TypeId,CreateTime) values "
               "('admin','产品手册','<p><b>A</b></p>','1','2024-01-01 10:00:00'),"
               "('admin','培训计划','<p>B</p>','2','2024-01-02 10:00:00'),"
               "('s1','无分类','<p>C</p>','0','2024-01-03 10:00:00')");
    }

    // The title goes between quotes as it is, so this suits only titles that are unique and
    // contain no quote.
    static std::string ArticleId(const std::string& title) {
        return Sql("select ID from Articles where Title='" + title + "'");
    }

    // For admin the password argument is ignored and the fixture's own one is used. Every call
    // signs in anew and returns a separate driver.
    static std::unique_ptr<web::TestDriver> OpenArticles(const std::string& user, const std::string& pw = kPassword) {
        auto d = SignedIn(user, user == "admin" ? kAdminPassword : pw);
        {
            // OpenFunction is called straight from the test, not through a driver event, so the
            // session has to be entered by hand. The block ends the scope before Resize sends a
            // real event.
            web::SessionScope request(d->GetSession());
            d->Get<TMainForm>("MainForm").OpenFunction(funcArticle);
        }
        d->Resize(1280, 800);  // an event: what the frame shows goes to the browser
        return d;
    }

    // Reads the dataset behind the grid in its current order. Cells are addressed by index, so the
    // current record does not move, which matters to tests that look at the edit button
    // afterwards.
    static std::vector<std::string> Titles(web::TestDriver& d) {
        std::vector<std::string> titles;
        auto& grid = d.Get<web::DBGrid>("FrameArticleList.UniDBGrid1");
        const int title = grid.DataSet()->FieldIndex("Title");
        for (int r = 0; r < grid.DataSet()->RecordCount(); ++r) titles.push_back(grid.DataSet()->Cell(r, title).AsString());
        return titles;
    }

    // The elements are deliberately left open; the text sits at the innermost level, so the parser
    // has to go down the full depth.
    static std::string Nested(int depth) {
        std::string html;
        for (int i = 0; i < depth; ++i) html += "<div>";
        return html + "深";
    }

    // Opens the viewer by ID without going through a grid link, so only the viewer's own query
    // stands between the user and the article. A session has one viewer object, and tests fetch
    // that same one afterwards.
    static void View(web::TestDriver& d, const std::string& id) {
        web::SessionScope request(d.GetSession());
        auto& viewer = d.GetSession().Single<TFromViewArticle>();
        viewer.Prepare(id);
        viewer.ShowModal();
    }
};

}  // namespace

// Shows the department rule for four users over the same three articles. The type list is the same
// for everyone, even for a user who can read nothing in any type.
TEST_F(Articles, EachUserReadsTheArticlesOfTypesOpenToTheDepartment) {
    struct Case {
        const char* user;
        std::vector<std::string> titles;
    } cases[] = {
        {"admin", {"无分类", "培训计划", "产品手册"}},
        {"s1", {"产品手册"}},  // not even the own article without a type
        {"s2", {"培训计划"}},
        {"s11", {}},  // 11 is not 1 of "1,12"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        auto d = OpenArticles(c.user);
        EXPECT_EQ(Titles(*d), c.titles);
        EXPECT_EQ(d->Get<web::ListBox>("lstArticleType").Items(), (web::StringList{"全部", "产品资料", "培训"}));
    }
}

TEST_F(Articles, AForgedViewShowsNothingOfAnArticleOfAnotherDepartment) {
    // This article has type 2, which is open to department 2 only, while s1 belongs to department
    // 1.
    const std::string hidden = ArticleId("培训计划");
    // The article needs a comment, or an empty comment list further down would prove nothing.
    RunSql("insert into ArticleComments (UserCode,ArticleId,Note,CreateTime) values ('s2'," + hidden +
           ",'秘密评论','2024-02-01 10:00:00')");
    auto d = OpenArticles("s1");
    // The grid's link for a row it never showed opens nothing.
    d->GridLink("FrameArticleList.UniDBGrid1", "ViewArticle", "ID=" + hidden);
    // The main form still being on top means that no viewer opened.
    EXPECT_EQ(TopName(*d), "MainForm");

    // Even opened directly, the viewer reads nothing the user may not read.
    View(*d, hidden);
    auto& viewer = d->GetSession().Single<TFromViewArticle>();
    // The title stays at its neutral text, so not even the name of the article is given away.
    EXPECT_EQ(viewer.Title(), "...");
    EXPECT_EQ(viewer.UniHTMLFrame1->Html(), "");
    EXPECT_EQ(viewer.ClientDataSet1.RecordCount(), 0) << "nor its comments";
    EXPECT_FALSE(viewer.btnComment->Enabled());
    d->CloseTopForm();

    // A comment forged onto it is refused by the insert itself.
    {
        // The button is disabled, so the comment dialog is prepared directly with the foreign
        // article's ID. This leaves the insert statement as the only check.
        web::SessionScope request(d->GetSession());
        auto& comment = d->GetSession().Single<TDialogArticleComment>();
        comment.Prepare(hidden, "培训计划");
        comment.ShowModal();
    }
    d->SetText("DialogArticleComment.edtNote", "<p>插话</p>");
    d->Click("DialogArticleComment.btnOK");
    EXPECT_EQ(d->TopMessage().text, "操作数据库失败！");
    d->AnswerMessage();
    // The count matters as well as the message: it shows that the refusal left no row.
    EXPECT_EQ(Sql("select count(*) from ArticleComments where Note='<p>插话</p>'"), "0");
}

TEST_F(Articles, ReadersSeeTheBodyAsStoredAndCommentNumberedInDisplayOrder) {
    const std::string id = ArticleId("产品手册");
    auto d = OpenArticles("s1");
    d->GridLink("FrameArticleList.UniDBGrid1", "ViewArticle", "ID=" + id);
    ASSERT_EQ(TopName(*d), "FromViewArticle");
    EXPECT_EQ(d->TopForm()->Title(), "产品手册");
    EXPECT_TRUE(d->TopForm()->Maximized());
    EXPECT_EQ(d->Get<web::HtmlFrame>("UniHTMLFrame1").Html(), "<p><b>A</b></p>");
    // The driver returns a pointer to a variant, so presence, type and value are tested in that
    // order; the first one to fail ends the check.
    const auto* sanitize = d->Prop("UniHTMLFrame1", "sanitize");
    ASSERT_TRUE(sanitize && std::holds_alternative<bool>(*sanitize) && std::get<bool>(*sanitize))
        << "the body is cleaned in the browser";

    // Each round first presses OK with nothing typed. In the second round this also shows that the
    // dialog opens empty again and does not keep the previous comment.
    for (const std::string& text : {std::string("<p>第一</p>"), HostileText()}) {
        d->Click("btnComment");
        ASSERT_EQ(TopName(*d), "DialogArticleComment");
        EXPECT_EQ(d->TopForm()->Title(), "评论");
        d->Click("DialogArticleComment.btnOK");
        EXPECT_EQ(d->TopMessage().text, "内容不能为空！");
        d->AnswerMessage();
        d->SetText("DialogArticleComment.edtNote", text);
        d->Click("DialogArticleComment.btnOK");
        EXPECT_EQ(TopName(*d), "FromViewArticle");
    }
    // Compared as hex, so quotes and backslashes in the text cannot be altered on the way through
    // the SQL client. The highest ID is the comment of the second round.
    EXPECT_EQ(Sql("select hex(Note) from ArticleComments order by ID desc limit 1"),
              Hex(kit::CleanHtml(HostileText()).html))
        << "stored cleaned: the script goes, the text and bold stay";
    // OK was pressed four times but only two comments were saved; a refused attempt leaves no log
    // row.
    EXPECT_EQ(Sql("select count(*) from UserLogs where Note='发表评论 产品手册' and UserCode='s1' and FunctionCode='7'"), "2");
    auto cells = d->GridCells("FromViewArticle.UniDBGrid1");
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0][0], "1");
    EXPECT_EQ(cells[1][0], "2");
}

TEST_F(Articles, TheTypeDialogTicksItsDepartmentsAndKeepsWholeIds) {
    auto d = OpenArticles("admin");
    // Index 0 is the entry for all types, so 1 is the first real type, with the departments 1 and
    // 12.
    d->SelectIndex("lstArticleType", 1);
    d->Click("btnEditArticleType");
    ASSERT_EQ(d->TopForm()->Title(), "修改知识分类");
    auto& list = d->Get<kit::TCheckListBox>("lstDepartment");
    std::vector<int64_t> ticked;
    for (auto& item : list.Items())
        if (item.checked) ticked.push_back(item.id);
    // Department 2 must not be ticked for the 2 within 12, nor 11 for its 1.
    EXPECT_EQ(ticked, (std::vector<int64_t>{1, 12}));

    // The steps build on each other, starting from "1,12". Ticking 2 appends it, and ticking it
    // again changes nothing. Unticking 1 removes that entry only and leaves 12, and an ID that is
    // not among the departments is not added.
    struct Step {
        const char* id;
        const char* checked;
        const char* list;
    } steps[] = {
        {"2", "1", "1,12,2"},
        {"2", "1", "1,12,2"},   // already listed
        {"1", "0", "12,2"},     // whole IDs: 12 stays
        {"999", "1", "12,2"},   // not a department of the list
        {"2x", "1", "12,2"},
    };
    for (const Step& s : steps) {
        // The event is posted as raw text, so it can carry IDs that the list on the page would
        // never send.
        d->Ajax("lstDepartment", "ItemChecked", {std::string("id=") + s.id, std::string("checked=") + s.checked});
        EXPECT_EQ(d->Get<web::Edit>("edtNote").Text(), s.list) << s.id;
    }
    // Together with the next event this takes the list from "12,2" down to no department at all,
    // which the dialog must refuse to save.
    d->Ajax("lstDepartment", "ItemChecked", {"id=12", "checked=0"});
    d->Ajax("lstDepartment", "ItemChecked", {"id=2", "checked=0"});
    d->Click("btnOK");
    EXPECT_EQ(d->TopMessage().text, "请选择允许查看的部门！");
    d->AnswerMessage();
    d->Ajax("lstDepartment", "ItemChecked", {"id=11", "checked=1"});
    d->Click("btnOK");
    EXPECT_EQ(TopName(*d), "MainForm");
    EXPECT_EQ(Sql("select Note from SystemCodeInfo where Type=7 and Code='1'"), "11");
    // Saving reloads the type list, and the selection has to survive that.
    EXPECT_EQ(d->Get<web::ListBox>("lstArticleType").ItemIndex(), 1) << "the edited type stays chosen";

    // A new type is open to every department until unticked.
    d->Click("btnAddArticleType");
    EXPECT_EQ(d->TopForm()->Title(), "添加知识分类");
    EXPECT_EQ(d->Get<web::Edit>("edtNote").Text(), "1,2,11,12");
    d->SetText("edtName", "新分类");
    d->Click("btnOK");
    // The new type gets code 3, as 1 and 2 are taken, and is stored with all four departments.
    EXPECT_EQ(Sql("select concat(Code,':',Note) from SystemCodeInfo where Type=7 and Name='新分类'"), "3:1,2,11,12");
    EXPECT_EQ(d->Get<web::ListBox>("lstArticleType").Text(), "新分类");
}

TEST_F(Articles, DeletingATypeKeepsItsArticlesForAdminOnly) {
    auto d = OpenArticles("admin");
    // Index 2 is the second real type, the one open to department 2.
    d->SelectIndex("lstArticleType", 2);
    d->Click("btnDeleteArticleType");
    EXPECT_EQ(d->TopMessage().text, "确认要删除该知识分类吗？");
    d->AnswerMessage(ModalResult::Yes);
    EXPECT_EQ(Sql("select count(*) from SystemCodeInfo where Type=7"), "1");
    // The selected type no longer exists, so the selection falls back to the entry for all types.
    EXPECT_EQ(d->Get<web::ListBox>("lstArticleType").ItemIndex(), 0);
    EXPECT_EQ(Titles(*d).size(), 3u) << "admin still lists the article of the deleted type";
    // Signs in twice, and each session loads its list after the deletion. The article still
    // exists, but without its type no department opens it to s2.
    EXPECT_TRUE(OpenArticles("s2") && Titles(*OpenArticles("s2")).empty());
}

TEST_F(Articles, ArticlesAreSavedAsWrittenWithTheirAuditRow) {
    auto d = OpenArticles("s1");
    // The type is chosen before adding, because the dialog takes its preselected type from the
    // list.
    d->SelectIndex("lstArticleType", 1);
    d->Click("FrameArticleList.btnAdd");
    ASSERT_EQ(TopName(*d), "DialogArticle");
    EXPECT_EQ(d->TopForm()->Title(), "添加文章");
    EXPECT_EQ(d->Get<web::ComboBox>("cmbType").Text(), "产品资料") << "the chosen type is preselected";
    d->Click("DialogArticle.btnOK");
    EXPECT_EQ(d->TopMessage().text, "标题不能为空！");
    d->AnswerMessage();
    // Typed once only. The title has to survive the two refusals below, or the final save would
    // fail for want of one.
    d->SetText("edtTitle", HostileText());
    d->SetText("DialogArticle.edtNote", "  ");
    d->Click("DialogArticle.btnOK");
    EXPECT_EQ(d->TopMessage().text, "内容不能为空！");
    d->AnswerMessage();
    // Only markup: nothing is left to save.
    d->SetText("DialogArticle.edtNote", "<script>alert(1)</script>");
    d->Click("DialogArticle.btnOK");
    EXPECT_EQ(d->TopMessage().text, "内容不能为空！");
    d->AnswerMessage();
    // Mixes what must stay with what must go: bold, the backslash and the single quotes are kept,
    // the event handler is removed, and the source attribute comes back in double quotes.
    const std::string body = "<p><b>粗体</b> \\ 'x' <img src=x onerror=alert(1)></p>";
    d->SetText("DialogArticle.edtNote", body);
    d->Click("DialogArticle.btnOK");
    EXPECT_EQ(TopName(*d), "MainForm");
    // The row is looked up by the hex of its title, so finding it already proves that the title
    // was stored byte for byte.
    EXPECT_EQ(Sql("select hex(Note) from Articles where hex(Title)='" + Hex(HostileText()) + "'"),
              Hex("<p><b>粗体</b> \\ 'x' <img src=\"x\"></p>"))
        << "the title as written, the body cleaned";
    // One log row after several presses of OK: only the save that succeeded is logged.
    EXPECT_EQ(Sql("select count(*) from UserLogs where FunctionCode='7' and Note like '添加文章 O''Brien%'"), "1");
    // The newest article comes first, and the list holds the raw title, not an escaped form.
    EXPECT_EQ(Titles(*d).front(), HostileText());
}

TEST_F(Articles, OnlyTheAuthorOrAdminEditsAnArticle) {
    // Newer than the seeded article of type 1, so it becomes row 0, which the checks below look
    // at.
    RunSql("insert into Articles (UserCode,Title,Note,TypeId,CreateTime) values "
           "('s2','同事文章','<p>D</p>','1','2024-01-04 10:00:00')");
    // Department 12 may read type 1, yet this user has written nothing, so no row in the list is
    // their own.
    AddUser("s12", "员工s12", kPassword, 0, 12);
    GrantAll("s12", funcArticle);
    auto d = OpenArticles("s12");
    EXPECT_EQ(Titles(*d), (std::vector<std::string>{"同事文章", "产品手册"}));
    auto rows = d->GridRows("FrameArticleList.UniDBGrid1");
    ASSERT_EQ(rows.size(), 2u);
    auto& grid = d->Get<web::DBGrid>("FrameArticleList.UniDBGrid1");
    // Rendered rows hold the visible columns only, so the position is counted over those. An index
    // into the full column list would point at the wrong cell if a hidden column came before it.
    const int action = [&] {
        int i = 0;
        for (auto& c : grid.Columns()) {
            if (!c.visible) continue;
            if (c.field == TFrameFunctionTemplate::kActionField) return i;
            ++i;
        }
        return -1;
    }();
    ASSERT_GE(action, 0);
    // The edit link is missing because the author is someone else. The delete link is still there:
    // it is not tied to who wrote the article.
    EXPECT_EQ(rows[0].cells[static_cast<size_t>(action)].find("修改"), std::string::npos);
    EXPECT_NE(rows[0].cells[static_cast<size_t>(action)].find("删除"), std::string::npos);
    EXPECT_FALSE(d->Get("FrameArticleList.btnEdit").Enabled());

    // An edit forged past the links changes nothing.
    {
        web::SessionScope request(d->GetSession());
        // Opens the edit dialog with the colleague's article directly, so that the save itself has
        // to check the author again.
        auto& dialog = d->GetSession().Single<TDialogArticle>();
        dialog.Prepare(ArticleId("同事文章"), 0);
        dialog.ShowModal();
    }
    d->SetText("edtTitle", "改了");
    d->SetText("DialogArticle.edtNote", "<p>改了</p>");
    d->Click("DialogArticle.btnOK");
    EXPECT_EQ(d->TopMessage().text, "只能修改自己发表的文章，修改没有保存！");
    d->AnswerMessage();
    EXPECT_EQ(TopName(*d), "DialogArticle") << "the text stays";
    EXPECT_EQ(Sql("select Title from Articles where UserCode='s2'"), "同事文章");
    // The refused save must not leave an audit row claiming an edit.
    EXPECT_EQ(Sql("select count(*) from UserLogs where Note like '修改文章%'"), "0");
}

TEST_F(Articles, UploadsIntoAnArticleGetTimeNamesInUploadFilesAndTheirOwnKindOfInsert) {
    auto d = OpenArticles("admin");
    d->Click("FrameArticleList.btnAdd");
    // One case for each kind of upload the editor offers. `insert` is the start of the expected
    // HTML up to the stored name, so the name can be cut out right behind it.
    struct Case {
        const char* button;  // the editor's FileType
        const char* title;
        const char* noFile;
        const char* sent;
        std::string bytes;
        const char* ext;     // of the stored name
        const char* insert;  // the inserted element, up to its source
    } cases[] = {
        {"image", "上传图片...", "请选择一个图片文件...", "photo.png", std::string("\x89PNG\r\n\x1a\n", 8), ".png",
         "<img style=\"max-width:100%\" src=\"/UploadFiles/"},
        {"other", "上传文件...", "请选择一个文件...", "说明 \"v2\".pdf", "%PDF-1.4", ".pdf", "<a href=\"/UploadFiles/"},
        {"media", "上传音视频...", "请选择一个音视频文件...", "../介绍.mp4", "....ftypmp42", ".mp4",
         "<video controls=\"controls\" style=\"max-width:100%\" src=\"/UploadFiles/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        // Sends the event the editor raises for its upload buttons; the file type decides the
        // title and hint of the dialog and later the element that is inserted.
        d->Ajax("DialogArticle.edtNote", "LumoUniguiUploadFile", {std::string("FileType=") + c.button});
        ASSERT_EQ(TopName(*d), "UniFileUpload");
        auto& upload = d->GetSession().Single<kit::TUniFileUpload>();
        EXPECT_EQ(d->TopForm()->Title(), c.title);
        const auto* noFile = d->Prop("UploadField", "noFile");
        ASSERT_TRUE(noFile && std::holds_alternative<std::string>(*noFile));
        EXPECT_EQ(std::get<std::string>(*noFile), c.noFile);

        // The page posts the file (here: the callback's handler with a
        // spooled file), then tells the dialog the upload has finished.
        const fs::path spooled = fs::temp_directory_path() / ("article-upload-" + std::to_string(::getpid()));
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // on disk before the handler opens it.
        std::ofstream(spooled, std::ios::binary) << c.bytes;
        web::CallbackRequest post;
        // The name sent by the browser and the spooled path are separate fields. One case sends a
        // name with a parent folder in it, and only its extension may show up in the stored name.
        post.parts.push_back({"Filedata", c.sent, "application/octet-stream", "", spooled.string(), c.bytes.size()});
        web::CallbackResponse answer;
        {
            web::SessionScope request(d->GetSession());
            upload.UniFormAjaxEvent(post, answer);
        }
        EXPECT_EQ(answer.body, "{success:true}");
        // This event closes the dialog and makes the editor insert the file; the post before it
        // only stored the data.
        d->Ajax("UploadField", "uploaded", {"ok=1"});
        ASSERT_EQ(TopName(*d), "DialogArticle");

        const auto* insert = d->Prop("DialogArticle.edtNote", "insert");
        ASSERT_TRUE(insert && std::holds_alternative<web::RawJson>(*insert));
        const std::string json = nlohmann::json::parse(std::get<web::RawJson>(*insert).text)["html"];
        ASSERT_EQ(json.rfind(c.insert, 0), 0u) << json;
        // A stored name is 17 digits followed by the extension, for example 17 + 4 = 21 characters
        // for a .png file.
        const std::string name = json.substr(std::string(c.insert).size(), 17 + std::string(c.ext).size());
        EXPECT_EQ(name.substr(17), c.ext) << json;
        // The first character that is not a digit must be at position 17, where the extension
        // begins, so nothing of the sent name gets in.
        EXPECT_EQ(name.find_first_not_of("0123456789"), 17u);
        EXPECT_TRUE(fs::exists(fs::path(StartPath()) / "UploadFiles" / name));
        // Here the sent name is the link's visible text, so its quotes have to be escaped.
        if (std::string(c.button) == "other") EXPECT_NE(json.find(">说明 &quot;v2&quot;.pdf</a>"), std::string::npos);
    }
}

TEST_F(Articles, TheEditButtonFollowsTheCurrentRowAfterEveryReload) {
    // s1's own article is the newest of type 1, above admin's.
    RunSql("insert into Articles (UserCode,Title,Note,TypeId,CreateTime) values "
           "('s1','我的文章','<p>E</p>','1','2024-01-05 10:00:00')");
    auto d = OpenArticles("s1");
    ASSERT_EQ(Titles(*d), (std::vector<std::string>{"我的文章", "产品手册"}));
    // The first row is current after loading, and it is the user's own article.
    EXPECT_TRUE(d->Get("FrameArticleList.btnEdit").Enabled());

    // Deleting the own article makes admin's current: no editing it.
    d->GridLink("FrameArticleList.UniDBGrid1", "DeleteRecord", "ID=" + ArticleId("我的文章"));
    // The deletion happens only once the question is answered with yes; after it the list reloads
    // and another row becomes current without any click.
    d->AnswerMessage(ModalResult::Yes);
    ASSERT_EQ(Titles(*d), (std::vector<std::string>{"产品手册"}));
    EXPECT_FALSE(d->Get("FrameArticleList.btnEdit").Enabled());
    d->Click("FrameArticleList.btnEdit");
    // The click is sent although the button is disabled, so the server has to ignore it as well.
    EXPECT_EQ(TopName(*d), "MainForm") << "a disabled button opens nothing";

    // A new article is the current row at once.
    d->SelectIndex("lstArticleType", 1);
    d->Click("FrameArticleList.btnAdd");
    d->SetText("edtTitle", "新文章");
    d->SetText("DialogArticle.edtNote", "<p>F</p>");
    d->Click("DialogArticle.btnOK");
    // The newest article is first, and the next line shows that it is also the current row: the
    // button is enabled only for an article of the user's own.
    ASSERT_EQ(Titles(*d).front(), "新文章");
    EXPECT_TRUE(d->Get("FrameArticleList.btnEdit").Enabled());

    // A search or a refresh that makes another row current.
    RunSql("update Articles set CreateTime='2023-01-01 00:00:00' where Title='新文章'");
    // The time changed in the table moves the new article to the end. After the refresh admin's
    // article is first and current, and the button has to follow without a row being chosen.
    d->Click("FrameArticleList.btnRefresh");
    ASSERT_EQ(Titles(*d).front(), "产品手册");
    EXPECT_FALSE(d->Get("FrameArticleList.btnEdit").Enabled());
}

// Covers the gap between what a session shows and what the table still holds, first for an edit
// under way and then for a row of a stale list.
TEST_F(Articles, AnEditOrDeleteOfAnArticleGoneMeanwhileSaysSoAndLogsNothing) {
    RunSql("insert into Articles (UserCode,Title,Note,TypeId,CreateTime) values "
           "('s1','我的文章','<p>E</p>','1','2024-01-05 10:00:00')");
    const std::string id = ArticleId("我的文章");
    auto d = OpenArticles("s1");
    // The dialog has to open while the row still exists; only the save meets the deletion.
    d->GridLink("FrameArticleList.UniDBGrid1", "ModifyRecord", "ID=" + id);
    ASSERT_EQ(TopName(*d), "DialogArticle");
    RunSql("delete from Articles where ID=" + id);  // another session deletes it
    d->SetText("DialogArticle.edtNote", "<p>改过的内容</p>");
    d->Click("DialogArticle.btnOK");
    EXPECT_EQ(d->TopMessage().text, "该文章已被删除，修改没有保存！");
    d->AnswerMessage();
    EXPECT_EQ(TopName(*d), "DialogArticle");
    EXPECT_EQ(d->Text("DialogArticle.edtNote"), "<p>改过的内容</p>") << "the text is still there to copy";
    d->CloseTopForm();

    // The list still shows it; its deletion deletes nothing.
    d->GridLink("FrameArticleList.UniDBGrid1", "DeleteRecord", "ID=" + id);
    d->AnswerMessage(ModalResult::Yes);
    EXPECT_EQ(d->TopMessage().text, "要删除的文章已不存在，可能已被他人删除！");
    d->AnswerMessage();
    // Neither attempt changed anything, so neither may appear in the log.
    EXPECT_EQ(Sql("select count(*) from UserLogs where Note like '修改文章%' or Note like '删除 Articles%'"), "0");
    // After the failed deletion the list is loaded again, and the stale row is gone.
    EXPECT_EQ(Titles(*d), (std::vector<std::string>{"产品手册"}));
}

TEST_F(Articles, StoredHtmlIsCleanedWhereverItIsShown) {
    // Rows written before bodies were cleaned on saving.
    const std::string cover =
        "<div style=\"position:fixed;z-index:2147483647;top:0;left:0;width:100%;height:100%\">会话已过期 "
        "<a href=\"http://evil.example/\">登录</a></div>";
    const std::string id = ArticleId("产品手册");
    // Written straight into the table, because the dialogs would clean the text on saving and the
    // raw form would never get there.
    RunSql("update Articles set Note='" + cover + "' where ID=" + id);
    RunSql("insert into ArticleComments (UserCode,ArticleId,Note,CreateTime) values ('s2'," + id + ",'" + cover +
           "','2024-02-01 10:00:00')");
    // The expected text comes from the cleaner itself, so the two checks that follow are needed:
    // if the cleaner did nothing, all the comparisons below would still match.
    const std::string cleaned = kit::CleanHtml(cover).html;
    ASSERT_EQ(cleaned.find("position"), std::string::npos);
    ASSERT_NE(cleaned.find("会话已过期"), std::string::npos);

    auto d = OpenArticles("admin");
    View(*d, id);
    EXPECT_EQ(d->Get<web::HtmlFrame>("UniHTMLFrame1").Html(), cleaned);
    const auto cells = d->GridCells("FromViewArticle.UniDBGrid1");
    ASSERT_EQ(cells.size(), 1u);
    // Comments go through a grid cell, not the HTML frame, so they need a check of their own.
    // Column 0 is the number, column 1 the text.
    EXPECT_EQ(cells[0][1], cleaned);
    d->CloseTopForm();

    d->GridLink("FrameArticleList.UniDBGrid1", "ModifyRecord", "ID=" + id);
    ASSERT_EQ(TopName(*d), "DialogArticle");
    EXPECT_EQ(d->Text("DialogArticle.edtNote"), cleaned) << "the editor never receives the raw text";
}

TEST_F(Articles, ATextTooLargeToSendOrToCleanKeepsTheDialogOpen) {
    auto d = OpenArticles("admin");
    d->Click("FrameArticleList.btnAdd");
    d->SetText("edtTitle", "大文章");
    // Queued values are addressed by the ID the browser uses for the control, not by its name in
    // the form.
    const std::string memo = d->Get("DialogArticle.edtNote").ClientId();
    // A client value can hold a number or a string. In the first case the browser reports just the
    // size, 9 * 2^20 = 9437184, in place of the text; the second sends 5 * 2^20 = 5242880
    // characters, and the third is small but 2000 elements deep.
    struct Case {
        const char* what;
        web::ClientValue value;
    } cases[] = {
        {"the browser sends only the size of a text too large to send", web::ClientValue{int64_t{9u << 20}}},
        {"a text over the limit sent anyway", web::ClientValue{std::string(5u << 20, 'x')}},
        {"a text nested too deeply", web::ClientValue{Nested(2000)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The value waits in the queue and travels with the click below, so the save handler meets
        // it in the same request.
        d->QueueValue(memo, c.value);
        d->Click("DialogArticle.btnOK");
        ASSERT_FALSE(d->Messages().empty());
        EXPECT_NE(d->TopMessage().text.find("不能保存"), std::string::npos) << d->TopMessage().text;
        d->AnswerMessage();
        // The dialog stays open after each refusal, which also lets the next case use it again.
        EXPECT_EQ(TopName(*d), "DialogArticle");
    }
    EXPECT_EQ(Sql("select count(*) from Articles where Title='大文章'"), "0");
}

TEST_F(Articles, APastedPictureIsStoredUnderATimeNameAndAnythingElseIsRefused) {
    auto d = OpenArticles("admin");
    d->Click("FrameArticleList.btnAdd");
    auto& memo = d->Get<kit::TLumoUniHTMLMemo>("DialogArticle.edtNote");
    EXPECT_NE(memo.UploadUrl.find("/api/callback/"), std::string::npos) << "handed to the editor";
    // Every case is posted with the same name and the same declared type, so only the bytes can
    // decide the outcome: a JPEG is stored as .jpg, text that is no picture gives 415 and an empty
    // file 400.
    struct Case {
        const char* what;
        std::string bytes;
        int status;
        std::string ext;
    } cases[] = {
        {"a PNG screenshot", std::string("\x89PNG\r\n\x1a\n", 8), 200, ".png"},
        {"a JPEG named .png", std::string("\xFF\xD8\xFF\xE0", 4), 200, ".jpg"},
        {"HTML posing as a picture", "<script>alert(1)</script>", 415, ""},
        {"an empty file", "", 400, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path spooled = fs::temp_directory_path() / ("pasted-" + std::to_string(::getpid()));
        std::ofstream(spooled, std::ios::binary) << c.bytes;
        web::CallbackRequest post;
        post.parts.push_back({"file", "image.png", "image/png", "", spooled.string(), c.bytes.size()});
        web::CallbackResponse answer;
        {
            web::SessionScope request(d->GetSession());
            // Calls the handler of the editor's upload address directly, in place of an HTTP
            // request, and therefore needs the session scope around it.
            memo.UploadPastedPicture(post, answer);
        }
        EXPECT_EQ(answer.status, c.status) << answer.body;
        // A refusal is reported as JSON with an error entry and has no stored name, so the
        // remaining checks are skipped.
        if (c.status != 200) {
            EXPECT_NE(answer.body.find("\"error\""), std::string::npos);
            continue;
        }
        const auto at = answer.body.find("/UploadFiles/");
        ASSERT_NE(at, std::string::npos) << answer.body;
        // The prefix "/UploadFiles/" is 13 characters long, so the name starts at `at` + 13 and
        // runs for 17 digits plus the extension.
        const std::string name = answer.body.substr(at + 13, 17 + c.ext.size());
        EXPECT_EQ(name.substr(17), c.ext);
        EXPECT_EQ(name.find_first_not_of("0123456789"), 17u);
        EXPECT_TRUE(fs::exists(fs::path(StartPath()) / "UploadFiles" / name));
        fs::remove(spooled);
    }
}

// ToggleMember works on the text alone, so no fixture, session or database is needed. Removing 1
// from "11,2,1" gives "11,2", with 11 untouched, and adding 3 to "13,30" appends it, because
// neither entry equals 3. Adding an ID already listed or removing one that is not listed changes
// nothing.
TEST(ArticleTypeDepartments, MembershipComparesWholeIds) {
    struct Case {
        const char* list;
        const char* id;
        bool checked;
        const char* result;
    } cases[] = {
        {"11,2,1", "1", false, "11,2"}, {"11,2,1", "2", true, "11,2,1"}, {"13,30", "3", true, "13,30,3"},
        {"13,30", "3", false, "13,30"}, {"", "5", true, "5"},            {"5", "5", false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TDialogArticleType::ToggleMember(c.list, c.id, c.checked), c.result) << c.list << " " << c.id;
}
