#pragma once
// The follow-up dialog ("客户跟进"): adds or edits one follow-up of a customer.
// The follow-up and the customer's follow-up type are saved together in one
// transaction.
#include "customers/FieldsRecordDialog.h"
#include "session/Rights.h"

#include <string>

namespace tavrin {

class TDialogCustomerFlowupInfo : public TFieldsRecordDialog {
public:
    static constexpr const char* kDesignCaption = "客户跟进";
    static constexpr const char* kRecordGone = kRecordGoneText;
    static constexpr const char* kNoRight = kNoRightText;

    explicit TDialogCustomerFlowupInfo(web::Session& session);
    ~TDialogCustomerFlowupInfo() override;

    // Prepares the showing: the follow-up `key` ("" adds one) of the
    // customer `customerId` named `customerName`.
    void Prepare(const std::string& key, int64_t customerId, std::string customerName);

    const std::string& Key() const noexcept { return key_; }
    int64_t CustomerId() const noexcept { return customerId_; }

protected:
    bool OnAccept() override;

private:
    void UniFormShow();

    std::string key_;
    int64_t customerId_ = 0;
    std::string customerName_;
};

}  // namespace tavrin
