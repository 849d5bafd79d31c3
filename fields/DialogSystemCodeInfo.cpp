/*
 * Lets the user add or edit one entry of the code dictionary and saves it. The constructor builds
 * the controls and fills the type list; LoadCode then prepares an edit or an add according to the
 * key it gets, and OnAccept validates and writes. The selected type decides through cmbTypeChange
 * which table both of them work on. noteHidden_ carries one fact from loading to saving: an empty
 * note field then means "keep what is stored", not "clear it".
 */
#include "fields/DialogSystemCodeInfo.h"

#include "platform/base/Text.h"
#include "platform/web/Session.h"
#include "platform/base/ServerLog.h"
#include "platform/sql/Transaction.h"
#include "session/DbFailure.h"
#include "session/Helpers.h"
#include "session/MainModule.h"
#include "session/SmsPassword.h"
#include "session/SystemCodes.h"
#include "session/UnitComm.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <stdexcept>

namespace tavrin {

using web::MessageKind;

namespace {

constexpr unsigned kDuplicateKey = 1062;  // ER_DUP_ENTRY

// The number must fill the whole trimmed text. " 12 " gives 12, while "", "12a", "+5" and a number
// beyond 64 bits give nothing.
std::optional<int64_t> WholeNumber(const std::string& text) {
    const std::string t = TrimText(text);
    int64_t n = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return n;
}

// Throws instead of returning null, because the constructor needs the module's connection already
// in its initializer list. The dialog can therefore be built only while a session module is
// present.
TUniMainModule& Module() {
    TUniMainModule* module = UniMainModule();
    if (!module) throw std::logic_error("no session module for this request");
    return *module;
}

}  // namespace

TDialogSystemCodeInfo::TDialogSystemCodeInfo(web::Session& session)
    : RecordDialog(session, "DialogSystemCodeInfo",
                   {.title = kDesignCaption,
                    .clientWidth = 294,
                    .rows = {.columns = {40, 0}, .columnGap = 8, .rowGap = 10, .padding = {24, 20, 26, 12}},
                    .saveMask = {}}),
      UniQuery1(Module().UniConnection1) {
    lblCode = AddLabel("编码", "lblCode");
    edtID = AddCell<web::Edit>({}, "edtID");
    edtID->SetWidth(81);
    lblName = AddLabel("名称", "lblName");
    edtName = AddCell<web::Edit>({}, "edtName");
    edtName->SetMaxLength(40);
    lblType = AddLabel("类型", "lblType");
    cmbType = AddCell<web::ComboBox>({}, "cmbType");
    cmbType->OnChange.Connect([this] { cmbTypeChange(); });
    lblNote = AddLabel("其他", "lblNote");
    edtNote = AddCell<web::Edit>({}, "edtNote");
    for (web::Control* c : std::initializer_list<web::Control*>{edtID, edtName, cmbType, edtNote}) c->SetHeight(24);
    FitHeight(BodyHeight());

    btnOK->SetDefault(true);  // Enter anywhere in the dialog

    OnShow.Connect([this] { GetSession().Focus(*edtName); });
    UniFormCreate();
}

void TDialogSystemCodeInfo::UniFormCreate() {
    // Runs once, at the end of the constructor, when the controls it fills exist.
    CodeKey.clear();
    StringList types;
    Module().LoadSystemCodes(types, 0, nullptr, false, &UniQuery1);
    // With no types at all, one blank entry carrying 0 remains. It selects SystemCodeType, so the
    // first code type can still be created here.
    if (types.Empty()) types.Add("", 0);
    cmbType->SetItems(types.items, types.values);
    cmbType->SetItemIndex(0);
    // Called directly, so that CodeTable fits the selection whether or not setting the index from
    // code raises OnChange.
    cmbTypeChange();
}

void TDialogSystemCodeInfo::cmbTypeChange() {
    // SelectedType gives -1 when nothing is selected, and that picks SystemCodeInfo as well; only
    // an entry carrying 0 leads to the table of types.
    CodeTable = SelectedType() != 0 ? "SystemCodeInfo" : "SystemCodeType";
}

// Must come before LoadCode, which takes the table and the type number from the selection made
// here. An empty list ends with no selection.
void TDialogSystemCodeInfo::SelectType(int type) {
    int index = 0;
    for (int i = 0; i < cmbType->Count(); ++i)
        if (cmbType->ItemValue(i) == type) {
            index = i;
            break;
        }
    cmbType->SetItemIndex(cmbType->Count() > 0 ? index : -1);
    cmbTypeChange();
}

int TDialogSystemCodeInfo::SelectedType() const {
    return cmbType->ItemIndex() < 0 ? -1 : static_cast<int>(cmbType->SelectedValue(0));
}

void TDialogSystemCodeInfo::LoadCode(const std::string& code) {
    // What openers may have changed last time.
    lblName->SetCaption("名称");
    lblNote->SetCaption("其他");
    lblNote->SetVisible(false);
    edtNote->SetVisible(false);
    edtNote->SetPassword(false);
    edtNote->SetPlaceholder("");
    noteHidden_ = false;
    edtName->SetEnabled(true);
    edtNote->SetText("");
    edtID->SetText("");
    edtName->SetText("");

    CodeKey = code;
    // The table must be settled before the query or the number proposal below uses its name. It is
    // one of two fixed names and can be joined into the SQL, while the values go as parameters.
    cmbTypeChange();
    // An edit cannot change the type. The saving statements find the row by Code and Type
    // together, and with another type selected they would miss it.
    cmbType->SetEnabled(CodeKey.empty());
    const int type = std::max(SelectedType(), 0);
    if (!CodeKey.empty()) {
        SetTitle("修改编码信息");
        try {
            UniQuery1.Close();
            UniQuery1.SetSQL("select Code,Name,Note from " + CodeTable + " where Code=:Code and Type=:Type");
            UniQuery1.Param("Code") = CodeKey;
            UniQuery1.Param("Type") = type;
            UniQuery1.Open();
            // When the row has gone in the meantime, number and name stay empty and OnAccept
            // refuses to save.
            if (!UniQuery1.IsEmpty()) {
                edtID->SetText(CodeKey);
                edtName->SetText(UniQuery1.FieldByName("Name").AsString());
                edtNote->SetText(UniQuery1.FieldByName("Note").AsString());
            }
            // An SMS account's password never goes to the browser, whoever opens it.
            if (CodeTable == "SystemCodeInfo" && type == kSmsAccountType) {
                // Tells OnAccept that the empty field hides a stored password. Without the flag,
                // saving just a new name would overwrite the password with an empty one.
                noteHidden_ = true;
                edtNote->SetText("");
            }
        } catch (const std::exception& e) {
            // The dialog still opens after a failed read. Fields not filled by then stay empty,
            // and OnAccept rejects an empty number or name.
            ServerLogTag("codes", std::string("reading a code failed: ") + e.what());
        }
        UniQuery1.Close();
    } else {
        SetTitle("添加系统编码");
        // A proposal the user can overwrite. In an embedded dialog the field is hidden, so this
        // number is saved as it stands; OnAccept checks it against the existing codes either way.
        edtID->SetText(std::to_string(TUnitComm::GetMaxValue(CodeTable, "Code", UniQuery1, "Type=" + std::to_string(type))));
    }
    lblCode->SetVisible(!Embedded);
    edtID->SetVisible(!Embedded);
    lblType->SetVisible(!Embedded);
    cmbType->SetVisible(!Embedded);
}

void TDialogSystemCodeInfo::HideStoredNote(const std::string& placeholder) {
    // An add has no stored note to protect, and an empty field must then be saved as an empty
    // note.
    if (CodeKey.empty()) return;
    noteHidden_ = true;
    edtNote->SetText("");
    edtNote->SetPlaceholder(placeholder);
}

bool TDialogSystemCodeInfo::OnAccept() {
    web::Session& session = GetSession();
    // The trimmed name serves the checks only. The row receives the text as typed, which is why
    // the queries below trim the stored names as well.
    const std::string name = TrimText(edtName->Text());
    if (TrimText(edtID->Text()).empty() || name.empty()) {
        session.MessageDlg(kIncomplete, MessageKind::Warning);
        return false;
    }
    const std::optional<int64_t> code = WholeNumber(edtID->Text());
    if (!code) {
        // The code column holds whole numbers only.
        session.MessageDlg(kDbFailedText, MessageKind::Error);
        return false;
    }
    const int type = std::max(SelectedType(), 0);
    sql::Connection& connection = UniQuery1.GetConnection();
    try {
        // Another code of this type with the same name (or, when adding,
        // the same number).
        UniQuery1.Close();
        // The edited row is excluded by its key, so saving it with an unchanged name is no
        // duplicate.
        if (!CodeKey.empty()) {
            UniQuery1.SetSQL("select count(*) as N from " + CodeTable +
                             " where Type=:Type and trim(Name)=:Name and Code<>:CodeKey");
            UniQuery1.Param("CodeKey") = CodeKey;
        } else {
            // The number is compared as a number, not as text: a stored "07" clashes with an
            // entered 7.
            UniQuery1.SetSQL("select count(*) as N from " + CodeTable +
                             " where Type=:Type and (trim(Name)=:Name or cast(Code as signed)=:Code)");
            UniQuery1.Param("Code") = *code;
        }
        UniQuery1.Param("Type") = type;
        UniQuery1.Param("Name") = name;
        UniQuery1.Open();
        const bool exists = UniQuery1.FieldByName("N").AsInt64(0) > 0;
        UniQuery1.Close();
        if (exists) {
            session.MessageDlg(kExists, MessageKind::Warning);
            return false;
        }

        const bool password = CodeTable == "SystemCodeInfo" && type == kSmsAccountType;
        // True only for an edit whose note was hidden and left empty. Any typed text replaces the
        // stored note, so a hidden note cannot be cleared through this dialog.
        const bool keepNote = !CodeKey.empty() && noteHidden_ && edtNote->Text().empty();
        // Encryption happens before the transaction opens, so a failure here leaves the row
        // untouched. The text of a kept note is not encrypted, as it is not written.
        const std::string note = password && !keepNote ? ProtectSmsPassword(edtNote->Text()) : edtNote->Text();
        // The new name and a possible re-encryption of the old password are committed together.
        sql::Transaction transaction(connection);
        if (keepNote) {
            connection.Execute("update " + CodeTable + " set Name=:Name where Code=:CodeKey and Type=:Type",
                               {{"Name", edtName->Text()}, {"CodeKey", CodeKey}, {"Type", type}});
            // A password kept from before encryption existed is encrypted now.
            if (password) {
                // UniQuery1 shares the transaction's connection, so this read belongs to the same
                // transaction.
                UniQuery1.SetSQL("select Note from SystemCodeInfo where Code=:CodeKey and Type=:Type");
                UniQuery1.Param("CodeKey") = CodeKey;
                UniQuery1.Param("Type") = type;
                UniQuery1.Open();
                const std::string stored = UniQuery1.IsEmpty() ? std::string() : UniQuery1.FieldByName("Note").AsString();
                UniQuery1.Close();
                // The test prevents a second encryption of a password that is already protected,
                // which would make it unusable.
                if (!stored.empty() && !IsProtectedSmsPassword(stored))
                    connection.Execute("update SystemCodeInfo set Note=:Note where Code=:CodeKey and Type=:Type",
                                       {{"Note", ProtectSmsPassword(stored)}, {"CodeKey", CodeKey}, {"Type", type}});
            }
        } else if (!CodeKey.empty()) {
            // Code is not among the written columns: an edit keeps the number the row was loaded
            // by.
            connection.Execute("update " + CodeTable + " set Name=:Name,Note=:Note where Code=:CodeKey and Type=:Type",
                               {{"Name", edtName->Text()}, {"Note", note}, {"CodeKey", CodeKey}, {"Type", type}});
        } else if (CodeTable == "SystemCodeType") {
            // A code type keeps ID equal to its number: the code list joins
            // codes to their type by ID.
            connection.Execute("insert into SystemCodeType (ID,Code,Name,Type,Note) values (:ID,:Code,:Name,:Type,:Note)",
                               {{"ID", *code}, {"Code", *code}, {"Name", edtName->Text()}, {"Type", type},
                                {"Note", edtNote->Text()}});
        } else {
            connection.Execute("insert into SystemCodeInfo (Code,Name,Type,Note) values (:Code,:Name,:Type,:Note)",
                               {{"Code", std::to_string(*code)}, {"Name", edtName->Text()}, {"Type", type},
                                {"Note", note}});
        }
        transaction.Commit();
    } catch (const sql::Error& e) {
        UniQuery1.Close();
        // Another session took the same number (or name) a moment ago.
        if (e.Code() == kDuplicateKey) {
            session.MessageDlg(kExists, MessageKind::Warning);
        } else {
            ReportDbFailure(session, "codes", std::string("saving a code failed: ") + e.what());
        }
        return false;
    } catch (const std::exception& e) {
        // The password could not be encrypted (no key could be stored).
        UniQuery1.Close();
        ReportDbFailure(session, "codes", std::string("saving a code failed: ") + e.what());
        return false;
    }
    return true;
}

}  // namespace tavrin
