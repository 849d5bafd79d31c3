#pragma once
// The dialog that adds or edits one code of the code dictionary (or, with
// the type entry numbered 0 chosen, a code type itself).
//
// Openers: select the type (SelectType), set Embedded, call LoadCode, may
// replace the title, relabel or show the note, then ShowModal with a
// callback. LoadCode puts every label and the note field back to their
// defaults first, so nothing depends on an earlier opening.
#include "platform/sql/Query.h"
#include "platform/web/Controls.h"
#include "platform/web/RecordDialog.h"

#include <string>

namespace tavrin {

class TDialogSystemCodeInfo : public web::RecordDialog {
public:
    static constexpr const char* kDesignCaption = "系统编码";
    static constexpr const char* kIncomplete = "信息不完整！";
    static constexpr const char* kExists = "信息已经存在！";

    explicit TDialogSystemCodeInfo(web::Session& session);

    // The code being edited; empty when adding.
    std::string CodeKey;
    // "SystemCodeInfo", or "SystemCodeType" when the chosen type entry
    // carries 0.
    std::string CodeTable = "SystemCodeInfo";
    // Opened from a field editor or the staff dialog: code and type hidden.
    bool Embedded = false;

    // Prepares an edit (code given) or an add (empty).
    virtual void LoadCode(const std::string& code);

    // Keeps the stored note (an SMS account's password) out of the browser:
    // after LoadCode of an edit, the note field starts empty with
    // `placeholder`, and saving it empty keeps the stored note. The next
    // LoadCode undoes it.
    void HideStoredNote(const std::string& placeholder);

    // Selects the type entry carrying `type` (the first entry when none).
    void SelectType(int type);
    // Number carried by the selected type entry, -1 for none.
    int SelectedType() const;

    web::Label* lblCode;
    web::Edit* edtID;
    web::Label* lblName;
    web::Edit* edtName;
    web::Label* lblType;
    web::ComboBox* cmbType;
    web::Label* lblNote;
    web::Edit* edtNote;

protected:
    void UniFormCreate();
    void cmbTypeChange();
    // Validates and saves; false keeps the dialog open.
    bool OnAccept() override;

    sql::Query UniQuery1;

private:
    bool noteHidden_ = false;
};

}  // namespace tavrin
