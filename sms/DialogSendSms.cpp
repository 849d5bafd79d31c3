/*
 * Sends one text message to the customers chosen in a list and reports the outcome. Each showing
 * loads settings and accounts, and choosing an account logs in and fills the products. Accepting
 * checks the input, then records the send and its numbers in one transaction before anything goes
 * out. After that the browser drives the work: each answer asks for the next batch, and each such
 * request sends one batch, until the sender is done. The state moves from Ready through Sending to
 * Sent and decides which requests count; the next showing sets it back.
 */
#include "sms/DialogSendSms.h"

#include "platform/base/DateTime.h"
#include "platform/base/ServerLog.h"
#include "platform/base/Text.h"
#include "platform/sql/Statement.h"
#include "platform/sql/Transaction.h"
#include "platform/web/Session.h"
#include "session/DbFailure.h"
#include "session/FunctionCodes.h"
#include "session/Helpers.h"
#include "session/MainModule.h"
#include "session/Rights.h"
#include "session/SystemCodes.h"
#include "session/UnitComm.h"
#include "shell/FrameFunctionTemplate.h"

#include <algorithm>
#include <chrono>

namespace tavrin {
namespace {

using web::MessageKind;
using web::ModalResult;
using Clock = std::chrono::system_clock;

constexpr int kTimerLeadMinutes = 5;

// The mobile-number check of the helpers (IsMobileNumber) in SQL: "1" and ten
// digits, blanks and control characters around it allowed.
constexpr const char* kMobilePattern = "^[\\x{00}-\\x{20}]*1[0-9]{10}[\\x{00}-\\x{20}]*$";

// Preset for the timer field, used at the start of a showing and again when the timer box is
// ticked.
std::string InFiveMinutes() { return FormatDateTime(Clock::now() + std::chrono::minutes(kTimerLeadMinutes)); }

// "yyyy-MM-dd HH:mm:ss" as the gateway's "yyyyMMddHHmmss".
std::string GatewayTime(const std::string& text) {
    std::string out;
    // Keeps the digits and drops the rest: "2024-05-01 09:30:00" becomes "20240501093000". The
    // length is not checked, so the input must already be a full date and time.
    for (char c : text)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

}  // namespace

// Prices a text by its trimmed length. Up to oneWordCount it costs one unit; a longer text is
// split into parts of multiWordCount, rounded up. With 70 and 67, 70 characters cost 1 unit, 71
// cost (71 + 66) / 67 = 2, and 135 cost 3. A multiWordCount of zero or less gives 1 unit instead
// of a division by zero.
SmsBilling SmsBillingOf(std::string_view text, int oneWordCount, int multiWordCount) {
    const std::string t = TrimText(text, FullWidthBlanks::Keep);
    SmsBilling b;
    // UTF-16 code units: one per character, two for those outside the basic plane.
    for (const char ch : t) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes of the form 10xxxxxx continue a character and add nothing. A three-byte Chinese
        // character therefore counts 1, and a four-byte emoji counts 1 here and 1 more in the next
        // test.
        if ((c & 0xC0) != 0x80) ++b.length;  // a lead byte starts a character
        if ((c & 0xF8) == 0xF0) ++b.length;  // four-byte sequences are surrogate pairs
    }
    if (b.length == 0) b.units = 0;
    else if (b.length <= oneWordCount) b.units = 1;
    else b.units = multiWordCount > 0 ? (b.length + multiWordCount - 1) / multiWordCount : 1;
    return b;
}

// The failed count is what remains of the total: 10 in total with 7 sent and 1 unknown gives 2
// failed. EndSend passes billed units, not numbers of phones, so the three arguments must be in
// the same measure.
std::string TDialogSendSms::SummaryText(int64_t total, int64_t sent, int64_t unknown) {
    return "发送完成！\r\n共提交" + std::to_string(total) + "条，成功" + std::to_string(sent) + "条，失败" +
           std::to_string(total - sent - unknown) + "条" +
           (unknown > 0 ? "，结果未知" + std::to_string(unknown) + "条" : std::string()) + "。";
}

std::string TDialogSendSms::ProgressText(int64_t batch, int64_t batches) {
    return "正在发送短信，第" + std::to_string(batch) + "批，共" + std::to_string(batches) + "批...";
}

// Builds the controls and connects their events; the values come from UniFormCreate at the end,
// and the settings and accounts wait for UniFormShow.
TDialogSendSms::TDialogSendSms(web::Session& session)
    : RecordDialog(session, "DialogSendSms",
                   {.title = kCaption,
                    .clientWidth = kClientWidth,
                    .rows = {.columns = {0}, .rowGap = 0, .padding = {8, 8, 8, 8}},
                    .bodyName = "pnlSmsText",
                    .footerRowName = "UniPanelBottom",
                    .saveMask = "正在处理中...",
                    .okCaption = "发送",
                    .cancelCaption = "返回"}) {
    // The account and product, the numbers and the timer, and whose numbers:
    // rows above the buttons.
    UniPanelBottom = footerRow;
    web::SetGridLayout(*UniPanelBottom, {.columns = {60, 200, 40, 0}, .columnGap = 8, .rowGap = 8,
                                         .padding = {0, 0, 0, 8}});
    UniLabel1 = UniPanelBottom->Add<web::Label>("UniLabel1", "短信帐号");
    cmbSmsAccount = UniPanelBottom->Add<web::ComboBox>("cmbSmsAccount");
    cmbSmsAccount->SetHeight(26);
    cmbSmsAccount->OnChange.Connect([this] { cmbSmsAccountChange(); });
    UniLabel2 = UniPanelBottom->Add<web::Label>("UniLabel2", "产品");
    UniLabel2->SetStyle("text-align:right;");
    cmbSmsProduct = UniPanelBottom->Add<web::ComboBox>("cmbSmsProduct");
    cmbSmsProduct->SetHeight(26);
    for (web::Label* label : {UniLabel1, UniLabel2}) web::SetCell(*label, {});
    for (web::ComboBox* combo : {cmbSmsAccount, cmbSmsProduct}) web::SetCell(*combo, {});
    UniLabel1->SetStyle("line-height:26px;white-space:nowrap;");
    UniLabel2->SetStyle("line-height:26px;white-space:nowrap;text-align:right;");

    auto* options = UniPanelBottom->Add<web::Panel>("pnlSmsOptions");
    options->SetBorder(false);
    web::SetCell(*options, {.span = 0});
    web::SetGridLayout(*options, {.columns = {70, 70, 90, 180}, .columnGap = 6, .rowGap = 4});
    chkLinkPhone1 = options->Add<web::CheckBox>("chkLinkPhone1", "手机1");
    chkLinkPhone1->OnChange.Connect([this] { chkLinkPhone1Click(); });
    chkLinkPhone2 = options->Add<web::CheckBox>("chkLinkPhone2", "手机2");
    // Both phone boxes share one handler, since the rule it keeps concerns the two together.
    chkLinkPhone2->OnChange.Connect([this] { chkLinkPhone1Click(); });
    chkTimerSms = options->Add<web::CheckBox>("chkTimerSms", "定时短信");
    chkTimerSms->OnChange.Connect([this] { chkTimerSmsClick(); });
    dtTimer = options->Add<web::DateTimePicker>("dtTimer");
    dtTimer->SetHeight(26);
    for (web::Control* c : std::initializer_list<web::Control*>{chkLinkPhone1, chkLinkPhone2, chkTimerSms, dtTimer})
        web::SetCell(*c, {});

    cmbSelectType = UniPanelBottom->Add<web::ComboBox>("cmbSelectType");
    cmbSelectType->SetWidth(170);
    cmbSelectType->SetHeight(26);
    web::SetCell(*cmbSelectType, {.span = 2, .newRow = true});
    cmbSelectType->SetItems({"当前勾选的客户", "当前查询的所有客户"});

    // The text fills what the rows leave of the design height.
    footer->SetHeight(FooterHeight());
    // The 16 is the body's upper and lower padding of 8 each; change it together with the padding
    // above.
    const int textHeight = kClientHeight - FooterHeight() - 16;
    SetClientSize(kClientWidth, kClientHeight);

    UniPanelTop = body->Add<web::Panel>("UniPanelTop");
    UniPanelTop->SetHeight(textHeight);
    web::SetCell(*UniPanelTop, {});
    UniPanelTop->SetTitle("短信内容：");
    lblWordsNormal = UniPanelTop->Add<web::Label>("lblWordsNormal", "");
    lblWordsNormal->SetAlign(web::Align::Bottom);
    lblWordsNormal->SetHeight(22);
    lblWordsNormal->SetStyle("text-align:right;padding-right:8px");
    memSmsNote = UniPanelTop->Add<web::Memo>("memSmsNote");
    memSmsNote->SetAlign(web::Align::Client);
    memSmsNote->OnChange.Connect([this] { memSmsNoteChange(); });
    // The cost follows the text a moment after the last key; the clear
    // button empties the text as typing would.
    memSmsNote->SetClientEvent("input", "reportTypingLater", {kTypingEvent, "250"});
    memSmsNote->SetClientEvent("afterrender", "addMemoClearButton");
    // The delayed typing report ends in the same handler as OnChange, so both paths show the same
    // count.
    memSmsNote->OnAjaxEvent.Connect([this](const std::string& event, const web::Params&) {
        if (event == kTypingEvent) memSmsNoteChange();
    });

    // NextStep has the browser send this event, which is how a running send returns to the server
    // for its next batch.
    OnAjaxEvent.Connect([this](const std::string& event, const web::Params& params) {
        if (event == kBatchEvent) SmsBatchRequested(params);
    });
    // A running send is never left: its batches need this dialog.
    OnCloseQuery = [this](web::ModalResult) { return state_ != State::Sending; };
    OnShow.Connect([this] { UniFormShow(); });
    UniFormCreate();
}

// Sets the first choices and makes a fresh client. It runs at construction and again at each
// showing, so it must stay repeatable.
void TDialogSendSms::UniFormCreate() {
    chkLinkPhone1->SetChecked(true);
    chkLinkPhone2->SetChecked(false);
    chkTimerSms->SetChecked(false);
    cmbSelectType->SetItemIndex(kTicked);
    memSmsNote->SetText("");
    dtTimer->SetValue(InFiveMinutes());
    client_ = std::make_unique<TSmsInterface>();
}

// The list is kept by pointer and read again at each showing and at the send, so it has to live as
// long as the dialog uses it.
void TDialogSendSms::Prepare(TFrameFunctionTemplate* customers) { customers_ = customers; }

void TDialogSendSms::UniFormShow() {
    // Each showing starts like a new dialog: its first choices, a new
    // client, the settings and the accounts as they are now, and a send of
    // its own.
    sender_.reset();
    // Ready lets OnAccept start a send again after an earlier showing ended in Sent.
    state_ = State::Ready;
    btnOK->SetEnabled(true);
    btnCancel->SetEnabled(true);
    // This replaces the client that an earlier sender was given, which is why the sender is
    // dropped first.
    UniFormCreate();
    client_->UsePathsOfSession();
    TUniMainModule& module = *UniMainModule();
    sql::Query query(module.UniConnection1);
    // A setting of zero or less becomes 1, so a batch has room for at least one number.
    batchSize_ = std::max(1, TUnitComm::GetSystemParamInt(query, "SmsSendNumberCountNormal", 50000));
    oneWordCount_ = TUnitComm::GetSystemParamInt(query, "SmsOneWordCount", 70);
    multiWordCount_ = TUnitComm::GetSystemParamInt(query, "SmsMultiWordCount", 67);
    // Comes after the two word counts are read, because the label's cost is worked out from them.
    memSmsNoteChange();
    LoadAccounts();

    const int rows = customers_ ? customers_->RecordCount() : 0;
    const bool wholePage = customers_ && TUniMainModule::IsPageFullySelected(customers_->UniDBGrid1->TickedCount(),
                                                                             customers_->UniDBGrid1->PageSize(), rows);
    // Overrides the ticked choice made by UniFormCreate: when the whole page is ticked, the user
    // is offered all customers of the query, and can still change it back.
    cmbSelectType->SetItemIndex(wholePage ? kWholeQuery : kTicked);
}

// Fills the account box and passwords_ side by side: the entry at one index in both belongs to the
// same account. An administrator gets the accounts of the system codes, another user the one in
// his own user row.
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
                              "select Name from SystemCodeInfo where Type=:Type order by cast(Code as signed)",
                              {{"Type", kSmsAccountType}}, &rows);
        } else {
            sql::RunStatement(module.UniConnection1, "select SmsAccount from UserInfo where UserCode=:UserCode",
                              {{"UserCode", module.UserCode}}, &rows);
        }
        for (int r = 0; r < rows.RecordCount(); ++r) names.push_back(rows.Cell(r, 0).AsString());
        for (const std::string& name : names) {
            sql::DataSet note;
            sql::RunStatement(module.UniConnection1, "select Note from SystemCodeInfo where Name=:Name and Type=:Type",
                              {{"Name", name}, {"Type", kSmsAccountType}}, &note);
            // An account without a matching row gets an empty entry, so that the later indexes
            // still agree.
            passwords_.push_back(note.RecordCount() > 0 ? note.Cell(0, 0).AsString() : std::string());
        }
    } catch (const std::exception& e) {
        ServerLogTag("sms", std::string("loading the SMS accounts failed: ") + e.what());
        // Keeps the accounts whose entry was read before the failure. If the third of three
        // lookups throws, two names remain; without the cut, the box would offer a name with no
        // entry behind it.
        names.resize(passwords_.size());
    }
    cmbSmsAccount->SetItems(names);
    if (!names.empty()) {
        cmbSmsAccount->SetItemIndex(0);
        // Called directly so that the first account is logged in and its products are there
        // without a change by the user.
        cmbSmsAccountChange();
    }
}

// Logs in with the chosen account and loads its products. The product box is emptied first, so
// after a failed login no product of the previous account remains and btnOKClick stops for want of
// one.
void TDialogSendSms::cmbSmsAccountChange() {
    cmbSmsProduct->Clear();
    const int index = cmbSmsAccount->ItemIndex();
    // Covers an empty choice (-1) and an index beyond the loaded entries before it is used on the
    // vector.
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
    // SmsBillingOf trims the text as the send does, so the label shows the cost that will be
    // charged to each number.
    const SmsBilling b = SmsBillingOf(memSmsNote->Text(), oneWordCount_, multiWordCount_);
    lblWordsNormal->SetCaption("当前短信共" + std::to_string(b.length) + "字，按" + std::to_string(b.units) + "条计费");
}

// Unticking the last box brings the first phone back: with only the second ticked, unticking it
// switches to the first. Without this a send could choose no number at all.
void TDialogSendSms::chkLinkPhone1Click() {
    // At least one phone field is always chosen.
    if (!chkLinkPhone1->Checked() && !chkLinkPhone2->Checked()) chkLinkPhone1->SetChecked(true);
}

void TDialogSendSms::chkTimerSmsClick() {
    // The preset from the opening may have passed by now, so ticking the box starts again from the
    // current time.
    if (chkTimerSms->Checked()) dtTimer->SetValue(InFiveMinutes());
}

// Returns false whether or not a send was started; a started send goes on in later requests, which
// need this dialog.
bool TDialogSendSms::OnAccept() {
    // One send per showing: a second 发送 (a double Enter, a repeated
    // click) is refused while the send runs and after it ran.
    if (state_ == State::Ready) btnOKClick();
    return false;
}

// Checks the input and the right to send, then hands over to SendProcedure. A check that fails
// leaves the state at Ready, so the user can correct the input and press the button again.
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
    const std::string text = TrimText(memSmsNote->Text(), FullWidthBlanks::Keep);
    if (text.empty()) {
        session.MessageDlg(kEmptyText, MessageKind::Info);
        session.Focus(*memSmsNote);
        return;
    }
    if (chkTimerSms->Checked()) {
        // A time that cannot be parsed is refused like one that has passed, and so is one equal to
        // now.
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
    // The ticks matter just for the ticked choice; the whole query may be sent with none set.
    const bool wholeQuery = cmbSelectType->ItemIndex() == kWholeQuery;
    if (!wholeQuery && customers_->UniDBGrid1->TickedCount() == 0) {
        session.MessageDlg(kNoCustomerTicked, MessageKind::Info);
        return;
    }
    try {
        // The customers as the list showed them; none when its rows changed since.
        SendProcedure(text, customers_->Selection(wholeQuery ? ListSelection::Kind::WholeQuery
                                                             : ListSelection::Kind::Ticked));
    } catch (const ListChanged& e) {
        // A changed list is told in its own words and has to be caught before the general handler,
        // which reports the rest as a database failure.
        session.MessageDlg(e.what(), MessageKind::Warning);
    } catch (const std::exception& e) {
        ReportDbFailure(session, "sms", std::string("sending SMS failed: ") + e.what());
    }
}

// Writes one pending row for each number to be sent and returns how many there are. It relies on
// the transaction opened by SendProcedure, which rolls the rows back when the balance is too low.
int64_t TDialogSendSms::InsertRecipients(int64_t recordId, int64_t units, const ListSelection& chosen) {
    sql::Connection& connection = UniMainModule()->UniConnection1;
    const std::string now = NowText();
    int64_t count = 0;
    // The customers in the order the user sees them, each giving its first
    // and then its second number when chosen and valid. The rows are
    // inserted in that order, so their keys number the entries.
    const std::string& order = chosen.order;
    // Runs once for each condition the selection yields. The parameters are copied each time, so
    // the added names do not pile up, and the counts add up across the calls.
    auto insertChosen = [&](const sql::Condition& which) {
        sql::Params params = which.params;
        params.emplace_back("RecordId", recordId);
        params.emplace_back("Now", now);
        params.emplace_back("Pending", SmsStatus::kPending);
        params.emplace_back("PendingText", TSmsBatchSender::kPendingText);
        params.emplace_back("Units", units);
        params.emplace_back("Phone1", chkLinkPhone1->Checked() ? 1 : 0);
        params.emplace_back("Phone2", chkLinkPhone2->Checked() ? 1 : 0);
        params.emplace_back("Mobile", kMobilePattern);
        // The join pairs a customer with 1 and 2 and keeps the pairs whose box is ticked and whose
        // number fits the pattern. With both boxes ticked, two valid numbers give two rows, one
        // valid number gives one, and none gives no row. Position comes first in the ordering,
        // then phone, so a customer's numbers stay together.
        count += connection.Execute(
            "insert into SmsRecordDetails (RecordId,CustomerId,SendTime,Success,SmsCount,MobileNumber,SmsNote,ErrCode) "
            "select :RecordId,C.ID,:Now,:Pending,:Units,case when P.W=1 then C.LinkPhone1 else C.LinkPhone2 end,'',"
            ":PendingText from "
            "(select " + chosen.select.key + " as ID,CustomerInfo.LinkPhone1 as LinkPhone1,"
            "CustomerInfo.LinkPhone2 as LinkPhone2,row_number() over (order by " + order + ") as Pos" +
                chosen.From(which, order) + ") as C join (select 1 as W union all select 2) as P on "
            "(P.W=1 and :Phone1=1 and C.LinkPhone1 regexp :Mobile) or (P.W=2 and :Phone2=1 and C.LinkPhone2 regexp :Mobile) "
            "order by C.Pos,P.W",
            params);
    };
    // Inside the send's transaction: the rows stay as checked until it ends.
    chosen.Check(connection);
    chosen.ForEachCondition(connection, insertChosen);
    return count;
}

// Records the send, checks that it can be paid for, and starts the batches. Returns before the
// commit leave the state at Ready, so another try is possible.
void TDialogSendSms::SendProcedure(const std::string& text, const ListSelection& chosen) {
    web::Session& session = GetSession();
    TUniMainModule& module = *UniMainModule();
    sql::Connection& connection = module.UniConnection1;

    // Asked before the transaction opens, so a failure here has nothing to roll back.
    std::string error = client_->QueryBalance();
    if (!error.empty()) {
        session.MessageDlg(kNoBalance + error, MessageKind::Warning);
        return;
    }
    const int64_t units = SmsBillingOf(text, oneWordCount_, multiWordCount_).units;
    const int product = cmbSmsProduct->ItemIndex();
    // An empty time stands for a send without a timer, both in the stored row and in the sender's
    // plan.
    const std::string sendTime = chkTimerSms->Checked() ? GatewayTime(dtTimer->Value()) : std::string();

    // The send's row and its numbers in one transaction: a send that cannot
    // be paid for or recorded leaves nothing behind.
    sql::Transaction transaction(connection);
    int64_t recordId = 0;
    try {
        // The total is stored as 0 for now, because the number of entries is known only after the
        // recipients are inserted.
        connection.Execute(
            "insert into SmsRecords (UserCode,SendType,SendTime,TimerTime,TotalCount,SendCount,SmsNote) "
            "values (:UserCode,'1',:SendTime,:TimerTime,0,0,:SmsNote)",
            {{"UserCode", module.UserCode}, {"SendTime", NowText()}, {"TimerTime", sendTime}, {"SmsNote", text}});
        // Read before the recipients are inserted on the same connection, since those inserts
        // would change the last key.
        recordId = connection.LastInsertId();
    } catch (const std::exception& e) {
        ServerLogTag("sms", std::string("saving the SMS record failed: ") + e.what());
        transaction.Rollback();
        session.MessageDlg(kRecordNotSaved, MessageKind::Warning);
        return;
    }
    const int64_t entries = InsertRecipients(recordId, units, chosen);
    // The cost in billed units: a text of 2 units to 150 numbers makes 300. A balance of exactly
    // 300 is enough.
    const int64_t total = units * entries;
    if (client_->GetSmsRemainCount(product) < total) {
        transaction.Rollback();
        session.MessageDlg(kBalanceTooLow, MessageKind::Warning);
        return;
    }
    connection.Execute("update SmsRecords set TotalCount=:Total where ID=:Id", {{"Total", total}, {"Id", recordId}});
    // Ends the transaction before the first batch: the batches run in later requests, when this
    // local object is gone, and the rows must outlast it.
    transaction.Commit();

    // Set before NextStep asks for a batch, because SmsBatchRequested ignores requests in another
    // state and the close query refuses to close in this one.
    state_ = State::Sending;
    btnOK->SetEnabled(false);
    btnCancel->SetEnabled(false);
    sender_ = std::make_unique<TSmsBatchSender>(
        connection, *client_,
        TSmsBatchSender::Plan{.recordId = recordId, .entries = entries, .units = units, .batchSize = batchSize_,
                              .product = product, .text = text, .sendTime = sendTime});
    NextStep();
}

// Either ends the send or shows the progress and has the browser ask for the next batch. One batch
// per request lets the progress text reach the user between batches.
void TDialogSendSms::NextStep() {
    if (sender_->Done()) {
        EndSend();
        return;
    }
    web::Session& session = GetSession();
    session.ShowMask(nullptr, ProgressText(sender_->NextBatch(), sender_->Batches()));
    // The batch number travels with the request, so SmsBatchRequested can compare it with the
    // batch that is due.
    session.CallClient("ajaxRequest", {ClientId(), kBatchEvent, "batch=" + std::to_string(sender_->NextBatch())});
}

void TDialogSendSms::SmsBatchRequested(const web::Params& params) {
    // Only the batch the last answer asked for: a repeated or stray request
    // sends nothing.
    if (state_ != State::Sending || !sender_ || params.GetInt("batch", 0) != sender_->NextBatch()) return;
    // Sends the batch first, so that NextStep sees the new position and asks for the following one
    // or ends.
    sender_->SendNext();
    NextStep();
}

// Closes the send and tells the outcome. The state becomes Sent, not Ready, and the send button
// stays disabled, so a new send needs a new showing.
void TDialogSendSms::EndSend() {
    web::Session& session = GetSession();
    state_ = State::Sent;
    btnCancel->SetEnabled(true);
    session.HideMask(nullptr);
    // False leads to the message that the details were not saved, shown ahead of the summary.
    const bool saved = sender_->Finish();
    client_->QueryBalance();

    // The messages follow one another: each shows once the one before was answered.
    const std::string summary = SummaryText(sender_->TotalUnits(), sender_->SentUnits(), sender_->UnknownUnits());
    // The callbacks run after this method has returned, so the summary and the saved flag are
    // copied into them.
    auto showSummary = [&session, summary](ModalResult) { session.MessageDlg(summary, MessageKind::Info); };
    auto afterOutcome = [&session, saved, showSummary](ModalResult) {
        if (!saved) session.MessageDlg(kDetailsNotSaved, MessageKind::Warning, showSummary);
        else showSummary(ModalResult::OK);
    };
    // A refusal takes precedence over an unknown result, so at most one of the two is shown. In
    // either case, and when there is neither, the chain goes on to the summary.
    if (!sender_->Refusal().empty())
        session.MessageDlg(kSendFailed + sender_->Refusal(), MessageKind::Warning, afterOutcome);
    else if (!sender_->Unknown().empty())
        session.MessageDlg(kSendUnknown + sender_->Unknown() + kUnknownAdvice, MessageKind::Warning, afterOutcome);
    else afterOutcome(ModalResult::OK);
}

}  // namespace tavrin
