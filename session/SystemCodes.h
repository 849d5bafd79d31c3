#pragma once
// Rows of SystemCodeInfo: the codes of each type and their lookups.
#include <string>

namespace tavrin {

// "left join SystemCodeInfo <alias> on <alias>.Code=<column> and <alias>.Type=<codeType>".
std::string CodeLookup(int codeType, const std::string& column, const std::string& alias);

}  // namespace tavrin
