/*
 * Holds the list kinds by function code and works on the SQL text of their selects. Kinds are
 * written under an exclusive lock and looked up under a shared one; SelectOfList finds a kind and
 * lets it build its select for a context. Lookup records each join text both in the from clause
 * and in a list, which lets FromFor later find that text again and cut the joins a statement does
 * not need.
 */
#include "shell/ListKind.h"

#include "platform/web/Types.h"
#include "session/SystemCodes.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <shared_mutex>

namespace tavrin {
namespace {

// Letters, digits, '_' and '$', and every byte of a multi-byte character:
// what an unquoted identifier may consist of.
bool IsIdentifierByte(char c) {
    // The cast comes first because std::isalnum is undefined for negative values, which a plain
    // char may hold.
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || std::isalnum(u) || c == '_' || c == '$';
}

bool SameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

struct Kinds {
    std::shared_mutex mutex;
    std::map<uint8_t, ListKind> byFunction;
};

Kinds& TheKinds() {
    static Kinds kinds;
    return kinds;
}

}  // namespace

void RegisterListKind(ListKind kind) {
    Kinds& k = TheKinds();
    std::unique_lock lock(k.mutex);
    const uint8_t code = kind.functionCode;
    // Without joins of its own for the audit note, a kind deletes from its bare table.
    if (kind.deleteFrom.empty()) kind.deleteFrom = kind.table;
    k.byFunction[code] = std::move(kind);
}

const ListKind* FindListKind(uint8_t functionCode) {
    Kinds& k = TheKinds();
    std::shared_lock lock(k.mutex);
    auto it = k.byFunction.find(functionCode);
    // Kinds are registered once at start and never removed: the pointer stays valid.
    return it == k.byFunction.end() ? nullptr : &it->second;
}

std::vector<uint8_t> ListKindCodes() {
    Kinds& k = TheKinds();
    std::shared_lock lock(k.mutex);
    std::vector<uint8_t> codes;
    for (const auto& entry : k.byFunction) codes.push_back(entry.first);
    return codes;
}

ListSelect SelectOfList(uint8_t functionCode, const ListContext& context) {
    const ListKind* kind = FindListKind(functionCode);
    // The registry lock is already released here, so the select hook may itself look up kinds.
    return kind && kind->select ? kind->select(context) : ListSelect{};
}

sql::Value ListContext::Param(std::string_view name) const {
    for (auto& [n, v] : params)
        if (web::SameText(n, name)) return v;
    return {};
}

bool NamesIdentifier(std::string_view sql, std::string_view identifier) {
    if (identifier.empty() || sql.size() < identifier.size()) return false;
    for (size_t at = 0; at + identifier.size() <= sql.size(); ++at) {
        if (!SameLetters(sql.substr(at, identifier.size()), identifier)) continue;
        const size_t end = at + identifier.size();
        // A hit counts only with no identifier byte on either side. Looking for "b" in "ab.b", the
        // hit at 1 fails because "a" precedes it; the one at 3 follows a dot and ends the text, so
        // it counts.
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

const ListSelect::SortKey* ListSelect::SortKeyOf(std::string_view field) const {
    for (const SortKey& k : sortKeys)
        if (SameLetters(k.field, field)) return &k;
    return nullptr;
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
        // The search goes on past places already claimed by another lookup, so two lookups with
        // identical join text each get their own occurrence.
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
    // Blanks of equal length replace each join, so the positions noted for the others stay right.
    for (const Part& p : parts) rest.replace(p.at, p.lookup->join.size(), p.lookup->join.size(), ' ');
    std::string used = std::string(sqlUsed) + " " + rest;
    // Repeats until a pass keeps nothing new, since a kept join may name a lookup already passed
    // over. If the conditions name only c, and c joins on a column of b, the first pass keeps c,
    // the second finds b in c's join, and a third ends the loop.
    for (bool added = true; added;) {
        added = false;
        for (Part& p : parts) {
            if (p.keep || !NamesIdentifier(used, p.lookup->alias)) continue;
            p.keep = true;
            used += " " + p.lookup->join;
            added = true;
        }
    }

    // Cutting from the back leaves the earlier positions valid.
    std::sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.at > b.at; });
    std::string out = from;
    for (const Part& p : parts)
        if (!p.keep) out.erase(p.at, p.lookup->join.size());
    return out;
}

}  // namespace tavrin
