#pragma once
// Adds a custom field (a new column and its definition) or renames a field
// (its caption only).
#include "platform/sql/Query.h"
#include "platform/web/Controls.h"
#include "platform/web/RecordDialog.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tavrin {

class TDialogAddCustomField : public web::RecordDialog {
public:
    static constexpr const char* kEmptyName = "字段名称不能为空！";
    static constexpr const char* kDuplicate = "字段已添加！";
    static constexpr const char* kSaveFailed = "保存失败！";

    explicit TDialogAddCustomField(web::Session& session);

    // Prepares an add (fieldId 0) or the rename of definition `fieldId`
    // whose caption is `title`, for the field function `functionCode`
    // (funcCustomerFields, funcFlowupFields or funcUserFields).
    void Prepare(uint8_t functionCode, int fieldId, const std::string& title);

    // Runs after a save, before the dialog closes with OK.
    std::function<void()> OnSaved;

    uint8_t FunctionCode = 0;
    std::string TableName;  // from the function code
    int FieldId = 0;        // 0 when adding
    std::string LastColumn;  // column of the last field added

    web::Label* lblName;
    web::Edit* edtName;
    web::Label* lblType;
    web::RadioButton* optText;
    web::RadioButton* optDate;

protected:
    // Checks the name, then adds or renames the field.
    bool OnAccept() override;

private:
    bool SaveRename(const std::string& name);
    bool SaveAdd(const std::string& name);

    sql::Query UniQuery1;
};

}  // namespace tavrin
