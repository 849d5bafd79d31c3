#pragma once
// The one generic list screen: staff, system codes, customers, a customer's
// follow-ups and SMS, articles, the audit log and the follow-up query are
// all this frame, configured by the function code of its list kind. The
// kind (ListKind.h) decides the select (with the data scope of the rights),
// the filter above the grid, the row links, how rows are deleted and the
// export title; FieldDefines decides the grid columns; the rights of the
// menu function decide the buttons and links.
//
// The list lives in the database: the frame holds the rows of the shown
// page only, asks for the record count and sums under the same conditions,
// sorts with ORDER BY (the key last, so that the order is stable), keeps
// ticks as keys across pages, and runs actions over "the whole query" over
// the query's keys in slices.
//
// Record dialogs and the Excel export live in feature folders built on top
// of this one; they plug in through the Register* functions at process
// start. Until something is registered, the frame opens nothing for it.
#include "platform/sql/Condition.h"
#include "platform/sql/DataSet.h"
#include "platform/sql/Query.h"
#include "platform/web/Controls.h"
#include "platform/web/DBGrid.h"
#include "session/FunctionCodes.h"
#include "session/Rights.h"
#include "shell/FrameFilter.h"
#include "shell/ListKind.h"
#include "shell/ListSelection.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

class TUniMainModule;
class TDialogConfirmDelete;

class TFrameFunctionTemplate : public web::Frame {
public:
    static constexpr const char* kActionField = "HtmlModify";
    static constexpr const char* kNoRight = kNoRightText;
    static constexpr const char* kSavedButNotReloaded = "已保存，但刷新列表失败，请稍后点击刷新。";
    static constexpr int kPageSize = 20;
    // A fresh read asks for one key more than this: a query of no more rows
    // is counted by its keys, and its page cut from them, without a second
    // pass over the table.
    static constexpr int kCountAheadRows = 500;
    static constexpr int kToolsHeight = 37;

    // Opens the record dialog of a list kind for `key` ("" adds a new
    // record) and calls `onClosed` with the dialog's result once it closed.
    using RecordDialogOpener = std::function<void(TFrameFunctionTemplate& frame, const std::string& key,
                                                  std::function<void(web::ModalResult)> onClosed)>;
    // Writes the list as a workbook and offers it as title + ".xlsx": the
    // grid's columns, the rows that `produce` streams chunk by chunk.
    using ChunkWriter = std::function<void(sql::DataSet& chunk)>;
    using ChunkProducer = std::function<void(const ChunkWriter& write)>;
    using ListExporter =
        std::function<void(web::DBGrid& grid, const std::string& title, const ChunkProducer& produce)>;

    // Registration replaces what was registered before; an empty function
    // removes it. Register at process start, before sessions run.
    static void RegisterRecordDialog(uint8_t functionCode, RecordDialogOpener opener);
    static void RegisterExporter(ListExporter exporter);

    TFrameFunctionTemplate(web::Control& parent, std::string name);
    ~TFrameFunctionTemplate() override;

    // ---- configuration, in this order ---------------------------------
    // Stores the rights and shows the buttons and the action column they allow.
    void SetRights(const TFunctionRights& rights);
    // The signed-in user's rights on `functionCode`, which are asked again
    // before every deletion (a right taken away counts at once).
    void SetRightsOf(uint8_t functionCode);
    // Configures the list as the kind registered for `functionCode`:
    // filter, base query, columns. A function without a kind is ignored.
    void SetListKind(uint8_t functionCode);
    // First display: the filter searches (its report loads the list), or the
    // list loads as it is.
    void ShowList();
    // Reloads with the current conditions.
    // `afterSave`: a record was just saved, so a failed read must not read
    // as a failed save.
    void RefreshList(bool afterSave = false);
    // Whether the list is being read again after one of its records was saved.
    bool ReloadingAfterSave() const { return reloadAfterSave_; }
    // Recomposes the select from the kind, the rights and Params.
    void BuildSql();
    // Reloads the count, the sums and the shown page; keeps the page and the
    // cursor's row on it (the first page and row while adding). A failing
    // load keeps what the list showed and tells the user. Page turns and
    // sorts count again only when the conditions changed since.
    // False when the list could not be read (the user has been told).
    bool LoadData();

    // Owner settings: the value of a parameter ("CustomerId", "CustomerName",
    // "TypeId"); call BuildSql and RefreshList after changing one.
    void SetParam(const std::string& name, sql::Value value);
    sql::Value ParamValue(std::string_view name) const;

    // A condition of the owner, and-ed to the filter's; call RefreshList
    // after changing it.
    void SetFixedFilter(sql::Condition condition) { fixedFilter_ = std::move(condition); }

    // ---- state ------------------------------------------------------------
    // The list's kind; nullptr before SetListKind.
    const ListKind* Kind() const noexcept { return kind_; }
    // Its function code; funcNone before SetListKind.
    uint8_t FunctionCode() const noexcept { return kind_ ? kind_->functionCode : uint8_t{funcNone}; }
    // The kind's select for the current rights and parameters.
    const ListSelect& Select() const noexcept { return select_; }
    const TFunctionRights& Rights() const noexcept { return rights_; }
    // The search form above the grid, or none.
    TFrameFilter* Filter() const noexcept { return filter_; }
    // The caption of the filter's last report.
    const std::string& FilterCaption() const noexcept { return filterCaption_; }
    bool FilterFolded() const noexcept { return filterFolded_; }
    // The record dialog open now adds a record.
    bool Adding() const noexcept { return adding_; }
    // False while SetListKind runs: filter reports then load nothing.
    bool Initialized = false;
    // Fired after a successful add or edit and after a deletion.
    std::function<void(TFrameFunctionTemplate& sender)> OnDataChanged;
    // The current row moved: the user chose a row, turned the page or sorted.
    web::Signal<> OnRowChange;
    // Keeps OnRowChange quiet while a dialog walks the rows (a record dialog
    // of a kind that asks for it, the owner's tools); the owner catches up
    // when it closes.
    void HoldRowChange(bool held) { rowChangeHeld_ = held; }

    // Rows of the whole query (all pages), as counted at the last load.
    int RecordCount() const noexcept { return recordCount_; }
    // The shown page's first row within the whole query.
    int PageFirstRow() const noexcept { return UniDBGrid1->WindowFirst(); }
    // The header sort the user chose (a field of the rows), "" for the
    // list's own order.
    const std::string& SortField() const noexcept { return sortField_; }
    bool SortDescending() const noexcept { return sortDescending_; }
    // Every condition of the list now: the kind's, the filter's, the owner's.
    sql::Condition CurrentCondition() const;
    // The statement of the record count and the sums under `where`: over the
    // joins of the list without the lookups that neither `where` nor a sum
    // names.
    std::string TotalsStatement(const sql::Condition& where) const;
    // The ORDER BY of the rows as the user sees them (header sort or the
    // list's own order), the key last.
    std::string OrderBy() const;
    // The statement of one page of rows under `where` (parameters PageRows
    // and PageStart besides those of `where`). The page's keys are cut from
    // the order over the joins that the conditions and the order need, then
    // its rows are read by key: the sort and the skipped rows pass over keys,
    // not over every lookup of every row.
    std::string PageStatement(const sql::Condition& where) const;
    // Its first part: the keys of :PageRows rows from :PageStart on. ""
    // when the order needs the whole select (a computed column's alias).
    std::string KeysStatement(const sql::Condition& where) const;
    // Up to :AheadRows keys of the query under `where`, in no order.
    std::string KeysAheadStatement(const sql::Condition& where) const;
    // The page (:PageRows rows from :PageStart on) of the rows of `keys`
    // (parameters PageKey0...) in the order.
    std::string RowsOfKeysStatement(size_t keys) const;
    // What a batch action acts on, as the user saw the list at its last
    // count: the ticked keys, the whole query, or rows first..last (1 for
    // the first row of the shown order).
    ListSelection Selection(ListSelection::Kind kind, int64_t first = 0, int64_t last = 0) const;
    // The keyed table's modify time as SQL when the rows carry it (and then
    // its owner, UserCode, when they carry that too), else "": the
    // fingerprint's part of a row besides its key.
    std::string RowVersion() const;
    // Deletes the rows of `chosen` (and-ed with the kind's delete `scope`)
    // with their audit rows, on the session's connection inside the
    // caller's transaction. Throws ListChanged, DeleteRefused, sql::Error.
    void DeleteNow(const ListSelection& chosen, const sql::Condition& scope = {});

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

    sql::DataSet ClientDataSet1;  // the rows of the shown page; feeds the grid

    // ---- operations of the buttons and links (also for owners) ----------------
    void EditRecord(const std::string& key);
    void OpenRecordDialog(const std::string& key);
    void DeleteOneRecord(const std::string& key);
    // What a confirmation was asked about: the keys, and the condition and-ed
    // to each delete (the code type of the code list). Held by the
    // confirmation itself, so that later events cannot change what it deletes.
    struct Deletion {
        std::vector<std::string> keys;
        sql::Condition condition;
    };
    // Runs `what` when `result` is Yes; `dialog` is the batch dialog (whose
    // choice may widen it to the whole query) or nullptr for one row.
    void DeleteConfirmed(TDialogConfirmDelete* dialog, web::ModalResult result, const Deletion& what);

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
    void UniDBGrid1FetchPage(int page);
    void UniDBGrid1GetRowColor(int row, std::string& color);
    void ClientDataSet1GetText(int row, const web::GridColumn& column, std::string& text);
    void PanelFilterTitleHeaderToggle(bool collapsed);
    void FilterSearch(TFrameFilter& sender, const sql::Condition& condition, int height, const std::string& caption);
    void LayoutFilter();
    bool OnPhone() const;  // the browser reported a phone-sized window
    void ConfirmDelete(bool batch, Deletion what);
    void RecordDialogClosed(web::ModalResult result);

    void CreateFilter();
    // The key of row `row` of the page ("" when out of range).
    std::string KeyOfRow(int row) const;
    void LearnColumns();
    void AddFieldColumns();
    // Reads the count and sums of the query, then the rows of `page` (clamped
    // to the last page). Without `recount` the count and sums of the last
    // read stand while their statement and values are the same. Throws
    // sql::Error; on a throw nothing changed.
    void ReadPage(int page, int rowOnPage, bool recount);
    // The SQL expression of a field of the rows ("" for none).
    std::string SortExpression(const std::string& field) const;
    // The key of a row the user was shown (the grid checks links against the
    // page); moves the cursor there. False when not on the page.
    bool GotoKey(const std::string& key);
    // The only row of a one-row list becomes the current row.
    void GotoOnlyRow();
    std::string CurrentKey() const;
    // The kind's delete scope of the current row, else no condition.
    sql::Condition CurrentDeleteCondition() const;
    // The kind's link of `event`, or nullptr.
    const ListKind::RowLink* RowLinkOf(std::string_view event) const;
    bool MayEditRow(int row) const;
    void ShowLoadError(const std::exception& e);
    void RowChanged();

    static constexpr const char* kKeyField = "ID";  // the key's column in the rows

    TUniMainModule& module_;
    sql::Query query_;       // the list's statements
    sql::Query definitions_; // field definitions, the filter's choice lists
    const ListKind* kind_ = nullptr;
    ListSelect select_;
    sql::Condition filterSql_;    // condition of the filter's last report
    std::string filterCaption_;
    sql::Condition fixedFilter_;  // condition of an owner, and-ed to filterSql_
    sql::Params params_;          // owner parameters
    TFunctionRights rights_;
    bool adding_ = false;
    TFrameFilter* filter_ = nullptr;
    bool filterFoldable_ = false;
    bool filterFolded_ = false;
    int toolsHeight_ = 36;
    uint8_t rightsFunction_ = 0;  // whose rights SetRightsOf took; 0: none asked again
    int recordCount_ = 0;
    std::vector<double> sums_;
    // What recordCount_ and sums_ were counted with; empty before a count.
    sql::Condition counted_;
    // The rows of that count: their fingerprint, the conditions and the
    // fingerprint's row version then.
    ListFingerprint fingerprint_;
    sql::Condition readWhere_;
    std::string readVersion_;
    std::string sortField_;
    bool sortDescending_ = false;
    bool rowChangeHeld_ = false;
    bool reloadAfterSave_ = false;
};

// Registers a menu function that the main window shows as a bare list
// frame of its kind in a tab.
void RegisterListFunction(uint8_t functionCode);
// Registers the shell's bare list functions: the code list
// (funcSystemCode), the audit log (funcUserLogs) and the follow-up query
// (funcFlowupDetail).
void RegisterListFrameFunctions();
// The audit log's list kind; RegisterListFrameFunctions registers it too.
void RegisterAuditLogList();

}  // namespace tavrin
