#pragma once
// The statement behind the follow-up statistics: follow-ups of current staff's
// customers counted and summed per employee and follow-up kind, in the
// database (one row per group comes back, never the follow-ups themselves).
#include "platform/sql/Condition.h"

#include <string>

namespace tavrin {

// Result fields, in this order: DepName, UserCode, RealName, FlowupTypeName,
// ProductName (of one follow-up of the group), SumCount (bigint), SumMoney
// and SaleMoney (double; NULL when no follow-up of the group has one).
//
// `where` may name CustomerFlowupInfo, CustomerInfo and UserInfo (the
// customer's owner); follow-ups of customers without a current owner are
// never counted. Rows come ordered by the owner's code, then the kind.
//
// `byFlowupTime`: `where` limits CustomerFlowupInfo.FlowupTime, and the
// follow-ups of that range are read first, through the index on the time.
// Left to itself the database starts from the few staff and reads every
// customer's follow-ups.
std::string FlowupCountStatement(const sql::Condition& where, bool byFlowupTime = false);

}  // namespace tavrin
