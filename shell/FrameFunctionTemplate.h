#pragma once
// The one generic list screen: staff, system codes, customers, a customer's
// follow-ups and SMS, articles, the audit log and the follow-up query are
// all this frame, configured by a TemplateType. The type decides the table,
// the base query (with the data scope of the rights), the grid columns from
// FieldDefines, the filter above the grid, the record dialog and how rows
// are deleted; the rights of the menu function decide the buttons and links.
//
// Record dialogs, the article viewer and the Excel export live in feature
// folders built on top of this one; they plug in through the Register*
// functions at process start. Until something is registered, the frame
// opens nothing for it.
#include "platform/sql/DataSet.h"
#include "platform/sql/Query.h"
#include "platform/web/Controls.h"
#include "platform/web/DBGrid.h"
#include "session/FunctionCodes.h"
#include "session/Rights.h"
#include "shell/FrameFilter.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

class TUniMainModule;
class TDialogConfirmDelete;

class TFrameFunctionTemplate : public web::Frame {
public:
    static constexpr const char* kSqlWherePlaceholder = "<%MY_SQL_WHERE%>";
    static constexpr const char* kActionField = "HtmlModify";
    static constexpr int kPageSize = 20;
    static constexpr int kToolsHeight = 37;

    // Opens the record dialog of a template type for `key` ("" adds a new
    // record) and calls `onClosed` with the dialog's result once it closed.
    using RecordDialogOpener = std::function<void(TFrameFunctionTemplate& frame, const std::string& key,
                                                  std::function<void(web::ModalResult)> onClosed)>;
    // Shows the article `key` (the "查看" link of the article list).
    using ArticleViewer = std::function<void(TFrameFunctionTemplate& frame, const std::string& key)>;
    // Writes the grid's rows as a workbook and offers it as title + ".xlsx".
    using ListExporter = std::function<void(web::DBGrid& grid, const std::string& title)>;

    // Registration replaces what was registered before; an empty function
    // removes it. Register at process start, before sessions run.
    static void RegisterRecordDialog(int templateType, RecordDialogOpener opener);
    static void RegisterArticleViewer(ArticleViewer viewer);
    static void RegisterExporter(ListExporter exporter);

    TFrameFunctionTemplate(web::Control& parent, std::string name);
    ~TFrameFunctionTemplate() override;

    // ---- configuration, in this order ---------------------------------
    // Stores the rights and shows the buttons and the action column they allow.
    void SetRights(const TFunctionRights& rights);
    // Configures the list for a type 0..13 (others are ignored): filter,
    // base query, columns. Types without a list only record type and table.
    void SetTemplateType(int type);
    // First display: the filter searches (its report loads the list), or the
    // list loads without a row filter.
    void ShowList();
    // Reloads with the current row filter.
    void RefreshList() { LoadData(FilterText); }
    // Recomposes BaseSql from the type, the rights and Params.
    void BuildSql();
    // Reloads the whole result of the query; keeps the cursor's row number
    // (first row while adding). A failing load keeps what the list showed.
    void LoadData(const std::string& rowFilter);

    // Owner settings: the value of a parameter ("CustomerId", "CustomerName",
    // "TypeId"); call BuildSql and RefreshList after changing one.
    void SetParam(const std::string& name, sql::Value value);
    sql::Value ParamValue(std::string_view name) const;

    // ---- state ------------------------------------------------------------
    int TemplateType = -1;
    std::string TableName;
    std::string KeyField = "ID";
    std::string BaseSql;            // with the placeholder for the types that have it
    sql::Params BaseParams;         // values of BaseSql's markers (scope, parameters)
    std::string FilterText;         // row filter of the filter's last report
    FilterCondition FilterSql;      // SQL condition of the filter's last report
    std::string FilterCaption;
    std::string FixedFilter;        // row filter of an owner, and-ed to FilterText
    sql::Params Params;             // owner parameters
    TFunctionRights Rights;
    std::vector<std::string> DeleteKeys;
    std::string DeleteCondition;
    bool Adding = false;
    uint8_t LogFunctionCode = funcNone;
    TFrameFilter* Filter = nullptr;
    bool FilterFoldable = false;
    bool FilterFolded = false;
    int ToolsHeight = 36;
    bool Initialized = false;
    // Fired after a successful add or edit and after a deletion.
    std::function<void(TFrameFunctionTemplate& sender)> OnDataChanged;

    // For the code list's dialog: the code type to preselect (the filter's
    // choice for an add, the current row's type for an edit).
    int RecordCodeType() const;

    // The Excel export's title of this list.
    std::string ExportTitle() const;
    // The paging bar's text ("每页20行，记录总数：N", with the amounts of the
    // follow-up query).
    std::string PagingText();

    // ---- components -------------------------------------------------------
    web::Panel* PanelDatas;
    web::Panel* PanelTools;
    web::Panel* PanelFilterValues;
    web::Panel* PanelButtons;
    web::Panel* PanelFilterTitle;
    web::Panel* PanelFilterTitleHeader;
    web::Panel* PanelFilterButtons;
    web::Button* btnSearch;
    web::Button* btnReset;
    web::Panel* UniPanelToolBar;
    web::Button* btnAdd;
    web::Button* btnEdit;
    web::Button* btnDelete;
    web::Button* btnAlert;
    web::Button* btnSendSms;
    web::Button* btnRefresh;
    web::Button* btnImport;
    web::Button* btnExportToExcel;
    web::DBGrid* UniDBGrid1;

    sql::Query UniQuery1;         // the list query
    sql::DataSet ClientDataSet1;  // every row of the list query; feeds the grid
    sql::Query UniQuery2;         // field definitions

    // ---- operations of the buttons and links (also for owners) ----------------
    void EditRecord(const std::string& key);
    void OpenRecordDialog(const std::string& key);
    void DeleteOneRecord(const std::string& key);
    // Runs the deletion of DeleteKeys when `result` is Yes; `dialog` is the
    // batch dialog (whose choice may widen the keys) or nullptr for one row.
    void DeleteConfirmed(TDialogConfirmDelete* dialog, web::ModalResult result);

private:
    void UniFrameCreate();
    void btnAddClick();
    void btnEditClick();
    void btnDeleteClick();
    void btnExportToExcelClick();
    void btnSearchClick();
    void btnResetClick();
    void UniDBGrid1AjaxEvent(const std::string& event, const web::Params& params);
    void UniDBGrid1ColumnSort(const std::string& field, bool descending);
    void UniDBGrid1GetRowColor(int row, std::string& color);
    void ClientDataSet1GetText(int row, const web::GridColumn& column, std::string& text);
    void ClientDataSet1AfterOpen();
    void PanelFilterTitleHeaderToggle(bool collapsed);
    void FilterSearch(TFrameFilter& sender, const std::string& rowFilter, const FilterCondition& condition,
                      int height, const std::string& caption);
    void LayoutFilter();
    void ConfirmDelete(bool batch);
    void RecordDialogClosed(web::ModalResult result);

    void CreateFilter();
    void LearnColumns();
    void AddFieldColumns();
    // The query text for a load: the placeholder replaced by the condition.
    std::string SqlWithCondition(const std::string& condition) const;
    // Moves the cursor to the row of `key`; false when the list has no such row.
    bool GotoKey(const std::string& key);
    // The only row of a one-row list becomes the current row.
    void GotoOnlyRow();
    std::string CurrentKey() const;
    // "Type=<n>" of the current row for the code list, else "".
    std::string CurrentDeleteCondition() const;

    TUniMainModule& module_;
    bool baseHasWhere_ = false;          // BaseSql has a WHERE before the placeholder
    std::function<void()> savedRowChange_;  // the grid's row handler while a dialog is open
};

// Registers the functions the main window shows as a bare list frame in a
// tab: the code list (funcSystemCode), the audit log (funcUserLogs) and the
// follow-up query (funcFlowupDetail).
void RegisterListFrameFunctions();

}  // namespace tavrin
