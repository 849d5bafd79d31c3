/*
 * Shows one article with its comments and lets the user add one. Prepare stores the ID; each
 * showing then reads the article, sets found_, loads the comments and fits the grid. The comment
 * button opens the session's comment dialog, which does the insert itself; on OK the viewer
 * reloads the comments. Both reads and the insert carry the ArticleReadable condition with its
 * join, so an ID the user may not read yields no row in any of them.
 */
#include "articles/FromViewArticle.h"

#include "articles/ArticleAccess.h"
#include "articles/ArticleHtml.h"
#include "kit/HtmlCleaner.h"
#include "platform/base/DateTime.h"
#include "platform/base/ServerLog.h"
#include "platform/base/Text.h"
#include "platform/sql/Statement.h"
#include "platform/sql/Transaction.h"
#include "platform/web/Session.h"
#include "session/DbFailure.h"
#include "session/Helpers.h"
#include "session/MainModule.h"

namespace tavrin {

namespace {

// Same code as in DialogArticle.cpp, which puts comments and articles under one audit function;
// change both together.
constexpr uint8_t kArticleLogFunction = 7;
// Used to add the column, to clean its text and to find it for resizing; it must equal the field's
// name in ArticleComments.
constexpr const char* kCommentColumn = "Note";

}  // namespace

// ---- the comment dialog ---------------------------------------------------------------

TDialogArticleComment::TDialogArticleComment(web::Session& session)
    : RecordDialog(session, "DialogArticleComment",
                   {.title = "评论", .clientWidth = 640, .rows = {.columns = {0}, .padding = {12, 12, 12, 8}}}) {
    edtNote = AddCell<kit::TLumoUniHTMLMemo>({}, "edtNote");
    // No upload handler is connected here, unlike in TDialogArticle, so uploading is switched off
    // before the options are applied.
    edtNote->CanUploadFile = false;
    edtNote->ApplyOptions();
    edtNote->SetHeight(296);
    FitHeight(BodyHeight());
}

// Clears the text here because this dialog has no handler for being shown: without it the last
// comment would still be there.
void TDialogArticleComment::Prepare(const std::string& articleId, const std::string& articleTitle) {
    articleId_ = articleId;
    articleTitle_ = articleTitle;
    edtNote->SetText("");
}

bool TDialogArticleComment::OnAccept() {
    web::Session& session = GetSession();
    TUniMainModule& module = *UniMainModule();
    std::string note;
    if (!CleanArticleHtml(session, *edtNote, edtNote->Text(), note)) return false;
    if (TrimText(note).empty()) {
        session.MessageDlg("内容不能为空！", web::MessageKind::Warning);
        session.Focus(*edtNote);
        return false;
    }
    try {
        sql::Transaction transaction(module.UniConnection1);
        // Only on an article the user may read.
        sql::Condition where("Articles.ID=:ArticleId", {{"ArticleId", articleId_}});
        where.And(ArticleReadable(module));
        sql::Params params = where.params;
        params.emplace_back("UserCode", module.UserCode);
        params.emplace_back("Note", note);
        params.emplace_back("CreateTime", NowText());
        // Insert and read check are one statement: the select yields the article's row or none, so
        // no separate test can go stale before the write. A result of 0 means the article is gone
        // or not readable; the throw skips Commit and ends in the failure message.
        const int64_t added = module.UniConnection1.Execute(
            "insert into ArticleComments (UserCode,ArticleId,Note,CreateTime) select :UserCode,Articles.ID,:Note,"
            ":CreateTime from Articles" + ArticleTypeJoin() + where.Where(),
            params);
        if (added != 1) throw std::runtime_error("the article is not readable");
        module.WriteUserLog(kArticleLogFunction, "发表评论 " + articleTitle_);
        transaction.Commit();
    } catch (const std::exception& e) {
        ReportDbFailure(session, "articles", std::string("saving a comment failed: ") + e.what());
        return false;
    }
    return true;
}

// ---- the viewer -----------------------------------------------------------------------

TFromViewArticle::TFromViewArticle(web::Session& session) : Form(session, "FromViewArticle") {
    SetClientSize(900, 640);
    SetMaximized(true);
    pnlComments = Add<web::Panel>("pnlComments");
    pnlComments->SetAlign(web::Align::Bottom);
    pnlComments->SetHeight(260);
    pnlComments->SetBorder(false);
    pnlCommentTools = pnlComments->Add<web::Panel>("pnlCommentTools");
    pnlCommentTools->SetAlign(web::Align::Top);
    pnlCommentTools->SetHeight(36);
    pnlCommentTools->SetBorder(false);
    btnComment = pnlCommentTools->Add<web::Button>("btnComment", "<i class=\"icon-comment\"></i> 我要评论");
    btnComment->SetAlign(web::Align::Right);
    btnComment->SetWidth(110);
    btnComment->OnClick.Connect([this] { btnCommentClick(); });

    UniDBGrid1 = pnlComments->Add<web::DBGrid>("UniDBGrid1");
    UniDBGrid1->SetAlign(web::Align::Client);
    UniDBGrid1->SetPageSize(0);
    UniDBGrid1->SetDataSet(&ClientDataSet1);
    // RowNo is no field of the query: OnGetCellText supplies it, row 0 as "1". Sorting by it is
    // therefore switched off.
    web::GridColumn& number = UniDBGrid1->AddColumn("RowNo", "序号", 50);
    number.sortable = false;
    number.getText = true;
    web::GridColumn& note = UniDBGrid1->AddColumn(kCommentColumn, "评论内容", 500);
    // Comments stored before the server cleaned them are cleaned when shown;
    // the browser cleans once more.
    note.sanitize = true;
    UniDBGrid1->AddColumn("RealName", "评论人", 100);
    UniDBGrid1->AddColumn("CreateTime", "评论时间", 150);
    UniDBGrid1->OnGetCellText = [](int row, const web::GridColumn& column, std::string& text) {
        if (column.field == "RowNo") text = std::to_string(row + 1);
        else if (column.field == kCommentColumn) text = kit::CleanHtmlForDisplay(text);
    };

    UniHTMLFrame1 = Add<web::HtmlFrame>("UniHTMLFrame1");
    UniHTMLFrame1->SetAlign(web::Align::Client);
    UniHTMLFrame1->SetProp("sanitize", true);  // the body is HTML an author wrote
    UniHTMLFrame1->SetCls("t-article-body");

    OnShow.Connect([this] { UniFormShow(); });
    OnPageResize.Connect([this](int, int) { UniFormResize(); });
}

void TFromViewArticle::Prepare(const std::string& articleId) { articleId_ = articleId; }

// Blanks title, body and found_ first, so that a failed or empty read does not leave the article
// shown before.
void TFromViewArticle::UniFormShow() {
    TUniMainModule& module = *UniMainModule();
    found_ = false;
    SetTitle("...");
    UniHTMLFrame1->SetHtml("");
    try {
        sql::DataSet row;
        sql::Condition where("Articles.ID=:ArticleId", {{"ArticleId", articleId_}});
        where.And(ArticleReadable(module));
        sql::RunStatement(module.UniConnection1,
                          "select Articles.Title,Articles.Note from Articles" + ArticleTypeJoin() + where.Where(),
                          where.params, &row);
        if (row.RecordCount() > 0) {
            found_ = true;
            SetTitle(row.Cell(0, "Title").AsString());
            UniHTMLFrame1->SetHtml(kit::CleanHtmlForDisplay(row.Cell(0, "Note").AsString()));
        }
    } catch (const std::exception& e) {
        ServerLogTag("articles", std::string("reading an article failed: ") + e.what());
    }
    // Without a readable article there is nothing to comment on; the comments are loaded all the
    // same, which clears the grid of the last article's.
    btnComment->SetEnabled(found_);
    LoadComments();
    UniFormResize();
}

void TFromViewArticle::LoadComments() {
    TUniMainModule& module = *UniMainModule();
    // The comments of an article the user may read, newest first.
    sql::Condition where("ArticleComments.ArticleId=:ArticleId", {{"ArticleId", articleId_}});
    where.And(ArticleReadable(module));
    try {
        // The inner join drops comments whose article is gone; the left join keeps one whose
        // author has no UserInfo row, without a name. The ID decides the order of comments with
        // the same CreateTime.
        sql::RunStatement(module.UniConnection1,
                          "select ArticleComments.*,UserInfo.RealName from ArticleComments "
                          "join Articles on Articles.ID=ArticleComments.ArticleId" +
                              ArticleTypeJoin() +
                              " left join UserInfo on UserInfo.UserCode=ArticleComments.UserCode" + where.Where() +
                              " order by ArticleComments.CreateTime desc,ArticleComments.ID desc",
                          where.params, &ClientDataSet1);
    } catch (const std::exception& e) {
        ServerLogTag("articles", std::string("reading the comments failed: ") + e.what());
        // Otherwise the rows of the article viewed before could stay under this one.
        ClientDataSet1.Close();
        GetSession().MessageDlg("读取评论失败！", web::MessageKind::Error);
    }
}

// Gives the comment column what the other visible columns leave. With 50, 100 and 150 beside it
// and a width of 900 it gets 900 - 300 - 32 = 568; at a width of 400 the result is 68, so the
// minimum of 120 applies.
void TFromViewArticle::UniFormResize() {
    int others = 0;
    web::GridColumn* comment = nullptr;
    for (auto& c : UniDBGrid1->Columns()) {
        if (c.field == kCommentColumn) comment = &c;
        else if (c.visible) others += c.width;
    }
    // A maximized form's width is taken from Width(), unless that is still 0.
    const int width = Maximized() && Width() > 0 ? Width() : ClientWidth();
    if (comment) comment->width = std::max(120, width - others - 32);
    UniDBGrid1->Refresh();
}

void TFromViewArticle::btnCommentClick() {
    // Same state as the button's, tested again because the click comes from the browser.
    if (!found_) return;
    auto& dialog = GetSession().Single<TDialogArticleComment>();
    dialog.Prepare(articleId_, Title());
    dialog.ShowModal([this](web::ModalResult result) {
        if (result == web::ModalResult::OK) LoadComments();
    });
}

}  // namespace tavrin
