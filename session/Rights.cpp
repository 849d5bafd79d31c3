// Rights checks of the session module and the shared data-scope rule.
#include "session/Rights.h"

#include "session/Helpers.h"
#include "session/MainModule.h"
#include "platform/base/ServerLog.h"
#include "platform/web/Types.h"

#include <set>
#include <stdexcept>
#include <utility>

namespace tavrin {
namespace {

// The pairs of the Reading in force on this thread, if any.
thread_local const RightPairs* readRights = nullptr;

// HasRight answers from `pairs` while this lives.
struct Reading {
    // Keeps only the address of `pairs`, so the set must outlive this object. Callers declare the
    // set first and the Reading after it; locals are destroyed in reverse order, so the pointer is
    // cleared before the set goes away.
    explicit Reading(const RightPairs& pairs) { readRights = &pairs; }
    // Resets to null instead of restoring an earlier value, so Readings must not be nested: after
    // the inner one ends, the outer one would no longer be in force.
    ~Reading() { readRights = nullptr; }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
};

}  // namespace

// Answers from the thread's Reading when one is in force, otherwise with one query through the
// shared UniQuery1. The second path closes whatever result UniQuery1 held, so a caller must not be
// iterating over that query when it asks for a right.
bool TUniMainModule::HasRight(uint8_t functionCode, std::string_view actionCode) {
    // The view right is any action of the function; "admin" holds whatever
    // is defined for a function, everybody else what was granted to him.
    bool anyAction = actionCode == ActionCode::View;
    // In this branch a function left out of the read looks the same as one without rights. Whoever
    // starts a Reading must therefore have read every function its checks will ask about,
    // including those whose rights are borrowed.
    if (readRights) {
        const std::string function = std::to_string(functionCode);
        if (!anyAction) return readRights->count({function, std::string(actionCode)}) > 0;
        // Pairs sort by function and then action, and an empty action sorts before all others. For
        // function 12 the search starts at {"12", ""}: it lands on {"12", "1001"} if that is the
        // lowest action held, or on another function's pair or the end if 12 has none.
        const auto first = readRights->lower_bound({function, std::string()});
        return first != readRights->end() && first->first == function;
    }
    bool result = false;
    try {
        UniQuery1.Close();
        if (IsAdmin()) {
            // Even "admin" gets false here for an action that has no row in FunctionActionInfo.
            UniQuery1.SetSQL(std::string("select ID from FunctionActionInfo where FunctionCode=:FunctionCode") +
                             (anyAction ? "" : " and ActionCode=:ActionCode") + " limit 1");
        } else {
            UniQuery1.SetSQL(
                std::string("select ID from UserFunctionActionInfo where UserCode=:UserCode and FunctionCode=:FunctionCode") +
                (anyAction ? "" : " and ActionCode=:ActionCode") + " limit 1");
            UniQuery1.Param("UserCode") = UserCode;
        }
        UniQuery1.Param("FunctionCode") = std::to_string(functionCode);
        if (!anyAction) UniQuery1.Param("ActionCode") = std::string(actionCode);
        UniQuery1.Open();
        // The answer has to be taken before the query is closed below.
        result = !UniQuery1.IsEmpty();
    } catch (const std::exception& e) {
        // A check that could not be made grants nothing, and says so: the
        // action stops with the database's message, not "no right".
        UniQuery1.Close();
        ServerLogTag("rights", std::string("rights check failed: ") + e.what());
        throw web::UserError(kDbFailedText);
    }
    UniQuery1.Close();
    return result;
}

// The follow-up detail has no view right of its own and uses that of the follow-ups. User fields
// are tied to the "admin" account, so no granted row can open them.
bool TUniMainModule::CanView(uint8_t functionCode) {
    if (functionCode == funcFlowupDetail) return HasRight(funcFlowup, ActionCode::View);
    if (functionCode == funcUserFields) return IsAdmin();
    return HasRight(functionCode, ActionCode::View);
}

bool TUniMainModule::CanAdd(uint8_t functionCode) {
    if (functionCode == funcUserFields) return IsAdmin();
    return HasRight(functionCode, ActionCode::Add);
}

bool TUniMainModule::CanEdit(uint8_t functionCode) {
    if (functionCode == funcUserFields) return IsAdmin();
    return HasRight(functionCode, ActionCode::Edit);
}

bool TUniMainModule::CanDelete(uint8_t functionCode) {
    if (functionCode == funcUserFields) return IsAdmin();
    return HasRight(functionCode, ActionCode::Delete);
}

// Export of the follow-up detail follows the follow-ups, whereas its two data-scope rights below
// follow the customers. GetRights has to read both functions for this reason.
bool TUniMainModule::CanExport(uint8_t functionCode) {
    return HasRight(functionCode == funcFlowupDetail ? static_cast<uint8_t>(funcFlowup) : functionCode, ActionCode::Export);
}

bool TUniMainModule::CanViewDepartment(uint8_t functionCode) {
    return HasRight(functionCode == funcFlowupDetail ? static_cast<uint8_t>(funcCustomer) : functionCode, ActionCode::ViewDepartment);
}

bool TUniMainModule::CanViewAll(uint8_t functionCode) {
    return HasRight(functionCode == funcFlowupDetail ? static_cast<uint8_t>(funcCustomer) : functionCode, ActionCode::ViewAll);
}

bool TUniMainModule::CanImport(uint8_t functionCode) {
    return HasRight(functionCode, ActionCode::Import);
}

bool TUniMainModule::CanAssign(uint8_t functionCode) {
    return HasRight(functionCode, ActionCode::Assign);
}

bool TUniMainModule::CanSendSms(uint8_t functionCode) {
    return HasRight(functionCode, ActionCode::SendSms);
}

// The (function, action) pairs the user holds of `functions`, in one read;
// HasRight answers from them while a Reading of them lives on this thread.
RightPairs TUniMainModule::ReadRightPairs(const std::vector<uint8_t>& functions) {
    RightPairs pairs;
    try {
        std::vector<std::string> codes;
        for (uint8_t f : functions) codes.push_back(std::to_string(f));
        // The condition brings its own SQL text and parameters, and both must be handed to the
        // query. The codes are passed as decimal text, the same form HasRight uses to search the
        // pairs.
        const sql::Condition in = sql::Condition::In("FunctionCode", codes, "Function");
        UniQuery1.Close();
        UniQuery1.SetSQL(std::string("select FunctionCode, ActionCode from ") +
                         (IsAdmin() ? "FunctionActionInfo where " : "UserFunctionActionInfo where UserCode=:UserCode and ") +
                         in.sql);
        UniQuery1.SetParams(in.params);
        if (!IsAdmin()) UniQuery1.Param("UserCode") = UserCode;
        UniQuery1.Open();
        // The result is a set, so a pair granted in several rows is kept once.
        for (; !UniQuery1.Eof(); UniQuery1.Next())
            pairs.emplace(UniQuery1.FieldByName("FunctionCode").AsString(), UniQuery1.FieldByName("ActionCode").AsString());
    } catch (const std::exception& e) {
        UniQuery1.Close();
        ServerLogTag("rights", std::string("rights check failed: ") + e.what());
        throw web::UserError(kDbFailedText);
    }
    UniQuery1.Close();
    return pairs;
}

TFunctionRights TUniMainModule::GetRights(uint8_t functionCode) {
    // The questions below ask about this function, the follow-ups and the
    // customers (the follow-up query borrows their rights): one read.
    const RightPairs pairs = ReadRightPairs({functionCode, funcFlowup, funcCustomer});
    // From here to the return, the Can... calls are answered from `pairs` without touching the
    // database. If the read above throws, no Reading is ever started.
    const Reading reading(pairs);
    TFunctionRights r;
    r.View = CanView(functionCode);
    r.Add = CanAdd(functionCode);
    r.Edit = CanEdit(functionCode);
    r.Delete = CanDelete(functionCode);
    r.Export = CanExport(functionCode);
    r.ViewDepartment = CanViewDepartment(functionCode);
    r.ViewAll = CanViewAll(functionCode);
    r.Import = CanImport(functionCode);
    r.Assign = CanAssign(functionCode);
    r.SendSms = CanSendSms(functionCode);
    return r;
}

// Differs from CanView for two functions: the system settings need "admin" whatever has been
// granted, and the summary report opens with the view right of the follow-ups.
bool TUniMainModule::CanOpenFunction(uint8_t functionCode) {
    switch (functionCode) {
        case funcUserFields:
        case funcSystemSet:
            return IsAdmin();
        case funcSumReport:
            return CanView(funcFlowup);
        default:
            return CanView(functionCode);
    }
}

// The result runs parallel to the input: element i answers functionCodes[i], and a repeated code
// gets a repeated answer. The extra code appended to `asked` is only read, never answered.
std::vector<bool> TUniMainModule::CanOpenFunctions(const std::vector<uint8_t>& functionCodes) {
    // CanOpenFunction asks about the function itself or the follow-ups.
    std::vector<uint8_t> asked(functionCodes);
    asked.push_back(funcFlowup);
    const RightPairs pairs = ReadRightPairs(asked);
    const Reading reading(pairs);
    std::vector<bool> open;
    for (uint8_t code : functionCodes) open.push_back(CanOpenFunction(code));
    return open;
}

// The widest right wins: a user with both ViewAll and ViewDepartment gets All. Own is the fallback
// when neither is held; View is not consulted, so that check remains with the caller.
DataScope ScopeOf(const TFunctionRights& rights, const TUniMainModule& module) {
    // "admin" is exempt from the scope rule, whatever rights are defined.
    if (module.IsAdmin() || rights.ViewAll) return DataScope::All;
    if (rights.ViewDepartment) return DataScope::Department;
    return DataScope::Own;
}

sql::Condition BuildDataScope(const TFunctionRights& rights, const TUniMainModule& module,
                              std::string_view ownerColumn) {
    // The column name is joined into the SQL text because a name cannot be a bound parameter,
    // hence this check. It runs before the scope is known, so a bad name throws even for "admin",
    // who gets no condition at all.
    if (!IsSqlIdentifier(ownerColumn, true))
        throw std::invalid_argument("not a column name: " + std::string(ownerColumn));
    sql::Condition c;
    switch (ScopeOf(rights, module)) {
        case DataScope::All:
            break;
        case DataScope::Department:
            // With "CustomerInfo.UserCode" and department 3 this selects the records whose owner
            // is listed in UserInfo under department 3. The subquery runs with the list, so a user
            // moved to another department takes his records along.
            c.sql = std::string(ownerColumn) +
                    " in (select UserCode from UserInfo where DepartmentId=:ScopeDepartmentId)";
            c.params.emplace_back("ScopeDepartmentId", module.DepartmentId);
            break;
        case DataScope::Own:
            c.sql = std::string(ownerColumn) + "=:ScopeUserCode";
            c.params.emplace_back("ScopeUserCode", module.UserCode);
            break;
    }
    return c;
}

}  // namespace tavrin
