/*
 * Builds SQL text only; the left join keeps rows whose code has no entry of that type.
 */
#include "session/SystemCodes.h"

namespace tavrin {

std::string CodeLookup(int codeType, const std::string& column, const std::string& alias) {
    return " left join SystemCodeInfo " + alias + " on " + alias + ".Code=" + column + " and " + alias +
           ".Type=" + std::to_string(codeType);
}

}  // namespace tavrin
