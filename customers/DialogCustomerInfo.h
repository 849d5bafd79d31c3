#pragma once
// The customer dialog ("客户信息"): adds a customer, edits one, or changes the
// multi-edit fields of the ticked or of all queried customers at once. Its
// fields come from the definitions of "CustomerInfo".
#include "customers/FieldsRecordDialog.h"
#include "platform/web/Controls.h"
#include "session/Rights.h"
#include "platform/web/DBGrid.h"
#include "shell/FrameFunctionTemplate.h"

#include <string>
#include <vector>

namespace tavrin {

class TDialogCustomerInfo : public TFieldsRecordDialog {
public:
    static constexpr const char* kDesignCaption = "客户信息";
    static constexpr const char* kNoMultiEditFields = "还未设置批量修改字段！";
    static constexpr const char* kNothingChanged = "未改动任何可批量修改的字段！";
    static constexpr const char* kRecordGone = kRecordGoneText;
    static constexpr const char* kNoRight = kNoRightText;
    static constexpr const char* kNoCustomerTicked = "未选择客户！\r\n请返回客户列表界面选择客户！";
    static constexpr const char* kChooseCustomers = "请选择要批量修改的客户！";
    static constexpr int kMultiEditHeight = 32;

    explicit TDialogCustomerInfo(web::Session& session);
    ~TDialogCustomerInfo() override;

    // Prepares the showing: the customer `key` ("" adds one), the record type
    // of the list, and the list (whose ticks or whole query a multi-edit
    // changes).
    void Prepare(const std::string& key, int typeId, TFrameFunctionTemplate* list);

    // The key of the customer edited ("" while adding).
    const std::string& Key() const noexcept { return key_; }
    const std::vector<std::string>& MultiEditFields() const noexcept { return multiEditFields_; }

    web::Panel* pnlMultiEdit;
    web::CheckBox* chkMultiEdit;
    web::ComboBox* cmbSelectType;
    // What multi-edit writes, and for the whole query how many customers.
    web::Label* lblMultiEditNote;

protected:
    // Saves the record, or the multi-edit of several customers.
    bool OnAccept() override;

private:
    void UniFormShow();
    void ReadMultiEditFields();
    void chkMultiEditClick();
    // Which customers a multi-edit changes: the ticked ones, or every one of
    // the list's current query.
    enum class Targets { One, Ticked, WholeQuery };
    // False, after telling the user why, when there is no customer to change.
    bool HaveMultiEditTargets(Targets targets);
    void ShowMultiEditNote();
    // False, after telling the user, when the database refused.
    bool Save(Targets targets);

    std::string key_;
    int typeId_ = 0;
    TFrameFunctionTemplate* list_ = nullptr;
    std::vector<std::string> multiEditFields_;
};

}  // namespace tavrin
