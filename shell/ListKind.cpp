#include "shell/ListKind.h"

#include <algorithm>
#include <cctype>

namespace tavrin {
namespace {

// Letters, digits, '_' and '$', and every byte of a multi-byte character:
// what an unquoted identifier may consist of.
bool IsIdentifierByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || std::isalnum(u) || c == '_' || c == '$';
}

bool SameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

bool NamesIdentifier(std::string_view sql, std::string_view identifier) {
    if (identifier.empty() || sql.size() < identifier.size()) return false;
    for (size_t at = 0; at + identifier.size() <= sql.size(); ++at) {
        if (!SameLetters(sql.substr(at, identifier.size()), identifier)) continue;
        const size_t end = at + identifier.size();
        if ((at == 0 || !IsIdentifierByte(sql[at - 1])) && (end == sql.size() || !IsIdentifierByte(sql[end])))
            return true;
    }
    return false;
}

void ListSelect::Lookup(const std::string& alias, const std::string& join) {
    from += join;
    lookups.push_back({alias, join});
}

void ListSelect::LookupCode(int codeType, const std::string& column, const std::string& alias) {
    Lookup(alias, CodeLookup(codeType, column, alias));
}

std::string ListSelect::FromFor(std::string_view sqlUsed) const {
    // Where each lookup stands in `from`. One that cannot be found there is
    // treated as any other join: it stays.
    struct Part {
        size_t at;
        const ListLookup* lookup;
        bool keep = false;
    };
    std::vector<Part> parts;
    for (const ListLookup& lookup : lookups) {
        if (lookup.alias.empty() || lookup.join.empty()) continue;
        for (size_t at = from.find(lookup.join); at != std::string::npos; at = from.find(lookup.join, at + 1)) {
            const bool overlaps = std::any_of(parts.begin(), parts.end(), [&](const Part& p) {
                return at < p.at + p.lookup->join.size() && p.at < at + lookup.join.size();
            });
            if (overlaps) continue;
            parts.push_back({at, &lookup});
            break;
        }
    }
    if (parts.empty()) return from;

    // What is used: the conditions and sums, every other join of `from`, and
    // the joins of the lookups kept (a lookup may join on another's column).
    std::string rest = from;
    for (const Part& p : parts) rest.replace(p.at, p.lookup->join.size(), p.lookup->join.size(), ' ');
    std::string used = std::string(sqlUsed) + " " + rest;
    for (bool added = true; added;) {
        added = false;
        for (Part& p : parts) {
            if (p.keep || !NamesIdentifier(used, p.lookup->alias)) continue;
            p.keep = true;
            used += " " + p.lookup->join;
            added = true;
        }
    }

    std::sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.at > b.at; });
    std::string out = from;
    for (const Part& p : parts)
        if (!p.keep) out.erase(p.at, p.lookup->join.size());
    return out;
}

}  // namespace tavrin
