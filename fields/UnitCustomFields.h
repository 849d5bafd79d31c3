#pragma once
// Field panels built from FieldDefines: the editors of the customer,
// follow-up and staff dialogs and the read-only customer detail panel.
//
// Naming inside a panel container (other screens rely on it):
//   "frm" + field   the field's panel (a TCustomFieldPanel, tag 9)
//   "lbl" + field   its label (caption = Title)
//   "fld" + field   its value control; tag 1 = required and written,
//                   2 = optional and written, 0 = not written
//   "pnlEditSystemCode" + field with "btnSystemCodeAdd"/"Edit"/"Delete" +
//                   field: the code icons beside a code drop-down
// The field's name is UpdateFieldName in an editable panel and FieldName in
// a read-only one; a definition with IsEdit 1 always uses FieldName.
//
// Column names reach SQL text only from FieldDefines, and only when they are
// plain identifiers; every value is a bound parameter.
#include "platform/sql/DataSet.h"
#include "platform/sql/Query.h"
#include "platform/web/Controls.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// One row of FieldDefines as the editors read it.
struct TFieldDefine {
    int Id = 0;
    std::string TableName;
    std::string Title;
    std::string FieldName;
    std::string UpdateFieldName;
    bool IsCustom = false;
    bool IsDate = false;
    bool IsNeed = false;
    bool IsMemo = false;
    bool IsEdit = false;
    bool IsAutoDate = false;
    bool DefaultNull = false;
    bool IsRadioGroup = false;
    bool IsMultiEdit = false;
    int FromSystemCode = 0;
    int EditSystemCode = 0;
    int FunctionCode = 0;  // "" counts as 0
    int LabelWidth = 0;
    int TextWidth = 0;
    int TextHeight = 0;

    // From the current row of a "select * from FieldDefines" result.
    static TFieldDefine FromRow(const sql::DataSet& row);
};

// The panel of one field ("frm" + name): remembers the definition it was
// built from and what the column of the table is.
class TCustomFieldPanel : public web::Panel {
public:
    TCustomFieldPanel(web::Control& parent, std::string name, TFieldDefine define, std::string fieldName,
                      bool readOnlyPanel);

    const TFieldDefine& Define() const noexcept { return define_; }
    // The name after "frm"/"lbl"/"fld".
    const std::string& FieldName() const noexcept { return fieldName_; }
    bool ReadOnlyPanel() const noexcept { return readOnlyPanel_; }
    // Written by MakeSql (tag of the value control above 0).
    bool Writable() const;
    // The column written: UpdateFieldName.
    const std::string& Column() const noexcept { return define_.UpdateFieldName; }
    // The column holds numbers or dates: an empty text is written as NULL
    // (strict servers refuse '' there).
    bool NullWhenEmpty = false;
    // The column holds numbers: the text must be one (integer: whole).
    bool Numeric = false;
    bool Integer = false;
    // The value the record had when the dialog filled the field (SetValues),
    // as text; none for a new record. A date keeps its time of day here.
    std::optional<std::string> Loaded;

private:
    TFieldDefine define_;
    std::string fieldName_;
    bool readOnlyPanel_;
};

class TUnitCustomFields {
public:
    // Click handler of a code icon; the sender is the icon label.
    using SystemCodeEvent = std::function<void(web::Control& sender)>;

    static constexpr int kPanelTag = 9;
    static constexpr int kTagNotWritten = 0;
    static constexpr int kTagRequired = 1;
    static constexpr int kTagOptional = 2;
    static constexpr const char* kNeedSuffix = "为必填项！";
    // The day that stands for "no date".
    static constexpr const char* kEmptyDate = "1899-12-30";

    // Builds the field panels of `tblname` into `sbCustom` from vertical
    // position `top`, which moves below the last panel. `customOnly` takes
    // only custom fields, `readOnly` builds a display panel, `autoPos` the
    // flowing layout (panels flow left to right and wrap). `query1` reads
    // the definitions, `query2` the code lists and the table's columns.
    // False when the definitions or the table could not be read: the panel
    // is then incomplete (the error is logged), and a dialog built on it
    // must say "操作数据库失败！" and never save.
    [[nodiscard]] static bool CreateCustomFields(sql::Query& query1, sql::Query& query2, const std::string& tblname,
                                   web::Control& sbCustom, SystemCodeEvent onAddSystemCode,
                                   SystemCodeEvent onEditSystemCode, SystemCodeEvent onDeleteSystemCode, int& top,
                                   bool customOnly, bool readOnly, bool autoPos);

    // Fills every field whose name is a column of the current row of `data`.
    static void SetValues(web::Control& sbCustom, const sql::DataSet& data);

    // The value of one field as text: a drop-down's code ("0" without a
    // selection), an edit's or memo's text, a date picker's date and time as
    // MakeSql writes it (1899-12-30 when empty). A date keeps what the record
    // holds while the user leaves the day alone; a changed day keeps the
    // record's time of day; only a new record takes the time of saving. ""
    // when there is no such field.
    static std::string GetValue(web::Control& sbCustom, std::string_view fieldname);

    // CheckNeed, then CheckNumbers: `warning` := the message to show
    // ("客户名称为必填项！", "营销费用必须是数字！") when one fails.
    static bool CheckValues(web::Control& sbCustom, std::string& warning);

    // True when every number field holds a number (or nothing); else
    // `errmsg` := the warning naming the first bad field, which receives
    // the focus.
    static bool CheckNumbers(web::Control& sbCustom, std::string& errmsg);

    // The fields among `names` whose value the user changed since SetValues
    // (all of them for a new record).
    static std::vector<std::string> ChangedFields(web::Control& sbCustom, const std::vector<std::string>& names);

    // True when every required field has a value; else `errmsg` := the
    // caption of the first empty one, which receives the focus. Callers
    // show errmsg + kNeedSuffix as a warning.
    static bool CheckNeed(web::Control& sbCustom, std::string& errmsg);

    // Appends the written fields to `sql`: "Col=:CustomValue1,Col2=:..." for
    // an UPDATE, ":CustomValue1,:CustomValue2" for the value list of an
    // INSERT (in the order of ParseFields), and their values to `params`
    // (markers "CustomValue<n>"; callers must not use that prefix). With
    // `fields` given, only fields whose name is in it (letter case ignored).
    // Nothing is appended when no field is written.
    static void MakeSql(web::Control& sbCustom, bool update, std::string& sql, sql::Params& params,
                        const std::vector<std::string>* fields = nullptr);
    // "Col1,Col2": the written columns in MakeSql's order.
    static std::string ParseFields(web::Control& sbCustom, const std::vector<std::string>* fields = nullptr);

    // Enables or disables every written control (dates the system sets stay
    // disabled).
    static void EnableFields(web::Control& sbCustom, bool enabled);
    // Enables the written controls of `fields` and disables the others.
    static void EnableMultiEditFields(web::Control& sbCustom, const std::vector<std::string>& fields);

    // The field panels in panel order.
    static std::vector<TCustomFieldPanel*> Panels(web::Control& sbCustom);
    static TCustomFieldPanel* GetPanel(web::Control& sbCustom, std::string_view fieldname);
    static web::Control* GetComponent(web::Control& sbCustom, std::string_view fieldname);
    static web::ComboBox* GetSystemCodeComboBox(web::Control& sbCustom, std::string_view fieldname);
    static web::Label* GetSystemCodeBtnAdd(web::Control& sbCustom, std::string_view fieldname);
    static web::Label* GetSystemCodeBtnEdit(web::Control& sbCustom, std::string_view fieldname);
    static web::Label* GetSystemCodeBtnDelete(web::Control& sbCustom, std::string_view fieldname);
    // The field of a code icon: its grand-parent panel's name without "frm".
    static std::string GetFieldBySystemCodeBtn(const web::Control& btn);

    // Fills a code drop-down with the codes of `type` (an empty entry
    // carrying 0 first when `addBlank`) and selects the first entry; false
    // when the codes could not be read.
    static bool LoadCodeComboBox(web::ComboBox& combo, int type, bool addBlank, sql::Query& query);
};

}  // namespace tavrin
