/*
 * Shows one dialog for adding and editing an article and writes the result in a transaction.
 * Prepare stores the article's ID and the type to preselect, showing the dialog then fills the
 * fields from them, and accepting it checks the input, the right and the authorship before
 * writing; an empty ID means adding throughout. A failed read is remembered in readFailed_ and
 * blocks saving until the dialog is shown again. Uploads from the editor run beside this: the file
 * is stored first and then inserted into the text, which reaches the database with the next save.
 */
#include "articles/DialogArticle.h"

#include "articles/ArticleAccess.h"
#include "articles/ArticleHtml.h"
#include "kit/HtmlCleaner.h"
#include "kit/ParsePostFile.h"
#include "kit/TimeNamedFile.h"
#include "kit/UniFileUpload.h"
#include "platform/base/DateTime.h"
#include "platform/base/ServerLog.h"
#include "platform/base/StartPath.h"
#include "platform/base/Text.h"
#include "platform/sql/Statement.h"
#include "platform/sql/Transaction.h"
#include "platform/web/Html.h"
#include "platform/web/Session.h"
#include "session/DbFailure.h"
#include "session/Helpers.h"
#include "session/FunctionCodes.h"
#include "session/MainModule.h"
#include "session/Rights.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace tavrin {

namespace {

// Audit code of article and comment saves.
constexpr uint8_t kArticleLogFunction = 7;

// Lets a name be appended directly: "/srv/app" becomes "/srv/app/", while "/srv/app/" stays. An
// empty folder stays empty, since a lone "/" would turn a relative path into one from the root.
std::string WithSeparator(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

TDialogArticle::TDialogArticle(web::Session& session)
    : RecordDialog(session, "DialogArticle",
                   {.clientWidth = 860,
                    .rows = {.columns = {44, 0, 44, 202}, .columnGap = 8, .rowGap = 10, .padding = {16, 12, 16, 10}}}),
      UniQuery1(UniMainModule()->UniConnection1) {
    // The title and the type in one row, the text under them.
    lblTitle = AddLabel("标题：", "lblTitle");
    edtTitle = AddCell<web::Edit>({}, "edtTitle");
    edtTitle->SetHeight(24);
    edtTitle->SetMaxLength(200);
    lblType = AddCell<web::Label>({.justify = "end"}, "lblType", "分类：");
    lblType->SetStyle("line-height:24px;white-space:nowrap;");
    cmbType = AddCell<web::ComboBox>({}, "cmbType");
    cmbType->SetHeight(24);
    edtNote = AddCell<kit::TLumoUniHTMLMemo>({.span = 0}, "edtNote");
    edtNote->SetHeight(460);
    edtNote->OnUploadImageFile = [this](kit::TLumoUniHTMLMemo&) { edtNoteUploadImageFile(); };
    FitHeight(BodyHeight());
    OnShow.Connect([this] { UniFormShow(); });
    UniFormCreate();
}

// Fills the type box with the codes of type 7; the values run parallel to the names, so ItemValue
// gives the code of an item. With no types at all the index is -1, which OnAccept saves as type 0.
void TDialogArticle::UniFormCreate() {
    StringList types;
    UniMainModule()->LoadSystemCodes(types, 7, nullptr, false, &UniQuery1);
    cmbType->SetItems(types.items, types.values);
    cmbType->SetItemIndex(cmbType->Count() > 0 ? 0 : -1);
}

// Touches no control: the values take effect in UniFormShow, so call it before the dialog is
// shown.
void TDialogArticle::Prepare(const std::string& id, int64_t typeId) {
    id_ = id;
    typeId_ = typeId;
}

// Picks the item whose value is `code`. An unknown code, such as one deleted since, leaves -1 and
// so no selection, not the item chosen before.
void TDialogArticle::SelectType(int64_t code) {
    int index = -1;
    for (int i = 0; i < cmbType->Count(); ++i)
        if (cmbType->ItemValue(i) == code) index = i;
    cmbType->SetItemIndex(index);
}

// Runs on each showing and must reset what the last one left, as the same dialog object serves one
// article after another.
void TDialogArticle::UniFormShow() {
    TUniMainModule& module = *UniMainModule();
    web::Session& session = GetSession();
    articleAuthor_.clear();
    readFailed_ = false;
    if (!id_.empty()) {
        SetTitle("修改文章");
        edtTitle->SetText("");
        edtNote->SetText("");
        try {
            sql::DataSet row;
            sql::Condition where("Articles.ID=:ArticleId", {{"ArticleId", id_}});
            where.And(ArticleReadable(module));
            sql::RunStatement(module.UniConnection1,
                              "select Articles.Title,Articles.Note,Articles.TypeId,Articles.UserCode from Articles" +
                                  ArticleTypeJoin() + where.Where(),
                              where.params, &row);
            if (row.RecordCount() > 0) {
                edtTitle->SetText(row.Cell(0, "Title").AsString());
                // A body stored before the server cleaned bodies is cleaned here too.
                edtNote->SetText(kit::CleanHtmlForDisplay(row.Cell(0, "Note").AsString()));
                articleAuthor_ = row.Cell(0, "UserCode").AsString();
                if (!row.Cell(0, "TypeId").IsNull()) SelectType(row.Cell(0, "TypeId").AsInt64(0));
            }
        } catch (const std::exception& e) {
            ServerLogTag("articles", std::string("reading an article failed: ") + e.what());
            // An empty dialog must not overwrite the article.
            readFailed_ = true;
            session.MessageDlg(kDbFailedText, web::MessageKind::Error);
        }
    } else {
        SetTitle("添加文章");
        edtTitle->SetText("");
        edtNote->SetText("");
        SelectType(typeId_);
    }
    session.Focus(*edtTitle);
}

// Returns true only after the commit; each false leaves the dialog open with its text.
bool TDialogArticle::OnAccept() {
    web::Session& session = GetSession();
    TUniMainModule& module = *UniMainModule();
    if (readFailed_) {
        session.MessageDlg(kDbFailedText, web::MessageKind::Error);
        return false;
    }
    if (TrimText(edtTitle->Text()).empty()) {
        session.MessageDlg("标题不能为空！", web::MessageKind::Warning);
        session.Focus(*edtTitle);
        return false;
    }
    std::string note;
    if (!CleanArticleHtml(session, *edtNote, edtNote->Text(), note)) return false;
    if (TrimText(note).empty()) {
        session.MessageDlg("内容不能为空！", web::MessageKind::Warning);
        session.Focus(*edtNote);
        return false;
    }
    // The right, and for an edit the authorship, count at the moment of writing.
    const bool adding = id_.empty();
    if (!(adding ? module.CanAdd(funcArticle) : module.CanEdit(funcArticle))) {
        session.MessageDlg(kNoRightText, web::MessageKind::Warning);
        return false;
    }
    const int64_t type = cmbType->ItemIndex() >= 0 ? cmbType->SelectedValue(0) : 0;
    try {
        // The authorship check, the write and the audit row sit between here and Commit; a return
        // or an exception in between skips Commit.
        sql::Transaction transaction(module.UniConnection1);
        if (!adding) {
            // Deleted meanwhile, or (for a forged edit) another author's: the
            // user is told, the dialog keeps the text, and no audit row is written.
            const std::string refusal = EditRefusal(module);
            if (!refusal.empty()) {
                session.MessageDlg(refusal, web::MessageKind::Warning);
                return false;
            }
            // UserCode and CreateTime are left alone, so an article that "admin" edits keeps its
            // author and its place in the list.
            module.UniConnection1.Execute("update Articles set Title=:Title,Note=:Note,TypeId=:TypeId where ID=:ArticleId",
                                          {{"Title", edtTitle->Text()}, {"Note", note}, {"TypeId", type},
                                           {"ArticleId", id_}});
        } else {
            // The UserCode stored here is what EditRefusal and the list's canEdit compare later.
            module.UniConnection1.Execute(
                "insert into Articles (UserCode,Title,Note,CreateTime,TypeId) values "
                "(:UserCode,:Title,:Note,:CreateTime,:TypeId)",
                {{"UserCode", module.UserCode}, {"Title", edtTitle->Text()}, {"Note", note},
                 {"CreateTime", NowText()}, {"TypeId", type}});
        }
        module.WriteUserLog(kArticleLogFunction, (adding ? "添加文章 " : "修改文章 ") + edtTitle->Text());
        transaction.Commit();
    } catch (const std::exception& e) {
        ReportDbFailure(session, "articles", std::string("saving an article failed: ") + e.what());
        return false;
    }
    return true;
}

// Must run inside the caller's transaction, as the row lock of "for update" ends with it. Whether
// the row exists is tested first, because its UserCode can be read only then; after that the user
// must be "admin" or the author.
std::string TDialogArticle::EditRefusal(TUniMainModule& module) {
    sql::DataSet row;
    // Locked until the update: nobody deletes it in between.
    sql::RunStatement(module.UniConnection1, "select UserCode from Articles where ID=:ArticleId for update",
                      {{"ArticleId", id_}}, &row);
    if (row.RecordCount() == 0) return "该文章已被删除，修改没有保存！";
    if (!module.IsAdmin() && row.Cell(0, "UserCode").AsString() != module.UserCode)
        return "只能修改自己发表的文章，修改没有保存！";
    return {};
}

// Sets up the session's shared upload dialog for the kind of file the editor asked for and starts
// it; the insertion happens later, in OnCompleted.
void TDialogArticle::edtNoteUploadImageFile() {
    web::Session& session = GetSession();
    session.Focus(*edtNote);
    // The picture button opens the picture upload; the file and media
    // buttons of the editor come here too, with texts of their own.
    const std::string kind = edtNote->RequestedFileType();
    auto& upload = session.Single<kit::TUniFileUpload>();
    // The dialog may still hold the settings of an earlier upload, so messages and size limit go
    // back to their defaults before the branches below change them.
    upload.Messages = {};
    upload.Messages.PleaseWait = "请稍候";
    upload.Messages.UploadError = "上传失败";
    upload.MaxFileSizeMB = kit::TUniFileUpload::kDefaultMaxMB;
    if (kind == "image") {
        upload.Title = "上传图片...";
        upload.Messages.NoFile = "请选择一个图片文件...";
        upload.Filter = edtNote->ImageFileExt;
        // The editor separates extensions with semicolons, the filter with commas: ".jpg;.png"
        // becomes ".jpg,.png".
        std::replace(upload.Filter.begin(), upload.Filter.end(), ';', ',');
    } else if (kind == "media") {
        upload.Title = "上传音视频...";
        upload.Messages.NoFile = "请选择一个音视频文件...";
        upload.Filter = "audio/*,video/*";
        // The editor's own limit can raise the default but not lower it: with a default of 10 and
        // 50 here the limit is 50, with 5 it stays 10.
        upload.MaxFileSizeMB = std::max(upload.MaxFileSizeMB, edtNote->MediaFileSize);
    } else {
        upload.Title = "上传文件...";
        upload.Messages.NoFile = "请选择一个文件...";
        upload.Filter.clear();
        upload.MaxFileSizeMB = std::max(upload.MaxFileSizeMB, edtNote->OtherFileSize);
    }
    // `kind` is captured by value, because this function may have returned by the time the upload
    // completes.
    upload.OnCompleted = [this, kind](kit::TUniFileUpload&, const std::string& fileName, const std::string& path) {
        // Stored under the time it arrived; the sent name lends only its extension.
        const std::string name = kit::StoreUnderTimeName(path, WithSeparator(StartPath()) + "UploadFiles/",
                                                         kit::SafeExtension(fileName), 0644);
        if (name.empty()) return;  // the editor stays as it was
        const std::string stored = WithSeparator(StartPath()) + "UploadFiles/" + name;
        GetSession().Focus(*edtNote);
        edtNote->InsertUploadedFile(kind, "/UploadFiles/" + name, fileName, stored);
    };
    upload.Execute();
}

}  // namespace tavrin
