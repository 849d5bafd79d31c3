#pragma once
// Class functions over SystemParams and the numbering of codes. Each works
// on the query the caller passes (often the session's UniQuery1), leaves it
// closed and never throws: errors give the default.
#include "platform/sql/Query.h"

#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace tavrin {

class TUnitComm {
public:
    // Largest `field` of `tblname` read as a signed integer, plus one; 1 for
    // an empty table or on error. Table and field are internal names (plain
    // identifiers, else 1); `filter` is a fixed condition of the caller
    // ("Type=3"), never user text.
    static int GetMaxValue(const std::string& tblname, const std::string& field, sql::Query& query,
                           const std::string& filter = "");

    // ParamValue of the SystemParams row named `paramname`; `defval` only
    // when there is no such row (an empty value stays empty).
    static std::string GetSystemParam(sql::Query& query, const std::string& paramname, const std::string& defval);
    static std::string GetSystemParamStr(sql::Query& query, const std::string& paramname, const std::string& defval) {
        return GetSystemParam(query, paramname, defval);
    }
    // GetSystemParam of several rows (distinct names) in one read: the values
    // in the order of `namesAndDefaults`; every default when the read fails.
    static std::vector<std::string> GetSystemParams(
        sql::Query& query, const std::vector<std::pair<std::string, std::string>>& namesAndDefaults);
    // The value as a whole number; `defval` when missing, empty or not a
    // number.
    static int GetSystemParamInt(sql::Query& query, const std::string& paramname, int defval);
    // The value split at the first character of `sep` and at blanks outside
    // double quotes (quotes removed); nullopt when the value is empty.
    static std::optional<std::vector<std::string>> GetSystemParamList(sql::Query& query, const std::string& paramname,
                                                                      const std::string& sep,
                                                                      const std::string& defval = "");
    // Updates the row, or inserts it when missing.
    static void SetSystemParam(sql::Query& query, const std::string& paramname, const std::string& paramval);
};

}  // namespace tavrin
