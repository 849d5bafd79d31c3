#pragma once
// The data grid, bound to an in-memory dataset. Paging, sorting and the row
// filter happen on the server: the browser gets the columns and the rows of
// the shown page only. The grid's current row is the dataset's cursor.
//
// Two ways to feed it: the dataset holds every row (small lists, dialogs),
// or it holds only a window of a longer list that lives in the database
// (SetWindow): the owner then loads pages on OnFetchPage and sorts on
// OnSort. Row numbers of the grid's own interface (Page, CurrentRow,
// TickedRows, RowKey) count rows of the whole list; the hooks get rows of
// the dataset.
#include "platform/web/Control.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace tavrin::sql {
class DataSet;
}

namespace tavrin::web {

struct GridColumn {
    std::string field;  // dataset field, or a name of the screen's own (cell text from OnGetCellText)
    std::string title;
    int width = 100;
    std::string align = "left";  // left, center, right
    bool sortable = true;
    bool html = false;      // the cell text is HTML the server built (escape user text in it!)
    bool sanitize = false;  // the cell text is HTML a user wrote: cleaned in the browser before it is shown
    bool checkbox = false;  // a check box per row storing 1/0 in the field at once
    bool visible = true;
    bool getText = false;   // the cell text comes from OnGetCellText
    int64_t tag = 0;        // screen code's own
};

struct GridRow {
    std::string key;
    std::vector<std::string> cells;  // one per visible column
    bool ticked = false;
    std::string color;
};

class DBGrid : public Control {
public:
    explicit DBGrid(Control& parent, std::string name = {});

    void SetDataSet(sql::DataSet* dataSet);  // not owned
    sql::DataSet* DataSet() const noexcept { return dataSet_; }

    GridColumn& AddColumn(std::string field, std::string title, int width = 100);
    std::vector<GridColumn>& Columns() noexcept { return columns_; }
    GridColumn* FindColumn(std::string_view field);
    void ClearColumns() { columns_.clear(); }

    // Field whose text identifies a row for ticks ("ID").
    void SetKeyField(std::string field) {
        keyField_ = std::move(field);
        ++config_;
    }
    const std::string& KeyField() const noexcept { return keyField_; }
    // Rows per page (20); 0 shows every row.
    void SetPageSize(int rows);
    int PageSize() const noexcept { return pageSize_; }
    int Page() const noexcept { return page_; }
    void SetPage(int page);
    int PageCount() const;
    // Rows of the view (after the filter), or of the whole list when windowed.
    int RowCount() const;
    // The dataset holds the rows from `firstRow` on of a list of `total` rows.
    void SetWindow(int total, int firstRow);
    bool Windowed() const noexcept { return windowTotal_ >= 0; }
    int WindowFirst() const noexcept { return windowFirst_; }
    // The sort arrow shown in a header when the owner sorts (windowed lists).
    void SetSortIndicator(std::string field, bool descending);
    void SetTickColumn(bool on) { SetProp("tickColumn", on); }
    // Groups consecutive rows of equal `field`; showTitle false shows an
    // empty header line per group.
    void SetGroupField(std::string field, bool showTitle = true);
    void SetPagingText(std::string text) { SetProp("pagingText", std::move(text)); }
    // On a phone every row shows as a card of these columns (field names, in
    // this order; hidden columns are left out); the values of `phoneFields`
    // become tel: links. Unset: the first visible columns.
    void SetCardColumns(const std::vector<std::string>& fields, const std::vector<std::string>& phoneFields = {});
    // A load mask over the grid itself while its requests run.
    void SetLoadMask(std::string text);
    // Accept only link events that match a link on the shown page (default
    // on): a forged "ModifyRecord" with a key the user was not shown is
    // ignored. Ajax events of other names always pass.
    void SetCheckLinks(bool on) { checkLinks_ = on; }
    // Declares an event name as a link event before any such link was shown
    // (names of links shown once are link events from then on).
    void AddLinkEvent(std::string event) { linkEvents_.insert(std::move(event)); }

    // ---- ticks ------------------------------------------------------------
    const std::set<std::string>& TickedKeys() const noexcept { return ticked_; }
    bool IsTicked(const std::string& key) const { return ticked_.count(key) > 0; }
    void SetTicked(const std::string& key, bool on);
    void ClearTicks() {
        ticked_.clear();
        ++config_;
    }
    int TickedCount() const noexcept { return static_cast<int>(ticked_.size()); }
    // Rows of the view (the window, when windowed) whose key is ticked, in
    // view order.
    std::vector<int> TickedRows() const;
    std::string RowKey(int row) const;

    // Current row (the dataset's cursor), -1 for none.
    int CurrentRow() const;
    // The rows of the shown page as sent last.
    const std::vector<GridRow>& ShownRows() const noexcept { return shown_; }
    // The page is built again before an answer when the dataset's rows,
    // order or filter, its cursor, the page, the ticks, the columns or the
    // hooks set changed. Call Refresh() when cell texts, colours or totals
    // depend on anything else; it rebuilds now.
    void Refresh();

    // ---- hooks ------------------------------------------------------------
    // The providers and replacements of default behaviour have one owner and
    // stay plain functions; the notifications after them are signals.
    // Text of a cell of a row of the view (text preset to the field's text).
    std::function<void(int row, const GridColumn& column, std::string& text)> OnGetCellText;
    // CSS colour of a row's text ("" default).
    std::function<void(int row, std::string& color)> OnGetRowColor;
    // The totals row: one text per visible column; unset for no totals row.
    std::function<void(std::vector<std::string>& cells)> OnGetTotals;
    // Replaces the default sort (the dataset's index on the field).
    std::function<void(const std::string& field, bool descending)> OnSort;
    // The user moved the current row.
    Signal<> OnRowChange;
    // A check-box cell was clicked; the field already holds the value.
    Signal<int /*row*/, const std::string& /*field*/, int /*value*/> OnCellCheck;
    Signal<int /*row*/, const std::string& /*field*/, int /*x*/, int /*y*/> OnCellContextClick;
    Signal<> OnTickChange;
    Signal<int /*page*/> OnPageChange;
    // Windowed lists: the user asked for another page (0-based, in range);
    // the owner loads it and calls SetWindow and SetPage, or leaves the page
    // as it was when loading fails.
    std::function<void(int page)> OnFetchPage;

protected:
    void HandleEvent(std::string_view name, const Params& params) override;
    void BeforeFlush() override;
    // Context clicks are reported only while someone listens to them.
    uint32_t EventMask() const override;

private:
    struct ShownLink {
        std::string event;
        std::string params;  // data-p text
    };
    bool RowOnPage(int row) const;
    // Row of the dataset that holds row `row` of the list; -1 when outside.
    int DataRow(int row) const;
    int DataRows() const;
    bool KeyOnPage(const std::string& key) const;
    bool LinkShown(const std::string& event, const Params& params) const;
    struct Signature {
        const sql::DataSet* dataSet = nullptr;
        bool active = false;
        uint64_t version = 0;
        int recNo = -1;
        int page = -1;
        uint64_t config = 0;
        std::string columns;
        uint32_t hooks = 0;
        bool operator==(const Signature&) const = default;
    };
    void Build(bool force);
    void SafeBuild(bool force);
    uint64_t config_ = 0;  // bumped by every setting and tick change
    Signature built_;

    sql::DataSet* dataSet_ = nullptr;
    std::vector<GridColumn> columns_;
    std::string keyField_ = "ID";
    std::string groupField_;
    bool groupTitles_ = true;
    int pageSize_ = 20;
    int page_ = 0;
    int windowTotal_ = -1;  // rows of the whole list when windowed, else -1
    int windowFirst_ = 0;   // list row of the dataset's first row
    std::string sortField_;
    bool sortDescending_ = false;
    bool checkLinks_ = true;
    std::set<std::string> ticked_;
    std::vector<GridRow> shown_;
    int shownFirst_ = 0;  // view row of shown_[0]
    std::vector<ShownLink> links_;  // links of the shown page
    std::set<std::string> linkEvents_;  // every link event name seen or declared
};

}  // namespace tavrin::web
