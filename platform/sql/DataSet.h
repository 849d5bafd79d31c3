#pragma once
// The in-memory client dataset: every row of a query result, typed columns,
// a cursor, bookmarks, a row filter, a one-field index order.
//
// Rows have a fixed physical position (the order they were fetched or
// appended in). The "view" is the list of rows that pass the filter, in index
// order (or physical order without an index); every row number, the cursor
// and Cell() address rows of the view, 0-based.
#include "platform/sql/Value.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::sql {

enum class FieldType : uint8_t { Integer, BigInt, Float, Decimal, Text, Memo, Date, DateTime, Time };

// "Integer", "BigInt", ... for messages and tests.
const char* FieldTypeName(FieldType type) noexcept;

struct FieldDef {
    FieldDef() = default;
    FieldDef(std::string name_, FieldType type_, std::string table_ = {}, uint32_t length_ = 0,
             uint8_t decimals_ = 0)
        : name(std::move(name_)), type(type_), table(std::move(table_)), length(length_), decimals(decimals_) {}

    std::string name;        // unique within the dataset (see DataSet)
    FieldType type = FieldType::Text;
    std::string table;       // table (or alias) the column came from, if any
    std::string column;      // the column's own name in that table (before any alias), if any
    uint32_t length = 0;     // declared length in characters (text), 0 unknown
    uint8_t decimals = 0;    // digits after the point (decimal, float)
};

// A row's identity that survives sorting and filtering; invalid after the
// dataset is reloaded or closed.
struct Bookmark {
    uint64_t generation = 0;
    int64_t row = -1;  // physical row
    bool Valid() const noexcept { return row >= 0; }
};

namespace filter {
struct Node;
}

class DataSet {
public:
    DataSet();
    ~DataSet();
    DataSet(DataSet&&) noexcept;
    DataSet& operator=(DataSet&&) noexcept;
    DataSet(const DataSet&) = delete;
    DataSet& operator=(const DataSet&) = delete;

    // ---- structure and content -------------------------------------------
    // Drops all rows and fields. Filter and index settings stay and apply
    // to the next content (as a client dataset keeps them across reopening).
    void Close();
    bool Active() const noexcept { return active_; }

    // Starts a new content with these columns: no rows, Active. Duplicate
    // names get "_1", "_2", ... appended, as "select A.*, B.*" would
    // otherwise hide columns. The filter is re-read against the new fields
    // (Error when it names a field that is gone; the dataset is then
    // closed); an index on a field that is gone is dropped.
    void DefineFields(std::vector<FieldDef> fields);
    // Appends one row (values in field order; missing trailing values are
    // null). Text of long values is copied into the dataset's arena.
    void AppendRow(std::span<const Value> values);
    void AppendRow(std::initializer_list<Value> values) {
        AppendRow(std::span<const Value>(values.begin(), values.size()));
    }
    // Replaces one cell of a row of the view.
    void SetCell(int row, int field, const Value& value);
    // Reserves room for `rows` rows (a hint for loaders).
    void Reserve(size_t rows);

    int FieldCount() const noexcept { return static_cast<int>(fields_.size()); }
    const FieldDef& Field(int index) const;
    const std::vector<FieldDef>& Fields() const noexcept { return fields_; }
    // Case-insensitive; -1 when absent.
    int FieldIndex(std::string_view name) const noexcept;

    // Rows visible after the filter.
    int RecordCount() const;
    bool IsEmpty() const { return RecordCount() == 0; }
    // Rows held, ignoring the filter.
    int PhysicalCount() const noexcept { return static_cast<int>(rowCount_); }
    // Cell of a row of the view; a null value for a bad row or field.
    const Value& Cell(int row, int field) const;
    const Value& Cell(int row, std::string_view fieldName) const;

    // ---- cursor (Bof/Eof: at the first / past the last row) ----------
    void First();
    void Last();
    void Next();   // on the last row: stays there and sets Eof
    void Prior();  // on the first row: stays there and sets Bof
    bool Eof() const;
    bool Bof() const;
    int RecNo() const;        // 0-based row of the view; -1 when empty
    void SetRecNo(int row);   // clamped into the view
    // Field of the current row; a null value when there is no current row or
    // no such field.
    const Value& FieldByName(std::string_view name) const;
    const Value& FieldValue(int field) const;

    Bookmark GetBookmark() const;
    // False (cursor unchanged) when the bookmark is stale or its row is not
    // in the view.
    bool GotoBookmark(const Bookmark& bookmark);
    bool BookmarkValid(const Bookmark& bookmark) const;

    // First row of the view, from the top, whose field equals the value
    // (numbers by value, text exactly); moves the cursor there.
    bool Locate(std::string_view field, const Value& value);

    // ---- order ----------------------------------------------------------
    // Orders the view by one field (stable: equal keys keep their physical
    // order, also when descending). Numbers numerically, texts ignoring ASCII
    // case then by UTF-8 bytes, dates and times by their text; nulls first
    // (last when descending). Throws Error for an unknown field. The cursor
    // stays on its row. On a closed dataset the setting waits for the next
    // content.
    void SetIndex(std::string_view field, bool descending = false);
    void ClearIndex();
    const std::string& IndexField() const noexcept { return indexField_; }
    bool IndexDescending() const noexcept { return indexDescending_; }
    // "asc_Name" / "desc_Name", empty without an index.
    std::string IndexName() const;

    // ---- filter ---------------------------------------------------------
    // Row filter expression; see DataSetFilter.h for the forms it accepts.
    // An empty expression removes the filter. Throws Error for a malformed
    // expression or an unknown field (the previous filter stays). The cursor
    // goes to the first row.
    void SetFilter(std::string expression);
    void ClearFilter() { SetFilter({}); }
    const std::string& Filter() const noexcept { return filterText_; }
    bool Filtered() const noexcept { return filterRoot_ != nullptr; }

    // ---- attached controls ------------------------------------------------
    // Nested; while disabled, grids bound to the dataset do not redraw.
    void DisableControls() noexcept { ++controlsDisabled_; }
    void EnableControls() noexcept {
        if (controlsDisabled_ > 0) --controlsDisabled_;
    }
    bool ControlsDisabled() const noexcept { return controlsDisabled_ > 0; }

    // Bumped on every change of rows, cells, order or filter (not on cursor
    // moves).
    uint64_t Version() const noexcept { return version_; }

    // Bytes held for rows, cells, texts and the view (for measurements).
    size_t MemoryUsage() const;

private:
    struct Arena;

    static constexpr size_t kChunkRows = 1024;
    Value* RowCells(size_t physicalRow) const noexcept {
        return chunks_[physicalRow / kChunkRows].get() + (physicalRow % kChunkRows) * fields_.size();
    }
    const Value& RawCell(size_t physicalRow, int field) const noexcept {
        return RowCells(physicalRow)[field];
    }
    void StoreCell(Value& cell, const Value& v);
    void RebuildView() const;     // filter + index from the physical rows
    void EnsureView() const {
        if (viewDirty_) RebuildView();
    }
    void SortView() const;
    void FitCursor() const;       // cursor back into the view after a rebuild
    bool RowPasses(size_t physicalRow) const;
    int ViewPosition(int64_t physicalRow) const;
    void Touch() noexcept { ++version_; }

    std::vector<FieldDef> fields_;
    // Cells row-major in chunks of kChunkRows rows, so that growing never
    // copies or over-allocates the whole table.
    std::vector<std::unique_ptr<Value[]>> chunks_;
    size_t rowCount_ = 0;
    std::unique_ptr<Arena> arena_;   // long texts of the cells
    mutable std::vector<uint32_t> view_;  // physical rows of the view
    mutable bool viewDirty_ = false;      // rows appended since the view was built

    mutable int cursor_ = -1;
    mutable bool bof_ = true;
    mutable bool eof_ = true;
    bool active_ = false;

    std::string indexField_;
    bool indexDescending_ = false;
    std::string filterText_;
    std::shared_ptr<filter::Node> filterRoot_;

    int controlsDisabled_ = 0;
    uint64_t version_ = 0;
    uint64_t generation_ = 0;
};

}  // namespace tavrin::sql
