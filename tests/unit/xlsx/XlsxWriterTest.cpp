// The workbook writer, read back by openpyxl.
#include "platform/xlsx/XlsxWriter.h"
#include "tests/unit/xlsx/XlsxReadBack.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace tavrin::xlsx {
namespace {

namespace fs = std::filesystem;
using test::Workbook;

// Writes workbooks with XlsxWriter into a fresh temporary folder and checks what ends up on disk.
// Where content matters, Workbook runs openpyxl on the file and the test compares the cells it
// reports; the misuse test looks only at exceptions, the file's existence and open descriptors.
// Writers live in inner blocks, so each is destroyed before the file or the descriptor count is
// examined. Cells are addressed column first, then row, both from zero.
class XlsxWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "tavrin-xlsx.XXXXXX").string();
        // mkdtemp replaces the X's inside templ itself, so dir_ can be taken only after this call.
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    void TearDown() override {
        // With an error_code, a failed removal is ignored instead of throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string File(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

// The count includes ".", ".." and the descriptor opendir itself holds, so only the difference
// between two calls means anything.
int OpenFileCount() {
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (::readdir(d)) ++n;
    ::closedir(d);
    return n;
}

TEST_F(XlsxWriterTest, CellsFontsAndWidthsReadBack) {
    std::string path = File("a.xlsx");
    {
        XlsxWriter w(path);
        w.SetColumnWidthPixels(0, 120);
        w.SetColumnWidthPixels(1, 80);
        w.SetColumnWidthPixels(2, 180);
        // The range is first column, first row, last column, last row, ends included: here columns
        // 0 to 2 of row 0. It has to be set before those rows are written.
        w.SetFont({0, 0, 2, 0}, {true, "宋体", 11});
        w.WriteText(0, 0, "部门");
        w.WriteText(1, 0, "数量");
        w.WriteText(2, 0, "金额");
        w.WriteText(0, 1, "销售一部");
        w.WriteInt(1, 1, 42);
        w.WriteDouble(2, 1, 12.35);
        w.WriteText(0, 2, "line1\nline2");
        // 2^40 does not fit in 32 bits, so a narrowed integer would show up on reading back.
        w.WriteInt(1, 2, int64_t{1} << 40);
        w.WriteDouble(2, 2, -0.5);
        w.Save();
    }
    Workbook book(path);
    EXPECT_EQ(book.Json()["sheets"], nlohmann::json({"Sheet1"}));
    ASSERT_EQ(book.RowCount(), 3);
    for (int c = 0; c < 3; ++c) {
        EXPECT_TRUE(book.Cell(c, 0)["b"]) << c;
        EXPECT_EQ(book.Cell(c, 0)["f"], "宋体") << c;
        EXPECT_EQ(book.Cell(c, 0)["z"], 11) << c;
        EXPECT_FALSE(book.Cell(c, 1)["b"]) << c;
        EXPECT_NE(book.Cell(c, 1)["f"], "宋体") << c;
    }
    EXPECT_EQ(book.Text(1, 0), "数量");
    EXPECT_EQ(book.Text(0, 1), "销售一部");
    EXPECT_EQ(book.Type(1, 1), "n");
    EXPECT_EQ(book.Value(1, 1), 42);
    EXPECT_DOUBLE_EQ(book.Value(2, 1).get<double>(), 12.35);
    EXPECT_EQ(book.Text(0, 2), "line1\nline2");
    EXPECT_EQ(book.Value(1, 2).get<int64_t>(), int64_t{1} << 40);
    EXPECT_DOUBLE_EQ(book.Value(2, 2).get<double>(), -0.5);
    // WidthPixels multiplies the stored character width by 7 and rounds, so about 17.14 reads back
    // as 120.
    EXPECT_EQ(book.WidthPixels(0), 120);
    EXPECT_EQ(book.WidthPixels(1), 80);
    EXPECT_EQ(book.WidthPixels(2), 180);
}

// Texts a cell cannot hold as they are.
TEST_F(XlsxWriterTest, TextsAreMadeFitForACell) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Each undecodable byte becomes its own U+FFFD (EF BF BD), so the two bytes left of a cut
    // three-byte character give two. The last case shows that the length limit counts characters,
    // not bytes: "中" takes three bytes, yet kMaxCellChars of them are kept.
    const Case cases[] = {
        {"中文 and ascii", "中文 and ascii"},
        {"bad\xff\xfe" "byte", "bad\xEF\xBF\xBD\xEF\xBF\xBD" "byte"},
        {"cut \xE4\xB8", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},  // a sequence broken off at the end
        {std::string(40000, 'x'), std::string(kMaxCellChars, 'x')},
        {[] {
             std::string s;
             for (int i = 0; i < 33000; ++i) s += "中";
             return s;
         }(),
         [] {
             std::string s;
             for (size_t i = 0; i < kMaxCellChars; ++i) s += "中";
             return s;
         }()},
    };
    std::string path = File("t.xlsx");
    {
        XlsxWriter w(path);
        int row = 0;
        for (const Case& c : cases) w.WriteText(0, row++, c.in);
        w.WriteText(0, row, "");
        w.Save();
    }
    Workbook book(path);
    int row = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(book.Text(0, row), c.out) << "row " << row;
        ++row;
    }
    // Checked through Value because Text returns "" for a null cell as well.
    EXPECT_TRUE(book.Value(0, row).is_null());
}

TEST_F(XlsxWriterTest, MisuseThrowsAndLeavesNoFileOrHandle) {
    int handles = OpenFileCount();
    std::string path = File("m.xlsx");
    {
        XlsxWriter w(path);
        w.WriteText(0, 0, "a");
        // Skipping rows 1 and 2 is allowed, but row 3 is now the lowest row that still accepts
        // cells.
        w.WriteText(0, 3, "b");
        EXPECT_THROW(w.WriteText(0, 2, "above"), XlsxError);       // rows go top down
        EXPECT_THROW(w.SetFont({0, 3, 1, 4}, {true, "", 0}), XlsxError);  // its rows are written
        EXPECT_THROW(w.WriteDouble(1, 3, std::nan("")), XlsxError);
        EXPECT_THROW(w.WriteDouble(1, 3, HUGE_VAL), XlsxError);
        // Indexes are zero-based, so kMaxCols is already one past the last column, as kMaxRows is
        // for rows below.
        EXPECT_THROW(w.WriteInt(kMaxCols, 3, 1), XlsxError);
        EXPECT_THROW(w.WriteInt(0, kMaxRows, 1), XlsxError);
        EXPECT_THROW(w.WriteInt(-1, 3, 1), XlsxError);
        // dropped without Save
    }
    EXPECT_FALSE(fs::exists(path));

    {
        // A missing folder is reported only by Save; the constructor and the writes before it
        // succeed. After that failure the writer takes no more cells.
        XlsxWriter w(File("missing/folder/x.xlsx"));
        w.WriteText(0, 0, "a");
        EXPECT_THROW(w.Save(), XlsxError);
        EXPECT_THROW(w.WriteText(0, 1, "after"), XlsxError);
    }
    {
        XlsxWriter w(path);
        w.WriteInt(0, 0, 1);
        w.Save();
        EXPECT_THROW(w.Save(), XlsxError);
        EXPECT_THROW(w.WriteInt(0, 1, 1), XlsxError);
    }
    EXPECT_TRUE(fs::exists(path));
    // By now a dropped, a failed and a saved writer are all destroyed, so a descriptor kept by any
    // of them would raise the count.
    EXPECT_EQ(OpenFileCount(), handles);
}

TEST_F(XlsxWriterTest, LaterFontWinsWhereRangesOverlap) {
    std::string path = File("f.xlsx");
    {
        XlsxWriter w(path);
        w.SetFont({0, 0, 1, 1}, {true, "宋体", 11});
        w.SetFont({1, 1, 1, 1}, {false, "Arial", 14});
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) w.WriteInt(c, r, r * 2 + c);
        w.Save();
    }
    Workbook book(path);
    // Cells (1,0) and (0,1) lie only in the first range and must keep its font; (1,1) lies in both
    // and takes the second font whole, including its lack of bold.
    EXPECT_TRUE(book.Cell(1, 0)["b"]);
    EXPECT_EQ(book.Cell(0, 1)["f"], "宋体");
    EXPECT_FALSE(book.Cell(1, 1)["b"]);
    EXPECT_EQ(book.Cell(1, 1)["f"], "Arial");
    EXPECT_EQ(book.Cell(1, 1)["z"], 14);
}

}  // namespace
}  // namespace tavrin::xlsx
