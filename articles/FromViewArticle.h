#pragma once
// TFromViewArticle: shows one article (its body cleaned in the browser)
// with its comments; TDialogArticleComment writes a comment.
#include "kit/LumoUniHTMLMemo.h"
#include "platform/sql/DataSet.h"
#include "platform/sql/Query.h"
#include "platform/web/Controls.h"
#include "platform/web/DBGrid.h"
#include "platform/web/RecordDialog.h"
#include "platform/web/Form.h"

#include <string>

namespace tavrin {

class TDialogArticleComment : public web::RecordDialog {
public:
    explicit TDialogArticleComment(web::Session& session);
    void Prepare(const std::string& articleId, const std::string& articleTitle);

    kit::TLumoUniHTMLMemo* edtNote;

protected:
    bool OnAccept() override;

private:
    std::string articleId_;
    std::string articleTitle_;
};

class TFromViewArticle : public web::Form {
public:
    explicit TFromViewArticle(web::Session& session);
    void Prepare(const std::string& articleId);

    web::HtmlFrame* UniHTMLFrame1;
    web::Panel* pnlComments;
    web::Panel* pnlCommentTools;
    web::Button* btnComment;
    web::DBGrid* UniDBGrid1;
    sql::DataSet ClientDataSet1;

    // Whether the shown article was found (readable by the user).
    bool Found() const noexcept { return found_; }

private:
    void UniFormShow();
    void LoadComments();
    void UniFormResize();
    void btnCommentClick();

    std::string articleId_;
    bool found_ = false;
};

}  // namespace tavrin
