#pragma once
// The staff dialog ("员工信息"): a staff member's account (login name,
// password, department, post, SMS account), personal data, custom fields and
// his rights, one tick per (function, action) pair of the catalogue.
#include "platform/sql/DataSet.h"
#include "platform/sql/Query.h"
#include "platform/web/Controls.h"
#include "platform/web/DBGrid.h"
#include "platform/web/RecordDialog.h"

#include <memory>
#include <string>
#include <vector>

namespace tavrin {

class TUnitSystemCode;

class TDialogUserInfo : public web::RecordDialog {
public:
    static constexpr int kClientHeight = 571;
    static constexpr const char* kCodeNotAllowed = "该用户名不允许使用！";
    static constexpr const char* kIncomplete = "信息不完整！";
    static constexpr const char* kChooseDepartment = "请选择部门！";
    static constexpr const char* kConfirmMismatch = "确认密码不符！";
    static constexpr const char* kNoRights = "还未分配权限！";
    static constexpr const char* kCodeUsed = "用户名已使用！";
    static constexpr const char* kRecordGone = "该记录已不存在！";

    explicit TDialogUserInfo(web::Session& session);
    ~TDialogUserInfo() override;

    // Prepares the next showing: the staff member's ID, empty to add one.
    void Prepare(const std::string& key);
    const std::string& Key() const noexcept { return key_; }

    web::PageControl* UniPageControl1;
    web::TabSheet* TabSheetBase;
    web::TabSheet* TabSheetCustom;
    web::Edit* edtUserCode;
    web::Edit* edtRealName;
    web::Edit* edtUserPass;
    web::CheckBox* chkModifyUserPass;
    web::Edit* edtUserPassConfirm;
    web::ComboBox* cmbDepartment;
    web::ComboBox* cmbPost;
    web::RadioButton* optSexBoy;
    web::RadioButton* optSexGirl;
    web::DatePicker* dtBirthday;
    web::Edit* edtMobileNumber;
    web::Edit* edtQQ;
    web::Edit* edtEmail;
    web::DatePicker* dtInDate;
    web::DatePicker* dtOutDate;
    web::ComboBox* cmbSmsAccount;
    web::Label* btnAddSmsAccount;
    web::Label* btnEditSmsAccount;
    web::Label* btnDeleteSmsAccount;
    web::CheckBox* chkDeleted;
    web::DBGrid* UniDBGrid1;
    web::ScrollBox* sbCustom;

    // The rights catalogue with this dialog's ticks (field "Checked").
    sql::DataSet ClientDataSet1;

protected:
    // Checks and saves in one transaction; false keeps the dialog open.
    bool OnAccept() override;

private:
    void UniFormCreate();
    void UniFormShow();
    // Each false when its list could not be read (the dialog then cannot save).
    bool LoadChoices();
    bool LoadSmsAccounts();
    // After an account changed: false (and the dialog cannot save) when the
    // list could not be read again.
    bool SmsAccountsReloaded();
    bool LoadCatalogue();
    void chkModifyUserPassClick();
    void btnAddSmsAccountClick();
    void btnEditSmsAccountClick();
    void btnDeleteSmsAccountClick();
    bool Save();

    sql::Query UniQuery1;
    sql::Query UniQuery2;
    std::unique_ptr<TUnitSystemCode> systemCode_;
    std::string key_;
    // The login name as stored before this save (edit), and whether the row was read.
    std::string storedCode_;
    bool loaded_ = true;
    // A list, field or the record could not be read: the dialog shows what
    // it has but never saves it.
    bool readFailed_ = false;
    bool choicesRead_ = false;
    // The catalogue's own ticks for a new staff member.
    std::vector<int64_t> defaultChecks_;
};

}  // namespace tavrin
