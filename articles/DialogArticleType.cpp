/*
 * Extends the code dialog with a department list that edits the type's Note. The hidden edtNote
 * holds the state: LoadCode fills the list from it, each tick rewrites both, and OnAccept tests it
 * before the base class saves. The small helpers turn the comma-joined text into whole IDs and
 * back, so that a search for 1 does not hit 12.
 */
#include "articles/DialogArticleType.h"

#include "platform/base/ServerLog.h"
#include "platform/web/Session.h"
#include "session/FunctionCodes.h"
#include "session/MainModule.h"
#include "session/Rights.h"
#include "platform/sql/Statement.h"

#include <charconv>
#include <sstream>
#include <vector>

namespace tavrin {

namespace {

// Spaces around an item are cut and blank items dropped: "3, ,12 " gives "3" and "12". In "12 "
// the first non-space is at 0 and the last at 1, so two characters are taken.
std::vector<std::string> Members(const std::string& list) {
    std::vector<std::string> out;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');) {
        const auto first = item.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        out.push_back(item.substr(first, item.find_last_not_of(' ') - first + 1));
    }
    return out;
}

std::string Join(const std::vector<std::string>& items) {
    std::string out;
    for (auto& i : items) out += (out.empty() ? "" : ",") + i;
    return out;
}

bool Contains(const std::vector<std::string>& items, const std::string& id) {
    for (auto& i : items)
        if (i == id) return true;
    return false;
}

}  // namespace

std::string TDialogArticleType::ToggleMember(const std::string& list, const std::string& id, bool checked) {
    std::vector<std::string> items = Members(list);
    // An ID already present is not added twice; unticking erases each copy of it. "1,12" without
    // "1" becomes "12".
    if (checked && !Contains(items, id)) items.push_back(id);
    if (!checked) std::erase(items, id);
    return Join(items);
}

TDialogArticleType::TDialogArticleType(web::Session& session) : TDialogSystemCodeInfo(session) {
    // The departments that see the type, under the name.
    lblDepartment = AddCell<web::Label>({.span = 0}, "lblDepartment", "查看部门");
    lstDepartment = AddCell<kit::TCheckListBox>({.span = 0}, "lstDepartment");
    lstDepartment->SetHeight(200);
    lstDepartment->OnAjaxEvent.Connect(
        [this](const std::string& event, const web::Params& params) { lstDepartmentAjaxEvent(event, params); });
    SetClientSize(294, 380);
}

void TDialogArticleType::LoadCode(const std::string& code) {
    TDialogSystemCodeInfo::LoadCode(code);
    // For an edit the base read the type's Note into the hidden note.
    std::vector<std::string> start = code.empty() ? std::vector<std::string>{} : Members(edtNote->Text());
    lstDepartment->Clear();
    try {
        sql::DataSet rows;
        sql::RunStatement(UniQuery1.GetConnection(), "select ID,Name from DepartmentInfo order by ID", {}, &rows);
        for (int r = 0; r < rows.RecordCount(); ++r) {
            const std::string id = rows.Cell(r, "ID").AsString();
            // A new type is open to every department until unticked.
            const bool checked = code.empty() || Contains(start, id);
            if (code.empty()) start.push_back(id);
            lstDepartment->AddItem(rows.Cell(r, "ID").AsInt64(0), rows.Cell(r, "Name").AsString(), checked);
        }
    } catch (const std::exception& e) {
        ServerLogTag("articles", std::string("reading the departments failed: ") + e.what());
    }
    // Written back even when the departments could not be read: an edit then keeps its list,
    // including IDs the box does not show, while a new type left with no department is refused by
    // OnAccept.
    edtNote->SetText(Join(start));
}

void TDialogArticleType::lstDepartmentAjaxEvent(const std::string& event, const web::Params& params) {
    if (event != "ItemChecked") return;
    const std::string& idText = params.Get("id");
    int64_t id = 0;
    // The whole text must be a number: for "12x" parsing stops before the x, and the event is
    // ignored below.
    auto [end, ec] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
    // Only a department the list shows.
    if (idText.empty() || ec != std::errc() || end != idText.data() + idText.size() || !lstDepartment->HasItem(id))
        return;
    const bool checked = params.Get("checked") == "1";
    // The ID is written from the parsed number, so "07" is stored as "7" and matches the IDs in
    // the list.
    edtNote->SetText(ToggleMember(edtNote->Text(), std::to_string(id), checked));
    lstDepartment->SetChecked(id, checked);
}

bool TDialogArticleType::OnAccept() {
    TUniMainModule& module = *UniMainModule();
    // The right counts at the moment of writing.
    if (!(CodeKey.empty() ? module.CanAdd(funcArticleType) : module.CanEdit(funcArticleType))) {
        GetSession().MessageDlg(kNoRightText, web::MessageKind::Warning);
        return false;
    }
    if (Members(edtNote->Text()).empty()) {
        GetSession().MessageDlg("请选择允许查看的部门！", web::MessageKind::Warning);
        return false;
    }
    // The base saves edtNote as the type's Note, so this comes last.
    return TDialogSystemCodeInfo::OnAccept();
}

}  // namespace tavrin
