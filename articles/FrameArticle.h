#pragma once
// TFrameArticle: the knowledge base. Left, the article types (with add,
// edit and delete icons); right, the article list of the chosen type.
#include "kit/LumoUniListBox.h"
#include "platform/sql/Query.h"
#include "platform/web/Controls.h"
#include "shell/FrameFunctionTemplate.h"

namespace tavrin {

class TFrameArticle : public web::Frame {
public:
    explicit TFrameArticle(web::Control& parent, std::string name);

    web::Panel* pnlTypes;
    web::Panel* pnlTypeTitle;
    web::Label* lblTypeTitle;
    web::Button* btnAddArticleType;
    web::Button* btnEditArticleType;
    web::Button* btnDeleteArticleType;
    kit::TLumoUniListBox* lstArticleType;
    TFrameFunctionTemplate* FrameArticleList;

    // Reloads the type list with "全部" first; selects nothing.
    void LoadArticleTypes();
    void lstArticleTypeChange();

private:
    void btnAddArticleTypeClick();
    void btnEditArticleTypeClick();
    void btnDeleteArticleTypeClick();
    void OpenTypeDialog(const std::string& code, bool adding);
    void FrameArticleListAfterScroll();
    int64_t SelectedTypeCode() const;

    sql::Query UniQuery1;
    bool listOpened_ = false;
};

// The knowledge base's frame, record dialog and viewer. Call once at start.
void RegisterArticleScreens();

}  // namespace tavrin
