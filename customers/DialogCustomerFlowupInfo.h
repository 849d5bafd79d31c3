#pragma once
// The follow-up dialog ("客户跟进"): adds or edits one follow-up of a customer.
// The follow-up and the customer's follow-up type are saved together in one
// transaction.
#include "customers/CustomerRecordScreens.h"
#include "platform/sql/Query.h"
#include "platform/web/Controls.h"
#include "session/Rights.h"
#include "platform/web/Dialog.h"

#include <memory>
#include <string>

namespace tavrin {

class TUnitSystemCode;

class TDialogCustomerFlowupInfo : public web::Dialog {
public:
    static constexpr const char* kDesignCaption = "客户跟进";
    static constexpr const char* kDbFailed = "操作数据库失败！";
    static constexpr const char* kRecordGone = kRecordGoneText;
    static constexpr const char* kNoRight = kNoRightText;
    static constexpr int kClientWidth = 520;
    static constexpr int kBottomHeight = 49;

    explicit TDialogCustomerFlowupInfo(web::Session& session);
    ~TDialogCustomerFlowupInfo() override;

    // Prepares the next showing: the follow-up `key` ("" adds one) of the
    // customer `customerId` named `customerName`.
    void Prepare(const std::string& key, int64_t customerId, std::string customerName);

    const std::string& Key() const noexcept { return key_; }
    int64_t CustomerId() const noexcept { return customerId_; }

    web::ScrollBox* sbCustom;
    web::Panel* pnlBottom;
    web::Panel* pnlLine;

protected:
    bool OnAccept() override;

private:
    void UniFormCreate();
    void UniFormShow();
    void BuildFields();

    sql::Query UniQuery1;
    sql::Query UniQuery2;
    std::unique_ptr<TUnitSystemCode> systemCode_;
    std::string key_;
    // Only a record that was read (a new one always is) may be written by OK.
    RecordRead read_ = RecordRead::Done;
    int64_t customerId_ = 0;
    std::string customerName_;
};

}  // namespace tavrin
