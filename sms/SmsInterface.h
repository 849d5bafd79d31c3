#pragma once
// The client of the SMS gateway's HTTP protocol: form-encoded requests,
// comma-separated text replies. One client per sending dialog; every
// operation is synchronous and returns "" on success, otherwise a readable
// error text (never an exception for network or gateway failures).
//
// Replies: the first line's second comma-separated field is the status
// ("0" is success); a balance reply lists one product per further line as
// "ID,balance,name". Error texts come from errmsgs.ini beside config.ini,
// one section per operation, the status code as key.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

struct TSmsProductInfo {
    std::string ID;       // sent back as "product"
    std::string Balance;  // messages left, as the gateway sends it
    std::string Name;
};

// UTF-8 bytes percent-encoded the gateway's way: A-Z a-z 0-9 and
// ! $ ' ( ) * - . @ _ stay, a space becomes "+", every other byte "%XX".
std::string SmsPercentEncode(std::string_view utf8);

// One exchange with the gateway as it went: the reply body ("" when the
// status was not 200 or anything failed) and the status (-1 when no
// complete answer came). `unanswered` is set when some of the request went
// out and no complete answer came back (time-out, dropped connection): the
// gateway may have acted on it. `timedOut` tells a time-out from a drop.
struct SmsHttpReply {
    std::string body;
    long status = -1;
    bool unanswered = false;
    bool timedOut = false;
};

// How a send ended. Unknown: the request reached (or may have reached) the
// gateway and no answer says what it did, so the numbers may have been
// sent; such a batch is never reported as failed, nor sent again.
enum class SmsOutcome { Accepted, Refused, Unknown };
struct SmsSendResult {
    SmsOutcome outcome = SmsOutcome::Refused;
    std::string error;  // "" when accepted
};

class TSmsInterface {
public:
    static constexpr const char* kUnknownError = "未知错误";
    static constexpr const char* kRequestFailed = "请求服务器失败";
    // A request that went out without an answer.
    static constexpr const char* kNoAnswerTimeout = "等待短信平台应答超时";
    static constexpr const char* kNoAnswerDropped = "与短信平台的连接中断，未收到应答";
    // The stored password cannot be decrypted (the key of config.ini
    // changed or is gone): nothing is sent.
    static constexpr const char* kPasswordUnreadable = "短信帐户密码无法读取，请重新设置该帐户的密码";

    // Section names of errmsgs.ini.
    static constexpr const char* kSectionSend = "Func_BatchSendSMNormal";
    static constexpr const char* kSectionBalance = "Func_QueryBalance";
    static constexpr const char* kSectionChangePswd = "Func_ChangePswd";
    static constexpr const char* kSectionReport = "Func_QueryReport";

    // A hanging gateway holds the session's request no longer than this.
    std::chrono::milliseconds ConnectTimeout{5000};
    std::chrono::milliseconds RequestTimeout{30000};

    // Operation paths (the session module's SmsFunc* values).
    std::string PathSendNormal = "msg/HttpBatchSendSM";
    std::string PathSendVar = "msg/HttpVarSM";
    std::string PathQueryBalance = "msg/QueryBalanceNew";
    std::string PathChangePswd = "msg/ChangePswd";
    std::string PathQueryReport = "msg/QueryReport";

    TSmsInterface() = default;
    TSmsInterface(const TSmsInterface&) = delete;
    TSmsInterface& operator=(const TSmsInterface&) = delete;

    // Takes the paths of the current session module (when there is one).
    void UsePathsOfSession();

    // `pswd` is the password as SystemCodeInfo.Note stores it (encrypted or
    // a plain legacy value); it is decrypted only to build each request.
    std::string Login(const std::string& account, const std::string& pswd, const std::string& urlpath);
    std::string QueryBalance();
    std::string SendSmsNormal(int productindex, const std::string& mobiles, const std::string& msg,
                              const std::string& sendTime, bool needstatus);
    // SendSmsNormal telling a refusal from an outcome nobody knows.
    SmsSendResult SendNormal(int productindex, const std::string& mobiles, const std::string& msg,
                             const std::string& sendTime, bool needstatus);
    std::string SendSmsVar(int productindex, const std::string& params, const std::string& msg,
                           const std::string& sendTime, bool needstatus);
    std::string ModifyPassword(const std::string& pswd, const std::string& npswd);
    std::string QueryReport(std::chrono::system_clock::time_point startDate,
                            std::chrono::system_clock::time_point endDate);
    // The product's balance; 0 outside the list or when empty. Throws
    // std::invalid_argument when the balance is not a whole number.
    int64_t GetSmsRemainCount(int index) const;
    // Clears `lst` and adds each product's name, in the order of Products().
    void LoadProducts(std::vector<std::string>& lst) const;
    int ProductIndex(const std::string& id) const;
    std::string GetProducts() const;

    const std::vector<TSmsProductInfo>& Products() const noexcept { return FProducts; }
    bool IsLogin() const noexcept { return FIsLogin; }
    const std::string& Account() const noexcept { return FAccount; }
    const std::string& UrlPath() const noexcept { return FUrlPath; }
    bool HasPassword() const noexcept { return !FPswd.empty(); }

    // The text of a reply: "" for success, else the error text using
    // `section` of errmsgs.ini. The first line of `reply` (split at CR, LF
    // or CR LF) is returned in `lines` together with the others.
    static std::string EvaluateReply(const SmsHttpReply& reply, const char* section,
                                     std::vector<std::string>* lines = nullptr);
    // The text of errmsgs.ini for a status code, "未知错误" when none.
    static std::string ErrorText(const char* section, const std::string& code);

private:
    // "account=..&pswd=.." with the stored password recovered; false when
    // it cannot be.
    bool AccountParams(const std::string& storedPswd, std::string& out) const;
    SmsHttpReply Post(const std::string& path, const std::string& body) const;
    SmsHttpReply Get(const std::string& path, const std::string& query) const;
    SmsSendResult Send(const std::string& path, const char* firstName, const std::string& firstValue,
                       int productindex, const std::string& msg, const std::string& sendTime, bool needstatus);

    std::string FAccount;
    std::string FPswd;
    std::string FUrlPath;
    std::vector<TSmsProductInfo> FProducts;
    bool FIsLogin = false;
};

}  // namespace tavrin
