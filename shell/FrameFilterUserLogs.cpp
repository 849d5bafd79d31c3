/*
 * Filters the audit log by a range of action dates and a keyword, both optional. Reset puts both
 * dates on today and searches, so the list starts with today's entries rather than the whole log.
 */
#include "shell/FrameFilterUserLogs.h"

#include "platform/base/DateTime.h"
#include "platform/base/Text.h"

namespace tavrin {

TFrameFilterUserLogs::TFrameFilterUserLogs(web::Control& parent, std::string name, sql::Query& lookupQuery)
    : TFrameFilter(parent, std::move(name), lookupQuery) {
    SetBounds(0, 0, 751, 40);
    AddLabelAt(*this, "操作日期", 8, 9, 60);
    dtStart = Add<web::DatePicker>("dtStart");
    dtStart->SetBounds(70, 8, kDateWidth, 24);
    AddLabelAt(*this, "-", 70 + kDateWidth + 4, 9, 10);
    dtEnd = Add<web::DatePicker>("dtEnd");
    dtEnd->SetBounds(70 + kDateWidth + 16, 8, kDateWidth, 24);
    const int searchLeft = 70 + 2 * kDateWidth + 32;
    AddLabelAt(*this, "查找", searchLeft, 9, 36);
    edtSearchText = Add<web::Edit>("edtSearchText");
    edtSearchText->SetBounds(searchLeft + 38, 8, 241, 24);
    edtSearchText->SetPlaceholder("关键字");
    // The frame connects OnSearch after this constructor returns, so the call serves to set the
    // starting values; ShowList searches with them later.
    Reset();
}

void TFrameFilterUserLogs::Search() {
    FilterConditionBuilder conditions;
    std::string caption;
    // Each bound is added on its own when it is set, so a range may be open at either end: with
    // just a start date the list runs from that day onwards.
    if (DateIsSet(dtStart->Value())) conditions.AddDateRange("UserLogs.OpDate", dtStart->Value(), "");
    if (DateIsSet(dtEnd->Value())) conditions.AddDateRange("UserLogs.OpDate", "", dtEnd->Value());
    const std::string& typed = edtSearchText->Text();
    if (!TrimText(typed).empty()) {
        conditions.AddContains({"UserLogs.Note", "FunctionInfo.FunctionName"}, TrimText(typed));
        caption = "关键字：" + typed;
    }
    Report(conditions.Take(), FoldableHeight(), caption);
}

void TFrameFilterUserLogs::Reset() {
    edtSearchText->SetText("");
    dtStart->SetValue(TodayText());
    dtEnd->SetValue(TodayText());
    Search();
}

}  // namespace tavrin
