#pragma once
// TDialogArticleType: the code dialog for an article type (code type 7)
// with the departments allowed to read its articles. The ticked department
// IDs are kept comma-joined in the hidden note, which is the type's Note.
#include "fields/DialogSystemCodeInfo.h"
#include "kit/CheckListBox.h"

#include <string>

namespace tavrin {

class TDialogArticleType : public TDialogSystemCodeInfo {
public:
    explicit TDialogArticleType(web::Session& session);

    void LoadCode(const std::string& code) override;

    web::Label* lblDepartment;
    kit::TCheckListBox* lstDepartment;

    // Adds (checked) or removes `id` in the comma-joined list, comparing
    // whole IDs; no trailing comma.
    static std::string ToggleMember(const std::string& list, const std::string& id, bool checked);

protected:
    bool OnAccept() override;

private:
    void lstDepartmentAjaxEvent(const std::string& event, const web::Params& params);
};

}  // namespace tavrin
