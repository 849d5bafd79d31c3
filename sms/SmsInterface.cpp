/*
 * Talks to the SMS gateway over HTTP: it builds form-encoded requests, runs them with libcurl and
 * turns the replies into error texts, products and send outcomes. Login comes first, because it
 * stores the account, password and base address that later requests use, and its balance query
 * fills the product list that sends and balance lookups index into. Requests pass through Post or
 * Get to Exchange, and EvaluateReply reads the status from the first reply line, an empty result
 * meaning success. Send additionally separates a refusal from an outcome nobody knows, since
 * repeating an unknown send could deliver the messages twice.
 */
#include "sms/SmsInterface.h"

#include "platform/base/DateTime.h"
#include "platform/base/Ini.h"
#include "platform/base/ServerLog.h"
#include "platform/base/StartPath.h"
#include "platform/base/Utf8.h"
#include "session/MainModule.h"
#include "session/SmsPassword.h"

#include <curl/curl.h>
#include <iconv.h>

#include <cctype>
#include <charconv>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace tavrin {
namespace {

// A reply longer than this is no reply of the gateway: the exchange fails.
constexpr size_t kMaxReplyBytes = 4 * 1024 * 1024;

// libcurl's global set-up has to be complete before handles are used. call_once makes threads that
// arrive together wait until the first has finished it.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl delivers the reply in pieces, so the limit is checked against what is already held plus
// the new piece. Returning a number other than the one offered makes libcurl abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* target) {
    auto* body = static_cast<std::string*>(target);
    const size_t n = size * count;
    if (body->size() + n > kMaxReplyBytes) return 0;  // ends the transfer with an error
    body->append(data, n);
    return n;
}

std::string Lower(std::string s) {
    // tolower is defined only for EOF and unsigned char values; without the inner cast a byte
    // above 127 could arrive as a negative number.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The charset parameter of a Content-Type value, lower case; "" when none.
std::string CharsetOf(const char* contentType) {
    if (!contentType) return {};
    const std::string type = Lower(contentType);
    // The search runs on the lower-case copy, so the parameter matches in any case. From
    // "text/html; Charset=\"GBK\"" the text after the 8 characters of "charset=" is "\"gbk\""; the
    // leading quote is dropped and the cut at the next quote, semicolon or blank leaves "gbk".
    const size_t at = type.find("charset=");
    if (at == std::string::npos) return {};
    std::string cs = type.substr(at + 8);
    if (!cs.empty() && cs.front() == '"') cs.erase(0, 1);
    const size_t end = cs.find_first_of("\"; \t");
    if (end != std::string::npos) cs.resize(end);
    return cs;
}

// Valid UTF-8: malformed sequences become U+FFFD, so nothing the gateway
// sends can upset the browser's text.
std::string ValidUtf8(std::string text) {
    RepairUtf8(text);
    return text;
}

// The reply body as UTF-8 text, decoded from the charset the gateway
// declares (UTF-8 when it declares none).
std::string DecodeBody(const std::string& body, const std::string& charset) {
    if (charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "us-ascii") return ValidUtf8(body);
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    // A charset iconv does not know is no reason to lose the reply: the bytes are taken as UTF-8
    // and repaired, which keeps the ASCII status fields readable.
    if (cd == reinterpret_cast<iconv_t>(-1)) return ValidUtf8(body);
    // Four output bytes per input byte, the longest UTF-8 form of a character, plus a small
    // reserve, so that one iconv call normally suffices.
    std::string out(body.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(body.data());
    size_t inLeft = body.size();
    char* to = out.data();
    size_t outLeft = out.size();
    const size_t r = iconv(cd, &in, &inLeft, &to, &outLeft);
    iconv_close(cd);
    // A failed conversion may have stopped halfway. Its partial output is dropped and the whole
    // original body used instead, so no lines go missing at the end.
    if (r == static_cast<size_t>(-1)) return ValidUtf8(body);
    out.resize(out.size() - outLeft);
    return ValidUtf8(out);
}

// Owns the easy handle and its header list for one exchange. libcurl does not copy the list, so it
// must live until the transfer is over; the destructor frees both on every way out of Exchange.
// The comma expression makes the global set-up run before the handle is created.
struct CurlHandle {
    CURL* h;
    curl_slist* headers = nullptr;
    CurlHandle() : h((InitCurlOnce(), curl_easy_init())) {}
    ~CurlHandle() {
        if (headers) curl_slist_free_all(headers);
        if (h) curl_easy_cleanup(h);
    }
};

// One request with a client of its own. Never throws.
SmsHttpReply Exchange(const std::string& url, const std::string* postBody, std::chrono::milliseconds connectTimeout,
                      std::chrono::milliseconds requestTimeout) {
    SmsHttpReply reply;
    try {
        CurlHandle c;
        if (!c.h) return reply;
        std::string body;
        curl_easy_setopt(c.h, CURLOPT_URL, url.c_str());
        // The address comes from a setting: only the web's own schemes, no
        // redirects to elsewhere, no signals (the server has many threads).
        curl_easy_setopt(c.h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c.h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L);
        // The connect limit covers only reaching the gateway, while the request limit covers the
        // whole exchange, connecting included.
        curl_easy_setopt(c.h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout.count()));
        curl_easy_setopt(c.h, CURLOPT_TIMEOUT_MS, static_cast<long>(requestTimeout.count()));
        curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(c.h, CURLOPT_ACCEPT_ENCODING, "");
        if (postBody) {
            c.headers = curl_slist_append(c.headers, "Content-Type: application/x-www-form-urlencoded; charset=UTF-8");
            curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, c.headers);
            curl_easy_setopt(c.h, CURLOPT_POST, 1L);
            // libcurl keeps only this pointer, so the caller's string must stay alive and
            // unchanged until the transfer ends. The size is given explicitly, so the data is not
            // measured as a C string.
            curl_easy_setopt(c.h, CURLOPT_POSTFIELDS, postBody->data());
            curl_easy_setopt(c.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
        } else {
            curl_easy_setopt(c.h, CURLOPT_HTTPGET, 1L);
        }
        const CURLcode rc = curl_easy_perform(c.h);
        if (rc != CURLE_OK) {
            // Only the kind of failure: the request (and its password) stays out of the log.
            ServerLogTag("sms", std::string("gateway request failed: ") + curl_easy_strerror(rc));
            // Bytes of the request that left: from then on the gateway may
            // have acted on it. Before that (refused, unresolved, no
            // connection in time) it surely did not.
            long requestBytes = 0;
            curl_off_t uploaded = 0;
            curl_easy_getinfo(c.h, CURLINFO_REQUEST_SIZE, &requestBytes);
            curl_easy_getinfo(c.h, CURLINFO_SIZE_UPLOAD_T, &uploaded);
            // This flag is what lets Send tell an unknown outcome from one that certainly did not
            // happen.
            reply.unanswered = requestBytes > 0 || uploaded > 0;
            reply.timedOut = rc == CURLE_OPERATION_TIMEDOUT;
            return reply;
        }
        long status = 0;
        curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &status);
        // A transfer that succeeds without a response code is stored as -1, which EvaluateReply
        // reports as an unknown error rather than as a failed request with a status.
        reply.status = status > 0 ? status : -1;
        // The body is left unfilled for other statuses. EvaluateReply then reports the status
        // number itself, and Send can recognise 502 and 504.
        if (status != 200) {
            ServerLogTag("sms", "gateway answered HTTP " + std::to_string(status));
            return reply;
        }
        const char* contentType = nullptr;
        curl_easy_getinfo(c.h, CURLINFO_CONTENT_TYPE, &contentType);
        reply.body = DecodeBody(body, CharsetOf(contentType));
    } catch (const std::exception& e) {
        ServerLogTag("sms", std::string("gateway request failed: ") + e.what());
        reply = {};
    }
    return reply;
}

// Accepts CR, LF and CRLF as line ends. Empty lines in the middle are kept, but an end of line at
// the very end adds none: "a\r\n\r\nb\n" gives "a", "" and "b".
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(line));
            line.clear();
            // The LF of a CRLF pair is skipped here; otherwise each such pair would produce an
            // additional empty line.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

// Every field, empty ones included (a trailing comma makes one).
std::vector<std::string> SplitCommas(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = line.find(',', start);
        fields.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return fields;
}

// Appends the code to the text, so "x" with code "101" becomes "x(errno: 101)".
std::string Errno(const std::string& text, const std::string& code) { return text + "(errno: " + code + ")"; }

// Drops the dashes, turning 2024-03-05 into 20240305, the form the report query sends.
std::string Yyyymmdd(std::chrono::system_clock::time_point tp) {
    std::string date = FormatDate(tp);  // yyyy-MM-dd
    std::string out;
    for (char c : date)
        if (c != '-') out += c;
    return out;
}

}  // namespace

// Encodes a value for a form body or query, byte by byte, so a multi-byte character becomes
// several escapes: "a b&中" gives "a+b%26%E4%B8%AD". A literal plus sign is escaped as %2B and so
// stays distinct from a blank.
std::string SmsPercentEncode(std::string_view utf8) {
    static constexpr char hex[] = "0123456789ABCDEF";
    static constexpr std::string_view kept = "!$'()*-.@_";
    std::string out;
    // Three characters per byte is the worst case, so the string does not grow again while it is
    // filled.
    out.reserve(utf8.size() * 3);
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            kept.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

// Takes the request paths from the session's main module. Where there is none, the paths keep the
// values they had.
void TSmsInterface::UsePathsOfSession() {
    const TUniMainModule* module = UniMainModule();
    if (!module) return;
    PathSendNormal = module->SmsFuncBatchSendNormal;
    PathSendVar = module->SmsFuncBatchSendVar;
    PathQueryBalance = module->SmsFuncQueryBalance;
    PathChangePswd = module->SmsFuncChangePswd;
    PathQueryReport = module->SmsFuncQueryReport;
}

std::string TSmsInterface::ErrorText(const char* section, const std::string& code) {
    // Read fresh each time: the deployment may change the file while running.
    return IniReadString(StartPath() + "errmsgs.ini", section, code, kUnknownError);
}

// Returns an empty string when the gateway reports success, otherwise the text to show. The status
// is the second comma field of the first line: "20240305120000,0" succeeds, while
// "20240305120000,101" looks up 101 in the given section and appends it as errno. A body whose
// first line has no comma is not taken as a gateway reply and yields an unknown error.
std::string TSmsInterface::EvaluateReply(const SmsHttpReply& reply, const char* section,
                                         std::vector<std::string>* lines) {
    if (reply.body.empty())
        return reply.status == -1 ? Errno(kUnknownError, "-1") : Errno(kRequestFailed, std::to_string(reply.status));
    std::vector<std::string> all = SplitLines(reply.body);
    if (all.empty() || all.front().find(',') == std::string::npos) return Errno(kUnknownError, "-1");
    const std::vector<std::string> fields = SplitCommas(all.front());
    if (fields.size() < 2) return Errno(kRequestFailed, "-2");
    const std::string& status = fields[1];
    // The lines are handed over even when the status is an error, but not after the earlier
    // returns. Moving them is harmless to status, which refers into fields, not into all.
    if (lines) *lines = std::move(all);
    if (status == "0") return {};
    return Errno(ErrorText(section, status), status);
}

// Builds the two leading fields of a request from the stored form of the password. On failure out
// stays untouched and the callers return before making a request.
bool TSmsInterface::AccountParams(const std::string& storedPswd, std::string& out) const {
    const std::optional<std::string> pswd = RecoverSmsPassword(storedPswd);
    if (!pswd) {
        ServerLogTag("sms", "the stored password of SMS account \"" + FAccount + "\" cannot be decrypted");
        return false;
    }
    // Account and password are encoded like the message: a password with
    // "&" or "=" must not end its field or add another one.
    out = "account=" + SmsPercentEncode(FAccount) + "&pswd=" + SmsPercentEncode(*pswd);
    return true;
}

SmsHttpReply TSmsInterface::Post(const std::string& path, const std::string& body) const {
    return Exchange(FUrlPath + path, &body, ConnectTimeout, RequestTimeout);
}

// The null body makes Exchange use GET; the parameters travel in the address, so query must
// already be encoded.
SmsHttpReply TSmsInterface::Get(const std::string& path, const std::string& query) const {
    return Exchange(FUrlPath + path + "?" + query, nullptr, ConnectTimeout, RequestTimeout);
}

// Tries the credentials with a balance query and keeps them only if it succeeds. pswd is the
// stored form, not plain text. After a failure account and password are empty and FIsLogin is
// false.
std::string TSmsInterface::Login(const std::string& account, const std::string& pswd, const std::string& urlpath) {
    FIsLogin = false;
    FAccount = account;
    FPswd = pswd;
    FUrlPath = urlpath;
    // The members must be set before this call, because QueryBalance takes account, password and
    // address from them.
    std::string error = QueryBalance();
    if (!error.empty()) {
        FAccount.clear();
        FPswd.clear();
    } else {
        FIsLogin = true;
    }
    return error;
}

// Reloads the product list. It is emptied first, so after any error no products of an earlier
// query remain and indexes held by callers match nothing.
std::string TSmsInterface::QueryBalance() {
    FProducts.clear();
    std::string params;
    if (!AccountParams(FPswd, params)) return kPasswordUnreadable;
    std::vector<std::string> lines;
    std::string error = EvaluateReply(Get(PathQueryBalance, params), kSectionBalance, &lines);
    if (!error.empty()) return error;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = SplitCommas(lines[i]);
        if (f.size() >= 3) FProducts.push_back({f[0], f[1], f[2]});
    }
    return {};
}

// Shared by both kinds of send, which differ in path and first field. firstValue is appended as it
// comes, so it must already have the form the body needs.
SmsSendResult TSmsInterface::Send(const std::string& path, const char* firstName, const std::string& firstValue,
                                  int productindex, const std::string& msg, const std::string& sendTime,
                                  bool needstatus) {
    std::string body;
    // This counts as refused, not unknown, because no request has left yet.
    if (!AccountParams(FPswd, body)) return {SmsOutcome::Refused, kPasswordUnreadable};
    body += std::string("&") + firstName + "=" + firstValue;
    body += "&msg=" + SmsPercentEncode(msg);
    body += std::string("&needstatus=") + (needstatus ? "true" : "false");
    // An index outside the list, such as -1 for no product, leaves the product field out of the
    // request altogether.
    if (productindex >= 0 && productindex < static_cast<int>(FProducts.size()))
        body += "&product=" + SmsPercentEncode(FProducts[static_cast<size_t>(productindex)].ID);
    if (!sendTime.empty()) body += "&sendTime=" + sendTime;
    const SmsHttpReply reply = Post(path, body);
    // Has to come before EvaluateReply: a reply that never arrived has no body, would be read as
    // an ordinary error and end up as refused.
    if (reply.unanswered)
        return {SmsOutcome::Unknown, Errno(reply.timedOut ? kNoAnswerTimeout : kNoAnswerDropped, "-1")};
    std::string error = EvaluateReply(reply, kSectionSend);
    if (error.empty()) return {SmsOutcome::Accepted, {}};
    // A proxy before the gateway that lost the gateway's answer (bad
    // gateway, gateway time-out) cannot tell what the gateway did either.
    const bool lostBehindProxy = reply.body.empty() && (reply.status == 502 || reply.status == 504);
    // The error text is the same for both outcomes; only the outcome tells the caller whether the
    // numbers may have been taken.
    return {lostBehindProxy ? SmsOutcome::Unknown : SmsOutcome::Refused, std::move(error)};
}

SmsSendResult TSmsInterface::SendNormal(int productindex, const std::string& mobiles, const std::string& msg,
                                        const std::string& sendTime, bool needstatus) {
    return Send(PathSendNormal, "mobile", mobiles, productindex, msg, sendTime, needstatus);
}

// Returns the text alone, so a refused and an unknown send look alike here. Callers that must tell
// them apart use SendNormal.
std::string TSmsInterface::SendSmsNormal(int productindex, const std::string& mobiles, const std::string& msg,
                                         const std::string& sendTime, bool needstatus) {
    return SendNormal(productindex, mobiles, msg, sendTime, needstatus).error;
}

std::string TSmsInterface::SendSmsVar(int productindex, const std::string& params, const std::string& msg,
                                      const std::string& sendTime, bool needstatus) {
    // The parameters are encoded here because Send does not encode its first value.
    return Send(PathSendVar, "params", SmsPercentEncode(params), productindex, msg, sendTime, needstatus).error;
}

// Both passwords are given in stored form and recovered before anything is sent, so an unreadable
// one changes nothing at the gateway. The account is the one set by Login.
std::string TSmsInterface::ModifyPassword(const std::string& pswd, const std::string& npswd) {
    const std::optional<std::string> current = RecoverSmsPassword(pswd);
    const std::optional<std::string> next = RecoverSmsPassword(npswd);
    if (!current || !next) return kPasswordUnreadable;
    const std::string body =
        "account=" + SmsPercentEncode(FAccount) + "&pswd=" + SmsPercentEncode(*current) + "&newPswd=" + SmsPercentEncode(*next);
    std::string error = EvaluateReply(Post(PathChangePswd, body), kSectionChangePswd);
    // Replaced only once the gateway has accepted the change, so that the following requests log
    // in with the password then in force.
    if (error.empty()) FPswd = npswd;
    return error;
}

// Reports only whether the query succeeded; the reply's further lines are not kept. The product
// list is emptied as well, so it needs another QueryBalance before products can be chosen again.
std::string TSmsInterface::QueryReport(std::chrono::system_clock::time_point startDate,
                                       std::chrono::system_clock::time_point endDate) {
    FProducts.clear();
    std::string params;
    if (!AccountParams(FPswd, params)) return kPasswordUnreadable;
    params += "&startDate=" + Yyyymmdd(startDate) + "&endDate=" + Yyyymmdd(endDate);
    return EvaluateReply(Get(PathQueryReport, params), kSectionReport);
}

// An index outside the list or an empty balance counts as 0. Text that is not a whole int64_t
// throws std::invalid_argument, so callers must be ready for it.
int64_t TSmsInterface::GetSmsRemainCount(int index) const {
    if (index < 0 || index >= static_cast<int>(FProducts.size())) return 0;
    const std::string& balance = FProducts[static_cast<size_t>(index)].Balance;
    if (balance.empty()) return 0;
    int64_t n = 0;
    const char* first = balance.data();
    // from_chars accepts a minus sign but no plus, so "+120" is read from the "1".
    if (*first == '+') ++first;
    auto [end, ec] = std::from_chars(first, balance.data() + balance.size(), n);
    // The whole text must be consumed: "12.5" stops at the point and is rejected, as is a number
    // too large for int64_t.
    if (ec != std::errc() || end != balance.data() + balance.size())
        throw std::invalid_argument("the gateway's balance \"" + balance + "\" is not a whole number");
    return n;
}

// The names keep the order of FProducts, so a position in lst is the index that Send and
// GetSmsRemainCount expect.
void TSmsInterface::LoadProducts(std::vector<std::string>& lst) const {
    lst.clear();
    for (const TSmsProductInfo& p : FProducts) lst.push_back(p.Name);
}

// The first match wins if an ID occurs twice. The -1 for an unknown ID makes Send omit the
// product.
int TSmsInterface::ProductIndex(const std::string& id) const {
    for (size_t i = 0; i < FProducts.size(); ++i)
        if (FProducts[i].ID == id) return static_cast<int>(i);
    return -1;
}

// Joins the products into one line, with the separator only between them: A with 10 and B with 5
// give "A，余量10条；B，余量5条". The balance is shown as received, so text that GetSmsRemainCount would
// reject still appears.
std::string TSmsInterface::GetProducts() const {
    std::string out;
    for (size_t i = 0; i < FProducts.size(); ++i) {
        if (i) out += "；";
        out += FProducts[i].Name + "，余量" + FProducts[i].Balance + "条";
    }
    return out;
}

}  // namespace tavrin
