// The gateway client against the stand-in gateway: the request forms (order,
// encoding, optional parameters), the reply shapes it accepts and every way a
// reply can fail, the error texts of errmsgs.ini, the time-outs, and the
// password that is decrypted only for the request.
#include "sms/SmsInterface.h"

#include "platform/base/Ini.h"
#include "platform/base/StartPath.h"
#include "session/SmsPassword.h"
#include "tests/support/SmsStandIn.h"
#include "tests/support/TestDb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace tavrin::test {
namespace {

using namespace std::chrono_literals;

class SmsClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = TempFolder();
        std::filesystem::copy_file(SourcePath("sms/errmsgs.ini"), folder_ + "/errmsgs.ini");
        SetStartPath(folder_);
        gateway_.Start();
    }
    void TearDown() override {
        gateway_.Stop();
        // The start path is set through a free function and would otherwise outlive the fixture.
        SetStartPath("");
    }
    // A client signed in to the stand-in's account.
    void SignIn(TSmsInterface& client) {
        // ASSERT_EQ returns from this helper only, not from the test that called it. Login itself
        // sends a balance request, which is then dropped so that the test sees just its own
        // traffic.
        ASSERT_EQ(client.Login("acct", "pw", gateway_.BaseUrl()), "");
        gateway_.ClearReceived();
    }
    StandInRequest LastSend() {
        auto sends = gateway_.Received(SmsStandIn::kSend);
        // The ASSERT macros need a function that returns void, so this one throws; GoogleTest
        // reports the exception as a failure of the test.
        if (sends.empty()) throw std::runtime_error("nothing sent");
        return sends.back();
    }

    std::string folder_;
    SmsStandIn gateway_;
};

// Letters, digits and !$'()*-.@_ pass unchanged, a blank becomes a plus, and every other byte of
// the UTF-8 text becomes % and two upper-case hex digits. A plus in the text must therefore turn
// into %2B, or it would read as a blank. 中 is the three bytes E4 B8 AD and so gives three escapes.
TEST(SmsEncodingTest, BytesAreEncodedTheGatewaysWay) {
    struct Case {
        std::string text, encoded;
    };
    for (const Case& c : std::vector<Case>{
             {"你好 a&b", "%E4%BD%A0%E5%A5%BD+a%26b"},
             {"a b&c", "a+b%26c"},
             {"中", "%E4%B8%AD"},
             {"AZaz09!$'()*-.@_", "AZaz09!$'()*-.@_"},
             {"+=%\"#,/:;?~", "%2B%3D%25%22%23%2C%2F%3A%3B%3F%7E"},
             {"行1\r\n行2\n", "%E8%A1%8C1%0D%0A%E8%A1%8C2%0A"},
             {"😀", "%F0%9F%98%80"},
             {"", ""},
         })
        EXPECT_EQ(SmsPercentEncode(c.text), c.encoded) << c.text;
}

TEST_F(SmsClientTest, LoginReadsTheProductsAndSendsTheRequestForms) {
    // Each product is an id, a balance and a name. P2 has no balance, to show how an empty one is
    // counted and printed.
    gateway_.SetProducts({{"P1", "120", "通道一"}, {"P2", "", "通道二"}, {"P3", "7", "通道三"}});
    TSmsInterface client;
    EXPECT_FALSE(client.IsLogin());
    // Login has no request of its own: it asks for the balance, and the reply both confirms the
    // account and brings the products. An empty string means success, here and in the other calls
    // that return an error text.
    ASSERT_EQ(client.Login("acct", "pw", gateway_.BaseUrl()), "");
    EXPECT_TRUE(client.IsLogin());
    const auto balance = gateway_.Received(SmsStandIn::kBalance);
    ASSERT_EQ(balance.size(), 1u);
    EXPECT_EQ(balance[0].method, "GET");
    EXPECT_EQ(balance[0].query, "account=acct&pswd=pw");
    std::vector<std::string> names;
    client.LoadProducts(names);
    EXPECT_EQ(names, (std::vector<std::string>{"通道一", "通道二", "通道三"}));
    EXPECT_EQ(client.GetSmsRemainCount(0), 120);
    EXPECT_EQ(client.GetSmsRemainCount(1), 0) << "empty balance";
    EXPECT_EQ(client.GetSmsRemainCount(3), 0) << "no such product";
    EXPECT_EQ(client.GetSmsRemainCount(-1), 0);
    // Ids are compared exactly, with case.
    EXPECT_EQ(client.ProductIndex("P3"), 2);
    EXPECT_EQ(client.ProductIndex("p3"), -1);
    // The list prints a balance as the gateway sent it, so the empty one of P2 stays blank here
    // although GetSmsRemainCount gives 0.
    EXPECT_EQ(client.GetProducts(), "通道一，余量120条；通道二，余量条；通道三，余量7条");

    gateway_.ClearReceived();
    // The first argument is a position in the product list, not an id: 2 stands for P3, as the
    // body below shows.
    ASSERT_EQ(client.SendSmsNormal(2, "13800000001,13800000002", "你好 a&b", "20300101120000", false), "");
    StandInRequest send = LastSend();
    EXPECT_EQ(send.method, "POST");
    EXPECT_EQ(send.contentType.rfind("application/x-www-form-urlencoded", 0), 0u) << send.contentType;
    // The whole body is compared, since the order of the fields is part of the form. The comma
    // between the mobile numbers goes out as it is.
    EXPECT_EQ(send.body,
              "account=acct&pswd=pw&mobile=13800000001,13800000002&msg=%E4%BD%A0%E5%A5%BD+a%26b&needstatus=false"
              "&product=P3&sendTime=20300101120000");
    // Without a product position in the list and without a time, neither is sent.
    ASSERT_EQ(client.SendSmsNormal(-1, "13800000001", "x", "", true), "");
    EXPECT_EQ(LastSend().Names(), "account,pswd,mobile,msg,needstatus");
    EXPECT_EQ(LastSend().Param("needstatus"), "true");
    // Position 3 is one past the last of three products and is treated like -1: the field is left
    // out and the message is still sent.
    ASSERT_EQ(client.SendSmsNormal(3, "13800000001", "x", "", false), "");
    EXPECT_FALSE(LastSend().Has("product"));

    ASSERT_EQ(client.SendSmsVar(0, "13800000001,张三", "尊敬的${var1}", "", false), "");
    const StandInRequest var = gateway_.Received(SmsStandIn::kSendVar).back();
    EXPECT_EQ(var.Names(), "account,pswd,params,msg,needstatus,product");
    EXPECT_EQ(var.Param("params"), "13800000001,张三");
    // Unlike the comma in the mobile list, the one inside params is encoded.
    EXPECT_NE(var.body.find("params=13800000001%2C%E5%BC%A0%E4%B8%89&"), std::string::npos) << var.body;

    ASSERT_EQ(client.QueryReport(std::chrono::system_clock::now(), std::chrono::system_clock::now()), "");
    // After a report query the product list must be loaded again before a position in it means
    // anything.
    EXPECT_TRUE(client.Products().empty()) << "the report query empties the products";
    EXPECT_EQ(gateway_.Received(SmsStandIn::kReport).back().Names(), "account,pswd,startDate,endDate");
    // The date comes from the clock, so only its length is checked.
    EXPECT_EQ(gateway_.Received(SmsStandIn::kReport).back().Param("startDate").size(), 8u);

    ASSERT_EQ(client.ModifyPassword("pw", "new&pw"), "");
    // The & in the new password would show up as a fourth field name if it went out unencoded.
    EXPECT_EQ(gateway_.Received(SmsStandIn::kChangePswd).back().Names(), "account,pswd,newPswd");
    EXPECT_EQ(client.QueryBalance(), "") << "the new password is used from now on";
}

TEST_F(SmsClientTest, MessageTextReachesTheGatewayExactlyAsTyped) {
    TSmsInterface client;
    SignIn(client);
    // Holds characters that have a meaning in forms, in quoting and in HTML, besides line breaks
    // and a four-byte character; none may be trimmed, replaced or lost.
    const std::string text = "优惠😀 \"quoted\" 'single' a&b=c 1+1 100%\r\n第二行\n<b>粗</b>";
    ASSERT_EQ(client.SendSmsNormal(0, "13800000001", text, "", false), "");
    EXPECT_EQ(LastSend().Param("msg"), text);
    // The check above compares the decoded value; this one compares the bytes of the body, which
    // fixes the encoding too.
    EXPECT_NE(LastSend().body.find("&msg=" + SmsPercentEncode(text) + "&needstatus="), std::string::npos);
}

TEST_F(SmsClientTest, RepliesThatAreNotSuccessGiveTheirErrorTexts) {
    // Appends to the copy, so the shipped entries stay and code 12 gets a text for balance queries
    // only.
    std::ofstream(folder_ + "/errmsgs.ini", std::ios::app) << "\n[Func_QueryBalance]\n12=余额查询失败\n";
    struct Case {
        std::string what;
        StandInReply reply;
        std::string error;  // "" for success
    };
    auto body = [](std::string text, std::string type = "text/plain; charset=utf-8") {
        StandInReply r;
        r.body = std::move(text);
        r.contentType = std::move(type);
        return r;
    };
    StandInReply http500;
    http500.status = 500;
    http500.body = "<html>error</html>";
    StandInReply http404;
    http404.status = 404;
    // The status is what follows the first comma of the first line, and only exactly "0" is
    // success: " 0" and "00" are errors. So <p a="1,2"> gives the status 2">. A first line without
    // a comma gives -1. An empty reply, or an HTTP status such as 500, is reported with the HTTP
    // status as its number. A status without a text in errmsgs.ini gets the general one, with the
    // number kept.
    for (const Case& c : std::vector<Case>{
             {"status line only", body("x,0"), ""},
             {"CR LF lines", body("x,0\r\nP1,5,甲\r\n"), ""},
             {"no comma", body("0"), "未知错误(errno: -1)"},
             {"empty reply", body(""), "请求服务器失败(errno: 200)"},
             {"HTML page", body("<!DOCTYPE html>\n<html><body>网关维护中</body></html>", "text/html"), "未知错误(errno: -1)"},
             {"HTML with commas", body("<p a=\"1,2\">", "text/html"), "未知错误(errno: 2\">)"},
             {"code listed", body("x,12"), "余额查询失败(errno: 12)"},
             {"code not listed", body("x,13\n"), "未知错误(errno: 13)"},
             {"listed in the shipped file", body("x,102"), "密码错误(errno: 102)"},
             {"leading space", body("x, 0"), "未知错误(errno:  0)"},
             {"two zeros", body("x,00"), "未知错误(errno: 00)"},
             {"empty status", body("x,"), "未知错误(errno: )"},
             {"empty first line", body("\nx,0"), "未知错误(errno: -1)"},
             {"HTTP 500", http500, "请求服务器失败(errno: 500)"},
             {"HTTP 404", http404, "请求服务器失败(errno: 404)"},
         }) {
        SCOPED_TRACE(c.what);
        // The queued reply answers the balance request that Login is about to make, so it has to
        // be queued first.
        gateway_.Queue(SmsStandIn::kBalance, c.reply);
        TSmsInterface client;
        const std::string error = client.Login("acct", "pw", gateway_.BaseUrl());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(client.IsLogin(), c.error.empty());
        if (!c.error.empty()) {
            EXPECT_EQ(client.Account(), "") << "a failed login forgets the account";
            EXPECT_FALSE(client.HasPassword());
            EXPECT_EQ(client.UrlPath(), gateway_.BaseUrl()) << "and keeps the address";
            EXPECT_TRUE(client.Products().empty());
        }
    }
    // A send's codes come from the send section.
    TSmsInterface client;
    SignIn(client);
    gateway_.Queue(SmsStandIn::kSend, StandInReply::Status("107"));
    EXPECT_EQ(client.SendSmsNormal(0, "13800000001", "x", "", false), "包含错误的手机号码(errno: 107)");
    gateway_.Queue(SmsStandIn::kSend, StandInReply::Status("12"));
    // Code 12 has a text in the balance section only, so a send does not find it.
    EXPECT_EQ(client.SendSmsNormal(0, "13800000001", "x", "", false), "未知错误(errno: 12)");
    std::filesystem::remove(folder_ + "/errmsgs.ini");
    gateway_.Queue(SmsStandIn::kSend, StandInReply::Status("107"));
    // The same client gave the text for 107 just before, so the file is read again for each error
    // and not kept in memory.
    EXPECT_EQ(client.SendSmsNormal(0, "13800000001", "x", "", false), "未知错误(errno: 107)") << "without the file";
}

TEST_F(SmsClientTest, ProductLinesNeedThreeFields) {
    StandInReply reply;
    // P1 has two fields and is skipped, as is the empty line. P2 counts and its fourth field is
    // ignored. P3 counts, because an empty balance is still a field, and P4 counts without a line
    // end. The positions are therefore 0 for P2, 1 for P3 and 2 for P4.
    reply.body = "x,0\nP1,10\nP2,20,乙,多余\n\nP3,,丙\nP4,30,丁";
    gateway_.Queue(SmsStandIn::kBalance, reply);
    TSmsInterface client;
    ASSERT_EQ(client.Login("acct", "pw", gateway_.BaseUrl()), "");
    ASSERT_EQ(client.Products().size(), 3u);
    EXPECT_EQ(client.Products()[0].ID, "P2");
    EXPECT_EQ(client.Products()[0].Name, "乙");
    EXPECT_EQ(client.GetSmsRemainCount(1), 0);
    EXPECT_EQ(client.GetSmsRemainCount(2), 30);
    // A balance that is not a number is the caller's error.
    reply.body = "x,0\nP1,12abc,甲";
    gateway_.Queue(SmsStandIn::kBalance, reply);
    // The query succeeds because the balance is kept as text; it is turned into a number only when
    // GetSmsRemainCount asks for it. The new reply replaces the products, so position 0 is now P1.
    ASSERT_EQ(client.QueryBalance(), "");
    EXPECT_THROW(client.GetSmsRemainCount(0), std::invalid_argument);
}

TEST_F(SmsClientTest, RepliesInTheCharsetTheGatewayDeclares) {
    StandInReply reply;
    reply.body = std::string("x,0\nP1,5,\xB1\xEA\xD7\xBC\n");  // "标准" in GBK
    // The declared charset is what makes the client convert: the four GBK bytes arrive as two
    // characters in UTF-8.
    reply.contentType = "text/plain; charset=GBK";
    gateway_.Queue(SmsStandIn::kBalance, reply);
    TSmsInterface client;
    ASSERT_EQ(client.Login("acct", "pw", gateway_.BaseUrl()), "");
    ASSERT_EQ(client.Products().size(), 1u);
    EXPECT_EQ(client.Products()[0].Name, "标准");
    // Bytes that are no UTF-8 never reach the screens as they are.
    reply.body = std::string("x,0\nP1,5,\xFF\xFE\n");
    reply.contentType = "text/plain";
    gateway_.Queue(SmsStandIn::kBalance, reply);
    ASSERT_EQ(client.QueryBalance(), "");
    // Each of the two bad bytes becomes one U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(client.Products()[0].Name, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(SmsClientTest, AGatewayThatIsGoneOrHangsIsReportedAsUnreachable) {
    TSmsInterface client;
    client.ConnectTimeout = 1000ms;
    client.RequestTimeout = 1500ms;
    // Nothing listens there any more.
    SmsStandIn gone;
    gone.Start();
    const std::string url = gone.BaseUrl();
    gone.Stop();
    EXPECT_EQ(client.Login("acct", "pw", url), "未知错误(errno: -1)");

    StandInReply hang;
    hang.noAnswer = true;
    gateway_.Queue(SmsStandIn::kBalance, hang);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Login("acct", "pw", gateway_.BaseUrl()), "未知错误(errno: -1)");
    const auto took = std::chrono::steady_clock::now() - start;
    // The limit set above is 1.5 s. 10 s leaves room for a slow machine but is still below the
    // default of 30 s, so the check fails if the client ignores RequestTimeout.
    EXPECT_LT(took, 10s) << "the whole request is bounded";

    // A slow answer within the time is an answer.
    StandInReply slow = StandInReply::Status("0");
    // 300 ms lies well within the 1500 ms the client waits.
    slow.delay = 300ms;
    gateway_.Queue(SmsStandIn::kBalance, slow);
    EXPECT_EQ(client.Login("acct", "pw", gateway_.BaseUrl()), "");

    TSmsInterface defaults;
    EXPECT_EQ(defaults.ConnectTimeout, 5000ms);
    EXPECT_EQ(defaults.RequestTimeout, 30000ms);
}

// A send whose request went out and got no complete answer may have been
// carried out: its outcome is unknown, never a failure. Only what surely did
// not reach the gateway, or what the gateway answered, is a refusal.
TEST_F(SmsClientTest, ASendWithoutAnAnswerHasAnUnknownOutcome) {
    StandInReply hang;
    hang.noAnswer = true;
    StandInReply cut;
    cut.cutOff = true;
    auto http = [](int status) {
        StandInReply r;
        r.status = status;
        return r;
    };
    struct Case {
        std::string what;
        std::optional<StandInReply> reply;  // none: nothing listens
        SmsOutcome outcome;
        std::string error;
    };
    // A 502 or 504 comes from a proxy that may already have passed the request on, so the outcome
    // is unknown; a 500 is the gateway's own answer and counts as refused. The row without a reply
    // must stay last: it stops the gateway for good, and SignIn would fail in any row after it.
    for (const Case& c : std::vector<Case>{
             {"accepted", StandInReply::Status("0"), SmsOutcome::Accepted, ""},
             {"refused by the gateway", StandInReply::Status("107"), SmsOutcome::Refused, "包含错误的手机号码(errno: 107)"},
             {"no answer in time", hang, SmsOutcome::Unknown, "等待短信平台应答超时(errno: -1)"},
             {"dropped mid-answer", cut, SmsOutcome::Unknown, "与短信平台的连接中断，未收到应答(errno: -1)"},
             {"a proxy's gateway time-out", http(504), SmsOutcome::Unknown, "请求服务器失败(errno: 504)"},
             {"a proxy's bad gateway", http(502), SmsOutcome::Unknown, "请求服务器失败(errno: 502)"},
             {"the gateway's own error", http(500), SmsOutcome::Refused, "请求服务器失败(errno: 500)"},
             {"connection refused", std::nullopt, SmsOutcome::Refused, "未知错误(errno: -1)"},
         }) {
        SCOPED_TRACE(c.what);
        TSmsInterface client;
        // Keeps the row that waits for an answer down to about a second.
        client.RequestTimeout = 1000ms;
        // Signing in needs a running gateway, so it comes before the reply is queued or the
        // gateway is stopped.
        SignIn(client);
        if (c.reply) gateway_.Queue(SmsStandIn::kSend, *c.reply);
        else gateway_.Stop();
        // SendNormal returns the outcome beside the text. The text alone would not do: errno -1
        // appears both with a refused connection and with an unknown outcome.
        const SmsSendResult result = client.SendNormal(0, "13800000001", "x", "", false);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.error, c.error);
    }
}

TEST_F(SmsClientTest, StoredPasswordsAreDecryptedOnlyForTheRequest) {
    gateway_.SetAccount("acct&x", "p&w=1 +");
    // No config is named, so the key is made in config.ini under the start path that SetUp has
    // set. The client looks for it in the same place.
    const std::string stored = ProtectSmsPassword("p&w=1 +");
    TSmsInterface client;
    ASSERT_EQ(client.Login("acct&x", stored, gateway_.BaseUrl()), "");
    const StandInRequest balance = gateway_.Received(SmsStandIn::kBalance).back();
    EXPECT_EQ(balance.Names(), "account,pswd") << "a password with & and = stays one field";
    EXPECT_EQ(balance.Param("pswd"), "p&w=1 +");
    ASSERT_EQ(client.SendSmsNormal(0, "13800000001", "x", "", false), "");
    EXPECT_EQ(LastSend().Param("pswd"), "p&w=1 +");

    // The key is gone: nothing goes to the gateway.
    IniWriteValue(folder_ + "/config.ini", "Params", kSmsPasswordKeyName, "");
    gateway_.ClearReceived();
    TSmsInterface other;
    // The login ends with its own error text before any request is made, so the encrypted value is
    // not sent as if it were the password.
    EXPECT_EQ(other.Login("acct&x", stored, gateway_.BaseUrl()), TSmsInterface::kPasswordUnreadable);
    EXPECT_TRUE(gateway_.Received().empty());
}

}  // namespace
}  // namespace tavrin::test
