#include "platform/sql/DataSet.h"

#include "platform/sql/Connection.h"
#include "platform/sql/DataSetFilter.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>

namespace tavrin::sql {
namespace {

const Value& NullValue() {
    static const Value v;
    return v;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool IsIntegerType(FieldType t) {
    return t == FieldType::Integer || t == FieldType::BigInt;
}

bool IsRealType(FieldType t) {
    return t == FieldType::Float || t == FieldType::Decimal;
}

inline int FoldCase(char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

}  // namespace

const char* FieldTypeName(FieldType type) noexcept {
    switch (type) {
        case FieldType::Integer: return "Integer";
        case FieldType::BigInt: return "BigInt";
        case FieldType::Float: return "Float";
        case FieldType::Decimal: return "Decimal";
        case FieldType::Text: return "Text";
        case FieldType::Memo: return "Memo";
        case FieldType::Date: return "Date";
        case FieldType::DateTime: return "DateTime";
        case FieldType::Time: return "Time";
    }
    return "?";
}

// Long texts of the cells, in 64 KiB blocks (larger texts get a block of
// their own). Nothing is freed before the dataset is closed.
struct DataSet::Arena {
    static constexpr size_t kBlock = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks;
    size_t used = 0;
    size_t capacity = 0;
    size_t bytes = 0;

    const char* Store(std::string_view s) {
        if (s.empty()) return "";
        char* p = Allocate(s.size());
        std::memcpy(p, s.data(), s.size());
        return p;
    }

    // Room for n (> 0) bytes that stays in place.
    char* Allocate(size_t n) {
        if (n > kBlock / 4) {
            auto block = std::make_unique_for_overwrite<char[]>(n);
            char* p = block.get();
            // Keep the current block last so that it stays the one filled.
            blocks.insert(blocks.empty() ? blocks.end() : blocks.end() - 1, std::move(block));
            bytes += n;
            return p;
        }
        if (capacity - used < n) {
            blocks.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
            used = 0;
            capacity = kBlock;
            bytes += kBlock;
        }
        char* p = blocks.back().get() + used;
        used += n;
        return p;
    }
};

DataSet::DataSet() : arena_(std::make_unique<Arena>()) {}
DataSet::~DataSet() = default;
DataSet::DataSet(DataSet&&) noexcept = default;
DataSet& DataSet::operator=(DataSet&&) noexcept = default;

void DataSet::StoreCell(Value& cell, const Value& v) {
    cell.Clear();
    uint8_t tag = v.Tag();
    if (tag == Value::kHeap || tag == Value::kBorrowed) {
        std::string_view text = v.TextView();
        if (text.size() <= Value::kInlineMax) {
            cell.SetText(text, v.DecimalFlag());
            return;
        }
        if (!arena_) arena_ = std::make_unique<Arena>();
        Value stored = Value::Unowned({arena_->Store(text), text.size()}, v.DecimalFlag());
        std::memcpy(cell.raw_, stored.raw_, sizeof cell.raw_);
        std::memset(stored.raw_, 0, sizeof stored.raw_);
    } else {
        std::memcpy(cell.raw_, v.raw_, sizeof cell.raw_);
    }
}

void DataSet::Close() {
    chunks_.clear();
    fields_.clear();
    rowCount_ = 0;
    arena_ = std::make_unique<Arena>();
    view_.clear();
    viewDirty_ = false;
    cursor_ = -1;
    bof_ = eof_ = true;
    active_ = false;
    ++generation_;
    Touch();
}

void DataSet::DefineFields(std::vector<FieldDef> fields) {
    Close();
    // Unique names: a second "ID" becomes "ID_1", a third "ID_2".
    for (size_t i = 0; i < fields.size(); ++i) {
        auto taken = [&](std::string_view name) {
            for (size_t j = 0; j < i; ++j)
                if (EqualNoCase(fields[j].name, name)) return true;
            return false;
        };
        if (!taken(fields[i].name)) continue;
        for (int k = 1;; ++k) {
            std::string candidate = fields[i].name + "_" + std::to_string(k);
            if (!taken(candidate)) {
                fields[i].name = std::move(candidate);
                break;
            }
        }
    }
    fields_ = std::move(fields);
    active_ = true;
    if (!indexField_.empty() && FieldIndex(indexField_) < 0) {
        indexField_.clear();
        indexDescending_ = false;
    }
    if (!filterText_.empty()) {
        try {
            filterRoot_ = filter::Parse(filterText_, fields_);
        } catch (...) {
            Close();
            throw;
        }
    }
}

void DataSet::Reserve(size_t rows) {
    if (fields_.empty()) return;
    chunks_.reserve((rows + kChunkRows - 1) / kChunkRows);
}

void DataSet::AppendRow(std::span<const Value> values) {
    if (!active_) active_ = true;
    size_t nf = fields_.size();
    if (nf == 0) return;
    if (rowCount_ % kChunkRows == 0) chunks_.push_back(std::make_unique<Value[]>(kChunkRows * nf));
    size_t row = rowCount_;
    Value* cells = RowCells(row);
    for (size_t i = 0; i < nf && i < values.size(); ++i) StoreCell(cells[i], values[i]);
    ++rowCount_;
    if (!viewDirty_ && indexField_.empty()) {
        if (RowPasses(row)) view_.push_back(static_cast<uint32_t>(row));
    } else {
        viewDirty_ = true;
    }
    Touch();
}

void DataSet::SetCell(int row, int field, const Value& value) {
    EnsureView();
    if (row < 0 || row >= static_cast<int>(view_.size()) || field < 0 || field >= FieldCount())
        throw Error("no such row or field in the dataset");
    uint32_t physical = view_[row];
    StoreCell(RowCells(physical)[field], value);
    Touch();
    if (filterRoot_ || !indexField_.empty()) {
        int64_t current = cursor_ >= 0 ? view_[cursor_] : -1;
        RebuildView();
        int pos = current >= 0 ? ViewPosition(current) : -1;
        if (pos >= 0) cursor_ = pos;
    }
}

const FieldDef& DataSet::Field(int index) const {
    if (index < 0 || index >= FieldCount()) throw Error("field index out of range: " + std::to_string(index));
    return fields_[index];
}

int DataSet::FieldIndex(std::string_view name) const noexcept {
    for (size_t i = 0; i < fields_.size(); ++i)
        if (EqualNoCase(fields_[i].name, name)) return static_cast<int>(i);
    return -1;
}

int DataSet::RecordCount() const {
    EnsureView();
    return static_cast<int>(view_.size());
}

const Value& DataSet::Cell(int row, int field) const {
    EnsureView();
    if (row < 0 || row >= static_cast<int>(view_.size()) || field < 0 || field >= FieldCount()) return NullValue();
    return RawCell(view_[row], field);
}

const Value& DataSet::Cell(int row, std::string_view fieldName) const {
    return Cell(row, FieldIndex(fieldName));
}

// ---- cursor --------------------------------------------------------------

void DataSet::First() {
    EnsureView();
    bool empty = view_.empty();
    cursor_ = empty ? -1 : 0;
    bof_ = true;
    eof_ = empty;
}

void DataSet::Last() {
    EnsureView();
    bool empty = view_.empty();
    cursor_ = static_cast<int>(view_.size()) - 1;
    eof_ = true;
    bof_ = empty;
}

void DataSet::Next() {
    EnsureView();
    if (view_.empty()) {
        cursor_ = -1;
        bof_ = eof_ = true;
        return;
    }
    if (cursor_ < static_cast<int>(view_.size()) - 1) {
        ++cursor_;
        bof_ = eof_ = false;
    } else {
        eof_ = true;
    }
}

void DataSet::Prior() {
    EnsureView();
    if (view_.empty()) {
        cursor_ = -1;
        bof_ = eof_ = true;
        return;
    }
    if (cursor_ > 0) {
        --cursor_;
        bof_ = eof_ = false;
    } else {
        cursor_ = 0;
        bof_ = true;
    }
}

bool DataSet::Eof() const {
    EnsureView();
    return eof_ || view_.empty();
}

bool DataSet::Bof() const {
    EnsureView();
    return bof_ || view_.empty();
}

int DataSet::RecNo() const {
    EnsureView();
    return cursor_;
}

void DataSet::SetRecNo(int row) {
    EnsureView();
    if (view_.empty()) {
        cursor_ = -1;
        bof_ = eof_ = true;
        return;
    }
    cursor_ = std::clamp(row, 0, static_cast<int>(view_.size()) - 1);
    bof_ = eof_ = false;
}

const Value& DataSet::FieldByName(std::string_view name) const {
    return FieldValue(FieldIndex(name));
}

const Value& DataSet::FieldValue(int field) const {
    EnsureView();
    if (cursor_ < 0) return NullValue();
    return Cell(cursor_, field);
}

Bookmark DataSet::GetBookmark() const {
    EnsureView();
    if (cursor_ < 0) return {};
    return {generation_, static_cast<int64_t>(view_[cursor_])};
}

bool DataSet::BookmarkValid(const Bookmark& bookmark) const {
    return bookmark.Valid() && bookmark.generation == generation_ && ViewPosition(bookmark.row) >= 0;
}

bool DataSet::GotoBookmark(const Bookmark& bookmark) {
    if (!bookmark.Valid() || bookmark.generation != generation_) return false;
    int pos = ViewPosition(bookmark.row);
    if (pos < 0) return false;
    cursor_ = pos;
    bof_ = eof_ = false;
    return true;
}

int DataSet::ViewPosition(int64_t physicalRow) const {
    EnsureView();
    for (size_t i = 0; i < view_.size(); ++i)
        if (view_[i] == physicalRow) return static_cast<int>(i);
    return -1;
}

bool DataSet::Locate(std::string_view field, const Value& value) {
    int f = FieldIndex(field);
    if (f < 0) return false;
    EnsureView();
    for (size_t i = 0; i < view_.size(); ++i) {
        const Value& cell = RawCell(view_[i], f);
        bool match;
        if (cell.IsNull() || value.IsNull())
            match = cell.IsNull() && value.IsNull();
        else if (cell.IsNumber() && value.IsNumber())
            match = cell.GetKind() == Value::Kind::Int && value.GetKind() == Value::Kind::Int
                        ? cell.AsInt64() == value.AsInt64()
                        : cell.AsDouble() == value.AsDouble();
        else
            match = cell.AsString() == value.AsString();
        if (match) {
            cursor_ = static_cast<int>(i);
            bof_ = eof_ = false;
            return true;
        }
    }
    return false;
}

// ---- order and filter ------------------------------------------------------

bool DataSet::RowPasses(size_t physicalRow) const {
    return !filterRoot_ || filter::Evaluate(*filterRoot_, RowCells(physicalRow));
}

void DataSet::RebuildView() const {
    view_.clear();
    view_.reserve(filterRoot_ ? 0 : rowCount_);
    for (size_t r = 0; r < rowCount_; ++r)
        if (RowPasses(r)) view_.push_back(static_cast<uint32_t>(r));
    viewDirty_ = false;
    SortView();
    FitCursor();
}

void DataSet::FitCursor() const {
    if (view_.empty()) {
        cursor_ = -1;
        bof_ = eof_ = true;
    } else if (cursor_ < 0) {
        cursor_ = 0;
        bof_ = true;
        eof_ = false;
    } else if (cursor_ >= static_cast<int>(view_.size())) {
        cursor_ = static_cast<int>(view_.size()) - 1;
    }
}

namespace {

// Sort keys are built once per row, so that the comparisons during the sort
// touch only this compact array and never the cells, the Value accessors or
// the heap.
template <typename Number>
struct NumberKey {
    Number value;
    uint32_t row;
};

// Same order as "-1/0/1 by <, >, then physical row": no other relation is
// assumed of the numbers (a NaN ties with everything, as before).
template <typename Number>
void SortNumberKeys(std::vector<NumberKey<Number>>& keys, bool desc) {
    if (desc)
        std::sort(keys.begin(), keys.end(), [](const NumberKey<Number>& a, const NumberKey<Number>& b) {
            if (a.value > b.value) return true;
            if (a.value < b.value) return false;
            return a.row < b.row;
        });
    else
        std::sort(keys.begin(), keys.end(), [](const NumberKey<Number>& a, const NumberKey<Number>& b) {
            if (a.value < b.value) return true;
            if (a.value > b.value) return false;
            return a.row < b.row;
        });
}

// A text key: the text with ASCII letters folded to lower case (pointing
// into the cell itself when there is nothing to fold), its first 8 folded
// bytes as a big-endian number for a quick first comparison, and the text as
// stored to break ties between spellings that differ only in case.
struct TextKey {
    uint64_t prefix;
    const char* folded;
    const char* raw;
    uint32_t size;
    uint32_t row;
};

// Position of the first ASCII capital; the size when there is none.
inline size_t FirstUpperAscii(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] >= 'A' && s[i] <= 'Z') return i;
    return s.size();
}

inline uint64_t BigEndianPrefix(const char* p, size_t n) {
    uint64_t v = 0;
    size_t k = std::min<size_t>(n, 8);
    for (size_t i = 0; i < k; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (56 - 8 * i);
    return v;
}

// memcmp's sign, inline: the texts of a list are short, and a library call
// per comparison costs more than the comparison itself.
inline int CompareBytes(const char* a, const char* b, size_t n) {
    while (n >= 8) {
        uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little) {
                x = __builtin_bswap64(x);
                y = __builtin_bswap64(y);
            }
            return x < y ? -1 : 1;
        }
        a += 8;
        b += 8;
        n -= 8;
    }
    for (; n > 0; ++a, ++b, --n)
        if (*a != *b) return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b) ? -1 : 1;
    return 0;
}

// Texts ignoring ASCII case first, then by bytes, so that "abc" and "ABC"
// sit together but still have a fixed order (plain bytes where nothing was
// folded).
inline int CompareTextKeys(const TextKey& a, const TextKey& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    size_t n = std::min(a.size, b.size);
    if (n > 8) {
        int c = CompareBytes(a.folded + 8, b.folded + 8, n - 8);
        if (c != 0) return c;
    }
    if (a.size != b.size) return a.size < b.size ? -1 : 1;
    if (a.folded == a.raw && b.folded == b.raw) return 0;
    return CompareBytes(a.raw, b.raw, a.size);
}

}  // namespace

void DataSet::SortView() const {
    if (indexField_.empty()) return;
    int f = FieldIndex(indexField_);
    if (f < 0) return;
    FieldType type = fields_[f].type;
    bool desc = indexDescending_;

    // The keys are read in physical order: the cells then come from memory
    // one after the other (reading them in the previous index order costs
    // more than sorting the row numbers), and the nulls come out in
    // physical order. The result does not depend on the order before.
    if (view_.size() == rowCount_) {
        for (size_t r = 0; r < rowCount_; ++r) view_[r] = static_cast<uint32_t>(r);
    } else if (!std::is_sorted(view_.begin(), view_.end())) {
        std::sort(view_.begin(), view_.end());
    }

    // Nulls first (last when descending), always in physical order; they
    // are set apart so that the keys of the others need no null flag.
    std::vector<uint32_t> nulls;
    auto place = [&](auto& keys) {
        auto out = view_.begin();
        if (!desc) out = std::copy(nulls.begin(), nulls.end(), out);
        for (const auto& k : keys) *out++ = k.row;
        if (desc) std::copy(nulls.begin(), nulls.end(), out);
    };

    if (IsIntegerType(type) || IsRealType(type)) {
        auto sortNumbers = [&](auto zero, auto read) {
            std::vector<NumberKey<decltype(zero)>> keys;
            keys.reserve(view_.size());
            for (uint32_t r : view_) {
                const Value& v = RawCell(r, f);
                if (v.IsNull())
                    nulls.push_back(r);
                else
                    keys.push_back({read(v), r});
            }
            SortNumberKeys(keys, desc);
            place(keys);
        };
        if (IsIntegerType(type))
            sortNumbers(int64_t{0}, [](const Value& v) { return v.AsInt64(0); });
        else
            sortNumbers(0.0, [](const Value& v) { return v.AsDouble(0); });
        return;
    }

    // Texts, dates and times compare by their text; cells of another kind
    // (a number in a text column) by the text they show.
    bool caseless = type == FieldType::Text || type == FieldType::Memo;
    // Folded copies and the texts of non-text cells, in place until the
    // sort is done. One pass: each cell and text is read once.
    Arena scratch;
    std::vector<TextKey> keys;
    keys.reserve(view_.size());
    for (uint32_t r : view_) {
        const Value& v = RawCell(r, f);
        if (v.IsNull()) {
            nulls.push_back(r);
            continue;
        }
        std::string_view text = v.TextView();
        if (!v.IsText() && v.GetKind() != Value::Kind::Decimal) {
            std::string shown = v.AsString();
            text = {scratch.Store(shown), shown.size()};
        }
        const char* folded = text.data();
        size_t upper = caseless ? FirstUpperAscii(text) : text.size();
        if (upper < text.size()) {
            char* out = scratch.Allocate(text.size());
            std::memcpy(out, text.data(), upper);
            for (size_t i = upper; i < text.size(); ++i) out[i] = static_cast<char>(FoldCase(text[i]));
            folded = out;
        }
        keys.push_back({BigEndianPrefix(folded, text.size()), folded, text.data(),
                        static_cast<uint32_t>(text.size()), r});
    }
    if (desc)
        std::sort(keys.begin(), keys.end(), [](const TextKey& a, const TextKey& b) {
            int c = CompareTextKeys(a, b);
            return c != 0 ? c > 0 : a.row < b.row;
        });
    else
        std::sort(keys.begin(), keys.end(), [](const TextKey& a, const TextKey& b) {
            int c = CompareTextKeys(a, b);
            return c != 0 ? c < 0 : a.row < b.row;
        });
    place(keys);
}

void DataSet::SetIndex(std::string_view field, bool descending) {
    if (!active_) {
        // Kept for the next content, as the filter is.
        indexField_ = std::string(field);
        indexDescending_ = descending;
        Touch();
        return;
    }
    int f = FieldIndex(field);
    if (f < 0) throw Error("no field \"" + std::string(field) + "\" to order by");
    EnsureView();
    int64_t current = cursor_ >= 0 ? view_[cursor_] : -1;
    indexField_ = fields_[f].name;
    indexDescending_ = descending;
    // The view already holds exactly the rows that pass the filter, and the
    // order depends only on their keys and physical positions: re-sort it.
    SortView();
    FitCursor();
    if (current >= 0) {
        int pos = ViewPosition(current);
        if (pos >= 0) cursor_ = pos;
    }
    Touch();
}

void DataSet::ClearIndex() {
    if (indexField_.empty()) return;
    EnsureView();
    int64_t current = cursor_ >= 0 ? view_[cursor_] : -1;
    indexField_.clear();
    indexDescending_ = false;
    // Back to physical order of the same rows.
    if (view_.size() == rowCount_) {
        for (size_t r = 0; r < rowCount_; ++r) view_[r] = static_cast<uint32_t>(r);
    } else {
        std::sort(view_.begin(), view_.end());
    }
    FitCursor();
    if (current >= 0) {
        int pos = ViewPosition(current);
        if (pos >= 0) cursor_ = pos;
    }
    Touch();
}

std::string DataSet::IndexName() const {
    if (indexField_.empty()) return {};
    return (indexDescending_ ? "desc_" : "asc_") + indexField_;
}

void DataSet::SetFilter(std::string expression) {
    std::string_view trimmed = expression;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.remove_suffix(1);
    std::shared_ptr<filter::Node> root;
    if (!trimmed.empty() && active_) root = filter::Parse(trimmed, fields_);
    filterText_ = trimmed.empty() ? std::string() : std::move(expression);
    filterRoot_ = std::move(root);
    RebuildView();
    First();
    Touch();
}

size_t DataSet::MemoryUsage() const {
    size_t bytes = sizeof(*this);
    bytes += chunks_.capacity() * sizeof(void*);
    bytes += chunks_.size() * kChunkRows * fields_.size() * sizeof(Value);
    bytes += arena_ ? arena_->bytes + arena_->blocks.capacity() * sizeof(void*) : 0;
    bytes += view_.capacity() * sizeof(uint32_t);
    for (const auto& f : fields_) bytes += sizeof f + f.name.capacity() + f.table.capacity();
    return bytes;
}

}  // namespace tavrin::sql
