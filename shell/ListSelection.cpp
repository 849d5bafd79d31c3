#include "shell/ListSelection.h"

#include "platform/sql/DataSet.h"
#include "platform/sql/Statement.h"

#include <algorithm>
#include <climits>

namespace tavrin {
namespace {

// The keys of a range wait here, numbered in the list's order, while the
// action walks them (private to the connection, gone with the action).
constexpr const char* kRangeTable = "tmpListSelection";

std::vector<std::string> FirstColumn(const sql::DataSet& rows) {
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(rows.RecordCount()));
    for (int r = 0; r < rows.RecordCount(); ++r) out.push_back(rows.Cell(r, 0).AsString());
    return out;
}

}  // namespace

ListChanged::ListChanged() : std::runtime_error(ListSelection::kChanged) {}

std::string ListSelection::RowChecksum(const ListSelect& select, const std::string& version) {
    return "crc32(concat_ws(char(31)," + select.key + (version.empty() ? std::string() : "," + version) + "))";
}

std::string ListSelection::FingerprintStatement(const ListSelect& select, const sql::Condition& where,
                                                const std::string& version) {
    return "select count(*),max(" + select.key + "),bit_xor(" + RowChecksum(select, version) + ") from " +
           select.FromFor(where.sql + " " + version) + where.Where();
}

int64_t ListSelection::Count() const {
    switch (kind) {
        case Kind::Ticked: return static_cast<int64_t>(keys.size());
        case Kind::WholeQuery: return shownRows;
        case Kind::Rows: return std::max<int64_t>(0, std::min(last, shownRows) - first + 1);
    }
    return 0;
}

void ListSelection::Check(sql::Connection& connection) const {
    if (kind == Kind::Ticked) return;
    // A locking read: until the caller's transaction ends, no one changes,
    // adds or removes a row of the query, so the rows checked are the rows
    // acted on.
    sql::DataSet now;
    sql::RunStatement(connection, FingerprintStatement(select, where, version) + " lock in share mode", where.params,
                      &now);
    ListFingerprint current;
    if (now.RecordCount() > 0)
        current = {now.Cell(0, 0).AsInt64(0), now.Cell(0, 1).AsInt64(0), now.Cell(0, 2).AsInt64(0)};
    if (!(current == fingerprint)) throw ListChanged();
}

sql::Condition ListSelection::AsRead() const {
    sql::Condition which = where;
    which.And(sql::Condition(select.key + "<=:KeyUpTo", {{"KeyUpTo", fingerprint.maxKey}}));
    return which;
}

sql::Condition ListSelection::Within(const std::vector<std::string>& chosen) const {
    sql::Condition which = where;
    which.And(sql::Condition::In(select.key, chosen, "ChosenKey"));
    return which;
}

std::string ListSelection::From(const sql::Condition& which, std::string_view alsoUsed) const {
    return " from " + select.FromFor(which.sql + " " + std::string(alsoUsed)) + which.Where();
}

std::string ListSelection::KeyIn(const std::string& column, const sql::Condition& which) const {
    // The keys go through a derived table: MariaDB does not update a table
    // that a subquery of the same statement reads directly.
    return column + " in (select ChosenId from (select " + select.key + " as ChosenId" + From(which) +
           ") as Chosen)";
}

void ListSelection::ForEachCondition(sql::Connection& connection,
                                     const std::function<void(const sql::Condition& which)>& action) const {
    if (kind == Kind::WholeQuery) {
        action(AsRead());
        return;
    }
    ForEachSlice(connection, [&](const std::vector<std::string>& chosen) { action(Within(chosen)); });
}

void ListSelection::ForEachSlice(sql::Connection& connection,
                                 const std::function<void(const std::vector<std::string>& keys)>& action,
                                 size_t slice) const {
    if (slice == 0) return;
    if (kind == Kind::Ticked) {
        for (size_t at = 0; at < keys.size(); at += slice)
            action(std::vector<std::string>(keys.begin() + static_cast<std::ptrdiff_t>(at),
                                            keys.begin() + static_cast<std::ptrdiff_t>(std::min(keys.size(), at + slice))));
        return;
    }
    if (kind == Kind::WholeQuery) {
        // Keyset paging over the key up to the greatest key of the read: rows
        // that `action` changes or deletes do not shift the next slice, rows
        // added meanwhile are not visited.
        int64_t after = INT64_MIN;
        for (;;) {
            sql::Condition which = AsRead();
            which.And(sql::Condition(select.key + ">:KeyAfter", {{"KeyAfter", after}}));
            sql::Params params = which.params;
            params.emplace_back("KeyRows", static_cast<int64_t>(slice));
            sql::DataSet rows;
            sql::RunStatement(connection,
                              "select " + select.key + From(which) + " order by " + select.key + " limit :KeyRows",
                              params, &rows);
            if (rows.IsEmpty()) return;
            after = rows.Cell(rows.RecordCount() - 1, 0).AsInt64(INT64_MAX);
            action(FirstColumn(rows));
            if (rows.RecordCount() < static_cast<int>(slice) || after == INT64_MAX) return;
        }
    }
    // A range: its keys are numbered once in the list's order (one sort of
    // the query), then walked by number.
    const int64_t count = Count();
    if (count <= 0) return;
    connection.Execute(std::string("drop temporary table if exists ") + kRangeTable);
    connection.Execute(std::string("create temporary table ") + kRangeTable +
                       " (Pos bigint not null auto_increment primary key, ChosenKey bigint not null)");
    sql::Params params = where.params;
    params.emplace_back("RangeRows", count);
    params.emplace_back("RangeStart", first - 1);
    connection.Execute(std::string("insert into ") + kRangeTable + " (ChosenKey) select " + select.key +
                           From(where, order) + " order by " + order + " limit :RangeRows offset :RangeStart",
                       params);
    const auto dropRange = [&] { connection.Execute(std::string("drop temporary table if exists ") + kRangeTable); };
    try {
        for (int64_t after = 0; after < count; after += static_cast<int64_t>(slice)) {
            sql::DataSet rows;
            sql::RunStatement(connection,
                              std::string("select ChosenKey from ") + kRangeTable +
                                  " where Pos>:After order by Pos limit :KeyRows",
                              {{"After", after}, {"KeyRows", static_cast<int64_t>(slice)}}, &rows);
            if (rows.IsEmpty()) break;
            action(FirstColumn(rows));
        }
    } catch (...) {
        try {
            dropRange();
        } catch (const sql::Error&) {
            // The connection's next range drops it first.
        }
        throw;
    }
    dropRange();
}

}  // namespace tavrin
