#pragma once
// "Remember me" tokens of the sign-in page.
//
// A token is 256 random bits written as hex. The browser keeps the token in
// a cookie; the database keeps only its SHA-256 digest, bound to one user
// and valid for 30 days, so neither side ever holds the password or its
// digest on the token's behalf. Every device of a user keeps a token of its
// own (up to kLoginTokensPerUser, the oldest go first); a password change
// drops them all.
#include "platform/sql/Connection.h"

#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

inline constexpr int kLoginTokenDays = 30;
inline constexpr int kLoginTokensPerUser = 10;

// A new token for `userCode`, replacing `previous` (the token this browser
// held, if any) and clearing expired ones of anybody. Throws sql::Error.
std::string IssueLoginToken(sql::Connection& connection, const std::string& userCode,
                            std::string_view previous = {});

// The user a valid, unexpired token belongs to; nullopt for an unknown,
// expired or malformed token, and on a database error.
std::optional<std::string> LoginTokenOwner(sql::Connection& connection, std::string_view token);

// Forgets one token; errors are ignored.
void DropLoginToken(sql::Connection& connection, std::string_view token);

// Forgets every token of a user (within the caller's transaction, if any).
// Throws sql::Error.
void DropUserLoginTokens(sql::Connection& connection, const std::string& userCode);

}  // namespace tavrin
