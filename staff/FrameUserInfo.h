#pragma once
// The staff screen ("员工管理"): departments and posts on the left, each
// with add, edit and delete icons, and the staff list on the right, filtered
// by the chosen department and post. The customer assignment dialog embeds
// the same screen to choose the new owner.
#include "kit/LumoUniListBox.h"
#include "kit/LumoUniPopupMenu.h"
#include "platform/web/Controls.h"
#include "session/StringList.h"

#include <string>

namespace tavrin {

class TFrameFunctionTemplate;

class TFrameUserInfo : public web::Frame {
public:
    static constexpr const char* kDeleteDepartmentFirst = "请选择要删除的部门！";
    static constexpr const char* kDeletePostFirst = "请选择要删除的岗位！";
    static constexpr const char* kDepartmentHasStaff = "该部门还有员工（含离职员工），不能删除！\r\n请先把员工调到其他部门。";
    static constexpr const char* kPostHasStaff = "该岗位还有员工（含离职员工），不能删除！\r\n请先把员工调到其他岗位。";
    static constexpr const char* kDeleteFailed = "删除失败！";

    TFrameUserInfo(web::Control& parent, std::string name);

    // The IDs of the chosen department and post (0 for none or "全部").
    int64_t SelectedDepartmentId() const;
    int64_t SelectedPostId() const;

    web::Panel* pnlLeft;
    web::Panel* pnlDeportmentTitle;
    kit::TLumoUniMenuLabel* btnAddDepartment;
    web::Label* btnEditDepartment;
    web::Label* btnDeleteDepartment;
    kit::TLumoUniListBox* lstDepartment;
    web::Panel* pnlPost;
    web::Panel* pnlPostTitle;
    kit::TLumoUniMenuLabel* btnAddPost;
    web::Label* btnEditPost;
    web::Label* btnDeletePost;
    kit::TLumoUniListBox* lstPost;
    TFrameFunctionTemplate* FrameUserList;

private:
    void UniFrameCreate();
    void LoadDepartmentList();
    void LoadPostList();
    void lstDepartmentChange();
    void pnlLeftResize();
    void btnAddDepartmentClick() { OpenNamedDialog(true, false); }
    void btnEditDepartmentClick() { OpenNamedDialog(true, true); }
    void btnAddPostClick() { OpenNamedDialog(false, false); }
    void btnEditPostClick() { OpenNamedDialog(false, true); }
    void OpenNamedDialog(bool department, bool edit);
    void btnDeleteDepartmentClick();
    void btnDeletePostClick();
    // Deletes the department or post `id` unless staff still use it.
    void DeleteNamedRecord(bool department, int64_t id, const std::string& name);
    // Selects the item carrying `id` again after a reload (the first when gone).
    static void Reselect(kit::TLumoUniListBox& list, int64_t id);

    bool listShown_ = false;
};

}  // namespace tavrin
