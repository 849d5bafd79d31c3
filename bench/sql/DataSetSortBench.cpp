// dataset_sort_bench [--rows 100000] [--no-check] [--field NAME]
//
// Builds a customer-list-like dataset in memory (text, date-time, integer,
// real and filler columns, some nulls, mixed letter case, UTF-8 names) and
// times DataSet::SetIndex on each column, ascending and descending, plus
// reading the first page. Each order is also checked against a plain
// reference comparator (the documented order), so a faster sort that
// changes the order shows up here. Not a test: it never fails on figures.
#include "platform/sql/DataSet.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace tavrin::sql;
using Clock = std::chrono::steady_clock;

namespace {

// Folds A to Z only, so 'S' (83) becomes 's' (115). Going through unsigned char keeps the bytes of
// UTF-8 names at 128 to 255 instead of negative, which places them after ASCII letters.
int Fold(char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// Compares folded bytes first, then length, then the raw bytes, so two texts tie only when they
// are identical. "SMITH", "Smith" and "smith" fold alike and have equal length; the raw bytes then
// put them in exactly that order.
int RefText(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int x = Fold(a[i]), y = Fold(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    // Reached when the shorter text is a prefix of the longer one, ignoring case; the shorter
    // sorts first.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The documented order, written as plainly as possible.
std::vector<int> ReferenceOrder(const std::vector<std::vector<Value>>& rows, int f, FieldType type, bool desc) {
    // Holds positions in `rows`, which are also the append positions in the dataset, so main can
    // compare them with bookmark rows.
    std::vector<int> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    bool integral = type == FieldType::Integer || type == FieldType::BigInt;
    bool real = type == FieldType::Float || type == FieldType::Decimal;
    bool caseless = type == FieldType::Text || type == FieldType::Memo;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const Value& x = rows[a][f];
        const Value& y = rows[b][f];
        int c;
        // Null ranks below every value: first ascending, last descending. Two nulls tie.
        if (x.IsNull() || y.IsNull())
            c = x.IsNull() == y.IsNull() ? 0 : (x.IsNull() ? -1 : 1);
        else if (integral)
            c = x.AsInt64() < y.AsInt64() ? -1 : (x.AsInt64() > y.AsInt64() ? 1 : 0);
        else if (real)
            c = x.AsDouble() < y.AsDouble() ? -1 : (x.AsDouble() > y.AsDouble() ? 1 : 0);
        else {
            // Date-times take the case-sensitive branch. Their zero-padded year-to-second text
            // makes byte order equal time order.
            std::string sx = x.AsString(), sy = y.AsString();
            c = caseless ? RefText(sx, sy) : (sx < sy ? -1 : (sx > sy ? 1 : 0));
        }
        // Descending flips the test rather than reversing the result, so with the stable sort
        // equal rows keep their append order in both directions.
        return desc ? c > 0 : c < 0;
    });
    return order;
}

double Ms(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    int rowsWanted = 100000;
    bool check = true;
    std::string only;  // one field, for profiling
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) rowsWanted = std::atoi(argv[++i]);
        if (std::strcmp(argv[i], "--no-check") == 0) check = false;
        if (std::strcmp(argv[i], "--field") == 0 && i + 1 < argc) only = argv[++i];
    }

    std::vector<FieldDef> defs = {{"ID", FieldType::Integer},       {"Name", FieldType::Text},
                                  {"FlowupTime", FieldType::DateTime}, {"Money", FieldType::Decimal},
                                  {"Mobile", FieldType::Text},       {"Note", FieldType::Memo}};
    // Together with the six fields above this makes 20 columns; the row loop below must append its
    // values in the same order and number.
    for (int i = 0; i < 14; ++i) defs.push_back({"Extra" + std::to_string(i), FieldType::Text});

    // The fixed seed gives repeated runs of one build the same rows, so their timings can be
    // compared.
    std::mt19937 rng(12345);
    const char* surnames[] = {"张", "王", "李", "赵", "刘", "陈", "Smith", "smith", "SMITH", "O'Brien", "de la Cruz", "Zhou"};
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::vector<std::vector<Value>> rows;
    rows.reserve(rowsWanted);
    for (int r = 0; r < rowsWanted; ++r) {
        std::vector<Value> v;
        // About one in 20 is null and the rest fall in 0 to 49999, so 100000 rows hold many
        // duplicate IDs and the order of ties gets exercised.
        v.emplace_back(pick(20) == 0 ? Value() : Value(pick(50000)));
        std::string name = surnames[pick(12)];
        for (int k = pick(4); k >= 0; --k) name += static_cast<char>((pick(2) ? 'a' : 'A') + pick(26));
        if (pick(3) == 0) {
            name += " Customer Number ";
            name += std::to_string(pick(1000));
        }
        // A few names are integers inside a Text field. They must sort by their text, so 10 comes
        // before 9.
        v.emplace_back(pick(50) == 0 ? Value() : pick(200) == 0 ? Value(pick(100)) : Value(name));
        char dt[32];
        // Days stop at 28 so that every month accepts them.
        std::snprintf(dt, sizeof dt, "20%02d-%02d-%02d %02d:%02d:%02d", 20 + pick(5), 1 + pick(12), 1 + pick(28),
                      pick(24), pick(60), pick(60));
        v.emplace_back(pick(10) == 0 ? Value() : Value(dt));
        v.emplace_back(pick(30) == 0 ? Value() : Value::Decimal(std::to_string(pick(100000)) + ".50"));
        v.emplace_back(Value("13" + std::to_string(100000000 + pick(900000000))));
        // Notes are runs of 20 to 79 equal letters, so only their length, or null, tells them
        // apart and ties are plentiful.
        v.emplace_back(pick(2) ? Value() : Value(std::string(20 + pick(60), 'n')));
        for (int i = 0; i < 14; ++i) v.emplace_back(pick(2) ? Value() : Value("x" + std::to_string(pick(1000))));
        rows.push_back(std::move(v));
    }

    DataSet ds;
    ds.DefineFields(defs);
    ds.Reserve(rows.size());
    auto t0 = Clock::now();
    for (const auto& r : rows) ds.AppendRow(std::span<const Value>(r));
    std::printf("rows: %d  fields: %zu  load: %.1f ms\n", rowsWanted, defs.size(), Ms(t0));

    bool allSame = true;
    for (const char* field : {"Name", "FlowupTime", "ID", "Money", "Note"}) {
        if (!only.empty() && only != field) continue;
        int f = ds.FieldIndex(field);
        // The index is not cleared between passes, so each sort starts from the order the previous
        // one left, while the reference starts from append order.
        for (bool desc : {false, true}) {
            // Parks the cursor on a middle row and remembers it, to see whether sorting carries
            // the cursor along.
            ds.SetRecNo(ds.RecordCount() / 2);
            Bookmark bm = ds.GetBookmark();
            t0 = Clock::now();
            ds.SetIndex(field, desc);
            double sortMs = Ms(t0);
            t0 = Clock::now();
            std::string page;
            for (int r = 0; r < 50 && r < ds.RecordCount(); ++r)
                for (int c = 0; c < ds.FieldCount(); ++c) page += ds.Cell(r, c).AsString();
            double pageMs = Ms(t0);
            // The cursor stays on its row.
            bool cursorKept = ds.BookmarkValid(bm) && ds.GetBookmark().row == bm.row;
            // Built outside the timed parts, and after the cursor test, because the comparison
            // loop below moves the cursor.
            std::vector<int> ref = check ? ReferenceOrder(rows, f, defs[f].type, desc) : std::vector<int>();
            // Equal sizes are required before the loop indexes `ref`; the loop then stops at the
            // first row that differs.
            bool same = !check || static_cast<int>(ref.size()) == ds.RecordCount();
            for (int i = 0; check && same && i < ds.RecordCount(); ++i) {
                ds.SetRecNo(i);
                same = ds.GetBookmark().row == ref[i];
            }
            // With --no-check `same` stays true, so the closing line then reflects the cursor test
            // alone.
            allSame = allSame && same && cursorKept;
            std::printf("SetIndex(%-10s %-4s): %8.2f ms  first page: %6.3f ms  order %s  cursor %s\n", field,
                        desc ? "desc" : "asc", sortMs, pageMs, !check ? "unchecked" : same ? "ok" : "DIFFERS", cursorKept ? "kept" : "LOST");
        }
    }
    t0 = Clock::now();
    ds.ClearIndex();
    std::printf("ClearIndex: %.2f ms\n", Ms(t0));
    std::printf("all orders match the reference: %s\n", allSame ? "yes" : "NO");
    return 0;
}
