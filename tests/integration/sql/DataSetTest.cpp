// The in-memory dataset: cursor, filter forms of the list screens, index
// order, bookmarks; the value type; the marker parser.
#include "platform/sql/Connection.h"
#include "platform/sql/DataSet.h"
#include "platform/sql/DataSetFilter.h"
#include "platform/sql/Statement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tavrin::sql;

namespace {

// IDs of the rows of the view, in view order.
std::vector<int> Ids(const DataSet& ds) {
    // Reads by view row and leaves the cursor where it is, so tests can call this between moving
    // the cursor and checking its position.
    std::vector<int> ids;
    for (int r = 0; r < ds.RecordCount(); ++r) ids.push_back(ds.Cell(r, "ID").AsInt());
    return ids;
}

// A small staff-like list: the forms the list screens filter on.
DataSet Staff() {
    DataSet ds;
    // TypeId holds numbers as text, so that the filters can compare it with both '5' and 5.
    ds.DefineFields({{"ID", FieldType::Integer},
                     {"RealName", FieldType::Text},
                     {"Deleted", FieldType::Integer},
                     {"DepartmentId", FieldType::Integer},
                     {"PostId", FieldType::Integer},
                     {"TypeId", FieldType::Text},
                     {"Title", FieldType::Text},
                     {"Note", FieldType::Memo},
                     {"Type", FieldType::Integer}});
    // The rows differ where a filter could go wrong: Deleted is 0, 1 or -1, TypeId is empty in row
    // 4 but null in row 5, Note is null in row 3, and "price" appears in different cases. A
    // changed cell here shifts the expected IDs of many tests below.
    ds.AppendRow({1, "张三", 0, 3, 2, "5", "Price list", "<p>年度报价</p>", 3});
    ds.AppendRow({2, "李四", 1, 3, 1, "5", "O'Brien visit", "met at 08:05", 1});
    ds.AppendRow({3, "王五", 0, 4, 2, "12", "100% growth", nullptr, 3});
    ds.AppendRow({4, "赵六", -1, 3, 2, "", "PRICE talk", "price", 2});
    ds.AppendRow({5, "Ann", 0, 3, 2, nullptr, nullptr, "tea_time", 3});
    return ds;
}

}  // namespace

TEST(ValueTest, KindsAndConversions) {
    EXPECT_TRUE(Value().IsNull());
    // A null reads as empty text, so only IsNull tells the two apart.
    EXPECT_EQ(Value().AsString(), "");
    EXPECT_EQ(Value(42).AsInt(), 42);
    EXPECT_EQ(Value(int64_t{1} << 40).AsInt64(), int64_t{1} << 40);
    EXPECT_EQ(Value(int64_t{1} << 40).AsInt(7), 7);  // does not fit
    EXPECT_EQ(Value(0.1).AsString(), "0.1");
    // As a double, 1.1f is about 1.10000002, so the text has to be made from the float's own
    // precision.
    EXPECT_EQ(Value(1.1f).AsString(), "1.1");
    // A half goes up to 3; cutting off or rounding to the even number would both give 2.
    EXPECT_EQ(Value(2.5).AsInt(), 3);
    EXPECT_EQ(Value(" 12 ").AsInt(), 12);
    EXPECT_EQ(Value("12.5").AsInt(-1), -1);  // text must be a whole number
    EXPECT_EQ(Value("abc").AsInt(9), 9);
    EXPECT_DOUBLE_EQ(Value("12.5").AsDouble(), 12.5);
    // A decimal rounds like a double, although the same digits as plain text are refused above and
    // give the default.
    EXPECT_EQ(Value::Decimal("12.5").AsInt(), 13);
    // The digits are kept as given: passing through a double would lose the last zero.
    EXPECT_EQ(Value::Decimal("12.50").AsString(), "12.50");
    EXPECT_EQ(Value::Decimal("1").GetKind(), Value::Kind::Decimal);
}

TEST(ValueTest, LongTextsAreOwnedByCopies) {
    std::string longText(100, 'x');
    Value a(longText);
    Value b = a;
    // Replacing the text in a must not touch b. If the two shared one buffer without counting its
    // owners, b would now point at freed memory.
    a = Value("short");
    EXPECT_EQ(b.AsString(), longText);
    std::string buffer = "a text that is longer than the inline room";
    // Unowned only points at the buffer, which must outlive it. Copying it takes the text over, so
    // the copy has to be made before the buffer is overwritten.
    Value unowned = Value::Unowned(buffer);
    Value owned = unowned;
    // Overwrites the same bytes in place, so a copy that still pointed at them would read as #
    // signs.
    buffer.assign(buffer.size(), '#');
    EXPECT_EQ(owned.AsString(), "a text that is longer than the inline room");
}

TEST(DataSetTest, AppendedTextsAreCopiedIn) {
    // Loaders hand over values that point into their fetch buffers.
    std::string buffer = "a fetch buffer longer than fourteen bytes";
    // An empty, a short and a long text are loaded, since short texts may be kept inside the value
    // while longer ones need storage of their own.
    std::string shortText = "short";
    DataSet ds;
    ds.DefineFields({{"A", FieldType::Text}, {"B", FieldType::Text}, {"C", FieldType::Text}});
    ds.AppendRow({Value::Unowned(""), Value::Unowned(shortText), Value::Unowned(buffer)});
    buffer.assign(buffer.size(), '#');
    shortText = "#####";
    // Empty text must stay text and not turn into null, or "is null" filters would pick it up.
    EXPECT_TRUE(ds.Cell(0, 0).IsText());
    EXPECT_EQ(ds.Cell(0, 0).AsString(), "");
    EXPECT_EQ(ds.Cell(0, 1).AsString(), "short");
    EXPECT_EQ(ds.Cell(0, 2).AsString(), "a fetch buffer longer than fourteen bytes");
    // Long texts must still be readable once the dataset that took them in has been moved from.
    DataSet moved = std::move(ds);
    EXPECT_EQ(moved.Cell(0, 2).AsString(), "a fetch buffer longer than fourteen bytes");
}

TEST(DataSetTest, CursorWalksLikeAClientDataset) {
    DataSet ds = Staff();
    std::vector<int> seen;
    // Eof is still false when Next arrives on the last row, or ID 5 would be missing here; it
    // takes one more Next to set it. The field is found as "id", so names ignore case.
    for (ds.First(); !ds.Eof(); ds.Next()) seen.push_back(ds.FieldByName("id").AsInt());
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(ds.RecNo(), 4);  // stays on the last row
    ds.Last();
    // Last sets Eof at once, unlike reaching the same row by Next. A loop on Eof that starts after
    // Last would therefore not run at all.
    EXPECT_TRUE(ds.Eof());
    ds.Prior();
    EXPECT_EQ(ds.RecNo(), 3);
    EXPECT_FALSE(ds.Bof());
    ds.SetRecNo(100);
    // Row numbers count from 0 and are held within the view, so 100 ends on row 4.
    EXPECT_EQ(ds.RecNo(), 4);
    // Reading an unknown field gives null, while filtering or sorting by one throws.
    EXPECT_TRUE(ds.FieldByName("NoSuchField").IsNull());

    DataSet empty;
    empty.DefineFields({{"ID", FieldType::Integer}});
    empty.First();
    EXPECT_TRUE(empty.Eof());
    // With no rows both ends are true at the same time and the row number is -1, so field reads
    // have to cope with having no current row.
    EXPECT_TRUE(empty.Bof());
    EXPECT_EQ(empty.RecNo(), -1);
    EXPECT_TRUE(empty.FieldByName("ID").IsNull());
}

TEST(DataSetTest, DuplicateColumnNamesStayReachable) {
    DataSet ds;
    ds.DefineFields({{"ID", FieldType::Integer}, {"Name", FieldType::Text}, {"id", FieldType::Integer},
                     {"ID_1", FieldType::Integer}});
    // The first column keeps its name and later ones get a suffix, compared without case. "id"
    // clashes with "ID" and becomes "id_1"; the real "ID_1" then clashes with that and becomes
    // "ID_1_1". Lookups by "ID" keep finding the first column.
    EXPECT_EQ(ds.Field(0).name, "ID");
    EXPECT_EQ(ds.Field(2).name, "id_1");
    EXPECT_EQ(ds.Field(3).name, "ID_1_1");
    EXPECT_EQ(ds.FieldIndex("ID"), 0);
}

// The row filter forms that the list screens and their filters produce.
TEST(DataSetFilterTest, FormsOfTheListScreens) {
    // Like has to cover the whole text, so 'tea_tim' misses "tea_time". A doubled quote stands for
    // one quote. A null matches no comparison, only "is null": TypeId = 5 skips the null of row 5
    // and also the empty text of row 4. "not" turns round the comparison after it, so "not
    // Deleted=0" takes in both 1 and -1.
    struct Case {
        const char* expression;
        std::vector<int> ids;
    } cases[] = {
        {"Deleted=0", {1, 3, 5}},
        {"Deleted<>-1", {1, 2, 3, 5}},
        {"Type=3", {1, 3, 5}},
        {"DepartmentId=3", {1, 2, 4, 5}},
        {"(DepartmentId=3 and PostId=2)", {1, 4, 5}},
        {"PostId=2 and Deleted=0", {1, 3, 5}},
        {"TypeId='5'", {1, 2}},
        {"TypeId='12'", {3}},
        {" (Title like '%price%' or Note like '%price%')", {1, 4}},  // ignores ASCII case
        {" (Title like '%O''Brien%' or Note like '%O''Brien%')", {2}},
        {" (Title like '%08:05%' or Note like '%08:05%')", {2}},
        {" (Title like '%报价%' or Note like '%报价%')", {1}},
        {"(Title like '%100%%')", {3}},
        {"Note like 'tea_time'", {5}},
        {"Note like 'tea_tim'", {}},
        {"(DepartmentId=3 and PostId=2) and (Title like '%price%' or Note like '%price%')", {1, 4}},
        {"Deleted=0 and TypeId='5'", {1}},
        {"TypeId = 5", {1, 2}},           // text compared with a number reads the text as a number
        {"Note is null", {3}},
        {"Title is not null and not Deleted=0", {2, 4}},
        {"ID >= 2 and ID < 4 or ID = 5", {2, 3, 5}},
        {"RealName = 'ann'", {5}},
        {"[PostId] != 2", {2}},
        {"DEPARTMENTID=4", {3}},
    };
    for (const auto& c : cases) {
        // A new dataset for each case, so no filter carries over from the one before.
        DataSet ds = Staff();
        ds.SetFilter(c.expression);
        EXPECT_EQ(Ids(ds), c.ids) << c.expression;
        EXPECT_EQ(ds.RecordCount(), static_cast<int>(c.ids.size())) << c.expression;
    }
}

TEST(DataSetFilterTest, BadExpressionsAreRefusedAndKeepTheFilter) {
    DataSet ds = Staff();
    // A working filter is set first, so that a refused one has something to spoil. The new
    // expression must be parsed to its end and its fields found before the old filter is replaced;
    // "Deleted=0 and" starts well and must still fail.
    ds.SetFilter("Deleted=0");
    for (const char* bad : {"NoSuchField=1", "Deleted=", "(Deleted=0", "Title like '%x", "Deleted=0 and",
                            "Deleted=0; drop table x", "Deleted==0"}) {
        EXPECT_THROW(ds.SetFilter(bad), Error) << bad;
        EXPECT_EQ(ds.Filter(), "Deleted=0");
        EXPECT_EQ(Ids(ds), (std::vector<int>{1, 3, 5})) << bad;
    }
    ds.ClearFilter();
    EXPECT_EQ(ds.RecordCount(), 5);
}

TEST(DataSetFilterTest, FilterKeptAcrossReloadAndAppliedToNewRows) {
    DataSet ds = Staff();
    ds.SetFilter("Deleted=0");
    uint64_t v = ds.Version();
    ds.AppendRow({6, "新人", 0, 1, 1, "", "", "", 0});
    ds.AppendRow({7, "离职", 1, 1, 1, "", "", "", 0});
    // The version has to grow with new rows, so that whoever remembers an older number can tell
    // that the data changed.
    EXPECT_GT(ds.Version(), v);
    EXPECT_EQ(Ids(ds), (std::vector<int>{1, 3, 5, 6}));
    ds.Close();
    // Close drops the rows and columns but keeps the filter. Deleted was column 2 and is now
    // column 1, so the filter must look its field up by name again, not reuse the old position.
    ds.DefineFields({{"ID", FieldType::Integer}, {"Deleted", FieldType::Integer}});
    ds.AppendRow({10, 1});
    ds.AppendRow({11, 0});
    EXPECT_EQ(Ids(ds), (std::vector<int>{11}));
    // A reload whose columns lack the filtered field refuses to open.
    ds.Close();
    EXPECT_THROW(ds.DefineFields({{"ID", FieldType::Integer}}), Error);
}

TEST(DataSetFilterTest, LikeMatcher) {
    using filter::LikeMatch;
    EXPECT_TRUE(LikeMatch("", "%"));
    EXPECT_TRUE(LikeMatch("abc", "a%c"));
    EXPECT_TRUE(LikeMatch("aXbXc", "%b%"));
    EXPECT_TRUE(LikeMatch("ABC", "abc"));
    EXPECT_FALSE(LikeMatch("abc", "ab"));
    // Each of the two Chinese characters takes three bytes in UTF-8, so matching byte by byte
    // would fail here.
    EXPECT_TRUE(LikeMatch("客户A", "__A"));  // _ is one character, not one byte
    EXPECT_FALSE(LikeMatch("客户A", "_A"));
    // Needs a second try: with % empty, "aa" fits but the third a is not b. Only when % takes the
    // first a does the rest fit.
    EXPECT_TRUE(LikeMatch("aaab", "%aab"));
}

TEST(DataSetIndexTest, NumbersNumericallyTextsAsText) {
    DataSet ds;
    ds.DefineFields({{"ID", FieldType::Integer},
                     {"Num", FieldType::Integer},
                     {"Code", FieldType::Text},
                     {"Money", FieldType::Decimal},
                     {"Day", FieldType::Date}});
    // Rows 2 and 5 share a Num and rows 1 and 5 share a Day, to show what happens to ties. Row 4
    // has nulls in the sorted columns other than Code.
    ds.AppendRow({1, 9, "9", Value::Decimal("9.5"), "2024-03-01"});
    ds.AppendRow({2, 12, "12", Value::Decimal("12"), "2023-12-31"});
    ds.AppendRow({3, 100, "100", Value::Decimal("100.25"), "2024-01-15"});
    ds.AppendRow({4, nullptr, "b", nullptr, nullptr});
    ds.AppendRow({5, 12, "B", Value::Decimal("-3"), "2024-03-01"});

    ds.SetIndex("Num");
    EXPECT_EQ(Ids(ds), (std::vector<int>{4, 1, 2, 5, 3}));  // null first, ties in row order
    ds.SetIndex("Num", true);
    // Turning the ascending result round would give 5 before 2, so descending order has to reverse
    // the comparison and not the list.
    EXPECT_EQ(Ids(ds), (std::vector<int>{3, 2, 5, 1, 4}));  // ties keep row order when descending
    ds.SetIndex("Code");
    // Upper case sorts before lower case here, although filters treat the two as equal.
    EXPECT_EQ(Ids(ds), (std::vector<int>{3, 2, 1, 5, 4}));  // "100" < "12" < "9" < "B" < "b"
    ds.SetIndex("Money");
    // By number the order is -3, 9.5, 12, 100.25; as text, 100.25 would come before 12 and 9.5.
    EXPECT_EQ(Ids(ds), (std::vector<int>{4, 5, 1, 2, 3}));
    ds.SetIndex("Day", true);
    EXPECT_EQ(Ids(ds), (std::vector<int>{1, 5, 3, 2, 4}));
    EXPECT_EQ(ds.IndexName(), "desc_Day");
    ds.ClearIndex();
    EXPECT_EQ(Ids(ds), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_THROW(ds.SetIndex("Nope"), Error);
}

TEST(DataSetIndexTest, OrderFilterAndCursorTogether) {
    DataSet ds = Staff();
    ds.SetRecNo(2);  // ID 3
    uint64_t v = ds.Version();
    ds.SetIndex("ID", true);
    EXPECT_GT(ds.Version(), v);
    EXPECT_EQ(ds.FieldByName("ID").AsInt(), 3);  // the cursor stays on its row
    ds.SetFilter("Deleted=0");
    EXPECT_EQ(Ids(ds), (std::vector<int>{5, 3, 1}));
    // ID 3 is still visible, in row 1 of the new view, but setting a filter goes to the first row.
    // Sorting, by contrast, keeps the cursor on its record.
    EXPECT_EQ(ds.RecNo(), 0);
    ds.AppendRow({9, "x", 0, 0, 0, "", "", "", 0});
    // A row added later is put in its sorted place, not at the end: 9 is the highest ID, so it
    // comes first in descending order.
    EXPECT_EQ(Ids(ds), (std::vector<int>{9, 5, 3, 1}));
}

TEST(DataSetBookmarkTest, SurvivesOrderButNotFilterOrReload) {
    DataSet ds = Staff();
    ds.SetRecNo(1);  // ID 2, Deleted 1
    Bookmark b = ds.GetBookmark();
    ds.SetIndex("RealName");
    ds.First();
    // The bookmark stands for the record, not for its position, which the sort has changed. The
    // assert stops the test here, as the steps below build on this jump.
    ASSERT_TRUE(ds.GotoBookmark(b));
    EXPECT_EQ(ds.FieldByName("ID").AsInt(), 2);
    ds.SetFilter("Deleted=0");
    ds.SetRecNo(1);
    int before = ds.FieldByName("ID").AsInt();
    EXPECT_FALSE(ds.GotoBookmark(b));  // filtered out: the cursor stays
    EXPECT_EQ(ds.FieldByName("ID").AsInt(), before);
    ds.ClearFilter();
    // Being filtered out does not use the bookmark up: it works again once its row is back in the
    // view.
    EXPECT_TRUE(ds.GotoBookmark(b));
    EXPECT_TRUE(ds.Locate("RealName", Value("王五")));
    EXPECT_EQ(ds.FieldByName("ID").AsInt(), 3);
    // The number kinds are compared by value, so the double 4.0 finds the integer 4.
    EXPECT_TRUE(ds.Locate("ID", Value(4.0)));
    EXPECT_EQ(ds.FieldByName("RealName").AsString(), "赵六");
    ds.Close();
    ds.DefineFields({{"ID", FieldType::Integer}});
    ds.AppendRow({2});
    // The new data has a row with ID 2 as well, but a bookmark is not matched by ID and does not
    // outlive a reload.
    EXPECT_FALSE(ds.GotoBookmark(b));
}

TEST(DataSetTest, SetCellAndControls) {
    DataSet ds = Staff();
    ds.SetFilter("Deleted=0");
    ds.SetRecNo(1);  // ID 3
    // The row number counts in the filtered view. The filter is applied again at once, and the
    // cursor stays on ID 3 although that record moves from row 1 to row 0.
    ds.SetCell(0, ds.FieldIndex("Deleted"), Value(1));  // ID 1 leaves the view
    EXPECT_EQ(Ids(ds), (std::vector<int>{3, 5}));
    EXPECT_EQ(ds.FieldByName("ID").AsInt(), 3);
    std::string longText(300, 'z');
    // Row 0 is now ID 3, since ID 1 has left the view.
    ds.SetCell(0, ds.FieldIndex("Note"), Value(longText));
    EXPECT_EQ(ds.Cell(0, "Note").AsString(), longText);
    ds.DisableControls();
    ds.DisableControls();
    // The calls are counted: after two disables, one enable is not enough.
    ds.EnableControls();
    EXPECT_TRUE(ds.ControlsDisabled());
    ds.EnableControls();
    EXPECT_FALSE(ds.ControlsDisabled());
}

TEST(MarkerTest, MarkersOnlyOutsideQuotesAndComments) {
    // A backslash or a doubled quote keeps a string open, so :a and :b in the third case are plain
    // text. In "3--:y" the dashes start no comment, because MySQL wants a space after them. ":="
    // has no name behind the colon and is left alone.
    struct Case {
        const char* sql;
        const char* text;
        std::vector<std::string> names;
    } cases[] = {
        {"select * from T where ID=:ID and Name=:Name", "select * from T where ID=? and Name=?", {"ID", "Name"}},
        {"select ':Foo', '08:05:09', \"a:b\", `c:d` from T where X=:X",
         "select ':Foo', '08:05:09', \"a:b\", `c:d` from T where X=?",
         {"X"}},
        {"select 'it''s :a', 'back\\' :b' , :c", "select 'it''s :a', 'back\\' :b' , ?", {"c"}},
        {"set @v := 5", "set @v := 5", {}},
        {"select 1 -- :a\n, :b # :c\n/* :d */ , :e", "select 1 -- :a\n, ? # :c\n/* :d */ , ?", {"b", "e"}},
        {"select :A,:a,:A", "select ?,?,?", {"A", "a", "A"}},
        {"select '?' , :x", "select '?' , ?", {"x"}},
        {"select 5-:x, 3--:y", "select 5-?, 3--?", {"x", "y"}},
    };
    for (const auto& c : cases) {
        MarkedSql m = ParseMarkers(c.sql);
        EXPECT_EQ(m.text, c.text) << c.sql;
        // There is one name for each ?, in order, with repeats and letter case kept, so values can
        // be bound by position.
        EXPECT_EQ(m.names, c.names) << c.sql;
    }
    // A bare ? outside quotes could not be told from a replaced marker and would shift the names
    // against their positions, so it is refused.
    EXPECT_THROW(ParseMarkers("select * from T where ID=?"), Error);
}
