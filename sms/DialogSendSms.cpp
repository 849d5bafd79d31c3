#include "sms/DialogSendSms.h"

#include "platform/base/DateTime.h"
#include "platform/base/ServerLog.h"
#include "platform/sql/Statement.h"
#include "platform/sql/Transaction.h"
#include "platform/web/Session.h"
#include "session/FunctionCodes.h"
#include "session/MainModule.h"
#include "session/Rights.h"
#include "session/UnitComm.h"
#include "shell/FrameFunctionTemplate.h"

#include <algorithm>
#include <chrono>
#include <span>

namespace tavrin {
namespace {

using web::MessageKind;
using web::ModalResult;
using Clock = std::chrono::system_clock;

constexpr int kSmsAccountType = 5;
constexpr int kTimerLeadMinutes = 5;

// The mobile-number check of the helpers (IsMobileNumber) in SQL: "1" and ten
// digits, blanks and control characters around it allowed.
constexpr const char* kMobilePattern = "^[\\x{00}-\\x{20}]*1[0-9]{10}[\\x{00}-\\x{20}]*$";

std::string InFiveMinutes() { return FormatDateTime(Clock::now() + std::chrono::minutes(kTimerLeadMinutes)); }

// "yyyy-MM-dd HH:mm:ss" as the gateway's "yyyyMMddHHmmss".
std::string GatewayTime(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

}  // namespace

std::string SmsTrim(std::string_view text) {
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

SmsBilling SmsBillingOf(std::string_view text, int oneWordCount, int multiWordCount) {
    const std::string t = SmsTrim(text);
    SmsBilling b;
    // UTF-16 code units: one per character, two for those outside the basic plane.
    for (const char ch : t) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) != 0x80) ++b.length;  // a lead byte starts a character
        if ((c & 0xF8) == 0xF0) ++b.length;  // four-byte sequences are surrogate pairs
    }
    if (b.length == 0) b.units = 0;
    else if (b.length <= oneWordCount) b.units = 1;
    else b.units = multiWordCount > 0 ? (b.length + multiWordCount - 1) / multiWordCount : 1;
    return b;
}

std::string TDialogSendSms::SummaryText(int64_t total, int64_t sent) {
    return "发送完成！\r\n共提交" + std::to_string(total) + "条，成功" + std::to_string(sent) + "条，失败" +
           std::to_string(total - sent) + "条。";
}

TDialogSendSms::TDialogSendSms(web::Session& session) : Dialog(session, "DialogSendSms") {
    SetTitle(kCaption);
    SetBorder(true);
    SetClosable(true);
    SetCentered(true);
    SetClientSize(592, 392);

    UniPanelBottom = Add<web::Panel>("UniPanelBottom");
    UniPanelBottom->SetAlign(web::Align::Bottom);
    UniPanelBottom->SetHeight(122);
    UniPanelBottom->SetBorder(false);

    UniLabel1 = UniPanelBottom->Add<web::Label>("UniLabel1", "短信帐号");
    UniLabel1->SetBounds(12, 14, 60, 20);
    cmbSmsAccount = UniPanelBottom->Add<web::ComboBox>("cmbSmsAccount");
    cmbSmsAccount->SetBounds(74, 10, 200, 26);
    cmbSmsAccount->OnChange.Connect([this] { cmbSmsAccountChange(); });
    UniLabel2 = UniPanelBottom->Add<web::Label>("UniLabel2", "产品");
    UniLabel2->SetBounds(296, 14, 40, 20);
    cmbSmsProduct = UniPanelBottom->Add<web::ComboBox>("cmbSmsProduct");
    cmbSmsProduct->SetBounds(336, 10, 244, 26);

    chkLinkPhone1 = UniPanelBottom->Add<web::CheckBox>("chkLinkPhone1", "手机1");
    chkLinkPhone1->SetBounds(12, 48, 70, 22);
    chkLinkPhone1->OnChange.Connect([this] { chkLinkPhone1Click(); });
    chkLinkPhone2 = UniPanelBottom->Add<web::CheckBox>("chkLinkPhone2", "手机2");
    chkLinkPhone2->SetBounds(88, 48, 70, 22);
    chkLinkPhone2->OnChange.Connect([this] { chkLinkPhone1Click(); });
    chkTimerSms = UniPanelBottom->Add<web::CheckBox>("chkTimerSms", "定时短信");
    chkTimerSms->SetBounds(170, 48, 90, 22);
    chkTimerSms->OnChange.Connect([this] { chkTimerSmsClick(); });
    dtTimer = UniPanelBottom->Add<web::DateTimePicker>("dtTimer");
    dtTimer->SetBounds(262, 46, 180, 26);

    cmbSelectType = UniPanelBottom->Add<web::ComboBox>("cmbSelectType");
    cmbSelectType->SetBounds(12, 84, 170, 26);
    cmbSelectType->SetItems({"当前勾选的客户", "当前查询的所有客户"});
    AddButtonBar(*UniPanelBottom, {.left = 592 - 196, .top = 84, .gap = 12, .okCaption = "发送", .cancelCaption = "返回"});
    btnOK->SetMask("正在处理中...");

    UniPanelTop = Add<web::Panel>("UniPanelTop");
    UniPanelTop->SetAlign(web::Align::Client);
    UniPanelTop->SetTitle("短信内容：");
    lblWordsNormal = UniPanelTop->Add<web::Label>("lblWordsNormal", "");
    lblWordsNormal->SetAlign(web::Align::Bottom);
    lblWordsNormal->SetHeight(22);
    lblWordsNormal->SetStyle("text-align:right;padding-right:8px");
    memSmsNote = UniPanelTop->Add<web::Memo>("memSmsNote");
    memSmsNote->SetAlign(web::Align::Client);
    memSmsNote->OnChange.Connect([this] { memSmsNoteChange(); });

    OnShow.Connect([this] { UniFormShow(); });
    UniFormCreate();
}

void TDialogSendSms::UniFormCreate() {
    chkLinkPhone1->SetChecked(true);
    chkLinkPhone2->SetChecked(false);
    chkTimerSms->SetChecked(false);
    cmbSelectType->SetItemIndex(kTicked);
    memSmsNote->SetText("");
    dtTimer->SetValue(InFiveMinutes());
    client_ = std::make_unique<TSmsInterface>();
}

void TDialogSendSms::Prepare(TFrameFunctionTemplate* customers) { customers_ = customers; }

void TDialogSendSms::UniFormShow() {
    // Each showing starts like a new dialog: its first choices, a new
    // client, the settings and the accounts as they are now.
    UniFormCreate();
    client_->UsePathsOfSession();
    TUniMainModule& module = *UniMainModule();
    sql::Query query(module.UniConnection1);
    batchSize_ = std::max(1, TUnitComm::GetSystemParamInt(query, "SmsSendNumberCountNormal", 50000));
    oneWordCount_ = TUnitComm::GetSystemParamInt(query, "SmsOneWordCount", 70);
    multiWordCount_ = TUnitComm::GetSystemParamInt(query, "SmsMultiWordCount", 67);
    memSmsNoteChange();
    LoadAccounts();

    const int rows = customers_ ? customers_->RecordCount() : 0;
    const bool wholePage = customers_ && TUniMainModule::IsPageFullySelected(customers_->UniDBGrid1->TickedCount(),
                                                                             customers_->UniDBGrid1->PageSize(), rows);
    cmbSelectType->SetItemIndex(wholePage ? kWholeQuery : kTicked);
}

void TDialogSendSms::LoadAccounts() {
    TUniMainModule& module = *UniMainModule();
    cmbSmsAccount->Clear();
    cmbSmsProduct->Clear();
    passwords_.clear();
    std::vector<std::string> names;
    try {
        sql::DataSet rows;
        if (module.IsAdmin()) {
            sql::RunStatement(module.UniConnection1,
                              "select Name from SystemCodeInfo where Type=5 order by cast(Code as signed)", {}, &rows);
        } else {
            sql::RunStatement(module.UniConnection1, "select SmsAccount from UserInfo where UserCode=:UserCode",
                              {{"UserCode", module.UserCode}}, &rows);
        }
        for (int r = 0; r < rows.RecordCount(); ++r) names.push_back(rows.Cell(r, 0).AsString());
        for (const std::string& name : names) {
            sql::DataSet note;
            sql::RunStatement(module.UniConnection1, "select Note from SystemCodeInfo where Name=:Name and Type=:Type",
                              {{"Name", name}, {"Type", kSmsAccountType}}, &note);
            passwords_.push_back(note.RecordCount() > 0 ? note.Cell(0, 0).AsString() : std::string());
        }
    } catch (const std::exception& e) {
        ServerLogTag("sms", std::string("loading the SMS accounts failed: ") + e.what());
        names.resize(passwords_.size());
    }
    cmbSmsAccount->SetItems(names);
    if (!names.empty()) {
        cmbSmsAccount->SetItemIndex(0);
        cmbSmsAccountChange();
    }
}

void TDialogSendSms::cmbSmsAccountChange() {
    cmbSmsProduct->Clear();
    const int index = cmbSmsAccount->ItemIndex();
    if (index < 0 || index >= static_cast<int>(passwords_.size())) return;
    const std::string error = client_->Login(cmbSmsAccount->Text(), passwords_[static_cast<size_t>(index)],
                                             UniMainModule()->GetSmsServerUrl());
    if (!error.empty()) {
        GetSession().MessageDlg(kLoginFailed + error, MessageKind::Warning);
        return;
    }
    std::vector<std::string> products;
    client_->LoadProducts(products);
    cmbSmsProduct->SetItems(products);
    if (!products.empty()) cmbSmsProduct->SetItemIndex(0);
}

void TDialogSendSms::memSmsNoteChange() {
    const SmsBilling b = SmsBillingOf(memSmsNote->Text(), oneWordCount_, multiWordCount_);
    lblWordsNormal->SetCaption("当前短信共" + std::to_string(b.length) + "字，按" + std::to_string(b.units) + "条计费");
}

void TDialogSendSms::chkLinkPhone1Click() {
    // At least one phone field is always chosen.
    if (!chkLinkPhone1->Checked() && !chkLinkPhone2->Checked()) chkLinkPhone1->SetChecked(true);
}

void TDialogSendSms::chkTimerSmsClick() {
    if (chkTimerSms->Checked()) dtTimer->SetValue(InFiveMinutes());
}

bool TDialogSendSms::OnAccept() {
    btnOKClick();
    return false;
}

void TDialogSendSms::btnOKClick() {
    web::Session& session = GetSession();
    TUniMainModule& module = *UniMainModule();
    memSmsNoteChange();
    if (cmbSmsAccount->ItemIndex() < 0) {
        session.MessageDlg(kNoAccount, MessageKind::Info);
        return;
    }
    if (cmbSmsProduct->ItemIndex() < 0) {
        session.MessageDlg(kNoProduct, MessageKind::Info);
        return;
    }
    const std::string text = SmsTrim(memSmsNote->Text());
    if (text.empty()) {
        session.MessageDlg(kEmptyText, MessageKind::Info);
        session.Focus(*memSmsNote);
        return;
    }
    if (chkTimerSms->Checked()) {
        const auto at = ParseDateTime(dtTimer->Value());
        if (!at || Clock::now() >= *at) {
            session.MessageDlg(kTimerPast, MessageKind::Info);
            return;
        }
    }
    if (!customers_) return;
    // The right counts as it is now, not as it was when the list opened.
    if (!module.CanSendSms(funcCustomer)) {
        session.MessageDlg(kNoRightText, MessageKind::Warning);
        return;
    }
    std::vector<std::string> ticked;
    if (cmbSelectType->ItemIndex() != kWholeQuery) {
        if (customers_->UniDBGrid1->TickedCount() == 0) {
            session.MessageDlg(kNoCustomerTicked, MessageKind::Info);
            return;
        }
        ticked.assign(customers_->UniDBGrid1->TickedKeys().begin(), customers_->UniDBGrid1->TickedKeys().end());
    }
    try {
        SendProcedure(text, cmbSelectType->ItemIndex() == kWholeQuery ? nullptr : &ticked);
    } catch (const ListChanged& e) {
        DropTempTable();
        session.MessageDlg(e.what(), MessageKind::Warning);
    } catch (const std::exception& e) {
        ServerLogTag("sms", std::string("sending SMS failed: ") + e.what());
        DropTempTable();
        session.MessageDlg(kDbFailed, MessageKind::Error);
    }
}

int64_t TDialogSendSms::FillRecipients(int64_t units, const std::vector<std::string>* ticked) {
    sql::Connection& connection = UniMainModule()->UniConnection1;
    // A table of an earlier send on this connection goes first. The key
    // addresses the rows of one batch.
    connection.Execute(std::string("drop temporary table if exists ") + kTempTable);
    connection.Execute(std::string("create temporary table ") + kTempTable +
                       " (primary key (ID)) as select * from SmsRecordDetails limit 0");

    TFrameFunctionTemplate& list = *customers_;
    // The customers as the list showed them; none when its rows changed since.
    const ListSelection chosen =
        list.Selection(ticked ? ListSelection::Kind::Ticked : ListSelection::Kind::WholeQuery);
    const sql::Condition visible = ticked ? chosen.where : chosen.AsRead();
    const std::string now = NowText();
    int64_t count = 0;
    // The customers in the order the user sees them, each giving its first
    // and then its second number when chosen and valid; ID numbers the
    // entries from 1 on.
    const std::string order = list.OrderBy();
    auto insertChosen = [&](const sql::Condition& which) {
        sql::Params params = which.params;
        params.emplace_back("Offset", count);
        params.emplace_back("Now", now);
        params.emplace_back("Units", units);
        params.emplace_back("Phone1", chkLinkPhone1->Checked() ? 1 : 0);
        params.emplace_back("Phone2", chkLinkPhone2->Checked() ? 1 : 0);
        params.emplace_back("Mobile", kMobilePattern);
        count += connection.Execute(
            std::string("insert into ") + kTempTable +
                " (ID,RecordId,CustomerId,SendTime,Success,SmsCount,MobileNumber,SmsNote,ErrCode) "
                "select :Offset+row_number() over (order by C.Pos,P.W),0,C.ID,:Now,'0',:Units,"
                "case when P.W=1 then C.LinkPhone1 else C.LinkPhone2 end,'','' from "
                "(select " + list.Select.key + " as ID,CustomerInfo.LinkPhone1 as LinkPhone1,"
                "CustomerInfo.LinkPhone2 as LinkPhone2,row_number() over (order by " + order + ") as Pos from " +
                list.Select.FromFor(which.sql + " " + order) + which.Where() + ") as C join (select 1 as W union all select 2) as P on "
                "(P.W=1 and :Phone1=1 and C.LinkPhone1 regexp :Mobile) or (P.W=2 and :Phone2=1 and C.LinkPhone2 regexp :Mobile)",
            params);
    };
    sql::Transaction transaction(connection);
    chosen.Check(connection);
    if (!ticked) {
        insertChosen(visible);
    } else {
        for (size_t at = 0; at < ticked->size(); at += kKeySlice) {
            sql::Condition which = visible;
            which.And(sql::Condition::In(
                list.Select.key,
                std::vector<std::string>(ticked->begin() + static_cast<std::ptrdiff_t>(at),
                                         ticked->begin() + static_cast<std::ptrdiff_t>(std::min(ticked->size(), at + kKeySlice))),
                "Key"));
            insertChosen(which);
        }
    }
    transaction.Commit();
    return count;
}

std::string TDialogSendSms::BatchNumbers(int64_t first, int64_t last) {
    std::string numbers;
    sql::StreamStatement(
        UniMainModule()->UniConnection1,
        std::string("select MobileNumber from ") + kTempTable + " where ID between :First and :Last order by ID",
        {{"First", first}, {"Last", last}}, [](std::vector<sql::FieldDef>) {},
        [&](std::span<const sql::Value> row) {
            if (!numbers.empty()) numbers += ',';
            // The number as the gateway reads it; the record keeps it as typed.
            numbers += SmsTrim(row[0].AsString());
        });
    return numbers;
}

bool TDialogSendSms::FinishRecords(int64_t recordId, int64_t sentUnits, int64_t acceptedEntries) {
    sql::Connection& connection = UniMainModule()->UniConnection1;
    try {
        sql::Transaction transaction(connection);
        connection.Execute("update SmsRecords set SendCount=:Sent where ID=:Id", {{"Sent", sentUnits}, {"Id", recordId}});
        connection.Execute(std::string("update ") + kTempTable + " set Success='1' where ID<=:Accepted",
                           {{"Accepted", acceptedEntries}});
        connection.Execute(std::string("update ") + kTempTable + " set RecordId=:Id", {{"Id", recordId}});
        connection.Execute(
            std::string("insert into SmsRecordDetails (RecordId,CustomerId,SendTime,Success,SmsCount,MobileNumber,"
                        "SmsNote,ErrCode) select RecordId,CustomerId,SendTime,Success,SmsCount,MobileNumber,SmsNote,"
                        "ErrCode from ") + kTempTable + " order by ID");
        transaction.Commit();
        return true;
    } catch (const std::exception& e) {
        ServerLogTag("sms", std::string("saving the SMS details failed: ") + e.what());
        return false;
    }
}

void TDialogSendSms::DropTempTable() {
    try {
        UniMainModule()->UniConnection1.Execute(std::string("drop temporary table if exists ") + kTempTable);
    } catch (const std::exception&) {
        // Goes with the connection anyway.
    }
}

void TDialogSendSms::SendProcedure(const std::string& text, const std::vector<std::string>* ticked) {
    web::Session& session = GetSession();
    TUniMainModule& module = *UniMainModule();
    sql::Connection& connection = module.UniConnection1;

    std::string error = client_->QueryBalance();
    if (!error.empty()) {
        session.MessageDlg(kNoBalance + error, MessageKind::Warning);
        return;
    }
    const SmsBilling billing = SmsBillingOf(text, oneWordCount_, multiWordCount_);
    const int64_t units = billing.units;
    // Nothing is sent that could not be recorded: a failure here stops the
    // send with the database message.
    const int64_t entries = FillRecipients(units, ticked);
    const int64_t total = units * entries;
    const int product = cmbSmsProduct->ItemIndex();
    if (client_->GetSmsRemainCount(product) < total) {
        DropTempTable();
        session.MessageDlg(kBalanceTooLow, MessageKind::Warning);
        return;
    }

    const std::string sendTime = chkTimerSms->Checked() ? GatewayTime(dtTimer->Value()) : std::string();
    int64_t recordId = 0;
    try {
        connection.Execute(
            "insert into SmsRecords (UserCode,SendType,SendTime,TimerTime,TotalCount,SendCount,SmsNote) "
            "values (:UserCode,'1',:SendTime,:TimerTime,:Total,0,:SmsNote)",
            {{"UserCode", module.UserCode}, {"SendTime", NowText()}, {"TimerTime", sendTime}, {"Total", total},
             {"SmsNote", text}});
        recordId = connection.LastInsertId();
    } catch (const std::exception& e) {
        ServerLogTag("sms", std::string("saving the SMS record failed: ") + e.what());
        DropTempTable();
        session.MessageDlg(kRecordNotSaved, MessageKind::Warning);
        return;
    }

    int64_t sentUnits = 0, accepted = 0;
    std::string failure;
    for (int64_t first = 1; first <= entries; first += batchSize_) {
        const int64_t last = std::min(entries, first + batchSize_ - 1);
        auto mark = [&](const std::string& errCode) {
            try {
                connection.Execute(std::string("update ") + kTempTable +
                                       " set SendTime=:Now,ErrCode=left(:ErrCode,1000) where ID between :First and :Last",
                                   {{"Now", NowText()}, {"ErrCode", errCode}, {"First", first}, {"Last", last}});
            } catch (const std::exception& e) {
                ServerLogTag("sms", std::string("marking an SMS batch failed: ") + e.what());
            }
        };
        mark("");
        std::string numbers;
        try {
            numbers = BatchNumbers(first, last);
        } catch (const std::exception& e) {
            ServerLogTag("sms", std::string("reading an SMS batch failed: ") + e.what());
            failure = kDbFailed;
            mark(failure);
            break;
        }
        const std::string result = client_->SendSmsNormal(product, numbers, text, sendTime, false);
        mark(result);
        if (!result.empty()) {
            failure = result;
            break;
        }
        accepted = last;
        sentUnits += units * (last - first + 1);
    }

    const bool saved = FinishRecords(recordId, sentUnits, accepted);
    DropTempTable();
    client_->QueryBalance();

    // The messages follow one another: each shows once the one before was answered.
    const std::string summary = SummaryText(total, sentUnits);
    auto showSummary = [&session, summary](ModalResult) { session.MessageDlg(summary, MessageKind::Info); };
    auto afterFailure = [&session, saved, showSummary](ModalResult) {
        if (!saved) session.MessageDlg(kDetailsNotSaved, MessageKind::Warning, showSummary);
        else showSummary(ModalResult::OK);
    };
    if (!failure.empty()) session.MessageDlg(kSendFailed + failure, MessageKind::Warning, afterFailure);
    else afterFailure(ModalResult::OK);
}

}  // namespace tavrin
