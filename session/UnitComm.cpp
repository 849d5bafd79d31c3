/*
 * Finds the next free code of a table and reads or writes SystemParams rows, all through the
 * caller's query. The single-value, integer and list readers rest on GetSystemParams, so they
 * share its defaults and error handling. Each function that runs SQL closes the query before
 * setting its own and again at the end, so a result the caller still had open there is lost.
 */
#include "session/UnitComm.h"

#include "session/Helpers.h"

namespace tavrin {

int TUnitComm::GetMaxValue(const std::string& tblname, const std::string& field, sql::Query& query,
                           const std::string& filter) {
    int result = 1;
    if (!IsSqlIdentifier(tblname) || !IsSqlIdentifier(field)) return result;
    try {
        query.Close();
        // The cast makes text columns compare as numbers: of "9" and "10" the largest is 10, and
        // the result 11.
        query.SetSQL("select max(cast(" + field + " as signed)) as MaxId from " + tblname +
                     (filter.empty() ? "" : " where " + filter));
        query.Open();
        if (!query.IsEmpty()) {
            // Without matching rows max() still returns one row, holding NULL, and the initial 1
            // stands.
            const sql::Value& v = query.FieldByName("MaxId");
            if (!v.IsNull() && !v.AsString().empty()) {
                int64_t max = v.AsInt64(INT64_MIN);
                result = max == INT64_MIN ? 0 : static_cast<int>(max + 1);
            }
        }
    } catch (const std::exception&) {
        result = 1;
    }
    query.Close();
    return result;
}

std::string TUnitComm::GetSystemParam(sql::Query& query, const std::string& paramname, const std::string& defval) {
    return GetSystemParams(query, {{paramname, defval}}).front();
}

std::vector<std::string> TUnitComm::GetSystemParams(
    sql::Query& query, const std::vector<std::pair<std::string, std::string>>& namesAndDefaults) {
    std::vector<std::string> values;
    // Defaults go in first, so a name without a row keeps its own.
    for (const auto& [name, defval] : namesAndDefaults) values.push_back(defval);
    // An empty list would make "in ()", which the server rejects.
    if (values.empty()) return values;
    try {
        // The database tells which name a row is, comparing as it does for
        // one name alone; the first row of a name counts.
        std::string which = "case", names;
        sql::Params params;
        for (size_t i = 0; i < namesAndDefaults.size(); ++i) {
            const std::string marker = "ParamName" + std::to_string(i);
            which += " when ParamName=:" + marker + " then " + std::to_string(i);
            names += (i ? ",:" : ":") + marker;
            params.emplace_back(marker, namesAndDefaults[i].first);
        }
        query.Close();
        query.SetSQL("select " + which + " end as I, ParamValue from SystemParams where ParamName in (" + names + ")");
        query.SetParams(params);
        query.Open();
        std::vector<bool> found(values.size(), false);
        for (query.First(); !query.Eof(); query.Next()) {
            const int64_t i = query.FieldByName("I").AsInt64(-1);
            if (i < 0 || i >= static_cast<int64_t>(values.size()) || found[i]) continue;
            values[i] = query.FieldByName("ParamValue").AsString();
            found[i] = true;
        }
    } catch (const std::exception&) {
        // A failure midway may follow values already read, so all go back to their defaults rather
        // than mix.
        for (size_t i = 0; i < values.size(); ++i) values[i] = namesAndDefaults[i].second;
    }
    query.Close();
    return values;
}

int TUnitComm::GetSystemParamInt(sql::Query& query, const std::string& paramname, int defval) {
    // The empty default makes a missing row and an empty value look alike; both give `defval`.
    std::string value = GetSystemParam(query, paramname, "");
    if (value.empty()) return defval;
    return sql::Value(value).AsInt(defval);
}

std::optional<std::vector<std::string>> TUnitComm::GetSystemParamList(sql::Query& query, const std::string& paramname,
                                                                      const std::string& sep,
                                                                      const std::string& defval) {
    std::string value = GetSystemParam(query, paramname, defval);
    // `defval` is split like a stored value, so nullopt also comes from a missing row with an
    // empty default.
    if (value.empty()) return std::nullopt;
    return SplitDelimitedText(value, sep.empty() ? ',' : sep.front());
}

void TUnitComm::SetSystemParam(sql::Query& query, const std::string& paramname, const std::string& paramval) {
    try {
        query.Close();
        query.SetSQL("select ParamName from SystemParams where ParamName=:ParamName");
        query.Param("ParamName") = paramname;
        query.Open();
        // Taken before SetSQL replaces the select whose result it reads.
        bool exists = !query.IsEmpty();
        query.SetSQL(exists ? "update SystemParams set ParamValue=:ParamValue where ParamName=:ParamName"
                            : "insert into SystemParams (ParamName, ParamValue) values (:ParamName, :ParamValue)");
        // Parameters are bound by name, so these lines serve both statements although their order
        // differs.
        query.Param("ParamName") = paramname;
        query.Param("ParamValue") = paramval;
        query.ExecSQL();
    } catch (const std::exception&) {
    }
    query.Close();
}

}  // namespace tavrin
