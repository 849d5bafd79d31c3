#pragma once
// A condition of a WHERE clause: SQL text with named markers (":F1") and the
// values bound to them. The data scope, the search forms and the base selects
// of the lists all speak it, so that conditions combine without anyone
// touching their text or their values.
//
// Values never enter the text: they travel as bound parameters. Marker names
// must be unique across the conditions that are combined; each producer uses
// its own prefix (the scope ":Scope…", the search forms ":F…", key lists the
// prefix they are given). Combining two conditions that bind one name to
// different values is a programming error and throws std::logic_error.
#include "platform/sql/Value.h"

#include <string>
#include <string_view>
#include <vector>

namespace tavrin::sql {

struct Condition {
    std::string sql;  // empty: no condition (every row)
    Params params;

    Condition() = default;
    Condition(std::string text, Params values = {}) : sql(std::move(text)), params(std::move(values)) {}

    bool Empty() const { return sql.empty(); }
    bool operator==(const Condition&) const = default;

    // "(a) and (b)"; an empty side leaves the other as it is.
    Condition& And(const Condition& other);
    // "(a) or (b)"; an empty side means every row, so the result is empty too.
    Condition& Or(const Condition& other);

    // " where (sql)", or "" when empty.
    std::string Where() const { return sql.empty() ? std::string() : " where (" + sql + ")"; }

    // `column` in (:P0,:P1,...) with one bound value per entry; an empty list
    // gives a condition that holds for no row ("1=0").
    static Condition In(std::string_view column, const std::vector<Value>& values, std::string_view markerPrefix);
    static Condition In(std::string_view column, const std::vector<std::string>& values,
                        std::string_view markerPrefix);
};

inline Condition operator&&(Condition a, const Condition& b) { return std::move(a.And(b)); }
inline Condition operator||(Condition a, const Condition& b) { return std::move(a.Or(b)); }

}  // namespace tavrin::sql
