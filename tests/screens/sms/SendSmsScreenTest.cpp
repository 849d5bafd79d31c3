// Sending SMS from the customer screen's 短信 through the stand-in gateway:
// who receives it (ticked customers or the whole query, both phone fields,
// only valid numbers, in the list's order), the batches and what the gateway
// received, the records of every number as the send goes on, the messages
// and the summary, outcomes nobody knows, one send per showing, the
// refusals, and the customer's 短信发送记录 tab afterwards.
#include "tests/screens/staff/StaffFixture.h"

#include "platform/base/DateTime.h"
#include "platform/web/Html.h"
#include "session/Helpers.h"
#include "session/SmsPassword.h"
#include "sms/DialogSendSms.h"
#include "sms/SmsScreens.h"
#include "tests/support/SmsStandIn.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>

namespace tavrin::test {
namespace {

using web::ModalResult;

// A quoted SQL literal (the texts here hold no backslash).
std::string Lit(const std::string& s) { return "'" + QuoteSqlText(s) + "'"; }

// Fixture for sending through the dialog. Tests add customers with AddPhones, sign in, tick rows,
// then OpenSms and Send. A click on 发送 only starts a send: the page's scripts ask for each batch
// by a request of its own, so the test has to play the browser. Send does this to the end, while
// StartSend and Request go one step at a time, for tests that look at the records between batches.
class SendSmsTest : public StaffScreenTest {
protected:
    // This static hides the base's one of the same name, so the base's setup runs only because it
    // is called here.
    static void SetUpTestSuite() {
        StaffScreenTest::SetUpTestSuite();
        RegisterSmsScreens();
    }
    void SetUp() override {
        // The base goes first: the steps below already use SQL and a signed-in driver.
        StaffScreenTest::SetUp();
        // The error texts beside config.ini, as installed.
        std::filesystem::copy_file(SourcePath("sms/errmsgs.ini"), StartPath() + "errmsgs.ini",
                                   std::filesystem::copy_options::overwrite_existing);
        SignedIn().reset();  // the first sign-in creates the administrator
        gateway_.Start();
        RunSql("replace into SystemParams (ParamName, ParamValue) values ('ServerIp', '" + gateway_.HostPort() + "')");
        // Gives each test one account whose password is stored encrypted, as the first test relies
        // on when it expects "pw" at the gateway.
        AddAccount("1", "acct", ProtectSmsPassword("pw"));
    }
    void TearDown() override {
        // Stopped before the base's teardown, since a request handler set by a test may run SQL.
        // The gateway may already be stopped here: the refused-connection case stops it itself.
        gateway_.Stop();
        StaffScreenTest::TearDown();
    }
    // Rows of Type 5 are the SMS accounts, with the password in Note. Only the note goes through
    // Lit, as an encrypted one may hold quotes; code and name must be plain text.
    static void AddAccount(const std::string& code, const std::string& name, const std::string& note) {
        RunSql("insert into SystemCodeInfo (Type, Code, Name, Note) values (5, '" + code + "', '" + name + "', " +
               Lit(note) + ")");
    }
    // Replaces an earlier value of the same name, so a test may set a parameter again midway. Both
    // texts enter the SQL as they are and must hold no quote.
    static void SetParam(const std::string& name, const std::string& value) {
        RunSql("replace into SystemParams (ParamName, ParamValue) values ('" + name + "', '" + value + "')");
    }
    // A customer of `owner`; the later `minute`, the higher in the list.
    static std::string AddPhones(const std::string& name, const std::string& phone1, const std::string& phone2,
                                 int minute, const std::string& owner = "admin") {
        // The text takes 19 characters and its terminator. `minute` has to stay within 0 to 59 to
        // give a valid time; tests with many customers count down from 59.
        char time[32];
        std::snprintf(time, sizeof time, "2024-01-01 10:%02d:00", minute);
        RunSql("insert into CustomerInfo (Name, UserCode, CreateUserCode, CreateTime, LinkPhone1, LinkPhone2) values ('" +
               name + "', '" + owner + "', '" + owner + "', '" + time + "', " + Lit(phone1) + ", " +
               Lit(phone2) + ")");
        // The row just inserted has the highest ID, which is returned as text, ready for GridTick
        // and for comparing with Details.
        return Sql("select max(ID) from CustomerInfo");
    }
    // ASSERT_EQ leaves only this helper, not the test that called it. After a failure here the
    // test runs on and its later checks fail too.
    static void OpenSms(web::TestDriver& d) {
        d.Click("FrameCustomerList.btnSendSms");
        ASSERT_EQ(TopName(d), "DialogSendSms");
    }
    static TDialogSendSms& Dialog(web::TestDriver& d) { return d.Get<TDialogSendSms>("DialogSendSms"); }
    // What the last answer did to the page's wait mask (the text shown, ""
    // for taken off) and the batches asked for by the scripts from `from` on.
    struct Steps {
        std::vector<std::string> masks;
        std::vector<ScriptedAjax> batches;
    };
    // The two halves look at different spans: masks come from the last answer alone, batches from
    // every script since `from`. After two requests the first one's masks are gone, so callers
    // collect them after each. With `from` at the end of Calls() the result holds masks only.
    static Steps StepsSince(web::TestDriver& d, size_t from) {
        Steps steps;
        const nlohmann::json answer = nlohmann::json::parse(d.LastAnswer());
        for (const auto& op : answer["ops"])
            if (op.value("op", "") == "mask") steps.masks.push_back(op.value("off", false) ? "" : op.value("text", ""));
        for (size_t i = from; i < d.Calls().size(); ++i)
            for (ScriptedAjax& a : ScriptedAjaxCalls(d.Calls()[i]))
                if (a.event == TDialogSendSms::kBatchEvent) steps.batches.push_back(std::move(a));
        return steps;
    }
    static void Request(web::TestDriver& d, const ScriptedAjax& a) { RequestScriptedAjax(d, a); }
    // Clicks 发送 for `text`, with nothing received by the gateway yet; the
    // steps of that click (its batches are for the test to request).
    Steps StartSend(web::TestDriver& d, const std::string& text) {
        // Cleared here so that SentNumbers counts this send alone. Send does not clear, and its
        // callers do so where it matters.
        gateway_.ClearReceived();
        d.SetText("memSmsNote", text);
        // Noted before the click, so that the scripts the click brings are counted as its steps.
        const size_t from = d.Calls().size();
        d.Click("DialogSendSms.btnOK");
        return StepsSince(d, from);
    }
    // Plays the browser's part of a send from script `from` on; returns the
    // masks shown on the way.
    static std::vector<std::string> FollowBatches(web::TestDriver& d, size_t from) {
        // The click's own answer already shows the mask of the first batch. It is read before any
        // batch is requested, because the next answer replaces it.
        std::vector<std::string> masks = StepsSince(d, d.Calls().size()).masks;
        FollowScriptedAjax(d, from, TDialogSendSms::kBatchEvent, [&] {
            // Read at each step for the same reason. An empty text among the masks means the mask
            // was taken off.
            const std::vector<std::string> shown = StepsSince(d, d.Calls().size()).masks;
            masks.insert(masks.end(), shown.begin(), shown.end());
        });
        return masks;
    }
    // Asks again after each answer, so a message that appears only once the one before is answered
    // is collected too. The result keeps the order in which the user would meet them.
    static std::vector<std::string> AnswerAll(web::TestDriver& d) {
        std::vector<std::string> shown;
        while (!d.Messages().empty()) {
            shown.push_back(d.TopMessage().text);
            d.AnswerMessage();
        }
        return shown;
    }
    // Sends `text`; the messages shown, each answered in turn.
    static std::vector<std::string> Send(web::TestDriver& d, const std::string& text,
                                         std::vector<std::string>* masks = nullptr) {
        // Also serves for refused sends: no batch is asked for then, so FollowBatches has nothing
        // to request and the refusal is returned as the only message.
        d.SetText("memSmsNote", text);
        const size_t from = d.Calls().size();
        d.Click("DialogSendSms.btnOK");
        std::vector<std::string> shown = FollowBatches(d, from);
        // Overwrites what the caller's vector held. `shown` is reused for the messages only in
        // name: the returned list comes from AnswerAll.
        if (masks) *masks = std::move(shown);
        return AnswerAll(d);
    }
    // One entry per send request, with that batch's numbers joined by commas. Its size is
    // therefore the number of batches posted, not of phone numbers.
    std::vector<std::string> SentNumbers() const {
        std::vector<std::string> out;
        for (const StandInRequest& r : gateway_.Received(SmsStandIn::kSend)) out.push_back(r.Param("mobile"));
        return out;
    }
    // Details as "customer|number|success|units|error", in entry order.
    static std::vector<std::string> Details() {
        // concat_ws leaves out NULL but keeps an empty string, so a row ending in "|" proves that
        // ErrCode is empty and not NULL.
        return Rows("select concat_ws('|', CustomerId, MobileNumber, Success, SmsCount, ErrCode) from SmsRecordDetails order by ID");
    }

    // Created anew for each test, so replies queued or products set in one test do not reach the
    // next.
    SmsStandIn gateway_;
};

// Three valid numbers at two per batch make a batch of two and one of one; "12345" is dropped. The
// second batch is refused with 107, which gives 3 submitted, 2 sent and 1 failed.
TEST_F(SendSmsTest, TwoTickedCustomersThreeNumbersAndARejectedSecondBatch) {
    SetParam("SmsSendNumberCountNormal", "2");
    const std::string a = AddPhones("甲", "13800000001", "13800000002", 50);
    const std::string b = AddPhones("乙", "13800000003", "12345", 40);
    AddPhones("丙", "13800000004", "", 30);  // not ticked
    auto d = SignedIn();
    // Ticked in reverse on purpose: the customer of minute 50 stands above the one of minute 40,
    // so the numbers expected below show that the list's order counts and not the order of
    // ticking.
    d->GridTick("FrameCustomerList.UniDBGrid1", {b, a});
    OpenSms(*d);
    EXPECT_EQ(d->Get<web::ComboBox>("cmbSmsAccount").Items(), std::vector<std::string>{"acct"});
    EXPECT_EQ(d->Get<web::ComboBox>("cmbSmsProduct").Items(), std::vector<std::string>{"标准通道"});
    // With rows ticked, the dialog opens on the ticked customers and on the first phone field; the
    // second field has to be chosen.
    EXPECT_EQ(d->Get<web::ComboBox>("cmbSelectType").ItemIndex(), TDialogSendSms::kTicked);
    EXPECT_TRUE(d->Get<web::CheckBox>("chkLinkPhone1").Checked());
    d->SetChecked("chkLinkPhone2", true);
    gateway_.ClearReceived();
    // Counts sends from this call on: the first batch gets the normal reply and the second gets
    // 107.
    gateway_.QueueNthSend(2, StandInReply::Status("107"));

    std::vector<std::string> masks;
    // The blanks before the text and the line break after it must be gone both at the gateway and
    // in the record. The batch's error is shown before the summary.
    EXPECT_EQ(Send(*d, "  您好，周末优惠！\n", &masks),
              (std::vector<std::string>{"发送短信失败>>包含错误的手机号码(errno: 107)", "发送完成！\r\n共提交3条，成功2条，失败1条。"}));
    EXPECT_EQ(masks, (std::vector<std::string>{"正在发送短信，第1批，共2批...", "正在发送短信，第2批，共2批...", ""}))
        << "each batch its own request, the progress shown, the mask taken off at the end";

    // The gateway: the balance, then the batches of two in the list's order.
    EXPECT_EQ(SentNumbers(), (std::vector<std::string>{"13800000001,13800000002", "13800000003"}));
    for (const StandInRequest& r : gateway_.Received(SmsStandIn::kSend)) {
        // The full list of names also shows that a send without a timer carries no sendTime.
        EXPECT_EQ(r.Names(), "account,pswd,mobile,msg,needstatus,product");
        EXPECT_EQ(r.Param("pswd"), "pw") << "the stored password decrypted for the request";
        EXPECT_EQ(r.Param("msg"), "您好，周末优惠！");
        EXPECT_EQ(r.Param("needstatus"), "false");
        EXPECT_EQ(r.Param("product"), "P1");
    }
    // The "||" is an empty TimerTime, for a send without a timer. TotalCount holds all 3 units,
    // while SendCount holds only the 2 the gateway accepted.
    EXPECT_EQ(Sql("select concat_ws('|', UserCode, SendType, TimerTime, TotalCount, SendCount, SmsNote) from SmsRecords"),
              "admin|1||3|2|您好，周末优惠！");
    EXPECT_EQ(Details(), (std::vector<std::string>{a + "|13800000001|1|1|", a + "|13800000002|1|1|",
                                                   b + "|13800000003|0|1|包含错误的手机号码(errno: 107)"}));
    // The text is kept once, in SmsRecords; each detail is tied to it by RecordId and leaves its
    // own SmsNote empty.
    EXPECT_EQ(Sql("select count(*) from SmsRecordDetails d join SmsRecords r on r.ID=d.RecordId where d.SmsNote=''"), "3");
    EXPECT_EQ(TopName(*d), "DialogSendSms") << "the dialog stays open after sending";

    // Back on the customer screen: the current customer's records.
    d->Click("DialogSendSms.btnCancel");
    TFrameCustomerInfo& screen = CustomerScreen(*d);
    ASSERT_EQ(screen.CurrentCustomerId(), a);
    d->Send(screen.UniPageControl1->ClientId(), "tab",
            {{"index", std::to_string(screen.UniPageControl1->PageIndexOf(screen.TabSheetSmsRecords))}});
    const sql::DataSet& tab = screen.FrameSmsRecords->ClientDataSet1;
    // Both numbers of the current customer, without the failed one that belongs to the other
    // customer.
    ASSERT_EQ(tab.RecordCount(), 2);
    EXPECT_EQ(tab.Cell(0, "SuccessName").AsString(), "发送成功");
    EXPECT_EQ(tab.Cell(0, "SmsNote").AsString(), "您好，周末优惠！");
    EXPECT_EQ(tab.Cell(0, "RealName").AsString(), Sql("select RealName from UserInfo where UserCode='admin'"));
    // The right click comes first and picks the row, then the menu item acts on it. The click is
    // on SendTime, yet the copy must be the message text.
    d->Send(screen.FrameSmsRecords->UniDBGrid1->ClientId(), "cellcontext",
            {{"row", "0"}, {"field", "SendTime"}, {"x", "10"}, {"y", "10"}});
    d->Send(screen.UniPopupMenuSmsNote->ClientId(), "menuclick", {{"item", "N1"}});
    ASSERT_FALSE(d->Calls().empty());
    EXPECT_EQ(d->Calls().back().function, "copyText");
    EXPECT_EQ(d->Calls().back().args, std::vector<std::string>{"您好，周末优惠！"});
}

// Each refusal shows exactly one message, posts nothing and leaves no record. Every case signs in
// afresh, and what it changed in accounts or products is put back for the next.
TEST_F(SendSmsTest, TheDialogRefusesWhatCannotBeSent) {
    const std::string a = AddPhones("甲", "13800000001", "", 50);
    struct Case {
        std::string what;
        // Accounts and products are read when the dialog opens, so these changes have to be made
        // before that.
        std::function<void()> before;               // before the dialog opens
        // Either function may be empty; the loop tests it before calling.
        std::function<void(web::TestDriver&)> set;  // in the open dialog
        std::string text;
        std::string message;
    };
    const auto tick = [a](web::TestDriver& d) { d.GridTick("FrameCustomerList.UniDBGrid1", {a}); };
    // The expected message depends on the name in `what` in one place: "nothing ticked" is
    // compared below to leave the row unticked. Renaming that case means changing the comparison
    // too.
    for (const Case& c : std::vector<Case>{
             {"no account", [] { RunSql("delete from SystemCodeInfo where Type=5"); }, {}, "x",
              TDialogSendSms::kNoAccount},
             {"no product", [this] { gateway_.SetProducts({}); }, {}, "x", TDialogSendSms::kNoProduct},
             {"only blanks", {}, {}, " \r\n\t ", TDialogSendSms::kEmptyText},
             {"timer in the past", {},
              [](web::TestDriver& d) {
                  d.SetChecked("chkTimerSms", true);
                  d.SetText("dtTimer", "2020-01-01 08:00:00");
              },
              "x", TDialogSendSms::kTimerPast},
             {"nothing ticked", {}, [](web::TestDriver& d) { d.SelectIndex("cmbSelectType", TDialogSendSms::kTicked); },
              "x", TDialogSendSms::kNoCustomerTicked},
         }) {
        SCOPED_TRACE(c.what);
        // Restored at the start of each round, as the "no product" case empties the list. It runs
        // before `before`, which would otherwise be undone.
        gateway_.SetProducts({{"P1", "100", "标准通道"}});
        if (c.before) c.before();
        auto d = SignedIn();
        if (c.what != "nothing ticked") tick(*d);
        OpenSms(*d);
        if (c.set) c.set(*d);
        gateway_.ClearReceived();
        EXPECT_EQ(Send(*d, c.text), std::vector<std::string>{c.message});
        EXPECT_TRUE(gateway_.Received(SmsStandIn::kSend).empty());
        EXPECT_EQ(Sql("select count(*) from SmsRecords"), "0");
        // Deleting first keeps a single account whether or not the case removed it.
        RunSql("delete from SystemCodeInfo where Type=5");
        AddAccount("1", "acct", ProtectSmsPassword("pw"));
    }
}

// Up to 70 units cost one message; a longer text is charged in parts of 67. So 71 costs 2, 134 is
// exactly two parts, and 135 begins a third.
TEST_F(SendSmsTest, TheCounterCountsUtf16UnitsOfTheTrimmedText) {
    AddPhones("甲", "13800000001", "", 50);
    auto d = SignedIn();
    OpenSms(*d);
    EXPECT_EQ(d->Caption("lblWordsNormal"), "当前短信共0字，按0条计费");
    struct Case {
        std::string text;
        std::string label;
    };
    // Each emoji is four bytes of UTF-8 but two UTF-16 units, so 35 of them make 70 and still cost
    // one message. Counting bytes or characters would give another figure.
    std::string emoji35;
    for (int i = 0; i < 35; ++i) emoji35 += "😀";
    for (const Case& c : std::vector<Case>{
             {std::string(70, 'a'), "当前短信共70字，按1条计费"},
             {std::string(71, 'a'), "当前短信共71字，按2条计费"},
             {std::string(134, 'a'), "当前短信共134字，按2条计费"},
             {std::string(135, 'a'), "当前短信共135字，按3条计费"},
             {"  你好\r\n", "当前短信共2字，按1条计费"},
             {emoji35, "当前短信共70字，按1条计费"},
             {emoji35 + "a", "当前短信共71字，按2条计费"},
         }) {
        d->SetText("memSmsNote", c.text);
        EXPECT_EQ(d->Caption("lblWordsNormal"), c.label) << c.text;
    }
    // Units follow the settings of the moment the dialog opens.
    d->Click("DialogSendSms.btnCancel");
    // 11 units exceed the single limit of 10, so the whole text is split by 5: 5, 5 and 1, which
    // is 3. The single limit is not taken off first.
    SetParam("SmsOneWordCount", "10");
    SetParam("SmsMultiWordCount", "5");
    OpenSms(*d);
    d->SetText("memSmsNote", std::string(11, 'a'));
    EXPECT_EQ(d->Caption("lblWordsNormal"), "当前短信共11字，按3条计费");
}

// Five numbers at two per batch make three batches. The text costs 2 units per number, so the
// totals are 10: the summary and the records count units, not numbers.
TEST_F(SendSmsTest, HostileTextScheduledToTheWholeQueryReachesTheGatewayAsTyped) {
    SetParam("SmsSendNumberCountNormal", "2");
    const std::string a = AddPhones("甲", "13800000001", "13800000002", 50);
    const std::string b = AddPhones("乙", "13800000003", "13800000004", 40);
    const std::string c = AddPhones("丙", "", "13800000005", 30);
    auto d = SignedIn();
    // One row is ticked although the whole query is chosen below: the other two customers must
    // receive the message all the same.
    d->GridTick("FrameCustomerList.UniDBGrid1", {a});
    OpenSms(*d);
    d->SelectIndex("cmbSelectType", TDialogSendSms::kWholeQuery);
    d->SetChecked("chkLinkPhone2", true);
    d->SetChecked("chkTimerSms", true);
    // Thirty hours ahead, so the time cannot be past by the time the send is checked.
    const std::string at = FormatDateTime(std::chrono::system_clock::now() + std::chrono::hours(30));
    d->SetText("dtTimer", at);
    std::string gatewayTime;
    // The gateway and TimerTime take the digits alone: "2020-01-01 08:00:00" would become
    // "20200101080000".
    for (char ch : at)
        if (ch >= '0' && ch <= '9') gatewayTime += ch;
    // Mixes both kinds of line end with characters that have a meaning in a form body, such as &,
    // =, + and %, and with quotes.
    const std::string text = HostileText() + "\n第二行 1+1=2 100% a&b=c \"引号\"\r\n末行";
    gateway_.ClearReceived();
    EXPECT_EQ(Send(*d, text), std::vector<std::string>{TDialogSendSms::SummaryText(10, 10)});
    EXPECT_EQ(SentNumbers(), (std::vector<std::string>{"13800000001,13800000002", "13800000003,13800000004", "13800000005"}));
    for (const StandInRequest& r : gateway_.Received(SmsStandIn::kSend)) {
        EXPECT_EQ(r.Param("msg"), text);
        // The decoded parameter alone would accept various encodings; the raw body pins the exact
        // one, and the & on both sides shows that the text ends where it should.
        EXPECT_NE(r.body.find("&msg=" + SmsPercentEncode(text) + "&"), std::string::npos);
        EXPECT_EQ(r.Param("sendTime"), gatewayTime) << "every batch carries the same time";
    }
    // Compared as hex so that neither collation nor a changed line end can hide a difference.
    EXPECT_EQ(Sql("select hex(SmsNote) from SmsRecords"), Hex(text)) << "stored exactly as typed";
    EXPECT_EQ(Sql("select concat_ws('|', TimerTime, TotalCount, SendCount) from SmsRecords"), gatewayTime + "|10|10");
    // One distinct value, so every number was charged 2 units.
    EXPECT_EQ(Sql("select group_concat(distinct SmsCount) from SmsRecordDetails"), "2");
    // This customer has only a second phone; the empty first one gives no row.
    EXPECT_EQ(Sql("select count(*) from SmsRecordDetails where CustomerId=" + c), "1");
}

// Three numbers at one unit each against a balance of 2, then a balance request that fails. Both
// stop the send before anything is recorded, so the dialog remains usable.
TEST_F(SendSmsTest, BalanceAndGatewayFailuresBeforeSendingRecordNothing) {
    gateway_.SetProducts({{"P1", "2", "小额通道"}});
    const std::string a = AddPhones("甲", "13800000001", "13800000002", 50);
    const std::string b = AddPhones("乙", "13800000003", "", 40);
    auto d = SignedIn();
    d->GridTick("FrameCustomerList.UniDBGrid1", {a, b});
    OpenSms(*d);
    d->SetChecked("chkLinkPhone2", true);
    gateway_.ClearReceived();
    EXPECT_EQ(Send(*d, "你好"), std::vector<std::string>{TDialogSendSms::kBalanceTooLow});
    StandInReply down;
    down.status = 500;
    // The balance is asked for again at each click, so this reply meets the second attempt.
    gateway_.Queue(SmsStandIn::kBalance, down);
    EXPECT_EQ(Send(*d, "你好"), std::vector<std::string>{"无法获取短信余量>>请求服务器失败(errno: 500)"});
    EXPECT_TRUE(gateway_.Received(SmsStandIn::kSend).empty());
    EXPECT_EQ(Sql("select count(*) from SmsRecords"), "0");
    EXPECT_EQ(Sql("select count(*) from SmsRecordDetails"), "0");
    // Within the balance it goes out; nothing was sent before, so the same
    // showing may still send.
    d->SetChecked("chkLinkPhone2", false);
    // Without the second phone two units are needed, and a balance of exactly 2 is enough.
    EXPECT_EQ(Send(*d, "你好"), std::vector<std::string>{TDialogSendSms::SummaryText(2, 2)});
    EXPECT_EQ(Sql("select count(*) from SmsRecords"), "1");
    EXPECT_EQ(Sql("select count(*) from SmsRecordDetails"), "2");
}

// A reply counts as success only if it can be read as one, whatever its HTTP status. An empty
// body, plain words, a web page and an unlisted code each end as a failed number with a short
// error.
TEST_F(SendSmsTest, BadRepliesToABatchAreErrorsNeverSuccess) {
    const std::string a = AddPhones("甲", "13800000001", "", 50);
    auto d = SignedIn();
    d->GridTick("FrameCustomerList.UniDBGrid1", {a});
    auto reply = [](int status, std::string body, std::string type = "text/plain") {
        StandInReply r;
        r.status = status;
        r.body = std::move(body);
        r.contentType = std::move(type);
        return r;
    };
    struct Case {
        StandInReply reply;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{
             {reply(200, ""), "请求服务器失败(errno: 200)"},
             {reply(200, "OK"), "未知错误(errno: -1)"},
             {reply(200, "<html><body>维护中</body></html>", "text/html"), "未知错误(errno: -1)"},
             {reply(500, "<html>Internal Server Error</html>", "text/html"), "请求服务器失败(errno: 500)"},
             {reply(200, "x,999," + std::string(3000, 'z')), "未知错误(errno: 999)"},
         }) {
        SCOPED_TRACE(c.error);
        // Clears the previous case so that Details and SendCount speak of one send.
        RunSql("delete from SmsRecordDetails; delete from SmsRecords;");
        // Opened again for every case because one showing sends only once.
        OpenSms(*d);
        gateway_.Queue(SmsStandIn::kSend, c.reply);
        EXPECT_EQ(Send(*d, "你好"),
                  (std::vector<std::string>{TDialogSendSms::kSendFailed + c.error, TDialogSendSms::SummaryText(1, 0)}));
        EXPECT_EQ(Details(), std::vector<std::string>{a + "|13800000001|0|1|" + c.error});
        EXPECT_EQ(Sql("select SendCount from SmsRecords"), "0");
        d->Click("DialogSendSms.btnCancel");
    }
}

TEST_F(SendSmsTest, OnlyValidNumbersAreCollectedAndNoneStillRecordsTheSend) {
    // The check in SQL agrees with the helper's mobile-number check.
    const std::vector<std::string> phones = {"13800000001", " 13800000002 ", "\t13800000003", "1380000000",
                                             "138000000000", "23800000000", "1380000000a", "１3800000000",
                                             "", "+8613800000004", "1380000 0005"};
    std::vector<std::string> valid;
    // Counts down so that the list shows the customers in the order of `phones`, which makes
    // `valid` the expected order of the details.
    int minute = 59;
    for (const std::string& p : phones) {
        AddPhones("c" + std::to_string(minute), p, "", minute);
        --minute;
        if (IsMobileNumber(p)) valid.push_back(p);
    }
    auto d = SignedIn();
    OpenSms(*d);
    d->SelectIndex("cmbSelectType", TDialogSendSms::kWholeQuery);
    gateway_.ClearReceived();
    // The fixed 3 is independent of IsMobileNumber, so the test does not rest on the helper alone.
    // Blanks around a number are accepted: the first three entries pass.
    EXPECT_EQ(Send(*d, "你好"), std::vector<std::string>{TDialogSendSms::SummaryText(3, 3)});
    std::vector<std::string> validHex;
    for (const std::string& v : valid) validHex.push_back(Hex(v));
    // Hex makes the surrounding blanks visible. The record keeps them, while the gateway gets the
    // bare digits, as the next check shows.
    EXPECT_EQ(Rows("select hex(MobileNumber) from SmsRecordDetails order by ID"), validHex) << "kept as the field holds it";
    EXPECT_EQ(SentNumbers(), std::vector<std::string>{"13800000001,13800000002,13800000003"});

    // Ticked customers without a valid number: the send is still recorded.
    RunSql("delete from SmsRecordDetails; delete from SmsRecords;");
    d->Click("DialogSendSms.btnCancel");
    // Picks the customer with the ten-digit number, who is ticked but yields nothing to send.
    d->GridTick("FrameCustomerList.UniDBGrid1", {Sql("select ID from CustomerInfo where LinkPhone1='1380000000'")});
    OpenSms(*d);
    gateway_.ClearReceived();
    EXPECT_EQ(Send(*d, "你好"), std::vector<std::string>{TDialogSendSms::SummaryText(0, 0)});
    EXPECT_TRUE(gateway_.Received(SmsStandIn::kSend).empty());
    EXPECT_EQ(Sql("select concat_ws('|', TotalCount, SendCount) from SmsRecords"), "0|0");
}

// A member of staff sees only their own account in the list and reaches only their own customers,
// even with the whole query. The right is checked again at the send and not only when the dialog
// opens.
TEST_F(SendSmsTest, StaffSendWithTheirOwnAccountToTheirOwnCustomers) {
    AddAccount("2", "acct2", "pw2");  // stored before encryption: still read
    AddUser("s1", "销售一", "pw");
    RunSql("update UserInfo set SmsAccount='acct2' where UserCode='s1'");
    Grant("s1", funcCustomer, "1000");
    Grant("s1", funcCustomer, "2001");
    AddPhones("自己的", "13800000001", "", 50, "s1");
    AddPhones("别人的", "13800000002", "", 40, "admin");
    // The gateway must know the account with the same password, or opening the dialog would fail
    // to sign in.
    gateway_.SetAccount("acct2", "pw2");
    auto d = SignedIn("s1", "pw");
    EXPECT_TRUE(CustomerScreen(*d).FrameCustomerList->btnSendSms->Visible());
    OpenSms(*d);
    EXPECT_EQ(d->Get<web::ComboBox>("cmbSmsAccount").Items(), std::vector<std::string>{"acct2"});
    d->SelectIndex("cmbSelectType", TDialogSendSms::kWholeQuery);
    gateway_.ClearReceived();
    EXPECT_EQ(Send(*d, "你好"), std::vector<std::string>{TDialogSendSms::SummaryText(1, 1)});
    EXPECT_EQ(SentNumbers(), std::vector<std::string>{"13800000001"});
    EXPECT_EQ(Sql("select UserCode from SmsRecords"), "s1");

    // The right taken away while the dialog is open: nothing goes out.
    d->Click("DialogSendSms.btnCancel");
    OpenSms(*d);
    d->SelectIndex("cmbSelectType", TDialogSendSms::kWholeQuery);
    // Taken away after the dialog opened, so only a check made at the send itself can refuse.
    RunSql("delete from UserFunctionActionInfo where UserCode='s1' and ActionCode='2001'");
    gateway_.ClearReceived();
    EXPECT_EQ(Send(*d, "你好"), std::vector<std::string>{kNoRightText});
    EXPECT_TRUE(gateway_.Received(SmsStandIn::kSend).empty());

    // Without an account of their own: one empty account, which fails to sign in.
    RunSql("update UserInfo set SmsAccount='' where UserCode='s1'");
    // Given back so that what follows depends on the empty account and not on the right removed
    // above.
    Grant("s1", funcCustomer, "2001");
    auto e = SignedIn("s1", "pw");
    e->GridTick("FrameCustomerList.UniDBGrid1", {Sql("select ID from CustomerInfo where Name='自己的'")});
    e->Click("FrameCustomerList.btnSendSms");
    EXPECT_EQ(e->Get<web::ComboBox>("cmbSmsAccount").Items(), std::vector<std::string>{""});
    EXPECT_EQ(MessageTexts(*e), std::vector<std::string>{"登录短信平台失败>>无此用户(errno: 101)"});
}

// Five numbers in batches of two; the second batch's request goes out and
// no answer says what the gateway did with it. Those numbers are "结果未知",
// counted apart, never failed; nothing is sent after them. A connection
// refused before the request went out is a failure.
TEST_F(SendSmsTest, ABatchWithoutAnAnswerIsUnknownNeverFailed) {
    SetParam("SmsSendNumberCountNormal", "2");
    const std::string a = AddPhones("甲", "13800000001", "13800000002", 50);
    const std::string b = AddPhones("乙", "13800000003", "13800000004", 40);
    const std::string c = AddPhones("丙", "13800000005", "", 30);
    StandInReply hang;
    hang.noAnswer = true;
    StandInReply cut;
    cut.cutOff = true;
    StandInReply proxy504;
    // The status is an answer, but it comes from a proxy that heard nothing from the gateway. That
    // is why 504 is unknown, while a plain 500 counts as failed.
    proxy504.status = 504;
    const std::string advice = TDialogSendSms::kUnknownAdvice;
    struct Case {
        std::string what;
        std::optional<StandInReply> reply;  // none: the gateway is gone
        std::string warning;
        std::string summary;
        std::string second;  // the second batch's rows: "success|error"
    };
    // "connection refused" has to stay last: it stops the gateway, and nothing in the loop starts
    // it again. In the summaries the third number is the units whose outcome is unknown, here the
    // 2 of the second batch.
    for (const Case& k : std::vector<Case>{
             {"no answer in time", hang, "发送短信结果未知>>等待短信平台应答超时(errno: -1)" + advice,
              TDialogSendSms::SummaryText(5, 2, 2), "2|结果未知：等待短信平台应答超时(errno: -1)"},
             {"connection dropped mid-answer", cut, "发送短信结果未知>>与短信平台的连接中断，未收到应答(errno: -1)" + advice,
              TDialogSendSms::SummaryText(5, 2, 2), "2|结果未知：与短信平台的连接中断，未收到应答(errno: -1)"},
             {"a proxy's gateway time-out", proxy504, "发送短信结果未知>>请求服务器失败(errno: 504)" + advice,
              TDialogSendSms::SummaryText(5, 2, 2), "2|结果未知：请求服务器失败(errno: 504)"},
             {"connection refused", std::nullopt, "发送短信失败>>未知错误(errno: -1)", TDialogSendSms::SummaryText(5, 2),
              "0|未知错误(errno: -1)"},
         }) {
        SCOPED_TRACE(k.what);
        RunSql("delete from SmsRecordDetails; delete from SmsRecords;");
        auto d = SignedIn();
        OpenSms(*d);
        d->SelectIndex("cmbSelectType", TDialogSendSms::kWholeQuery);
        d->SetChecked("chkLinkPhone2", true);
        // Shortens the wait so that the case without an answer ends after 1.5 seconds.
        Dialog(*d).Client().RequestTimeout = std::chrono::milliseconds(1500);
        const Steps first = StartSend(*d, "你好");
        ASSERT_EQ(first.batches.size(), 1u);
        EXPECT_EQ(Rows("select concat_ws('|', Success, ErrCode) from SmsRecordDetails order by ID"),
                  std::vector<std::string>(5, "3|待发送")) << "every number recorded before anything goes out";
        // Taken after the click but before the first batch, so that FollowBatches begins with the
        // step that batch's answer asks for and does not repeat the first.
        size_t from = d->Calls().size();
        Request(*d, first.batches[0]);
        // Between batches: what a process stopped now would leave.
        EXPECT_EQ(Sql("select concat_ws('|', TotalCount, SendCount) from SmsRecords"), "5|2");
        EXPECT_EQ(Rows("select Success from SmsRecordDetails order by ID"),
                  (std::vector<std::string>{"1", "1", "3", "3", "3"}));
        // The first batch is through, so the next send is the second batch. With no reply to
        // queue, the stopped gateway refuses the connection.
        if (k.reply) gateway_.QueueNthSend(1, *k.reply);
        else gateway_.Stop();
        FollowBatches(*d, from);
        EXPECT_EQ(AnswerAll(*d), (std::vector<std::string>{k.warning, k.summary}));
        EXPECT_EQ(SentNumbers().size(), k.reply ? 2u : 1u) << "nothing after the second batch";
        // `second` is cut at its fixed places: one digit, the bar, then the error text. The fifth
        // number was never posted and ends as 0 with an empty error, no longer as waiting.
        EXPECT_EQ(Details(), (std::vector<std::string>{a + "|13800000001|1|1|", a + "|13800000002|1|1|",
                                                       b + "|13800000003|" + k.second.substr(0, 1) + "|1|" + k.second.substr(2),
                                                       b + "|13800000004|" + k.second.substr(0, 1) + "|1|" + k.second.substr(2),
                                                       c + "|13800000005|0|1|"}));
        EXPECT_EQ(Sql("select SendCount from SmsRecords"), "2");
    }
}

// While the gateway holds a batch, the batches before it are recorded as
// sent and this one as under way: a kill at that moment leaves records that
// say who may have the message.
TEST_F(SendSmsTest, TheRecordsFollowTheSendBatchByBatch) {
    SetParam("SmsSendNumberCountNormal", "2");
    // The minutes run from 59 down to 55, so the list and the batches follow the numbers 1 to 5.
    for (int i = 1; i <= 5; ++i) AddPhones("客户" + std::to_string(i), "1380000000" + std::to_string(i), "", 60 - i);
    auto d = SignedIn();
    OpenSms(*d);
    d->SelectIndex("cmbSelectType", TDialogSendSms::kWholeQuery);
    std::vector<std::string> seen;  // per batch: the records at the moment the gateway has it
    // Runs while the gateway holds the request and before it answers, so the SQL sees what was
    // stored ahead of the call. Balance requests come here too and are passed over.
    gateway_.OnRequest([&seen](const StandInRequest& r) {
        if (r.path != SmsStandIn::kSend) return;
        seen.push_back(Sql("select SendCount from SmsRecords") + " " +
                       Sql("select group_concat(Success order by ID separator '') from SmsRecordDetails"));
    });
    EXPECT_EQ(Send(*d, "你好"), std::vector<std::string>{TDialogSendSms::SummaryText(5, 5)});
    // The handler refers to the local `seen`, so it is taken off before the test ends and the
    // vector is gone.
    gateway_.OnRequest({});
    // Units sent so far, then one Success digit per number: "2 11223" has the first batch sent,
    // the second under way and the fifth number waiting.
    EXPECT_EQ(seen, (std::vector<std::string>{"0 22333", "2 11223", "4 11112"}));
    // Each entry is a bare 1, so the waiting text was cleared from ErrCode once the number was
    // sent.
    EXPECT_EQ(Sql("select group_concat(concat(Success, ErrCode) order by ID separator ',') from SmsRecordDetails"),
              "1,1,1,1,1");
}

// A showing sends once: 发送 again (a second Enter on the focused button, a
// repeated click, a replayed step) neither posts again nor records again,
// and the dialog cannot be left while its send runs.
TEST_F(SendSmsTest, OneShowingSendsOnce) {
    // One number per batch leaves a second batch to come, so the send is still running while the
    // test tries to interfere.
    SetParam("SmsSendNumberCountNormal", "1");
    const std::string a = AddPhones("甲", "13800000001", "13800000002", 50);
    auto d = SignedIn();
    d->GridTick("FrameCustomerList.UniDBGrid1", {a});
    OpenSms(*d);
    d->SetChecked("chkLinkPhone2", true);
    const Steps first = StartSend(*d, "你好");
    ASSERT_EQ(first.batches.size(), 1u);
    EXPECT_TRUE(Dialog(*d).Sending());
    d->Click("DialogSendSms.btnOK");     // the second Enter, queued behind the first
    Dialog(*d).Accept();                 // any other way to OK
    d->CloseTopForm();                   // Esc
    d->Click("DialogSendSms.btnCancel");
    EXPECT_EQ(TopName(*d), "DialogSendSms");
    size_t from = d->Calls().size();
    // The first request posts the batch. The repeat finds that step already done and must not post
    // the number again or move on to the next.
    Request(*d, first.batches[0]);
    Request(*d, first.batches[0]);  // the same step again
    EXPECT_EQ(SentNumbers(), std::vector<std::string>{"13800000001"});
    FollowBatches(*d, from);
    EXPECT_EQ(AnswerAll(*d), std::vector<std::string>{TDialogSendSms::SummaryText(2, 2)});
    EXPECT_EQ(SentNumbers(), (std::vector<std::string>{"13800000001", "13800000002"}));
    // After it ran.
    EXPECT_FALSE(Dialog(*d).btnOK->Enabled());
    d->Click("DialogSendSms.btnOK");
    Dialog(*d).Accept();
    // A step of the finished send arriving late is ignored as well, with no message and no
    // request.
    Request(*d, first.batches[0]);
    EXPECT_TRUE(d->Messages().empty());
    EXPECT_EQ(SentNumbers().size(), 2u);
    EXPECT_EQ(Sql("select concat_ws('|', count(*), sum(SendCount)) from SmsRecords"), "1|2");
    // A new showing is a new send.
    d->Click("DialogSendSms.btnCancel");
    OpenSms(*d);
    // The second phone field is not chosen in the new showing, so only one number is sent.
    EXPECT_EQ(Send(*d, "再见"), std::vector<std::string>{TDialogSendSms::SummaryText(1, 1)});
    EXPECT_EQ(Sql("select count(*) from SmsRecords"), "2");
}

// The cost label follows the text while it is typed: the browser's report
// of a pause in typing carries the text.
TEST_F(SendSmsTest, TheCostFollowsTyping) {
    AddPhones("甲", "13800000001", "", 50);
    auto d = SignedIn();
    OpenSms(*d);
    const web::Memo& memo = d->Get<web::Memo>("memSmsNote");
    // Queues the value for the next request, which is the typing event itself. SetText is not
    // used, as the label has to follow from this event.
    d->QueueValue(memo.ClientId(), std::string(71, 'a'));
    d->Ajax("memSmsNote", TDialogSendSms::kTypingEvent);
    EXPECT_EQ(d->Caption("lblWordsNormal"), "当前短信共71字，按2条计费");
    // Clearing the text must bring the cost back to 0 messages, not leave it at one.
    d->QueueValue(memo.ClientId(), std::string());
    d->Ajax("memSmsNote", TDialogSendSms::kTypingEvent);
    EXPECT_EQ(d->Caption("lblWordsNormal"), "当前短信共0字，按0条计费");
}

// The failed sign-in is reported when the dialog opens, which still stays open with an empty
// product list. A send is then refused for want of a product.
TEST_F(SendSmsTest, AnAccountThatCannotSignInListsNoProducts) {
    RunSql("update SystemCodeInfo set Note='wrong' where Type=5");
    AddPhones("甲", "13800000001", "", 50);
    auto d = SignedIn();
    d->Click("FrameCustomerList.btnSendSms");
    EXPECT_EQ(MessageTexts(*d), std::vector<std::string>{"登录短信平台失败>>密码错误(errno: 102)"});
    // Answered here so that Send below returns only its own message.
    d->AnswerMessage();
    EXPECT_TRUE(d->Get<web::ComboBox>("cmbSmsProduct").Items().empty());
    EXPECT_EQ(Send(*d, "你好"), std::vector<std::string>{TDialogSendSms::kNoProduct});
}

}  // namespace
}  // namespace tavrin::test
