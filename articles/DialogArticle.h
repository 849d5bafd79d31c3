#pragma once
// TDialogArticle: adds or edits an article: title, type and the body in the
// rich-text editor. Pictures put into the body are uploaded to the folder
// "UploadFiles" under a time-stamp name and inserted at the cursor.
#include "kit/LumoUniHTMLMemo.h"
#include "platform/sql/Query.h"
#include "platform/web/Controls.h"
#include "platform/web/RecordDialog.h"

#include <string>

namespace tavrin {

class TUniMainModule;

class TDialogArticle : public web::RecordDialog {
public:
    explicit TDialogArticle(web::Session& session);

    // The article to edit ("" adds one) and the type to preselect when
    // adding (0: none).
    void Prepare(const std::string& id, int64_t typeId);

    web::Label* lblTitle;
    web::Edit* edtTitle;
    web::Label* lblType;
    web::ComboBox* cmbType;
    kit::TLumoUniHTMLMemo* edtNote;

protected:
    bool OnAccept() override;

private:
    void UniFormCreate();
    void UniFormShow();
    void edtNoteUploadImageFile();
    void SelectType(int64_t code);
    // Why the article being edited cannot be updated now ("" when it can).
    std::string EditRefusal(TUniMainModule& module);

    sql::Query UniQuery1;
    std::string id_;
    int64_t typeId_ = 0;
    std::string articleAuthor_;
    bool readFailed_ = false;
};

}  // namespace tavrin
