#pragma once
// The assignment dialog ("分配客户"): hands customers of the customer list
// to one staff member, chosen in the staff screen embedded above. The
// customers are the ticked ones, every one of the list's current query, or
// a range of rows of the list in its current order; each keeps its previous
// owner in FromUserCode. The customers are those the list showed (its
// ListSelection): when the list's rows changed since it read them, nothing
// is assigned and the user is asked to reload.
#include "platform/web/Controls.h"
#include "platform/web/Dialog.h"

#include <cstddef>
#include <string>

namespace tavrin {

class TFrameFunctionTemplate;
class TFrameUserInfo;

class TDialogAlertCustomer : public web::Dialog {
public:
    static constexpr const char* kChooseOneStaff = "请选择一个员工！";
    static constexpr const char* kNoCustomerTicked = "未选择客户！\r\n请返回客户列表界面选择客户！";
    static constexpr const char* kBadRange = "请指定行！";
    static constexpr const char* kRangeBeyondEnd = "指定行超过了总行数！";
    // Index of cmbSelectType.
    enum SelectType { kTicked = 0, kWholeQuery = 1, kRows = 2 };

    explicit TDialogAlertCustomer(web::Session& session);

    // The customer list whose customers are handed over (the next showing).
    void Prepare(TFrameFunctionTemplate* customers);

    TFrameUserInfo* FrameUserInfo;
    web::Panel* pnlBottom;
    web::ComboBox* cmbSelectType;
    web::Panel* UniPanelSetRows;
    web::Edit* edtRowStart;
    web::Label* lblTo;
    web::Edit* edtRowEnd;

protected:
    bool OnAccept() override;

private:
    void UniFormCreate();
    void UniFormShow();
    void cmbSelectTypeChange();
    // The login name of the one ticked staff member; "" after telling the user.
    std::string NewOwner();

    TFrameFunctionTemplate* customers_ = nullptr;
};

}  // namespace tavrin
