#pragma once
// The SMS sending dialog ("发送短信"): one text to the mobile numbers of the
// customer list's ticked customers or of its whole current query, through
// one of the organisation's gateway accounts. It counts the billing units,
// checks the product's balance, submits the numbers in batches of
// SmsSendNumberCountNormal and records the action: one SmsRecords row per
// send and one SmsRecordDetails row per number.
//
// The customers are chosen by the list's own conditions in SQL, and their
// numbers are recorded as "待发送" by one statement, in the same transaction
// as the send's row, so that no customer list is held in memory. The
// batches then go out one per browser request (the answer to each asks the
// browser for the next and shows the progress), so that a long send is
// never one request of minutes and its records follow it batch by batch.
// A showing of the dialog sends once: 发送 is refused while its send runs
// and after it ran.
#include "platform/web/Controls.h"
#include "platform/web/RecordDialog.h"
#include "sms/SmsBatchSender.h"
#include "sms/SmsInterface.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

class TFrameFunctionTemplate;
class ListSelection;

// Billing of a text: its length in UTF-16 code units after blanks and
// control characters at both ends are removed, and the units one recipient
// costs.
struct SmsBilling {
    int64_t length = 0;
    int64_t units = 0;
};
SmsBilling SmsBillingOf(std::string_view text, int oneWordCount, int multiWordCount);

class TDialogSendSms : public web::RecordDialog {
public:
    static constexpr const char* kCaption = "发送短信";
    static constexpr const char* kNoAccount = "请选择短信帐户！";
    static constexpr const char* kNoProduct = "请选择短信产品！";
    static constexpr const char* kEmptyText = "短信内容不能为空！";
    static constexpr const char* kTimerPast = "定时时间必须大于当前时间！";
    static constexpr const char* kNoCustomerTicked = "未选择客户！\r\n请返回客户列表界面选择客户！";
    static constexpr const char* kLoginFailed = "登录短信平台失败>>";
    static constexpr const char* kNoBalance = "无法获取短信余量>>";
    static constexpr const char* kBalanceTooLow = "短信余量不足！";
    static constexpr const char* kRecordNotSaved = "保存短信记录失败！";
    static constexpr const char* kSendFailed = "发送短信失败>>";
    static constexpr const char* kSendUnknown = "发送短信结果未知>>";
    static constexpr const char* kUnknownAdvice = "\r\n短信平台可能已收到这批短信，请先向短信平台核实，勿直接重发。";
    static constexpr const char* kDetailsNotSaved = "保存短信详细记录失败！";
    static constexpr int kClientWidth = 592;
    static constexpr int kClientHeight = 392;
    // The event by which the browser asks for the next batch.
    static constexpr const char* kBatchEvent = "SendSmsBatch";
    // The event by which the browser reports typing in the text.
    static constexpr const char* kTypingEvent = "SmsNoteTyped";
    // Index of cmbSelectType.
    enum SelectType { kTicked = 0, kWholeQuery = 1 };

    explicit TDialogSendSms(web::Session& session);

    // The customer list whose customers receive the message (the next showing).
    void Prepare(TFrameFunctionTemplate* customers);

    // The gateway client of the current showing (tests adjust its time-outs).
    TSmsInterface& Client() { return *client_; }

    web::Panel* UniPanelTop;
    web::Memo* memSmsNote;
    web::Label* lblWordsNormal;
    web::Panel* UniPanelBottom;
    web::Label* UniLabel1;
    web::ComboBox* cmbSmsAccount;
    web::Label* UniLabel2;
    web::ComboBox* cmbSmsProduct;
    web::CheckBox* chkLinkPhone1;
    web::CheckBox* chkLinkPhone2;
    web::CheckBox* chkTimerSms;
    web::DateTimePicker* dtTimer;
    web::ComboBox* cmbSelectType;

    // The summary after a send; units of unknown outcome are named only
    // when there are any.
    static std::string SummaryText(int64_t total, int64_t sent, int64_t unknown = 0);
    // The wait text while batch `batch` of `batches` goes out.
    static std::string ProgressText(int64_t batch, int64_t batches);

    // A send of this showing runs (between 发送 and its summary).
    bool Sending() const noexcept { return state_ == State::Sending; }

protected:
    // 发送: sends and stays open (the user closes the dialog with 返回).
    bool OnAccept() override;

private:
    void UniFormCreate();
    void UniFormShow();
    void LoadAccounts();
    void cmbSmsAccountChange();
    void memSmsNoteChange();
    void chkLinkPhone1Click();
    void chkTimerSmsClick();
    void btnOKClick();
    // The send after the checks: records it and starts its batches.
    void SendProcedure(const std::string& text, const ListSelection& chosen);
    // Records the chosen numbers of the send `recordId` as pending, in
    // entry order; returns their number. Throws sql::Error.
    int64_t InsertRecipients(int64_t recordId, int64_t units, const ListSelection& chosen);
    // Asks the browser for the next batch with the progress shown, or ends
    // the send when none is left.
    void NextStep();
    void SmsBatchRequested(const web::Params& params);
    // Records what never went out and tells the user how the send ended.
    void EndSend();

    enum class State { Ready, Sending, Sent };
    State state_ = State::Ready;
    std::unique_ptr<TSmsBatchSender> sender_;

    TFrameFunctionTemplate* customers_ = nullptr;
    std::unique_ptr<TSmsInterface> client_;
    std::vector<std::string> passwords_;  // stored form, parallel to cmbSmsAccount
    int batchSize_ = 50000;
    int oneWordCount_ = 70;
    int multiWordCount_ = 67;
};

}  // namespace tavrin
