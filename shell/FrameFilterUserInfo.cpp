/*
 * One check box decides whether departed staff are listed, and each change of it searches at once.
 */
#include "shell/FrameFilterUserInfo.h"

namespace tavrin {

TFrameFilterUserInfo::TFrameFilterUserInfo(web::Control& parent, std::string name, sql::Query& lookupQuery)
    : TFrameFilter(parent, std::move(name), lookupQuery) {
    SetBounds(0, 0, 580, 37);
    chkDeleted = Add<web::CheckBox>("chkDeleted", "显示离职员工");
    chkDeleted->SetBounds(8, 7, 140, 22);
    chkDeleted->SetMask("正在加载...");
    chkDeleted->SetChecked(false);
    // Connected after the initial SetChecked, so setting up the box starts no search.
    chkDeleted->OnChange.Connect([this] { chkDeletedClick(); });
}

void TFrameFilterUserInfo::Search() {
    // Rows with Deleted=-1 stay out in both cases.
    Report(sql::Condition(chkDeleted->Checked() ? "UserInfo.Deleted<>-1" : "UserInfo.Deleted=0"), 0, "");
}

}  // namespace tavrin
