#pragma once
// What a batch action of a list acts on, as the user saw it: the ticked
// keys, the whole query, or a range of rows of the list's order. Made by
// the list (TFrameFunctionTemplate::Selection) from the query it read; the
// actions (delete, multi-edit, assignment, SMS) check it inside their
// transaction and walk its keys slice by slice, so that no action holds the
// keys of a whole query in memory and none reaches rows the user never saw.
//
// The check compares a fingerprint of the query's rows taken when the list
// counted them (the number of rows, the greatest key and a checksum of every
// key with its row's modify time and owner) with the rows as they are now. When they
// differ (rows came, went or were edited meanwhile), the action acts on
// nothing and tells the user to reload.
#include "platform/sql/Condition.h"
#include "platform/sql/Connection.h"
#include "shell/ListKind.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// The query's rows in three numbers, computed in SQL.
struct ListFingerprint {
    int64_t rows = 0;
    int64_t maxKey = 0;
    int64_t checksum = 0;
    bool operator==(const ListFingerprint&) const = default;
};

// The query's rows differ from what the list showed; what() is the text for
// the user.
class ListChanged : public std::runtime_error {
public:
    ListChanged();
};

class ListSelection {
public:
    static constexpr const char* kChanged = "列表已变化，请刷新后重试！";
    // Keys per statement while an action walks the selection (a statement
    // binds at most 65535 values).
    static constexpr size_t kSlice = 1000;
    enum class Kind { Ticked, WholeQuery, Rows };

    Kind kind = Kind::Ticked;
    std::vector<std::string> keys;  // Ticked: the ticked keys
    int64_t first = 0, last = 0;    // Rows: numbers 1.. in the list's order, inclusive
    int64_t shownRows = 0;          // the rows of the whole query the user saw

    // The query as the list read it.
    ListSelect select;
    sql::Condition where;  // every condition of the list
    std::string order;     // ORDER BY of the shown order, the key last
    std::string version;   // what the checksum takes of a row besides its key ("" for the key only)
    ListFingerprint fingerprint;

    // Rows the action is about as the user saw them: the ticked keys, the
    // query's rows, or the part of the range within them.
    int64_t Count() const;

    // Inside the caller's transaction: locks the query's rows (others wait
    // until it ends) and throws ListChanged when they are not the rows the
    // list read. Ticked keys name their rows themselves and need no check.
    // Throws sql::Error.
    void Check(sql::Connection& connection) const;

    // The chosen keys, at most `slice` at a time (ticked keys as ticked,
    // the whole query in key order, a range in the list's order). Keys are
    // read slice by slice, so `action` may write on the same connection;
    // rows added after the read (keys above the greatest key then) are not
    // visited. Throws sql::Error.
    void ForEachSlice(sql::Connection& connection,
                      const std::function<void(const std::vector<std::string>& keys)>& action,
                      size_t slice = kSlice) const;

    // The chosen rows as conditions on the list's query, for actions that
    // write by condition: the whole query as read (AsRead) in one, ticked
    // keys and ranges slice by slice (Within), so that a tick never reaches
    // a row the list's query does not hold. Check first.
    void ForEachCondition(sql::Connection& connection,
                          const std::function<void(const sql::Condition& which)>& action) const;

    // " from <tables and the joins that `which` and `alsoUsed` need> where
    // <which>": the rows of `which` in a statement of the action's own.
    std::string From(const sql::Condition& which, std::string_view alsoUsed = {}) const;
    // "key in (...)" over the keys of `which`, for an UPDATE of the keyed
    // table (parameters: those of `which`).
    std::string KeyIn(const std::string& column, const sql::Condition& which) const;

    // The whole query as the list read it, once Check passed: `where` with
    // the key at most the greatest key of the read.
    sql::Condition AsRead() const;

    // `where` and-ed with the key being one of `keys` (bound values).
    sql::Condition Within(const std::vector<std::string>& keys) const;

    // The SELECT of the fingerprint's three numbers under `where`.
    static std::string FingerprintStatement(const ListSelect& select, const sql::Condition& where,
                                            const std::string& version);
    // The checksum term of one row (crc32 of the key and `version`).
    static std::string RowChecksum(const ListSelect& select, const std::string& version);
};

}  // namespace tavrin
