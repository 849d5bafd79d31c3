#include "customers/DialogImportCustomer.h"

#include "platform/base/Text.h"
#include "platform/web/Layout.h"

#include "kit/ParsePostFile.h"
#include "kit/TimeNamedFile.h"
#include "kit/UniFileUpload.h"
#include "platform/base/DateTime.h"
#include "platform/base/ServerLog.h"
#include "platform/base/StartPath.h"
#include "platform/sql/BatchInsert.h"
#include "platform/sql/Statement.h"
#include "platform/sql/Transaction.h"
#include "platform/web/Session.h"
#include "platform/xlsx/WorkbookReader.h"
#include "session/FunctionCodes.h"
#include "session/MainModule.h"
#include "session/Rights.h"


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace fs = std::filesystem;

namespace tavrin {
namespace {

using web::MessageKind;

constexpr const char* kEmptyDate = "1899-12-30 00:00:00";
constexpr int kMaxUploadMB = 50;

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

size_t Utf8Chars(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// The letter of a choice text: the part before "(" ("A(客户名称)" -> 'A');
// -1 when it is no single letter A to Z.
int ColumnOfChoice(const std::string& choice) {
    const std::string letter = choice.substr(0, choice.find('('));
    if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z') return -1;
    return letter[0] - 'A';
}

// The value of one mapped field from its cell: a date as "yyyy-MM-dd" (""
// for a blank or no date), else the text without surrounding blanks. In a
// date field a bare day count (45366) is a date, as a number or as a text.
std::string CellValue(const xlsx::Cell& cell, bool isDate) {
    std::string text = TrimText(cell.text);
    if (!isDate) return text;
    if (text.empty()) return {};
    if (cell.kind == xlsx::CellKind::Number) return xlsx::DateOfSerialText(cell.text);
    return cell.DateText();
}

bool WholeNumber(std::string_view s) {
    if (!s.empty() && s.front() == '-') s.remove_prefix(1);
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Longest value of a column of CustomerInfo, in characters and bytes.
struct ColumnLimit {
    int64_t chars = 0;
    int64_t bytes = 0;
};

std::map<std::string, ColumnLimit> ColumnLimits(sql::Connection& connection) {
    std::map<std::string, ColumnLimit> limits;
    sql::DataSet rows;
    sql::RunStatement(connection,
                      "select COLUMN_NAME,CHARACTER_MAXIMUM_LENGTH,CHARACTER_OCTET_LENGTH from information_schema.COLUMNS "
                      "where TABLE_SCHEMA=database() and lower(TABLE_NAME)='customerinfo'",
                      {}, &rows);
    for (int r = 0; r < rows.RecordCount(); ++r) {
        const sql::Value& chars = rows.Cell(r, 1);
        if (chars.IsNull()) continue;
        limits[Lower(rows.Cell(r, 0).AsString())] = {chars.AsInt64(), rows.Cell(r, 2).AsInt64()};
    }
    return limits;
}

// What the names met in one run may hold in memory (names, numbers and
// their bookkeeping, estimated): beyond it the workbook is refused.
constexpr size_t kMaxNamesBytes = 48u << 20;
constexpr size_t kNameEntryCost = 256;
constexpr size_t kPhoneEntryCost = 40;

const std::string kPhoneColumns[] = {"LinkPhone1", "LinkPhone2", "LinkPhoneOthers", "Telephone", "TelephoneOthers"};

std::string Join(const std::vector<std::string>& items, size_t from) {
    std::string out;
    for (size_t i = from; i < items.size(); ++i) out += (i > from ? "," : "") + items[i];
    return out;
}

// Bytes it added (as the names' budget counts them), 0 when it was there.
size_t AddDistinct(std::vector<std::string>& list, const std::string& value) {
    if (value.empty() || std::find(list.begin(), list.end(), value) != list.end()) return 0;
    list.push_back(value);
    return kPhoneEntryCost + value.size();
}

// Thrown by the run when a value cannot be stored: the message for the user.
struct RefusedValue {
    std::string message;
};

constexpr size_t kUnreadShown = 5;  // cells named in the summary

// The rows one import run wrote, merged and skipped, and the cells it could
// not read (the first few named), for the summary after the run.
struct RunSummary {
    int64_t imported = 0;
    int64_t merged = 0;
    int64_t skipped = 0;
    int64_t unreadCount = 0;
    std::vector<std::string> unread;  // "第6行“签约日期”（abc）"

    void Unread(int row, const std::string& title, const std::string& text) {
        if (unread.size() < kUnreadShown)
            unread.push_back("第" + std::to_string(row + 1) + "行“" + title + "”（" + text + "）");
        ++unreadCount;
    }
    std::string Text() const {
        std::string out = "导入完成：新增客户" + std::to_string(imported) + "个";
        out += "，按客户名称合并到同名客户" + std::to_string(merged) + "行";
        out += "，客户名称为空而跳过" + std::to_string(skipped) + "行。";
        if (unreadCount > 0) {
            out += "\n以下单元格无法识别为日期或数字，共" + std::to_string(unreadCount) + "个：";
            for (size_t i = 0; i < unread.size(); ++i) out += (i ? "；" : "") + unread[i];
            out += unreadCount > static_cast<int64_t>(unread.size()) ? "；……" : "。";
        }
        return out;
    }
};

// Added to "保存到数据库失败！" when the row a batch failed on is known.
std::string FailedRowText(int row) { return "第" + std::to_string(row + 1) + "行无法保存。"; }

// Shortened for a message: at most 20 characters.
std::string Shown(const std::string& text) {
    size_t at = 0, chars = 0;
    while (at < text.size() && chars < 20) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
        ++chars;
    }
    return at < text.size() ? text.substr(0, at) + "…" : text;
}

// The worksheet row of a failed batch that the database refuses on its own
// with the same error: the batch's rows inserted one at a time in a
// transaction that is always rolled back. -1 when none fails alike.
int FailingRow(sql::Connection& connection, const std::vector<std::string>& columns, const std::vector<int>& rows,
               std::vector<std::vector<sql::Value>>& values, unsigned code) {
    try {
        sql::Transaction probe(connection);
        sql::BatchInsert one(connection, "CustomerInfo", columns, 1);
        for (size_t i = 0; i < rows.size() && i < values.size(); ++i) {
            try {
                one.Add(values[i]);
            } catch (const sql::Error& e) {
                return e.Code() == code ? rows[i] : -1;
            }
        }
    } catch (const std::exception&) {
    }
    return -1;
}

}  // namespace

std::string TDialogImportCustomer::ImportFolder() {
    std::string folder = StartPath();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + "Uploads/import/";
}

TDialogImportCustomer::TDialogImportCustomer(web::Session& session) : Dialog(session, "DialogImportCustomer") {
    SetTitle("导入客户资料");
    SetClientSize(kClientWidth, kClientHeight);

    pnlTop = Add<web::Panel>("pnlTop");
    pnlTop->SetAlign(web::Align::Top);
    pnlTop->SetHeight(105);
    pnlTop->SetBorder(false);
    // The file and its upload button, the header choice, the sheet: rows.
    web::SetGridLayout(*pnlTop, {.columns = {96, 0, 72}, .columnGap = 6, .rowGap = 8, .padding = {12, 9, 12, 0}});
    lblFile = pnlTop->Add<web::Label>("lblFile", "导入文件");
    edtFileName = pnlTop->Add<web::Edit>("edtFileName");
    edtFileName->SetHeight(26);
    edtFileName->SetReadOnly(true);
    btnUpload = pnlTop->Add<web::Button>("btnUpload", "上传");
    btnUpload->SetHeight(28);
    btnUpload->OnClick.Connect([this] { btnUploadClick(); });
    chkFirstRow = pnlTop->Add<web::CheckBox>("chkFirstRow", "第一行为列名，数据从第二行开始");
    chkFirstRow->SetChecked(true);
    chkFirstRow->OnChange.Connect([this] { chkFirstRowClick(); });
    lblSheet = pnlTop->Add<web::Label>("lblSheet", "工作表(Sheet)：");
    cmbWorkSheets = pnlTop->Add<web::ComboBox>("cmbWorkSheets");
    cmbWorkSheets->SetHeight(26);
    cmbWorkSheets->OnChange.Connect([this] { cmbWorkSheetsChange(); });
    for (web::Label* label : {lblFile, lblSheet}) label->SetStyle("line-height:26px;white-space:nowrap;");
    for (web::Control* c : std::initializer_list<web::Control*>{lblFile, edtFileName, btnUpload}) web::SetCell(*c, {});
    web::SetCell(*chkFirstRow, {.span = 0});
    web::SetCell(*lblSheet, {});
    web::SetCell(*cmbWorkSheets, {.span = 2});

    pnlBottom = Add<web::Panel>("pnlBottom");
    pnlBottom->SetAlign(web::Align::Bottom);
    pnlBottom->SetHeight(48);
    pnlBottom->SetBorder(false);
    AddButtonBar(*pnlBottom, {.left = kClientWidth - 190, .top = 10, .okCaption = "导入", .cancelCaption = "返回"});
    btnOK->SetMask("正在处理中...");

    pnlPreview = Add<web::Panel>("pnlPreview");
    pnlPreview->SetAlign(web::Align::Bottom);
    pnlPreview->SetHeight(136);
    pnlPreview->SetTitle("预览");
    UniDBGrid2 = pnlPreview->Add<web::DBGrid>("UniDBGrid2");
    UniDBGrid2->SetAlign(web::Align::Client);
    UniDBGrid2->SetPageSize(0);

    pnlFields = Add<web::Panel>("pnlFields");
    pnlFields->SetAlign(web::Align::Client);
    pnlFields->SetTitle("导入字段设置（双击修改对应Excel列）");
    UniDBGrid1 = pnlFields->Add<web::ScrollBox>("UniDBGrid1");
    UniDBGrid1->SetAlign(web::Align::Client);

    OnShow.Connect([this] { UniFormShow(); });
    OnClose.Connect([this](web::ModalResult result) { UniFormClose(result); });
    UniFormCreate();
}

TDialogImportCustomer::~TDialogImportCustomer() {
    // A session that ends with the dialog open leaves no copy behind.
    RemoveUploadedCopy();
}

void TDialogImportCustomer::UniFormCreate() {
    std::error_code ec;
    fs::create_directories(ImportFolder(), ec);
    const TUniMainModule* module = UniMainModule();
    const int screen = module && module->ScreenHeight > 0 ? module->ScreenHeight : GetSession().PageHeight();
    if (screen > 0 && screen - 40 < kClientHeight) SetClientSize(kClientWidth, std::max(300, screen - 40));
    LoadFields();
    BuildMappingGrid();
    ClearPreview();
}

void TDialogImportCustomer::UniFormShow() {
    // Every opening starts without a file, from the definitions' mappings.
    RemoveUploadedCopy();
    previewTexts_.clear();
    previewDates_.clear();
    edtFileName->SetText("");
    cmbWorkSheets->Clear();
    workbook_.reset();
    choices_.clear();
    chkFirstRow->SetChecked(true);
    firstRow_ = 1;
    imported_ = 0;
    LoadFields();
    BuildMappingGrid();
    ClearPreview();
}

void TDialogImportCustomer::UniFormClose(web::ModalResult) {
    workbook_.reset();
    RemoveUploadedCopy();
    edtFileName->SetText("");
}

void TDialogImportCustomer::RemoveUploadedCopy() {
    if (uploadedFile_.empty()) return;
    workbook_.reset();
    std::error_code ec;
    fs::remove(uploadedFile_, ec);
    uploadedFile_.clear();
}

void TDialogImportCustomer::DropFile() {
    RemoveUploadedCopy();
    edtFileName->SetText("");
    cmbWorkSheets->Clear();
    choices_.clear();
    previewTexts_.clear();
    previewDates_.clear();
}

bool TDialogImportCustomer::LoadFields() {
    fields_.clear();
    TUniMainModule* module = UniMainModule();
    if (!module) return false;
    try {
        sql::DataSet rows;
        sql::RunStatement(module->UniConnection1,
                          "select UpdateFieldName,Title,ExcelColumn,IsDate,FromSystemCode,ColWidth from FieldDefines "
                          "where TableName='CustomerInfo' and IsUse='1' and UpdateFieldName<>'' order by OrderId",
                          {}, &rows);
        for (int r = 0; r < rows.RecordCount(); ++r) {
            ImportField f;
            f.UpdateFieldName = rows.Cell(r, 0).AsString();
            f.Title = rows.Cell(r, 1).AsString();
            f.ExcelColumn = rows.Cell(r, 2).AsString();
            f.IsDate = rows.Cell(r, 3).AsString() == "1";
            f.FromSystemCode = rows.Cell(r, 4).AsInt(0);
            f.ColWidth = rows.Cell(r, 5).AsInt(120);
            fields_.push_back(std::move(f));
        }
        return true;
    } catch (const std::exception& e) {
        ServerLogTag("customers", std::string("reading the import fields failed: ") + e.what());
        return false;
    }
}

void TDialogImportCustomer::BuildMappingGrid() {
    UniDBGrid1->DeleteChildren();
    // A row per field: its name, the Excel column it takes.
    web::SetGridLayout(*UniDBGrid1, {.columns = {180, 180}, .columnGap = 8, .rowGap = 4, .padding = {8, 6, 8, 6}});
    UniDBGrid1->Add<web::Label>("lblHeadTitle", "字段名称");
    UniDBGrid1->Add<web::Label>("lblHeadExcelColumn", "Excel对应列");
    for (size_t i = 0; i < fields_.size(); ++i) {
        ImportField& f = fields_[i];
        auto* caption = UniDBGrid1->Add<web::Label>("lbl" + f.UpdateFieldName, f.Title);
        caption->SetStyle("line-height:26px;white-space:nowrap;overflow:hidden;");
        f.editor = UniDBGrid1->Add<web::ComboBox>("cmb" + f.UpdateFieldName);
        f.editor->SetHeight(26);
        // "" leaves the field out; a preset mapping that is no column of
        // this worksheet stays visible until the user changes it.
        web::StringList items{""};
        for (auto& c : choices_) items.push_back(c);
        if (!f.ExcelColumn.empty() && std::find(choices_.begin(), choices_.end(), f.ExcelColumn) == choices_.end())
            items.push_back(f.ExcelColumn);
        f.editor->SetItems(items);
        const auto at = std::find(items.begin(), items.end(), f.ExcelColumn);
        f.editor->SetItemIndex(static_cast<int>(at - items.begin()));
        f.editor->OnChange.Connect([this, i] { MappingChanged(i); });
    }
    for (auto& child : UniDBGrid1->Children()) web::SetCell(*child, {});
}

void TDialogImportCustomer::ClearPreview() {
    std::vector<sql::FieldDef> defs;
    UniDBGrid2->ClearColumns();
    for (auto& f : fields_) {
        defs.emplace_back(f.UpdateFieldName, sql::FieldType::Text);
        UniDBGrid2->AddColumn(f.UpdateFieldName, f.Title, f.ColWidth).sortable = false;
    }
    preview_.DefineFields(std::move(defs));
    const std::vector<sql::Value> blank(fields_.size(), sql::Value(""));
    for (int r = 0; r < kPreviewRows; ++r) preview_.AppendRow(blank);
    UniDBGrid2->SetDataSet(&preview_);
}

void TDialogImportCustomer::btnUploadClick() {
    auto& upload = GetSession().Single<kit::TUniFileUpload>();
    upload.Title = "上传文件";
    upload.Messages = {};
    upload.MaxFileSizeMB = kMaxUploadMB;
    upload.Filter = ".xlsx,.xls";
    upload.OnCompleted = [this](kit::TUniFileUpload&, const std::string& fileName, const std::string& path) {
        UniFileUpload1Completed(fileName, path);
    };
    upload.Execute();
}

void TDialogImportCustomer::UniFileUpload1Completed(const std::string& sentName, const std::string& storedPath) {
    // A new upload replaces the one before.
    DropFile();
    const std::string name = kit::SafeUploadName(sentName);
    const std::string ext = Lower(kit::SafeExtension(name));
    const std::string stored = kit::StoreUnderTimeName(storedPath, ImportFolder(), ext, 0600);
    if (stored.empty()) return;  // the upload dialog drops what is left
    uploadedFile_ = (fs::path(ImportFolder()) / stored).string();
    edtFileName->SetText(name);
    OpenWorkbook();
}

void TDialogImportCustomer::chkFirstRowClick() {
    firstRow_ = chkFirstRow->Checked() ? 1 : 0;
    if (!uploadedFile_.empty()) OpenWorkbook();
}

void TDialogImportCustomer::OpenWorkbook() {
    web::Session& session = GetSession();
    cmbWorkSheets->Clear();
    workbook_.reset();
    try {
        workbook_ = xlsx::WorkbookReader::Open(uploadedFile_);
    } catch (const xlsx::ReadError& e) {
        ServerLogTag("customers", std::string("an uploaded workbook cannot be read: ") + e.what());
        DropFile();
        session.MessageDlg(kOpenFailed, MessageKind::Error);
        return;
    }
    if (workbook_->SheetCount() == 0) {
        DropFile();
        session.MessageDlg(kNoSheets, MessageKind::Error);
        return;
    }
    cmbWorkSheets->SetItems(workbook_->SheetNames());
    cmbWorkSheets->SetItemIndex(0);
    LoadSheet();
}

void TDialogImportCustomer::cmbWorkSheetsChange() {
    if (workbook_) LoadSheet();
}

void TDialogImportCustomer::LoadSheet() {
    choices_.clear();
    LoadFields();
    const int sheet = cmbWorkSheets->ItemIndex();
    xlsx::UsedRange used;
    std::vector<xlsx::Cell> header;
    previewTexts_.assign(kPreviewRows, std::vector<std::string>(kMaxColumns));
    previewDates_.assign(kPreviewRows, std::vector<std::string>(kMaxColumns));
    try {
        if (workbook_ && sheet >= 0) {
            used = workbook_->Used(sheet);
            // The header row and the first data rows, in one pass over the top.
            workbook_->ReadRows(sheet, 0, kMaxColumns, [&](int row, const std::vector<xlsx::Cell>& cells) {
                if (row == 0) header = cells;
                const int at = row - firstRow_;
                if (at >= 0 && at < kPreviewRows) {
                    for (size_t c = 0; c < cells.size(); ++c) {
                        previewTexts_[static_cast<size_t>(at)][c] = CellValue(cells[c], false);
                        previewDates_[static_cast<size_t>(at)][c] = CellValue(cells[c], true);
                    }
                }
                return row < firstRow_ + kPreviewRows - 1;
            });
        }
    } catch (const xlsx::ReadError& e) {
        // A sheet that cannot be read (damaged, a zip bomb) is no file to keep.
        ServerLogTag("customers", std::string("a worksheet cannot be read: ") + e.what());
        DropFile();
        BuildMappingGrid();
        ClearPreview();
        GetSession().MessageDlg(kOpenFailed, MessageKind::Error);
        return;
    }
    if (used.lastRow < firstRow_) {
        BuildMappingGrid();
        ClearPreview();
        GetSession().MessageDlg(kNoRows, MessageKind::Info);
        return;
    }
    const int last = std::min(used.lastCol, kMaxColumns - 1);
    for (int c = std::max(0, used.firstCol); c <= last; ++c) {
        std::string choice(1, static_cast<char>('A' + c));
        if (firstRow_ == 1) {
            const std::string title =
                static_cast<size_t>(c) < header.size() ? TrimText(header[static_cast<size_t>(c)].text) : std::string();
            choice += "(" + title + ")";
            // A header equal to a field's caption maps the first such field.
            for (auto& f : fields_) {
                if (f.Title == title) {
                    f.ExcelColumn = choice;
                    break;
                }
            }
        }
        choices_.push_back(std::move(choice));
    }
    BuildMappingGrid();
    ClearPreview();
    for (size_t i = 0; i < fields_.size(); ++i) RefreshPreview(i);
}

void TDialogImportCustomer::MappingChanged(size_t index) {
    if (index >= fields_.size() || !fields_[index].editor) return;
    fields_[index].ExcelColumn = fields_[index].editor->Text();
    RefreshPreview(index);
}

void TDialogImportCustomer::RefreshPreview(size_t index) {
    const ImportField& f = fields_[index];
    const bool known = std::find(choices_.begin(), choices_.end(), f.ExcelColumn) != choices_.end();
    const int col = known ? ColumnOfChoice(f.ExcelColumn) : -1;
    for (int r = 0; r < kPreviewRows; ++r) {
        std::string text;
        if (col >= 0 && static_cast<size_t>(r) < previewTexts_.size())
            text = (f.IsDate ? previewDates_ : previewTexts_)[static_cast<size_t>(r)][static_cast<size_t>(col)];
        preview_.SetCell(r, static_cast<int>(index), sql::Value(text));
    }
}

bool TDialogImportCustomer::OnAccept() { return RunImport(); }

bool TDialogImportCustomer::RunImport() {
    web::Session& session = GetSession();
    TUniMainModule& module = *UniMainModule();
    if (uploadedFile_.empty() || !workbook_) {
        session.MessageDlg(kNoFile, MessageKind::Info);
        return false;
    }
    // A choice still open in its editor counts.
    for (auto& f : fields_)
        if (f.editor) f.ExcelColumn = f.editor->Text();

    // The mapped fields in field order, each with its column.
    struct Mapped {
        size_t field;
        int col;
    };
    std::vector<Mapped> mapped;
    bool taken[kMaxColumns] = {};
    for (size_t i = 0; i < fields_.size(); ++i) {
        const std::string& m = fields_[i].ExcelColumn;
        if (m.empty()) continue;
        if (std::find(choices_.begin(), choices_.end(), m) == choices_.end()) {
            session.MessageDlg(kBadMapping, MessageKind::Warning);
            return false;
        }
        const int col = ColumnOfChoice(m);
        if (col < 0) continue;
        if (taken[col]) {
            session.MessageDlg(kDoubleMapping, MessageKind::Warning);
            return false;
        }
        taken[col] = true;
        mapped.push_back({i, col});
    }
    if (mapped.empty()) {
        session.MessageDlg(kNothingMapped, MessageKind::Info);
        return false;
    }
    int nameAt = -1;  // position in `mapped`
    int phoneAt[3] = {-1, -1, -1};  // LinkPhone1, LinkPhone2, Telephone
    for (size_t k = 0; k < mapped.size(); ++k) {
        const std::string column = Lower(fields_[mapped[k].field].UpdateFieldName);
        if (column == "name") nameAt = static_cast<int>(k);
        if (column == "linkphone1") phoneAt[0] = static_cast<int>(k);
        if (column == "linkphone2") phoneAt[1] = static_cast<int>(k);
        if (column == "telephone") phoneAt[2] = static_cast<int>(k);
    }
    if (nameAt < 0) {
        session.MessageDlg(kNameNotMapped, MessageKind::Info);
        return false;
    }
    // The right counts as it is now, not as it was when the list opened.
    if (!module.CanImport(funcCustomer)) {
        session.MessageDlg(kNoRightText, MessageKind::Warning);
        return false;
    }

    sql::Connection& connection = module.UniConnection1;
    std::string failedStatement;
    RunSummary summary;
    std::vector<std::string> columns;
    // The rows of the batch being filled: their worksheet rows and values,
    // to name the row a failed batch stumbled on.
    std::vector<int> batchRows;
    std::vector<std::vector<sql::Value>> batchValues;
    try {
        // Code names of each code type, for the fields that take codes.
        std::map<int, std::unordered_map<std::string, int64_t>> codes;
        for (auto& f : fields_) {
            if (f.FromSystemCode <= 0 || codes.count(f.FromSystemCode)) continue;
            StringList list;
            // Without the codes every code cell would import as "none".
            if (!module.LoadSystemCodes(list, f.FromSystemCode))
                throw std::runtime_error("codes of type " + std::to_string(f.FromSystemCode) + " unreadable");
            auto& byName = codes[f.FromSystemCode];
            for (size_t i = 0; i < list.Count(); ++i) byName.emplace(Lower(list.items[i]), list.values[i]);
        }
        failedStatement = "select ... from information_schema.COLUMNS";
        const auto limits = ColumnLimits(connection);
        // The longest text of each mapped field's column (dates are not texts).
        std::vector<ColumnLimit> fieldLimits(mapped.size());
        for (size_t k = 0; k < mapped.size(); ++k) {
            auto it = limits.find(Lower(fields_[mapped[k].field].UpdateFieldName));
            if (it != limits.end() && !fields_[mapped[k].field].IsDate) fieldLimits[k] = it->second;
        }
        bool checking = true;  // the first pass checks every value; the second writes them

        const int sheet = cmbWorkSheets->ItemIndex();
        std::vector<std::string> values(mapped.size());
        std::vector<std::pair<size_t, std::string>> unread;  // of the row: field, text
        // One row's values of the mapped fields, codes replaced; false for a
        // row without a name. The first pass also counts what the summary
        // tells.
        auto readRow = [&](int row, const std::vector<xlsx::Cell>& cells) {
            static const xlsx::Cell blank;
            unread.clear();
            for (size_t k = 0; k < mapped.size(); ++k) {
                const ImportField& f = fields_[mapped[k].field];
                const size_t col = static_cast<size_t>(mapped[k].col);
                const xlsx::Cell& cell = col < cells.size() ? cells[col] : blank;
                values[k] = CellValue(cell, f.IsDate);
                // A date that is none is stored empty; a code name that is
                // none is stored as it stands. Either is told.
                if (checking && f.IsDate && values[k].empty() && !TrimText(cell.text).empty())
                    unread.emplace_back(k, TrimText(cell.text));
                if (f.FromSystemCode > 0 && !values[k].empty()) {
                    const auto& byName = codes[f.FromSystemCode];
                    auto it = byName.find(Lower(values[k]));
                    if (it != byName.end()) {
                        values[k] = std::to_string(it->second);
                    } else if (checking && !WholeNumber(values[k])) {
                        unread.emplace_back(k, values[k]);
                    }
                }
            }
            if (values[static_cast<size_t>(nameAt)].empty()) {
                if (checking) ++summary.skipped;
                return false;
            }
            for (auto& [k, text] : unread) summary.Unread(row, fields_[mapped[k].field].Title, Shown(text));
            for (size_t k = 0; checking && k < mapped.size(); ++k) {
                const ColumnLimit& limit = fieldLimits[k];
                if (limit.chars <= 0) continue;
                if (static_cast<int64_t>(values[k].size()) > limit.chars &&
                    (static_cast<int64_t>(Utf8Chars(values[k])) > limit.chars ||
                     static_cast<int64_t>(values[k].size()) > limit.bytes))
                    throw RefusedValue{"第" + std::to_string(row + 1) + "行的“" + fields_[mapped[k].field].Title +
                                       "”超过了" + std::to_string(limit.chars) + "个字符，无法导入！"};
            }
            return true;
        };
        auto phone = [&](int which) {
            return phoneAt[which] >= 0 ? values[static_cast<size_t>(phoneAt[which])] : std::string();
        };

        // First pass: every value checked, and the numbers of each name
        // gathered, before anything is written.
        std::unordered_map<std::string, TImportPhoneInfo> names;
        size_t namesBytes = 0;
        bool repeated = false;
        workbook_->ReadRows(sheet, firstRow_, kMaxColumns, [&](int row, const std::vector<xlsx::Cell>& cells) {
            if (!readRow(row, cells)) return true;
            const std::string& name = values[static_cast<size_t>(nameAt)];
            auto [it, first] = names.try_emplace(name);
            TImportPhoneInfo& info = it->second;
            ++info.Rows;
            if (first) {
                info.Name = name;
                namesBytes += kNameEntryCost + 2 * name.size();
                std::string p1 = phone(0), p2 = phone(1);
                if (p1.empty() && !p2.empty()) std::swap(p1, p2);
                if (p1 == p2) p2.clear();
                namesBytes += AddDistinct(info.LinkPhone, p1);
                namesBytes += AddDistinct(info.LinkPhone, p2);
            } else {
                repeated = true;
                ++summary.merged;
                namesBytes += AddDistinct(info.LinkPhone, phone(0));
                namesBytes += AddDistinct(info.LinkPhone, phone(1));
            }
            namesBytes += AddDistinct(info.Telephone, phone(2));
            if (namesBytes > kMaxNamesBytes) throw RefusedValue{kTooManyRows};
            return true;
        });

        // The columns: owner and times, the mapped fields, and for names met
        // more than once the phone columns the merge writes.
        columns = {"UserCode", "CreateUserCode", "ModifyUserCode", "CreateTime", "ModifyTime"};
        for (auto& m : mapped) columns.push_back(fields_[m.field].UpdateFieldName);
        int mergeAt[5];  // column of LinkPhone1, LinkPhone2, LinkPhoneOthers, Telephone, TelephoneOthers
        for (int p = 0; p < 5; ++p) {
            mergeAt[p] = -1;
            for (size_t c = 0; c < columns.size(); ++c)
                if (Lower(columns[c]) == Lower(kPhoneColumns[p])) mergeAt[p] = static_cast<int>(c);
            // A second mobile number alone moves up to the first: that column too.
            const bool secondAlone = p == 0 && phoneAt[1] >= 0 && phoneAt[0] < 0;
            if (mergeAt[p] < 0 && (repeated || secondAlone)) {
                mergeAt[p] = static_cast<int>(columns.size());
                columns.push_back(kPhoneColumns[p]);
            }
        }
        const size_t extra = columns.size() - 5 - mapped.size();

        checking = false;
        const std::string now = NowText();
        sql::Transaction transaction(connection);
        sql::BatchInsert insert(connection, "CustomerInfo", columns);
        failedStatement = insert.StatementText(insert.RowsPerStatement());
        std::vector<sql::Value> row;
        row.reserve(columns.size());
        workbook_->ReadRows(sheet, firstRow_, kMaxColumns, [&](int r, const std::vector<xlsx::Cell>& cells) {
            if (!readRow(r, cells)) return true;
            auto it = names.find(values[static_cast<size_t>(nameAt)]);
            if (it == names.end() || it->second.Rows < 0) return true;  // written already: its numbers were merged
            TImportPhoneInfo& info = it->second;
            row.clear();
            row.emplace_back(module.UserCode);
            row.emplace_back(module.UserCode);
            row.emplace_back(module.UserCode);
            row.emplace_back(now);
            row.emplace_back(now);
            for (size_t k = 0; k < mapped.size(); ++k) {
                const bool emptyDate = fields_[mapped[k].field].IsDate && values[k].empty();
                row.emplace_back(emptyDate ? std::string(kEmptyDate) : std::move(values[k]));
            }
            for (size_t e = 0; e < extra; ++e) row.emplace_back(nullptr);
            if (info.Rows > 1) {
                const std::string merged[5] = {
                    info.LinkPhone.size() > 0 ? info.LinkPhone[0] : "", info.LinkPhone.size() > 1 ? info.LinkPhone[1] : "",
                    Join(info.LinkPhone, 2), info.Telephone.empty() ? "" : info.Telephone[0], Join(info.Telephone, 1)};
                for (int p = 0; p < 5; ++p) row[static_cast<size_t>(mergeAt[p])] = sql::Value(merged[p]);
            } else {
                // A single row: the second number moves up, a repeated one goes.
                if (mergeAt[0] >= 0 && mergeAt[1] >= 0) {
                    std::string p1 = row[static_cast<size_t>(mergeAt[0])].AsString();
                    std::string p2 = row[static_cast<size_t>(mergeAt[1])].AsString();
                    if (p1.empty()) std::swap(p1, p2);
                    if (p1 == p2) p2.clear();
                    row[static_cast<size_t>(mergeAt[0])] = sql::Value(p1);
                    row[static_cast<size_t>(mergeAt[1])] = sql::Value(p2);
                }
            }
            // Phone columns that only a merge writes keep their defaults
            // on rows of a name met once.
            for (size_t c = 5 + mapped.size(); c < row.size(); ++c)
                if (row[c].IsNull() && Lower(columns[c]).find("others") == std::string::npos) row[c] = sql::Value("");
            info.Rows = -info.Rows;
            if (batchRows.size() >= insert.RowsPerStatement()) {  // the batch before was sent
                batchRows.clear();
                batchValues.clear();
            }
            batchRows.push_back(r);
            batchValues.push_back(row);
            insert.Add(row);
            return true;
        });
        insert.Flush();
        transaction.Commit();
        imported_ = insert.RowsWritten();
        summary.imported = imported_;
    } catch (const RefusedValue& refused) {
        session.MessageDlg(refused.message, MessageKind::Warning);
        return false;
    } catch (const xlsx::ReadError& e) {
        ServerLogTag("customers", std::string("an uploaded workbook cannot be read: ") + e.what());
        session.MessageDlg(kOpenFailed, MessageKind::Error);
        return false;
    } catch (const sql::Error& e) {
        ServerLogTag("DBErr", std::string(e.what()) + ">>" + failedStatement);
        const int row = batchRows.empty() ? -1 : FailingRow(connection, columns, batchRows, batchValues, e.Code());
        session.MessageDlg(row < 0 ? std::string(kSaveFailed) : kSaveFailed + FailedRowText(row), MessageKind::Error);
        return false;
    } catch (const std::exception& e) {
        ServerLogTag("DBErr", std::string(e.what()) + ">>" + failedStatement);
        session.MessageDlg(kSaveFailed, MessageKind::Error);
        return false;
    }
    session.MessageDlg(summary.Text(), MessageKind::Info);
    return true;
}

}  // namespace tavrin
