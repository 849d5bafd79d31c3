/*
 * Issues, checks and revokes the tokens that keep a browser signed in. IssueLoginToken draws a
 * random token, cleans up old rows of UserLoginTokens and stores the new digest in one
 * transaction. LoginTokenOwner and DropLoginToken later find that row by the digest alone, so all
 * three must go through Digest, and a token from outside passes WellFormed first.
 */
#include "shell/LoginTokens.h"

#include "platform/sql/Query.h"
#include "platform/sql/Transaction.h"
#include "platform/base/Crypto.h"
#include "platform/base/DateTime.h"
#include "platform/base/ServerLog.h"

#include <chrono>

namespace tavrin {
namespace {

constexpr size_t kTokenBytes = 32;

// Tokens are what IssueLoginToken made: exactly 64 hex digits. Anything
// else is refused before it reaches the database.
bool WellFormed(std::string_view token) {
    if (token.size() != kTokenBytes * 2) return false;
    for (char c : token) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!hex) return false;
    }
    return true;
}

// Letters are raised to upper case before hashing because WellFormed accepts both cases: "ab..."
// and "AB..." must give the same digest, or a lookup would miss the stored row.
std::string Digest(std::string_view token) {
    std::string upper(token);
    for (char& c : upper)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return Sha256Hex(upper);
}

}  // namespace

std::string IssueLoginToken(sql::Connection& connection, const std::string& userCode, std::string_view previous) {
    const std::string token = RandomHex(kTokenBytes);
    const auto now = std::chrono::system_clock::now();
    const std::string nowText = FormatDateTime(now);
    sql::Transaction transaction(connection);
    connection.Execute("delete from UserLoginTokens where ExpireTime<=:Now", {{"Now", nowText}});
    // An empty or malformed previous token deletes nothing. The user code in the condition keeps a
    // token of another user untouched.
    if (WellFormed(previous))
        connection.Execute("delete from UserLoginTokens where UserCode=:UserCode and TokenDigest=:TokenDigest",
                           {{"UserCode", userCode}, {"TokenDigest", Digest(previous)}});
    // Room for the new one: the user's oldest tokens beyond the limit go.
    connection.Execute(
        "delete from UserLoginTokens where UserCode=:UserCode and TokenDigest not in ("
        "select TokenDigest from (select TokenDigest from UserLoginTokens where UserCode=:UserCode "
        "order by ID desc limit :Keep) newest)",
        {{"UserCode", userCode}, {"Keep", kLoginTokensPerUser - 1}});
    // With a limit of 10 the delete above keeps the 9 newest rows by ID, so this insert brings the
    // user to 10 at most.
    connection.Execute(
        "insert into UserLoginTokens (UserCode, TokenDigest, CreateTime, ExpireTime) "
        "values (:UserCode, :TokenDigest, :CreateTime, :ExpireTime)",
        {{"UserCode", userCode},
         {"TokenDigest", Digest(token)},
         {"CreateTime", nowText},
         {"ExpireTime", FormatDateTime(now + std::chrono::hours(24 * kLoginTokenDays))}});
    transaction.Commit();
    return token;
}

std::optional<std::string> LoginTokenOwner(sql::Connection& connection, std::string_view token) {
    if (!WellFormed(token)) return std::nullopt;
    try {
        sql::Query query(connection);
        // The strict comparison matches the cleanup's "<=": a token whose ExpireTime equals the
        // present moment already counts as expired in both.
        query.SetSQL("select UserCode from UserLoginTokens where TokenDigest=:TokenDigest and ExpireTime>:Now");
        query.Param("TokenDigest") = Digest(token);
        query.Param("Now") = NowText();
        query.Open();
        if (query.IsEmpty()) return std::nullopt;
        return query.FieldByName("UserCode").AsString();
    } catch (const std::exception& e) {
        // The caller sees a failed check as an unknown token; the log alone tells them apart.
        ServerLogTag("login", std::string("token check failed: ") + e.what());
        return std::nullopt;
    }
}

void DropLoginToken(sql::Connection& connection, std::string_view token) {
    if (!WellFormed(token)) return;
    try {
        connection.Execute("delete from UserLoginTokens where TokenDigest=:TokenDigest",
                           {{"TokenDigest", Digest(token)}});
    } catch (const std::exception& e) {
        ServerLogTag("login", std::string("token drop failed: ") + e.what());
    }
}

// Unlike DropLoginToken this lets errors through, so a surrounding transaction can fail with it.
void DropUserLoginTokens(sql::Connection& connection, const std::string& userCode) {
    connection.Execute("delete from UserLoginTokens where UserCode=:UserCode", {{"UserCode", userCode}});
}

}  // namespace tavrin
