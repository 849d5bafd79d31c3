#pragma once
// The import dialog ("导入客户资料"): takes an uploaded Excel workbook
// (.xlsx or .xls), lets the user choose the worksheet and map its columns
// (A to Z) to the customer fields in use, shows the first three data rows,
// and inserts one customer per row in one transaction. Rows that repeat a
// name met earlier in the same run add their phone numbers to the first
// customer of that name instead of creating another.
//
// The uploaded copy lives in a folder of its own that is never served to
// browsers (customer lists are not public files) and is deleted at the next
// upload, when the dialog closes, and when the session ends.
#include "platform/sql/DataSet.h"
#include "platform/web/Controls.h"
#include "platform/web/DBGrid.h"
#include "platform/web/Dialog.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavrin::xlsx {
class WorkbookReader;
struct Cell;
}

namespace tavrin {

// The phone numbers met for one customer name during one import run.
struct TImportPhoneInfo {
    std::string Name;
    std::vector<std::string> LinkPhone;  // distinct mobile numbers, in order of appearance
    std::vector<std::string> Telephone;  // distinct fixed-line numbers
    int Rows = 0;                        // rows of the run with this name
};

class TDialogImportCustomer : public web::Dialog {
public:
    static constexpr const char* kNoFile = "请先上传要导入的文件！";
    static constexpr const char* kOpenFailed = "打开文件失败！";
    static constexpr const char* kNoSheets = "该表格无数据！";
    static constexpr const char* kNoRows = "选择的表格无数据！";
    static constexpr const char* kBadMapping = "Excel对应列设置有误！";
    static constexpr const char* kDoubleMapping = "Excel对应列设置重复！";
    static constexpr const char* kNothingMapped = "请设置Excel对应列！";
    static constexpr const char* kNameNotMapped = "客户名称列必须指定！";
    static constexpr const char* kSaveFailed = "保存到数据库失败！";
    // More rows (distinct names) than one run may hold in memory.
    static constexpr const char* kTooManyRows = "表格中的客户太多，请分成几个文件导入！";
    static constexpr int kClientWidth = 434;
    static constexpr int kClientHeight = 549;
    static constexpr int kPreviewRows = 3;
    static constexpr int kMaxColumns = 26;  // A to Z

    // One customer field the import can write.
    struct ImportField {
        std::string UpdateFieldName;
        std::string Title;
        std::string ExcelColumn;  // the mapping: a choice text, or as the definitions preset it
        bool IsDate = false;
        int FromSystemCode = 0;
        int ColWidth = 120;
        web::ComboBox* editor = nullptr;
    };

    explicit TDialogImportCustomer(web::Session& session);
    ~TDialogImportCustomer() override;

    // Where uploaded copies are kept (created with the dialog).
    static std::string ImportFolder();

    // The upload dialog delivered a file: `sentName` as the browser named
    // it, stored at `storedPath`. Moves it under a time name into the
    // import folder and opens it.
    void UniFileUpload1Completed(const std::string& sentName, const std::string& storedPath);

    const std::string& UploadedFile() const noexcept { return uploadedFile_; }
    const std::vector<ImportField>& Fields() const noexcept { return fields_; }
    const std::vector<std::string>& ColumnChoices() const noexcept { return choices_; }
    int FirstDataRow() const noexcept { return firstRow_; }
    // Customers written by the last successful run.
    int64_t ImportedCount() const noexcept { return imported_; }

    web::Panel* pnlTop;
    web::Label* lblFile;
    web::Edit* edtFileName;
    web::Button* btnUpload;
    web::CheckBox* chkFirstRow;
    web::Label* lblSheet;
    web::ComboBox* cmbWorkSheets;
    web::Panel* pnlFields;
    web::ScrollBox* UniDBGrid1;  // the mapping grid: a caption and a column choice per field
    web::Panel* pnlPreview;
    web::DBGrid* UniDBGrid2;
    web::Panel* pnlBottom;

protected:
    bool OnAccept() override;  // btnOKClick

private:
    void UniFormCreate();
    void UniFormShow();
    void UniFormClose(web::ModalResult result);
    void btnUploadClick();
    void chkFirstRowClick();
    void cmbWorkSheetsChange();
    // The field list's after-post: field `index` got the mapping its editor shows.
    void MappingChanged(size_t index);

    void OpenWorkbook();
    void LoadSheet();
    bool LoadFields();
    void BuildMappingGrid();
    void ClearPreview();
    void RefreshPreview(size_t index);
    void DropFile();
    void RemoveUploadedCopy();
    bool RunImport();

    std::string uploadedFile_;  // server path of the uploaded copy, "" before an upload
    int firstRow_ = 1;
    std::vector<ImportField> fields_;
    std::vector<std::string> choices_;  // choice texts of the worksheet's columns
    std::unique_ptr<xlsx::WorkbookReader> workbook_;
    // The first data rows of the worksheet, for the preview (cells A..Z).
    std::vector<std::vector<std::string>> previewTexts_, previewDates_;
    sql::DataSet preview_;
    int64_t imported_ = 0;
};

}  // namespace tavrin
