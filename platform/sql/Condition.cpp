/*
 * Builds and combines WHERE conditions by keeping SQL text and its bound values in step. Both In
 * overloads run through one template that writes a marker and a parameter per value. And and Or
 * first merge the parameters, then join the two texts in parentheses, so a conflicting binding
 * throws before the text changes.
 */
#include "platform/sql/Condition.h"

#include <cctype>
#include <stdexcept>

namespace tavrin::sql {
namespace {

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Adds the values of `from` to `into`; a name bound twice must carry the same
// value, or the combined text would silently test something else.
void MergeParams(Params& into, const Params& from) {
    for (const auto& [name, value] : from) {
        bool known = false;
        for (const auto& [existing, existingValue] : into) {
            // Names match without regard to case, so :f1 and :F1 count as one marker.
            if (!SameName(existing, name)) continue;
            if (!(existingValue == value))
                throw std::logic_error("condition marker :" + name + " is bound to two different values");
            known = true;
            break;
        }
        if (!known) into.emplace_back(name, value);
    }
}

template <typename T>
Condition InList(std::string_view column, const std::vector<T>& values, std::string_view prefix) {
    if (values.empty()) return Condition("1=0");
    Condition c;
    // Per value, 6 covers the comma, the colon and four digits of index; 8 covers " in (" and the
    // closing bracket.
    c.sql.reserve(column.size() + values.size() * (prefix.size() + 6) + 8);
    c.sql.append(column).append(" in (");
    c.params.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        std::string name = std::string(prefix) + std::to_string(i);
        if (i) c.sql += ',';
        c.sql.append(":").append(name);
        // The name is moved only after its marker has been written to the text.
        c.params.emplace_back(std::move(name), Value(values[i]));
    }
    c.sql += ')';
    return c;
}

}  // namespace

Condition& Condition::And(const Condition& other) {
    if (other.Empty()) return *this;
    if (Empty()) return *this = other;
    MergeParams(params, other.params);
    // The parentheses keep an inner "or" together: "a=1 or b=2" with "c=3" gives "(a=1 or b=2) and
    // (c=3)".
    sql = "(" + sql + ") and (" + other.sql + ")";
    return *this;
}

Condition& Condition::Or(const Condition& other) {
    // Assigning a fresh Condition drops the parameters too, so no value stays bound without its
    // marker.
    if (Empty() || other.Empty()) return *this = Condition();
    MergeParams(params, other.params);
    sql = "(" + sql + ") or (" + other.sql + ")";
    return *this;
}

Condition Condition::In(std::string_view column, const std::vector<Value>& values, std::string_view prefix) {
    return InList(column, values, prefix);
}

Condition Condition::In(std::string_view column, const std::vector<std::string>& values, std::string_view prefix) {
    return InList(column, values, prefix);
}

}  // namespace tavrin::sql
