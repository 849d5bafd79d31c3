#pragma once
// Rows of SystemCodeInfo: the codes of each type and their lookups.
#include <string>

namespace tavrin {

// SMS accounts: the name is the account, the note its password (stored
// encrypted, see SmsPassword.h).
inline constexpr int kSmsAccountType = 5;

// "left join SystemCodeInfo <alias> on <alias>.Code=<column> and <alias>.Type=<codeType>".
std::string CodeLookup(int codeType, const std::string& column, const std::string& alias);

}  // namespace tavrin
