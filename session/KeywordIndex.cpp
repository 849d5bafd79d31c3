#include "session/KeywordIndex.h"

#include "platform/base/ServerLog.h"
#include "platform/base/Utf8.h"
#include "platform/sql/DataSet.h"
#include "platform/sql/LikePattern.h"
#include "platform/sql/Statement.h"
#include "session/Helpers.h"
#include "session/Triggers.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>

namespace tavrin {

namespace {

// A table whose rows carry searchable text, and the columns of it that the
// index may hold: the fixed text columns and the custom ones ("CF...").
struct Source {
    int id;
    const char* table;
    const char* trigger;  // name prefix of its three triggers
    std::vector<std::string> columns;
};

const std::vector<Source>& Sources() {
    static const std::vector<Source> sources = {
        {1, "CustomerInfo", "KeywordGramsCustomer",
         {"Name", "LinkMan1", "LinkPhone1", "LinkPhone2", "LinkPhoneOthers", "Telephone", "TelephoneOthers"}},
        {2, "CustomerFlowupInfo", "KeywordGramsFlowup", {"FlowupMemo"}},
    };
    return sources;
}

constexpr const char* kCollation = "utf8mb4_general_ci";
// Rows of a slice of a rebuild: one statement stays a modest transaction.
constexpr int kRebuildSlice = 20000;
// Trigrams of a keyword that a search intersects: more select little more.
constexpr size_t kMaxGrams = 4;
// Postings of a gram from which on the scan is as fast as the index.
constexpr int64_t kManyRows = 50000;

// db/schema.sql holds the same tables.
const std::vector<std::string>& TableStatements() {
    static const std::vector<std::string> statements = {
        "CREATE TABLE IF NOT EXISTS KeywordGrams (Source tinyint NOT NULL, Gram varbinary(8) NOT NULL, "
        "RowId int(11) NOT NULL, PRIMARY KEY (Source, Gram, RowId)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 "
        "COLLATE=utf8mb4_general_ci",
        "CREATE TABLE IF NOT EXISTS KeywordGramRows (Source tinyint NOT NULL, RowId int(11) NOT NULL, "
        "TextHash binary(16) NOT NULL, PRIMARY KEY (Source, RowId)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 "
        "COLLATE=utf8mb4_general_ci",
        "CREATE TABLE IF NOT EXISTS KeywordGramColumns (Source tinyint NOT NULL, ColumnName varchar(64) NOT NULL, "
        "PRIMARY KEY (Source, ColumnName)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci",
        "CREATE TABLE IF NOT EXISTS KeywordGramPositions (I int(11) NOT NULL, PRIMARY KEY (I)) ENGINE=InnoDB "
        "DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci",
    };
    return statements;
}

int64_t Number(sql::Connection& connection, const std::string& sql, const sql::Params& params = {}) {
    sql::DataSet rows = sql::ReadRows(connection, sql, params);
    return rows.IsEmpty() ? 0 : rows.Cell(0, 0).AsInt64(0);
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && AsciiLowered(std::string(a)) == AsciiLowered(std::string(b));
}

// The indexed columns of a source as the table has them now, and the
// positions their joined text may need.
struct Indexed {
    std::vector<std::string> columns;
    int64_t maxLength = 0;
};

Indexed IndexedColumns(sql::Connection& connection, const Source& source) {
    sql::DataSet rows = sql::ReadRows(connection,
                             "select COLUMN_NAME, CHARACTER_MAXIMUM_LENGTH from information_schema.COLUMNS where "
                             "TABLE_SCHEMA=database() and lower(TABLE_NAME)=lower(:T) and DATA_TYPE in "
                             "('char','varchar','tinytext','text') and COLLATION_NAME=:C order by ORDINAL_POSITION",
                             {{"T", std::string(source.table)}, {"C", std::string(kCollation)}});
    Indexed indexed;
    for (int r = 0; r < rows.RecordCount(); ++r) {
        const std::string name = rows.Cell(r, 0).AsString();
        const bool custom = name.size() > 2 && SameName(name.substr(0, 2), "CF");
        const bool fixed = std::any_of(source.columns.begin(), source.columns.end(),
                                       [&](const std::string& c) { return SameName(c, name); });
        if (!(custom || fixed) || !IsSqlIdentifier(name)) continue;
        indexed.columns.push_back(name);
        indexed.maxLength += rows.Cell(r, 1).AsInt64(0) + 1;
    }
    return indexed;
}

// The indexed text of a row: its columns joined by '|' (NULLs left out).
std::string TextOf(const std::string& row, const std::vector<std::string>& columns) {
    if (columns.empty()) return "''";
    std::string text = "concat_ws('|'";
    for (const std::string& c : columns) text += "," + row + "." + c;
    return text + ")";
}

constexpr const char* kTextType = "MEDIUMTEXT CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci";

// The grams of `text`: at every position the (up to) three characters from
// there, so that every character starts a gram, the last two ones shorter.
std::string GramAt(const std::string& text) { return "weight_string(substring(" + text + ", p.I, 3))"; }
std::string GramPositions(const std::string& text) { return "p.I <= char_length(" + text + ")"; }

std::string AddPostings(int source, const std::string& text, const std::string& id) {
    const std::string s = std::to_string(source);
    return "  INSERT IGNORE INTO KeywordGrams (Source, Gram, RowId) SELECT " + s + ", " + GramAt(text) + ", " + id +
           " FROM KeywordGramPositions p WHERE " + GramPositions(text) + ";\n  REPLACE INTO KeywordGramRows (Source, RowId, TextHash) VALUES (" + s + ", " +
           id + ", unhex(md5(" + text + ")));\n";
}

std::string RemovePostings(int source, const std::string& text, const std::string& id) {
    const std::string s = std::to_string(source);
    return "  DELETE g FROM KeywordGramPositions p JOIN KeywordGrams g ON g.Source = " + s + " AND g.Gram = " +
           GramAt(text) + " AND g.RowId = " + id + " WHERE " + GramPositions(text) +
           ";\n  DELETE FROM KeywordGramRows WHERE Source = " + s + " AND RowId = " + id + ";\n";
}

std::vector<TriggerDef> Triggers(const Source& source, const std::vector<std::string>& columns) {
    const int s = source.id;
    const std::string prefix = source.trigger;
    auto declare = [&](const char* name, const char* row) {
        return std::string("  DECLARE ") + name + " " + kTextType + " DEFAULT " + TextOf(row, columns) + ";\n";
    };
    return {
        {prefix + "AfterInsert", "AFTER", "INSERT", source.table,
         "BEGIN\n" + declare("t", "NEW") + AddPostings(s, "t", "NEW.ID") + "END"},
        // Only a change of the text touches the postings; a change of letter
        // case keeps the grams but not the hash.
        {prefix + "AfterUpdate", "AFTER", "UPDATE", source.table,
         "BEGIN\n" + declare("o", "OLD") + declare("n", "NEW") +
             "  IF OLD.ID <> NEW.ID OR CAST(o AS BINARY) <> CAST(n AS BINARY) THEN\n" + RemovePostings(s, "o", "OLD.ID") +
             AddPostings(s, "n", "NEW.ID") + "  END IF;\nEND"},
        {prefix + "AfterDelete", "AFTER", "DELETE", source.table,
         "BEGIN\n" + declare("o", "OLD") + RemovePostings(s, "o", "OLD.ID") + "END"},
    };
}

// Positions 1..n for the grams of texts of up to n characters, grown by
// doubling.
void EnsurePositions(sql::Connection& connection, int64_t wanted) {
    int64_t have = Number(connection, "select coalesce(max(I),0) from KeywordGramPositions");
    if (have == 0) {
        connection.Execute("insert into KeywordGramPositions (I) values (1)");
        have = 1;
    }
    while (have < wanted) {
        connection.Execute("insert into KeywordGramPositions (I) select I + :M from KeywordGramPositions where I + :M <= :W",
                           {{"M", have}, {"W", wanted}});
        have = std::min(2 * have, wanted);
    }
}

std::set<std::string> AnsweredColumns(sql::Connection& connection, int source) {
    sql::DataSet rows =
        sql::ReadRows(connection, "select lower(ColumnName) from KeywordGramColumns where Source=:S", {{"S", int64_t{source}}});
    std::set<std::string> columns;
    for (int r = 0; r < rows.RecordCount(); ++r) columns.insert(rows.Cell(r, 0).AsString());
    return columns;
}

void SetAnsweredColumns(sql::Connection& connection, int source, const std::vector<std::string>& columns) {
    connection.Execute("delete from KeywordGramColumns where Source=:S", {{"S", int64_t{source}}});
    for (const std::string& c : columns)
        connection.Execute("insert into KeywordGramColumns (Source, ColumnName) values (:S, :C)",
                           {{"S", int64_t{source}}, {"C", c}});
}

bool TablesExist(sql::Connection& connection) {
    return Number(connection,
                  "select count(*) from information_schema.TABLES where TABLE_SCHEMA=database() and "
                  "lower(TABLE_NAME) in ('keywordgrams','keywordgramrows','keywordgramcolumns','keywordgrampositions')") ==
           4;
}

// Triggers of every source in line with its columns; true when they were.
bool MatchTriggers(sql::Connection& connection) {
    bool matched = true;
    int64_t positions = 0;
    std::vector<std::pair<const Source*, Indexed>> all;
    for (const Source& source : Sources()) {
        all.emplace_back(&source, IndexedColumns(connection, source));
        positions = std::max(positions, all.back().second.maxLength);
    }
    // Positions before triggers: a trigger over too few positions would miss grams.
    EnsurePositions(connection, positions);
    for (const auto& [source, indexed] : all) {
        const std::vector<TriggerDef> wanted = Triggers(*source, indexed.columns);
        if (TriggersMatch(connection, wanted, source->trigger)) continue;
        matched = false;
        for (const std::string& statement : TriggerStatements(wanted)) connection.Execute(statement);
        // A column that came is empty: the postings stand as they are.
        SetAnsweredColumns(connection, source->id, indexed.columns);
    }
    return matched;
}

// UTF-8 characters of `text`; empty when it is not valid UTF-8.
std::vector<std::string> Characters(const std::string& text) {
    std::vector<std::string> chars;
    for (size_t i = 0; i < text.size();) {
        const size_t n = Utf8SequenceLength(text, i);
        if (n == 0) return {};
        chars.push_back(text.substr(i, n));
        i += n;
    }
    return chars;
}

// The keyword's grams a search looks up: of a keyword of three characters
// or more the first, the last and evenly between of its trigrams (each
// once), all of them held by a row that contains it; of a shorter one the
// keyword itself, the start of a gram of every row that contains it.
std::vector<std::string> SearchGrams(const std::vector<std::string>& chars) {
    if (chars.empty()) return {};
    if (chars.size() < 3) return {chars.size() == 1 ? chars[0] : chars[0] + chars[1]};
    std::vector<std::string> all;
    for (size_t i = 0; i + 3 <= chars.size(); ++i) {
        std::string gram = chars[i] + chars[i + 1] + chars[i + 2];
        if (std::find(all.begin(), all.end(), gram) == all.end()) all.push_back(std::move(gram));
    }
    if (all.size() <= kMaxGrams) return all;
    std::vector<std::string> chosen;
    for (size_t k = 0; k < kMaxGrams; ++k) chosen.push_back(all[k * (all.size() - 1) / (kMaxGrams - 1)]);
    return chosen;
}

constexpr const char* kPattern = ":KWP";

std::string AnyLike(const std::vector<std::string>& columns, const std::string& qualifier = "") {
    std::string condition;
    for (const std::string& c : columns)
        condition += (condition.empty() ? "" : " or ") + qualifier + c + " like " + kPattern + " escape '!'";
    return condition;
}

// The keyword columns by the table that holds them.
struct ColumnsByTable {
    std::vector<std::string> own, latest, owner;  // unqualified names
    bool other = false;                           // a column of another alias
};

ColumnsByTable Classify(const std::vector<std::string>& columns) {
    ColumnsByTable by;
    for (const std::string& column : columns) {
        const size_t dot = column.find('.');
        if (dot == std::string::npos) {
            by.own.push_back(column);
            continue;
        }
        const std::string table = column.substr(0, dot), name = column.substr(dot + 1);
        if (SameName(table, "CustomerInfo")) by.own.push_back(name);
        else if (SameName(table, "CustomerFlowupInfo")) by.latest.push_back(name);
        else if (SameName(table, "UserInfo")) by.owner.push_back(name);
        else by.other = true;
    }
    return by;
}

bool AllAnswered(const std::vector<std::string>& columns, const std::set<std::string>& answered) {
    return std::all_of(columns.begin(), columns.end(),
                       [&](const std::string& c) { return answered.count(AsciiLowered(c)) > 0; });
}

// Rows of `source` holding every gram: "KeywordGrams k0 join ..." and the
// condition on k0.
struct Postings {
    std::string from, where;
};

Postings PostingsOf(int source, size_t grams, bool prefix) {
    auto weight = [](size_t g) {
        return "weight_string(convert(:KWG" + std::to_string(g) + " using utf8mb4) collate " + kCollation + ")";
    };
    // A short keyword: every gram that starts with its weight (a gram
    // weighs two bytes a character, at most three characters).
    Postings p{"KeywordGrams k0", "k0.Source=" + std::to_string(source) + " and k0.Gram" +
                                      (prefix ? " between " + weight(0) + " and concat(" + weight(0) + ", x'FFFFFFFFFF')"
                                              : "=" + weight(0))};
    for (size_t g = 1; g < grams; ++g) {
        const std::string k = "k" + std::to_string(g);
        p.from += " join KeywordGrams " + k + " on " + k + ".Source=k0.Source and " + k + ".Gram=" + weight(g) +
                  " and " + k + ".RowId=k0.RowId";
    }
    return p;
}

// What a keyword search reads before its page: the answered columns of
// both sources, whether a gram of the keyword is too common, the owners.
struct KeywordState {
    std::set<std::string> answered[2];
    bool common = false;
    std::vector<sql::Value> owners;
};

// A list of items joined by ',' (group_concat) whose items and commas
// take `length` bytes; nullopt when the database cut it short
// (group_concat_max_len).
std::optional<std::vector<std::string>> SplitList(const sql::Value& list, int64_t length) {
    std::vector<std::string> items;
    if (length <= 0) return items;
    const std::string text = list.AsString();
    if (static_cast<int64_t>(text.size()) + 1 != length) return std::nullopt;
    for (size_t at = 0;;) {
        const size_t comma = text.find(',', at);
        items.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return items;
}

// The select of a list for SplitList: its length, then the list.
std::string ListOf(const std::string& item, const std::string& from) {
    return "(select cast(coalesce(sum(length(" + item + ")+1),0) as signed) from " + from + "),(select group_concat(" + item +
           " separator ',') from " + from + ")";
}

std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

KeywordState ReadKeywordState(sql::Connection& connection, const std::vector<int>& sources,
                              const std::vector<std::string>& grams, bool prefix,
                              const std::vector<std::string>& ownerColumns, const sql::Params& params) {
    std::string select;
    for (int source : {1, 2})
        select += std::string(select.empty() ? "" : ",") +
                  ListOf("lower(ColumnName)", "KeywordGramColumns where Source=" + std::to_string(source));
    for (int source : sources) {
        const Postings p = PostingsOf(source, 1, prefix);
        std::string fewest;
        for (size_t g = 0; g < grams.size(); ++g) {
            std::string where = p.where;
            const std::string marker = ":KWG" + std::to_string(g);
            for (size_t at = where.find(":KWG0"); at != std::string::npos; at = where.find(":KWG0", at + 1))
                where.replace(at, 5, marker);
            fewest += (g ? "," : "") + std::string("(select count(*) from (select 1 from KeywordGrams k0 where ") +
                      where + " limit " + std::to_string(kManyRows) + ") g" + std::to_string(g) + ")";
        }
        select += "," + (grams.size() > 1 ? "least(" + fewest + ")" : fewest);
    }
    const bool owners = !ownerColumns.empty();
    // Codes in hex: a code may hold the separator.
    if (owners) select += "," + ListOf("hex(UserCode)", "UserInfo where " + AnyLike(ownerColumns));
    sql::DataSet row;
    sql::RunStatement(connection, "select " + select, params, &row);
    if (row.IsEmpty()) throw sql::Error("no keyword index state");
    KeywordState state;
    int at = 0;
    for (int source = 0; source < 2; ++source, at += 2) {
        const int64_t length = row.Cell(0, at).AsInt64(0);
        if (auto names = SplitList(row.Cell(0, at + 1), length)) state.answered[source].insert(names->begin(), names->end());
        else state.answered[source] = AnsweredColumns(connection, source + 1);
    }
    for (size_t s = 0; s < sources.size(); ++s, ++at)
        if (row.Cell(0, at).AsInt64(kManyRows) >= kManyRows) state.common = true;
    if (owners) {
        const int64_t length = row.Cell(0, at).AsInt64(0);
        if (auto codes = SplitList(row.Cell(0, at + 1), length)) {
            for (const std::string& code : *codes) state.owners.emplace_back(FromHex(code));
        } else {
            sql::DataSet rows;
            sql::RunStatement(connection, "select UserCode from UserInfo where " + AnyLike(ownerColumns), params, &rows);
            for (int r = 0; r < rows.RecordCount(); ++r) state.owners.push_back(rows.Cell(r, 0));
        }
    }
    return state;
}

}  // namespace

sql::Condition CustomerKeywordScan(const std::vector<std::string>& columns, const std::string& keyword) {
    if (columns.empty()) return {};
    const ColumnsByTable by = Classify(columns);
    std::vector<std::string> own;
    for (const std::string& c : columns) {
        const size_t dot = c.find('.');
        const std::string table = dot == std::string::npos ? "" : c.substr(0, dot);
        if (!SameName(table, "CustomerFlowupInfo") && !SameName(table, "UserInfo")) own.push_back(c);
    }
    std::string condition = AnyLike(own);
    auto add = [&condition](const std::string& part) { condition += (condition.empty() ? "" : " or ") + part; };
    if (!by.owner.empty())
        add("CustomerInfo.UserCode in (select UserInfo.UserCode from UserInfo as UserInfo where " +
            AnyLike(by.owner, "UserInfo.") + ")");
    if (!by.latest.empty())
        add("CustomerInfo.ID in (select CustomerFlowupInfo.CustomerId from tmpCustomerFlowupInfo as "
            "CustomerFlowupInfo where " +
            AnyLike(by.latest, "CustomerFlowupInfo.") + ")");
    return sql::Condition(condition, {{"KWP", sql::ContainsPattern(keyword)}});
}

sql::Condition CustomerKeywordCondition(sql::Connection& connection, const std::vector<std::string>& columns,
                                        const std::string& keyword) {
    const sql::Condition scan = CustomerKeywordScan(columns, keyword);
    const ColumnsByTable by = Classify(columns);
    const std::vector<std::string> chars = Characters(keyword);
    const std::vector<std::string> grams = SearchGrams(chars);
    const bool prefix = chars.size() < 3;
    // A column of a joined lookup only the list's select knows; text that
    // is not UTF-8 has no characters to look up.
    if (scan.Empty() || grams.empty() || by.other || (by.own.empty() && by.latest.empty())) return scan;
    sql::Params params = scan.params;
    for (size_t g = 0; g < grams.size(); ++g) params.emplace_back("KWG" + std::to_string(g), grams[g]);
    std::vector<std::string> branches;
    try {
        std::vector<int> sources;
        if (!by.own.empty()) sources.push_back(1);
        if (!by.latest.empty()) sources.push_back(2);
        // One statement reads what the search depends on: the columns the
        // index answers for (read with every search, so that a change made by
        // another server of the same database counts at once), how common the
        // keyword's grams are, and the owners whose columns hold it.
        const KeywordState state = ReadKeywordState(connection, sources, grams, prefix, by.owner, params);
        // Every column from the index, or the scan: a scan among the
        // branches would make the database probe every customer.
        if (!AllAnswered(by.own, state.answered[0]) || !AllAnswered(by.latest, state.answered[1])) return scan;
        // A keyword that many rows hold is found as fast by the scan, which
        // stops at the page in the list's order.
        if (state.common) return scan;
        if (!by.own.empty()) {
            const Postings p = PostingsOf(1, grams.size(), prefix);
            branches.push_back("select r.ID from " + p.from + " join CustomerInfo r on r.ID=k0.RowId where " +
                               p.where + " and (" + AnyLike(by.own, "r.") + ")");
        }
        if (!by.latest.empty()) {
            const Postings p = PostingsOf(2, grams.size(), prefix);
            branches.push_back("select r.CustomerId from " + p.from +
                               " join tmpCustomerFlowupInfo r on r.ID=k0.RowId where " + p.where + " and (" +
                               AnyLike(by.latest, "r.") + ")");
        }
        // The owners whose columns hold the keyword, read first: the staff
        // is a small table, and as a branch of its own its customers would
        // look like every customer to the planner.
        if (!state.owners.empty()) {
            const sql::Condition in = sql::Condition::In("r.UserCode", state.owners, "KWU");
            branches.push_back("select r.ID from CustomerInfo r where " + in.sql);
            params.insert(params.end(), in.params.begin(), in.params.end());
        }
    } catch (const sql::Error&) {
        return scan;
    }
    std::string rows;
    for (const std::string& b : branches) rows += (rows.empty() ? "" : " union ") + b;
    // One select of the matching customers' IDs in a derived table, so that
    // the database joins it as a semi-join instead of probing every customer.
    return sql::Condition("CustomerInfo.ID in (select KeywordRows.ID from (" + rows + ") KeywordRows)",
                          std::move(params));
}

int64_t KeywordIndexDrift(sql::Connection& connection) {
    int64_t drift = 0;
    for (const Source& source : Sources()) {
        const std::vector<std::string> columns = IndexedColumns(connection, source).columns;
        const sql::Params s = {{"S", int64_t{source.id}}};
        const int64_t kept = Number(connection, "select count(*) from KeywordGramRows where Source=:S", s);
        sql::DataSet counts =
            sql::ReadRows(connection,
                 std::string("select count(*), count(h.RowId) from ") + source.table +
                     " b left join KeywordGramRows h on h.Source=:S and h.RowId=b.ID and h.TextHash=unhex(md5(" +
                     "convert(" + TextOf("b", columns) + " using utf8mb4) collate " + kCollation + "))",
                 s);
        const int64_t wanted = counts.IsEmpty() ? 0 : counts.Cell(0, 0).AsInt64(0);
        const int64_t matched = counts.IsEmpty() ? 0 : counts.Cell(0, 1).AsInt64(0);
        drift += kept + wanted - 2 * matched;
    }
    return drift;
}

void RebuildKeywordIndex(sql::Connection& connection) {
    for (const Source& source : Sources()) {
        const std::vector<std::string> columns = IndexedColumns(connection, source).columns;
        const sql::Params s = {{"S", int64_t{source.id}}};
        // Searches scan until the postings are whole again.
        SetAnsweredColumns(connection, source.id, {});
        connection.Execute("delete from KeywordGrams where Source=:S", s);
        connection.Execute("delete from KeywordGramRows where Source=:S", s);
        const std::string text = "convert(" + TextOf("b", columns) + " using utf8mb4) collate " + kCollation;
        const int64_t last = Number(connection, std::string("select coalesce(max(ID),0) from ") + source.table);
        for (int64_t first = 0; first <= last; first += kRebuildSlice) {
            const sql::Params range = {{"S", int64_t{source.id}}, {"A", first}, {"B", first + kRebuildSlice}};
            connection.Execute("insert ignore into KeywordGrams (Source, Gram, RowId) select :S, " + GramAt("x.T") +
                                   ", x.ID from (select b.ID, " + text + " as T from " + source.table +
                                   " b where b.ID>=:A and b.ID<:B) x join KeywordGramPositions p on " +
                                   GramPositions("x.T"),
                               range);
            connection.Execute("replace into KeywordGramRows (Source, RowId, TextHash) select :S, b.ID, unhex(md5(" +
                                   text + ")) from " + source.table + " b where b.ID>=:A and b.ID<:B",
                               range);
        }
        SetAnsweredColumns(connection, source.id, columns);
    }
}

bool MatchKeywordIndexColumns(sql::Connection& connection) {
    for (const std::string& statement : TableStatements()) connection.Execute(statement);
    return MatchTriggers(connection);
}

KeywordIndexRepair CheckKeywordIndex(sql::Connection& connection) {
    KeywordIndexRepair repair;
    repair.tables = !TablesExist(connection);
    repair.triggers = !MatchKeywordIndexColumns(connection);
    connection.Execute("analyze table KeywordGrams, KeywordGramRows");
    repair.driftRows = KeywordIndexDrift(connection);
    if (repair.driftRows > 0) {
        RebuildKeywordIndex(connection);
        return repair;
    }
    // Exact postings answer for every indexed column (after a rebuild that
    // stopped half-way the list may still be empty).
    for (const Source& source : Sources()) {
        const std::vector<std::string> columns = IndexedColumns(connection, source).columns;
        std::set<std::string> lowered;
        for (const std::string& c : columns) lowered.insert(AsciiLowered(c));
        if (AnsweredColumns(connection, source.id) != lowered) SetAnsweredColumns(connection, source.id, columns);
    }
    return repair;
}

void CheckKeywordIndexLogged(sql::Connection& connection, const std::string& when) {
    try {
        const KeywordIndexRepair repair = CheckKeywordIndex(connection);
        if (repair.Any())
            ServerLog("keyword index repaired " + when + ": tables " + std::to_string(repair.tables) + ", triggers " +
                      std::to_string(repair.triggers) + ", rows that differed " + std::to_string(repair.driftRows));
    } catch (const std::exception& e) {
        ServerLog("checking the keyword index " + when + " failed: " + e.what());
    }
}

void CheckKeywordIndexLogged(const sql::ConnectionSettings& database, const std::string& when) {
    sql::Connection connection;
    try {
        connection.Connect(database);
    } catch (const std::exception& e) {
        ServerLog("checking the keyword index " + when + " failed: " + e.what());
        return;
    }
    CheckKeywordIndexLogged(connection, when);
}

std::vector<std::string> KeywordSearchColumns(sql::Connection& connection, const std::string& table) {
    sql::DataSet rows;
    sql::RunStatement(connection,
                      "select FieldName,RealFieldName from FieldDefines where TableName=:TableName"
                      " and IsLikeSearch='1' order by OrderId",
                      {{"TableName", table}}, &rows);
    std::vector<std::string> columns;
    for (int r = 0; r < rows.RecordCount(); ++r) {
        std::string column = rows.Cell(r, "RealFieldName").AsString();
        if (column.empty()) column = rows.Cell(r, "FieldName").AsString();
        // Column names come from the definitions only, and only plain ones.
        if (IsSqlIdentifier(column, true)) columns.push_back(std::move(column));
    }
    return columns;
}

}  // namespace tavrin
