#pragma once
// The twin dialogs that add or rename a department or a post: one name,
// unique among the records of its table.
#include "platform/web/Controls.h"
#include "platform/web/RecordDialog.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tavrin {

class TDialogAddNamedRecord : public web::RecordDialog {
public:
    // What differs between departments and posts.
    struct Kind {
        const char* formName;       // component name of the dialog
        const char* table;          // "DepartmentInfo" / "PostInfo"
        const char* noun;           // "部门" / "岗位"
        uint8_t rightFunction;      // whose add right allows the change
        uint8_t logFunction;        // function code of the audit row
    };

    TDialogAddNamedRecord(web::Session& session, const Kind& kind);

    // Prepares the next showing: `id` to rename (empty to add) with its
    // current name, and what runs after a successful save.
    void Prepare(const std::string& id, const std::string& name, std::function<void()> afterSave);

    web::Label* lblName;
    web::Edit* edtName;

protected:
    bool OnAccept() override;

private:
    void UniFormShow();

    Kind kind_;
    std::string id_;
    std::function<void()> afterSave_;
};

class TDialogAddDepartment : public TDialogAddNamedRecord {
public:
    explicit TDialogAddDepartment(web::Session& session);
};

class TDialogAddPost : public TDialogAddNamedRecord {
public:
    explicit TDialogAddPost(web::Session& session);
};

}  // namespace tavrin
