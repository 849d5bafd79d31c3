/*
 * Builds the entry or display panels of a table's fields from their rows in FieldDefines, moves
 * record values in and out of them, checks them and turns them into SQL pieces. CreateCustomFields
 * comes first; SetValues follows for an existing record, then CheckValues, and finally MakeSql,
 * with ParseFields for an insert. No separate registry exists: the later methods find the panels
 * among the container's children and the controls by their name prefixes. The control's Tag says
 * whether a field is written or required, and the panel's Loaded text remembers what the record
 * held.
 */
#include "fields/UnitCustomFields.h"

#include "platform/base/Text.h"
#include "platform/web/Layout.h"
#include "platform/web/Session.h"
#include "platform/base/DateTime.h"
#include "platform/base/ServerLog.h"
#include "session/Helpers.h"
#include "session/MainModule.h"

#include <cctype>
#include <cstdint>
#include <map>
#include <stdexcept>

namespace tavrin {

namespace {

constexpr int kRowHeight = 22;      // edits, drop-downs, pickers, labels
constexpr int kMemoHeight = 60;     // memos without a TextHeight
constexpr int kFlowTextWidth = 160; // flowing edits without a TextWidth
constexpr int kFlowLabelWidth = 80;
constexpr int kIconPanelWidth = 93;
constexpr int kIconWidth = 25;
constexpr int kIconHeight = 16;
constexpr int kPanelGap = 16;       // between stacked panels
constexpr int kScrollBarRoom = 32;

// Just the text "1" switches a flag on; an empty value or any other text counts as off.
bool IsFlag(const sql::Value& v) { return v.AsString() == "1"; }

bool SameName(std::string_view a, std::string_view b) { return web::SameText(a, b); }

bool InList(const std::vector<std::string>& names, std::string_view name) {
    for (const auto& n : names)
        if (SameName(n, name)) return true;
    return false;
}

// Time of day of the moment of saving: a picked date is written with it.
std::string TimeOfDayNow() { return NowText().substr(11); }

// Tries the control's own width first, then the one the layout gives it, and takes 400 when
// neither is known yet, so that the column widths are not computed from zero.
int ContainerWidth(const web::Control& container) {
    int w = container.Width();
    if (w <= 0) w = web::LayoutRect(container).width;
    return w > 0 ? w : 400;
}

// Depends on the "fld" prefix CreateCustomFields gives the control. The prefix and the panel's
// field name must stay in step there and here.
web::Control* ValueControl(TCustomFieldPanel& panel) { return panel.FindComponent("fld" + panel.FieldName()); }

// A code of 0 that is selected counts as a value, and so does text made of blanks. Memos are
// covered by the Edit case, and a control of another kind is never reported as empty.
bool IsEmptyValue(web::Control& c) {
    if (auto* combo = dynamic_cast<web::ComboBox*>(&c)) return combo->ItemIndex() < 0;
    if (auto* date = dynamic_cast<web::DatePicker*>(&c)) return IsEmptyDateText(date->Value());
    if (auto* edit = dynamic_cast<web::Edit*>(&c)) return edit->Text().empty();
    return false;
}

// The day of a date text ("" and the zero day alike read as the zero day).
std::string DayOf(const std::string& text) {
    if (IsEmptyDateText(text) || text.rfind(TUnitCustomFields::kEmptyDate, 0) == 0)
        return TUnitCustomFields::kEmptyDate;
    // The first ten characters are the yyyy-MM-dd part.
    return text.substr(0, 10);
}

// Adds a time to the picked day: the current time for a new record, the stored time for a loaded
// one. A stored 08:15:30 moved to the next day is written as that day with 08:15:30. The time is
// taken from position 11 when the text has at least 19 characters (10 for the day, a separator, 8
// for the time); a shorter text gives midnight.
std::string DateValue(const TCustomFieldPanel& panel, const web::DatePicker& picker) {
    const std::string day = DayOf(picker.Value());
    if (!panel.Loaded) return day + " " + TimeOfDayNow();
    const std::string& stored = *panel.Loaded;
    // The same day writes the stored value back; another day keeps its time.
    const std::string storedTime = stored.size() >= 19 ? stored.substr(11, 8) : "00:00:00";
    return day + " " + storedTime;
}

// The control's value as SetValues would have loaded it.
std::string ShownValue(web::Control& control) {
    // No selection reads as empty text here, although MakeSql writes it as 0. ChangedFields relies
    // on this to tell "nothing selected" from a listed code 0.
    if (auto* combo = dynamic_cast<web::ComboBox*>(&control))
        return combo->ItemIndex() < 0 ? std::string() : std::to_string(combo->SelectedValue(0));
    if (auto* picker = dynamic_cast<web::DatePicker*>(&control)) return DayOf(picker->Value());
    if (auto* edit = dynamic_cast<web::Edit*>(&control)) return edit->Text();
    return {};
}

// The panels MakeSql and ParseFields write, in panel order.
std::vector<TCustomFieldPanel*> WrittenPanels(web::Control& sbCustom, const std::vector<std::string>* fields) {
    // MakeSql and ParseFields both walk this list, so the columns and values of an insert match
    // one to one as long as both get the same `fields`. A null `fields` means no restriction.
    std::vector<TCustomFieldPanel*> out;
    for (auto* panel : TUnitCustomFields::Panels(sbCustom)) {
        // The column name becomes part of the SQL text, so anything but a plain identifier is left
        // out.
        if (!panel->Writable() || !IsSqlIdentifier(panel->Column())) continue;
        if (fields && !InList(*fields, panel->FieldName())) continue;
        out.push_back(panel);
    }
    return out;
}

// An empty text is a valid value for a text column, but not for a number or a date, where it has
// to become null.
bool NullWhenEmptyType(sql::FieldType t) {
    switch (t) {
        case sql::FieldType::Text:
        case sql::FieldType::Memo:
            return false;
        default:
            return true;  // numbers, dates and times
    }
}

}  // namespace

// ---- TFieldDefine, TCustomFieldPanel -----------------------------------

TFieldDefine TFieldDefine::FromRow(const sql::DataSet& row) {
    TFieldDefine d;
    // Missing numbers become 0. The builder reads that as "use the default size" for widths and
    // heights, and as "no code list" for FromSystemCode.
    d.Id = row.FieldByName("ID").AsInt(0);
    d.TableName = row.FieldByName("TableName").AsString();
    d.Title = row.FieldByName("Title").AsString();
    d.FieldName = row.FieldByName("FieldName").AsString();
    d.UpdateFieldName = row.FieldByName("UpdateFieldName").AsString();
    d.IsCustom = row.FieldByName("IsCustom").AsInt(0) == 1;
    d.IsDate = IsFlag(row.FieldByName("IsDate"));
    d.IsNeed = IsFlag(row.FieldByName("IsNeed"));
    d.IsMemo = IsFlag(row.FieldByName("IsMemo"));
    d.IsEdit = IsFlag(row.FieldByName("IsEdit"));
    d.IsAutoDate = IsFlag(row.FieldByName("IsAutoDate"));
    d.DefaultNull = IsFlag(row.FieldByName("DefaultNull"));
    d.IsRadioGroup = IsFlag(row.FieldByName("IsRadioGroup"));
    d.IsMultiEdit = row.FieldByName("IsMultiEdit").AsInt(0) == 1;
    d.FromSystemCode = row.FieldByName("FromSystemCode").AsInt(0);
    d.EditSystemCode = row.FieldByName("EditSystemCode").AsInt(0);
    d.FunctionCode = row.FieldByName("FunctionCode").AsInt(0);
    d.LabelWidth = row.FieldByName("LabelWidth").AsInt(0);
    d.TextWidth = row.FieldByName("TextWidth").AsInt(0);
    d.TextHeight = row.FieldByName("TextHeight").AsInt(0);
    return d;
}

TCustomFieldPanel::TCustomFieldPanel(web::Control& parent, std::string name, TFieldDefine define,
                                     std::string fieldName, bool readOnlyPanel)
    : web::Panel(parent, std::move(name)),
      define_(std::move(define)),
      fieldName_(std::move(fieldName)),
      readOnlyPanel_(readOnlyPanel) {}

// Rests on the Tag set while building: required and optional fields carry positive tags, display
// fields do not. A panel without a value control is not writable.
bool TCustomFieldPanel::Writable() const {
    auto* c = FindComponent("fld" + fieldName_);
    return c && c->Tag() > 0;
}

// ---- building ------------------------------------------------------------

bool TUnitCustomFields::LoadCodeComboBox(web::ComboBox& combo, int type, bool addBlank, sql::Query& query) {
    StringList codes;
    bool read = true;
    if (auto* module = UniMainModule()) read = module->LoadSystemCodes(codes, type, nullptr, addBlank, &query);
    combo.SetItems(codes.items, codes.values);
    // The first entry is preselected, and an empty list has no selection.
    combo.SetItemIndex(combo.Count() > 0 ? 0 : -1);
    return read;
}

bool TUnitCustomFields::CreateCustomFields(sql::Query& query1, sql::Query& query2, const std::string& tblname,
                                           web::Control& sbCustom, SystemCodeEvent onAddSystemCode,
                                           SystemCodeEvent onEditSystemCode, SystemCodeEvent onDeleteSystemCode,
                                           int& top, bool customOnly, bool readOnly, bool autoPos) {
    // The name is joined into the query text below and so must be a plain identifier.
    if (!IsSqlIdentifier(tblname)) return false;
    TUniMainModule* module = UniMainModule();
    try {
        // The table's columns: their types decide how an empty value is
        // written and how long a text may be.
        std::map<std::string, sql::FieldDef, std::less<>> columns;
        query2.Close();
        query2.SetSQL("select * from " + tblname + " where 1=0");
        query2.Open();
        for (const auto& f : query2.Data().Fields()) {
            // Keys are kept in lower case, and columnOf lowers its argument too, so a definition
            // may spell the column with other capitals than the table does.
            std::string key = f.name;
            for (auto& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            columns.emplace(std::move(key), f);
        }
        query2.Close();
        auto columnOf = [&](const std::string& name) -> const sql::FieldDef* {
            std::string key = name;
            for (auto& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            auto it = columns.find(key);
            return it == columns.end() ? nullptr : &it->second;
        };

        std::string sql = "select * from FieldDefines where TableName=:TableName and IsUse='1' ";
        if (customOnly) sql += " and IsCustom='1'";
        // Leaves out definitions that have neither a column to write nor the edit flag: they would
        // produce no usable control on an entry form.
        sql += " and (UpdateFieldName<>'' or IsEdit='1') order by OrderId";
        query1.Close();
        query1.SetSQL(sql);
        query1.Param("TableName") = tblname;
        query1.Open();
        std::vector<TFieldDefine> defines;
        // The definitions are copied and the query closed before any control is made. The code
        // lists loaded in the loop below run on query2.
        for (query1.First(); !query1.Eof(); query1.Next()) defines.push_back(TFieldDefine::FromRow(query1.Data()));
        query1.Close();

        const int containerWidth = ContainerWidth(sbCustom);
        // Stacked panels are the rows of their container, the room for a
        // scroll bar kept on the right.
        if (!autoPos)
            web::SetGridLayout(sbCustom, {.columns = {0}, .columnGap = 0, .rowGap = kPanelGap,
                                          .padding = {0, top, kScrollBarRoom, kPanelGap / 2}});
        // Counts the controls made, not the definitions read, so skipped fields leave no gaps in
        // the tab order.
        int tabOrder = 0;
        for (const TFieldDefine& def : defines) {
            // The panel carries the name of the column it shows. With FieldName "A" and
            // UpdateFieldName "B", a read-only panel is named after A and an entry panel after B,
            // unless the edit flag makes it A again. SetValues looks for the record's value under
            // this name, while MakeSql writes to Column().
            const std::string name = (readOnly || def.IsEdit) ? def.FieldName : def.UpdateFieldName;
            if (name.empty()) continue;
            const bool written = !readOnly && !def.UpdateFieldName.empty();
            if (written && !IsSqlIdentifier(def.UpdateFieldName)) {
                ServerLogTag("fields", "skipped field with an unusable column name, FieldDefines.ID=" +
                                           std::to_string(def.Id));
                continue;
            }

            // The prefix has three letters, and GetFieldBySystemCodeBtn cuts off exactly three to
            // get the field name back.
            auto* panel = sbCustom.Add<TCustomFieldPanel>("frm" + name, def, name, readOnly);
            panel->SetTag(kPanelTag);
            panel->SetBorder(false);

            auto* label = panel->Add<web::Label>("lbl" + name, def.Title);
            label->SetStyle("text-align:right;line-height:22px;white-space:nowrap;overflow:hidden;");
            web::SetCell(*label, {});

            web::Control* control = nullptr;
            web::ComboBox* codeCombo = nullptr;
            int controlHeight = kRowHeight;
            bool sizedText = false;  // an edit or memo: takes the text width
            // For display, even dates and codes become plain text fields, so a code field shows
            // whatever text the FieldName column of the record holds. On an entry form the
            // branches are tried in order: a date comes before a code list, and a code list before
            // a memo.
            if (readOnly) {
                web::Edit* edit = def.IsMemo ? panel->Add<web::Memo>("fld" + name) : panel->Add<web::Edit>("fld" + name);
                edit->SetReadOnly(true);
                if (def.IsMemo) controlHeight = def.TextHeight > 0 ? def.TextHeight : kMemoHeight;
                control = edit;
                sizedText = true;
            } else if (def.IsDate) {
                auto* picker = panel->Add<web::DatePicker>("fld" + name);
                // A required date starts with today even when its definition asks for an empty
                // default; only an optional one may start empty.
                picker->SetValue(def.DefaultNull && !def.IsNeed ? std::string() : TodayText());
                // EnableFields and EnableMultiEditFields repeat this rule, so that enabling the
                // form does not open the field again.
                if (def.IsAutoDate) picker->SetEnabled(false);
                control = picker;
            } else if (def.FromSystemCode > 0) {
                codeCombo = panel->Add<web::ComboBox>("fld" + name);
                // An empty list would save "none" over the record's code.
                if (!LoadCodeComboBox(*codeCombo, def.FromSystemCode, !def.IsNeed, query2))
                    throw std::runtime_error("codes of type " + std::to_string(def.FromSystemCode) + " unreadable");
                control = codeCombo;
            } else if (def.IsMemo) {
                control = panel->Add<web::Memo>("fld" + name);
                controlHeight = def.TextHeight > 0 ? def.TextHeight : kMemoHeight;
                sizedText = true;
            } else {
                auto* edit = panel->Add<web::Edit>("fld" + name);
                // With no column to write to, the field is display only, although it stands on an
                // entry form.
                if (def.UpdateFieldName.empty() && def.IsEdit) edit->SetReadOnly(true);
                control = edit;
                sizedText = true;
            }

            control->SetValueCaption(def.Title);
            if (written) {
                control->SetTag(def.IsNeed ? kTagRequired : kTagOptional);
                // When the table has no such column, the type-dependent flags keep their defaults:
                // no number check is made and no length limit is set.
                if (const sql::FieldDef* column = columnOf(def.UpdateFieldName)) {
                    panel->NullWhenEmpty = NullWhenEmptyType(column->type);
                    panel->Integer = column->type == sql::FieldType::Integer || column->type == sql::FieldType::BigInt;
                    panel->Numeric = panel->Integer || column->type == sql::FieldType::Float ||
                                     column->type == sql::FieldType::Decimal;
                    // Null for drop-downs and date pickers, so the length limit and the number
                    // keys below apply to text fields alone.
                    auto* edit = dynamic_cast<web::Edit*>(control);
                    if (edit && column->type == sql::FieldType::Text && column->length > 0)
                        edit->SetMaxLength(static_cast<int>(column->length));
                    // A phone shows its number keys for a number column; the
                    // value is still checked as the field's own.
                    if (edit && panel->Numeric && !def.IsMemo)
                        edit->SetProp("inputMode", std::string(panel->Integer ? "numeric" : "decimal"));
                }
            } else {
                // This tag keeps the field out of the required check, of the enabling methods and
                // of the generated SQL.
                control->SetTag(kTagNotWritten);
            }
            control->SetTabIndex(++tabOrder);

            // Columns: label, control, and the code icons when there are any.
            // A stacked panel divides its container; a flowing one takes the
            // definition's own widths.
            int labelLeft = 0, labelWidth = 0, controlWidth = 0;
            if (autoPos) {
                labelLeft = 4;
                labelWidth = def.LabelWidth > 0 ? def.LabelWidth : kFlowLabelWidth;
                controlWidth = sizedText && def.TextWidth > 0 ? def.TextWidth : kFlowTextWidth;
            } else {
                // Integer division runs from left to right. A container of 600 gives a label of
                // 200 and a control of 266 (600 to 400 to 266). With the icon panel of 93 and two
                // gaps of 4 that makes 567, just inside the 568 left beside the scroll bar room.
                labelWidth = containerWidth / 3;
                controlWidth = containerWidth * 2 / 3 * 2 / 3;
            }
            std::vector<int> columns{labelWidth, controlWidth};
            control->SetHeight(controlHeight);

            // Icons need both a drop-down and an EditSystemCode. Other panels keep two columns.
            if (codeCombo && def.EditSystemCode > 0) {
                columns.push_back(kIconPanelWidth);
                auto* icons = panel->Add<web::Panel>("pnlEditSystemCode" + name);
                icons->SetBorder(false);
                icons->SetHeight(kRowHeight);
                web::SetCell(*icons, {.keepWidth = true});
                web::SetGridLayout(*icons, {.columns = {kIconWidth, kIconWidth, kIconWidth},
                                            .columnGap = 0,
                                            .rowGap = 0,
                                            .padding = {0, 3, 0, 0},
                                            .reflow = false});
                // A number outside one byte becomes 0 instead of being cut off by the cast: 257
                // would turn into 1, and the icons would follow the rights of a different
                // function.
                const uint8_t fc = def.FunctionCode >= 0 && def.FunctionCode <= 255 ? static_cast<uint8_t>(def.FunctionCode) : 0;
                struct Icon {
                    const char* prefix;
                    const char* caption;
                    const char* hint;
                    bool allowed;
                    const SystemCodeEvent* handler;
                };
                // Without a session module no right is granted, so the icon panel stays empty. The
                // entries point at this method's own parameters and are valid during the call
                // only.
                const Icon list[] = {
                    {"btnSystemCodeAdd", "<i class=\"icon-plus\"></i>", "添加", module && module->CanAdd(fc), &onAddSystemCode},
                    {"btnSystemCodeEdit", "<i class=\"icon-edit\"></i>", "修改", module && module->CanEdit(fc), &onEditSystemCode},
                    {"btnSystemCodeDelete", "<i class=\"icon-remove\"></i>", "删除", module && module->CanDelete(fc), &onDeleteSystemCode},
                };
                for (const Icon& icon : list) {
                    if (!icon.allowed) continue;
                    auto* btn = icons->Add<web::Label>(icon.prefix + name, icon.caption);
                    btn->SetHint(icon.hint);
                    btn->SetHeight(kIconHeight);
                    btn->SetFontColor(TUniMainModule::GetThemeColorCss());
                    btn->SetStyle("cursor:pointer;");
                    if (*icon.handler) {
                        // The click comes long after this method has returned, when the parameter
                        // is gone. The connected function therefore holds its own copy of the
                        // handler.
                        SystemCodeEvent handler = *icon.handler;
                        btn->OnClick.Connect([btn, handler] { handler(*btn); });
                    }
                }
            }
            // Flowing panels keep their row on narrow screens: they wrap as a whole.
            web::SetGridLayout(*panel, {.columns = columns, .columnGap = 4, .rowGap = 0, .padding = {labelLeft, 0, 0, 0},
                                        .reflow = !autoPos});

            const int panelHeight = controlHeight + kPanelGap;
            if (autoPos) {
                // Flowing panels stand in the text flow of their container,
                // so they line up left to right and wrap at its edge; a gap
                // below each keeps wrapped lines apart.
                int width = labelLeft;
                // Adds a gap after every column, and the last one is taken off again below. With
                // the default widths of 80 and 160 this is 4 + 84 + 164 = 252, less 4, plus 16 of
                // space to the next panel: 264.
                for (int w : columns) width += w + 4;
                panel->SetStyle("position:relative;display:inline-flex;vertical-align:top;");
                panel->SetBounds(0, 0, width - 4 + kPanelGap, panelHeight);
            }
            // Tells the caller how much height was used. It grows by the full panel height in both
            // layouts; the starting value has already served as the upper padding of a stacked
            // container.
            top += panelHeight;
        }
    } catch (const std::exception& e) {
        // Both queries belong to the caller and must not stay open. Panels made before the error
        // remain in the container, so false means that the set may be incomplete.
        query1.Close();
        query2.Close();
        ServerLogTag("fields", std::string("building the field panel stopped: ") + e.what());
        return false;
    }
    return true;
}

// ---- values ----------------------------------------------------------------

void TUnitCustomFields::SetValues(web::Control& sbCustom, const sql::DataSet& data) {
    for (auto* panel : Panels(sbCustom)) {
        const int index = data.FieldIndex(panel->FieldName());
        // A column missing from the record leaves the control and Loaded as they were. If Loaded
        // was not set before, ChangedFields reports the field as changed.
        if (index < 0) continue;
        web::Control* control = ValueControl(*panel);
        if (!control) continue;
        const sql::Value& value = data.FieldValue(index);
        const std::string text = value.AsString();
        // The raw text is kept because the control may lose part of it: a picker shows no time,
        // and a drop-down cannot show a code outside its list.
        panel->Loaded = text;
        if (auto* combo = dynamic_cast<web::ComboBox*>(control)) {
            int selected = -1;
            // INT64_MIN marks a value that is no number, so such a value selects nothing.
            const int64_t code = value.AsInt64(INT64_MIN);
            if (!text.empty() && code != INT64_MIN) {
                for (int i = 0; i < combo->Count(); ++i)
                    if (combo->ItemValue(i) == code) {
                        selected = i;
                        break;
                    }
            }
            combo->SetItemIndex(selected);
        } else if (auto* picker = dynamic_cast<web::DatePicker*>(control)) {
            // The zero day is searched for anywhere in the text, so it shows as empty whatever
            // time was written with it.
            picker->SetValue(IsEmptyDateText(text) || text.find(kEmptyDate) != std::string::npos ? std::string() : text);
        } else if (auto* edit = dynamic_cast<web::Edit*>(control)) {
            // A display of a date field shows "no date" as empty, as lists do.
            if (panel->Define().IsDate && (IsEmptyDateText(text) || text.find(kEmptyDate) != std::string::npos))
                edit->SetText("");
            else
                edit->SetText(text);
        }
    }
}

// Returns the value in the form MakeSql would write: "0" for no selection, a date together with
// its time. An unknown field gives empty text.
std::string TUnitCustomFields::GetValue(web::Control& sbCustom, std::string_view fieldname) {
    web::Control* control = GetComponent(sbCustom, fieldname);
    if (!control) return {};
    if (auto* combo = dynamic_cast<web::ComboBox*>(control))
        return combo->ItemIndex() < 0 ? "0" : std::to_string(combo->SelectedValue(0));
    // GetPanel cannot return null here, since the control was found through the same lookup.
    if (auto* picker = dynamic_cast<web::DatePicker*>(control)) return DateValue(*GetPanel(sbCustom, fieldname), *picker);
    if (auto* edit = dynamic_cast<web::Edit*>(control)) return edit->Text();
    return {};
}

bool TUnitCustomFields::CheckValues(web::Control& sbCustom, std::string& warning) {
    std::string missing;
    // Required fields come before number formats, and the first problem ends the check, so the
    // user sees one message at a time. On success `warning` keeps its old content.
    if (!CheckNeed(sbCustom, missing)) {
        warning = missing + kNeedSuffix;
        return false;
    }
    return CheckNumbers(sbCustom, warning);
}

bool TUnitCustomFields::CheckNumbers(web::Control& sbCustom, std::string& errmsg) {
    for (auto* panel : Panels(sbCustom)) {
        // Numeric is set for written number columns alone. On a read-only form the loop passes
        // over the panels without checking anything.
        if (!panel->Numeric || !panel->Writable()) continue;
        auto* edit = dynamic_cast<web::Edit*>(ValueControl(*panel));
        if (!edit) continue;
        // Blanks around the number are accepted here because MakeSql trims them before writing.
        // The two must stay in agreement.
        if (web::IsNumberText(TrimText(edit->Text()), panel->Integer)) continue;
        errmsg = panel->Define().Title + (panel->Integer ? "必须是整数！" : "必须是数字！");
        edit->GetSession().Focus(*edit);
        return false;
    }
    return true;
}

std::vector<std::string> TUnitCustomFields::ChangedFields(web::Control& sbCustom,
                                                          const std::vector<std::string>& names) {
    std::vector<std::string> changed;
    for (auto* panel : Panels(sbCustom)) {
        if (!InList(names, panel->FieldName())) continue;
        web::Control* control = ValueControl(*panel);
        if (!control) continue;
        // Nothing was loaded to compare with, as on a new record, so the field counts as changed
        // and will not be left out of the saving.
        if (!panel->Loaded) {
            changed.push_back(panel->FieldName());
            continue;
        }
        // Compared in the control's own form: a code, a day, a text.
        std::string before = *panel->Loaded;
        // Only the day is compared: the picker does not show the time, and DateValue writes the
        // stored time back anyway.
        if (dynamic_cast<web::DatePicker*>(control)) before = DayOf(before);
        else if (auto* combo = dynamic_cast<web::ComboBox*>(control)) {
            // An empty text gets the same marker as a value that is no number; neither is expected
            // among the listed codes.
            const int64_t code = panel->Loaded->empty() ? INT64_MIN : sql::Value(*panel->Loaded).AsInt64(INT64_MIN);
            bool listed = false;
            for (int i = 0; i < combo->Count() && !listed; ++i) listed = combo->ItemValue(i) == code;
            // A stored code outside the list is treated as no selection, as SetValues did. With a
            // stored 7 and a list of 1 to 5, both sides are empty and the field counts as
            // unchanged. A caller that writes the changed fields alone then leaves the 7 in place.
            before = listed ? std::to_string(code) : std::string();
        }
        if (ShownValue(*control) != before) changed.push_back(panel->FieldName());
    }
    return changed;
}

bool TUnitCustomFields::CheckNeed(web::Control& sbCustom, std::string& errmsg) {
    for (auto* panel : Panels(sbCustom)) {
        web::Control* control = ValueControl(*panel);
        // Compares with the one required tag, so optional and display fields pass even when empty.
        if (!control || control->Tag() != kTagRequired) continue;
        if (!IsEmptyValue(*control)) continue;
        // Returns the bare title; CheckValues adds the rest of the sentence.
        errmsg = panel->Define().Title;
        control->GetSession().Focus(*control);
        return false;
    }
    return true;
}

// Appends to `sql` and `params` without clearing them. For an update it adds "Column=:Marker"
// pairs, for an insert the markers alone, whose columns ParseFields lists. Commas are set between
// these fields only; a caller with columns of its own must add the one in front.
void TUnitCustomFields::MakeSql(web::Control& sbCustom, bool update, std::string& sql, sql::Params& params,
                                const std::vector<std::string>* fields) {
    bool first = true;
    for (auto* panel : WrittenPanels(sbCustom, fields)) {
        web::Control* control = ValueControl(*panel);
        sql::Value value;
        if (auto* combo = dynamic_cast<web::ComboBox*>(control)) {
            // No selection is stored as code 0, not as null.
            value = combo->ItemIndex() < 0 ? int64_t{0} : combo->SelectedValue(0);
        } else if (auto* picker = dynamic_cast<web::DatePicker*>(control)) {
            value = DateValue(*panel, *picker);
        } else if (auto* edit = dynamic_cast<web::Edit*>(control)) {
            // Numbers go without the blanks around them (CheckNumbers allows those).
            const std::string text = panel->Numeric ? TrimText(edit->Text()) : edit->Text();
            // When the condition fails, `value` keeps its default and the column receives null. A
            // text column gets the empty text instead.
            if (!(text.empty() && panel->NullWhenEmpty)) value = text;
        }
        // Numbering continues from the parameters already present, which keeps the markers unique
        // within the statement. After two parameters of the caller, the first marker here is
        // CustomValue3.
        const std::string marker = "CustomValue" + std::to_string(params.size() + 1);
        if (!first) sql += ",";
        first = false;
        sql += update ? panel->Column() + "=:" + marker : ":" + marker;
        params.emplace_back(marker, std::move(value));
    }
}

std::string TUnitCustomFields::ParseFields(web::Control& sbCustom, const std::vector<std::string>* fields) {
    std::string out;
    // Needs the same `fields` as the matching MakeSql call. Otherwise the column list and the
    // value list of the insert no longer fit together.
    for (auto* panel : WrittenPanels(sbCustom, fields)) {
        if (!out.empty()) out += ",";
        out += panel->Column();
    }
    return out;
}

void TUnitCustomFields::EnableFields(web::Control& sbCustom, bool enabled) {
    for (auto* panel : Panels(sbCustom)) {
        web::Control* control = ValueControl(*panel);
        // Display fields are read-only from the start and are left alone by both enabling methods.
        if (!control || control->Tag() <= 0) continue;
        // A date the system sets stays disabled even when the form is enabled.
        const bool systemDate = panel->Define().IsDate && panel->Define().IsAutoDate;
        control->SetEnabled(enabled && !systemDate);
    }
}

void TUnitCustomFields::EnableMultiEditFields(web::Control& sbCustom, const std::vector<std::string>& fields) {
    for (auto* panel : Panels(sbCustom)) {
        web::Control* control = ValueControl(*panel);
        if (!control || control->Tag() <= 0) continue;
        const bool systemDate = panel->Define().IsDate && panel->Define().IsAutoDate;
        // Sets every written field, not just the listed ones: those outside `fields` are disabled,
        // whatever state they were in before.
        control->SetEnabled(InList(fields, panel->FieldName()) && !systemDate);
    }
}

// ---- lookups ------------------------------------------------------------------

std::vector<TCustomFieldPanel*> TUnitCustomFields::Panels(web::Control& sbCustom) {
    std::vector<TCustomFieldPanel*> out;
    // Looks at direct children only and keeps their order. Other controls in the container are
    // passed over, so it may hold more than field panels.
    for (const auto& child : sbCustom.Children())
        if (auto* panel = dynamic_cast<TCustomFieldPanel*>(child.get())) out.push_back(panel);
    return out;
}

TCustomFieldPanel* TUnitCustomFields::GetPanel(web::Control& sbCustom, std::string_view fieldname) {
    for (auto* panel : Panels(sbCustom))
        if (SameName(panel->FieldName(), fieldname)) return panel;
    return nullptr;
}

web::Control* TUnitCustomFields::GetComponent(web::Control& sbCustom, std::string_view fieldname) {
    TCustomFieldPanel* panel = GetPanel(sbCustom, fieldname);
    return panel ? ValueControl(*panel) : nullptr;
}

web::ComboBox* TUnitCustomFields::GetSystemCodeComboBox(web::Control& sbCustom, std::string_view fieldname) {
    // Null also for a field that exists but is no drop-down, such as any field of a read-only
    // form.
    return dynamic_cast<web::ComboBox*>(GetComponent(sbCustom, fieldname));
}

namespace {
web::Label* IconOf(web::Control& sbCustom, std::string_view fieldname, const char* prefix) {
    TCustomFieldPanel* panel = TUnitCustomFields::GetPanel(sbCustom, fieldname);
    // Uses the panel's own spelling of the name, since `fieldname` may differ from it and the icon
    // was named after the panel. Null when the user lacks the right or the field has no icons.
    return panel ? panel->Find<web::Label>(prefix + panel->FieldName()) : nullptr;
}
}  // namespace

web::Label* TUnitCustomFields::GetSystemCodeBtnAdd(web::Control& sbCustom, std::string_view fieldname) {
    return IconOf(sbCustom, fieldname, "btnSystemCodeAdd");
}
web::Label* TUnitCustomFields::GetSystemCodeBtnEdit(web::Control& sbCustom, std::string_view fieldname) {
    return IconOf(sbCustom, fieldname, "btnSystemCodeEdit");
}
web::Label* TUnitCustomFields::GetSystemCodeBtnDelete(web::Control& sbCustom, std::string_view fieldname) {
    return IconOf(sbCustom, fieldname, "btnSystemCodeDelete");
}

std::string TUnitCustomFields::GetFieldBySystemCodeBtn(const web::Control& btn) {
    const web::Control* parent = btn.Parent();
    // An icon sits in the icon panel, and that one in the field panel, so the name is found two
    // levels up. Another container put between them would break this.
    const web::Control* panel = parent ? parent->Parent() : nullptr;
    // Also protects substr, which throws when the start lies beyond the end of the text.
    if (!panel || panel->Name().size() < 3) return {};
    // "frmLevel" gives "Level", the name that GetPanel and GetComponent accept.
    return panel->Name().substr(3);
}

}  // namespace tavrin
