#pragma once
// Menu functions. The numbers are stored in UserLogs, FunctionInfo and
// FieldDefines and must never change.
#include <cstdint>

namespace tavrin {

enum TMenuFunctionCode : uint8_t {
    funcNone = 0,
    funcCustomer = 1,
    funcCustomerFields = 2,
    funcCustomerType = 3,
    funcFlowup = 4,
    funcFlowupFields = 5,
    funcFlowupType = 6,
    funcUser = 7,
    funcDepartment = 8,
    funcPost = 9,
    funcArticle = 10,
    funcSystemCode = 11,
    funcCustomerClass = 12,
    funcIndustryClass = 13,
    funcSmsAccount = 14,
    funcSmsRecords = 15,
    funcPayBank = 16,
    funcUserLogs = 17,
    // 18 is not used.
    funcArticleType = 19,
    funcUserFields = 20,
    funcFlowupDetail = 21,
    funcSumReport = 22,
    funcSumReportTrade = 23,
    funcSumReportFlowupCustomerCount = 24,
    funcSystemSet = 25,
    funcMyPass = 26,
    funcLogin = 27,
    funcLogout = 28,
    funcExit = 29,
};

}  // namespace tavrin
