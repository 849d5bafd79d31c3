#pragma once
// The SMS sending dialog ("发送短信"): one text to the mobile numbers of the
// customer list's ticked customers or of its whole current query, through
// one of the organisation's gateway accounts. It counts the billing units,
// checks the product's balance, submits the numbers in batches of
// SmsSendNumberCountNormal and records the action: one SmsRecords row per
// send and one SmsRecordDetails row per number.
//
// The customers are chosen by the list's own conditions in SQL, and the
// numbers are gathered in the connection's temporary table by one
// statement, so that no customer list is held in memory. The temporary
// table lives only within one send: the session's connection may be given
// back between requests.
#include "platform/web/Controls.h"
#include "platform/web/Dialog.h"
#include "sms/SmsInterface.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

class TFrameFunctionTemplate;

// Billing of a text: its length in UTF-16 code units after blanks and
// control characters at both ends are removed, and the units one recipient
// costs.
struct SmsBilling {
    int64_t length = 0;
    int64_t units = 0;
};
SmsBilling SmsBillingOf(std::string_view text, int oneWordCount, int multiWordCount);
// The text without blanks and control characters (bytes <= ' ') at its ends.
std::string SmsTrim(std::string_view text);

class TDialogSendSms : public web::Dialog {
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
    static constexpr const char* kDetailsNotSaved = "保存短信详细记录失败！";
    static constexpr const char* kDbFailed = "操作数据库失败！";
    static constexpr const char* kTempTable = "tmpSmsRecordDetails";
    // Index of cmbSelectType.
    enum SelectType { kTicked = 0, kWholeQuery = 1 };
    // Ticked customers per statement (a statement binds at most 65535 values).
    static constexpr size_t kKeySlice = 1000;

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

    // The summary after a send.
    static std::string SummaryText(int64_t total, int64_t sent);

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
    // The send after the checks; false when it stopped before the summary.
    void SendProcedure(const std::string& text, const std::vector<std::string>* ticked);
    // Fills the temporary table with the recipients (ID = position from 1);
    // returns their number. Throws sql::Error.
    int64_t FillRecipients(int64_t units, const std::vector<std::string>* ticked);
    // The numbers of entries first..last, joined by ",".
    std::string BatchNumbers(int64_t first, int64_t last);
    // Copies the details of the send `recordId` and its count; false on failure.
    bool FinishRecords(int64_t recordId, int64_t sentUnits, int64_t acceptedEntries);
    void DropTempTable();

    TFrameFunctionTemplate* customers_ = nullptr;
    std::unique_ptr<TSmsInterface> client_;
    std::vector<std::string> passwords_;  // stored form, parallel to cmbSmsAccount
    int batchSize_ = 50000;
    int oneWordCount_ = 70;
    int multiWordCount_ = 67;
};

}  // namespace tavrin
