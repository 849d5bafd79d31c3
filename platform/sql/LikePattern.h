#pragma once
// The pattern of "column like :P escape '!'" that finds a text anywhere in
// the column: % _ and ! in the text are escaped, so "50%" finds "50%". The
// keyword search by index and the plain scan both use it, so that they
// agree on what matches.
#include <string>
#include <string_view>

namespace tavrin::sql {

inline std::string ContainsPattern(std::string_view text) {
    std::string pattern = "%";
    for (char c : text) {
        if (c == '!' || c == '%' || c == '_') pattern += '!';
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

}  // namespace tavrin::sql
