// The export button of a grid, driven as a user through the web layer's
// test driver.
#include "reports/ExportGrid.h"

#include "platform/sql/DataSet.h"
#include "platform/web/Controls.h"
#include "platform/web/Form.h"
#include "platform/web/TestDriver.h"
#include "platform/base/StartPath.h"
#include "tests/unit/xlsx/XlsxReadBack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include <stdlib.h>

#include <filesystem>

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using sql::FieldType;

// Clicks a grid's export button in a running session and reads back the workbook this queues for
// download. The fixture points the start path at a fresh temporary directory and has the session
// open a small form with one grid and one button. Its data set starts without rows, so a test that
// wants a workbook appends them before the click. The sweep test needs no form: it writes files of
// known age into the export folder and looks at which are left.
class ListForm : public web::Form {
public:
    explicit ListForm(web::Session& session) : Form(session, "ListForm", web::FormKind::Main) {
        data.DefineFields({{"ID", FieldType::Integer}, {"Name", FieldType::Text}, {"SaleMoney", FieldType::Decimal}});
        UniDBGrid1 = Add<web::DBGrid>("UniDBGrid1");
        UniDBGrid1->AddColumn("HtmlModify", "操作", 120);
        UniDBGrid1->AddColumn("ID", "编号", 60);
        UniDBGrid1->AddColumn("Name", "客户名称", 150).visible = false;
        UniDBGrid1->AddColumn("SaleMoney", "营销费用", 90);
        UniDBGrid1->SetDataSet(&data);
        btnExportToExcel = Add<web::Button>("btnExportToExcel", "<i class=\"icon-download\"></i>导出");
        btnExportToExcel->OnClick.Connect([this] { ExportGrid(*UniDBGrid1, "客户资料", {"SaleMoney"}); });
    }
    sql::DataSet data;
    web::DBGrid* UniDBGrid1;
    web::Button* btnExportToExcel;
};

class ExportGridTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the real name over the X's in place, so templ must be a writable string
        // and holds the directory's path afterwards.
        std::string templ = (fs::temp_directory_path() / "tavrin-exportgrid.XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        start_ = templ;
        SetStartPath(start_.string());
        web::AppHooks hooks;
        hooks.showFirstForm = [](web::Session& s) { s.CreateForm<ListForm>()->Show(); };
        driver_ = std::make_unique<web::TestDriver>(hooks);
        driver_->Start();
        // The session owns the form; this pointer is good only while driver_ lives.
        form_ = dynamic_cast<ListForm*>(driver_->TopForm());
        ASSERT_NE(form_, nullptr);
    }
    void TearDown() override {
        // The session ends first, while its start path and directory still exist. The error_code
        // overload keeps a failed removal from throwing out of the teardown.
        driver_.reset();
        SetStartPath({});
        std::error_code ec;
        fs::remove_all(start_, ec);
    }

    fs::path start_;
    std::unique_ptr<web::TestDriver> driver_;
    ListForm* form_ = nullptr;
};

TEST_F(ExportGridTest, DownloadsEveryPageInTheGridsOrder) {
    for (int i = 1; i <= 45; ++i)
        form_->data.AppendRow({i, "客户" + std::to_string(i), sql::Value::Decimal(std::to_string(i) + ".50")});
    // With 45 on top and another page chosen, an export in order of entry, or of one page only,
    // would fail the checks below.
    driver_->GridSort("UniDBGrid1", "ID", true);
    driver_->GridPage("UniDBGrid1", 1);
    driver_->Click("btnExportToExcel");

    const auto& downloads = driver_->GetSession().PendingDownloads();
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].name, "客户资料.xlsx");
    // parent_path() drops the trailing slash that ExportFolder() carries.
    EXPECT_EQ(fs::path(downloads[0].path).parent_path().string() + "/", ExportFolder());
    EXPECT_EQ(driver_->DownloadUrls().size(), 1u);
    // A list of customers is for the server's account only, and goes once sent.
    EXPECT_EQ(fs::status(downloads[0].path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(downloads[0].removeAfter);

    test::Workbook book(downloads[0].path);
    ASSERT_EQ(book.RowCount(), 47);  // header, 45 rows, totals
    // The grid's first column, HtmlModify, is left out, so ID is column 0 of the workbook.
    EXPECT_EQ(book.Text(0, 0), "编号");
    EXPECT_EQ(book.Text(1, 0), "客户名称");  // hidden in the grid, exported all the same
    EXPECT_EQ(book.WidthPixels(1), 150);
    EXPECT_EQ(book.Value(0, 1), 45);
    EXPECT_EQ(book.Text(1, 45), "客户1");
    EXPECT_EQ(book.Text(0, 46), "合计");
    // The amounts run from 1.50 to 45.50: 1 to 45 add up to 1,035, and 45 halves add 22.50.
    EXPECT_EQ(book.Text(2, 46), "1,057.50");
}

// Workbooks never fetched are swept after a day; other files stay.
TEST_F(ExportGridTest, SweepRemovesOnlyOldWorkbooks) {
    fs::create_directories(ExportFolder());
    const auto now = fs::file_time_type::clock::now();
    struct Case {
        const char* name;
        std::chrono::hours age;
        bool kept;
    };
    const Case cases[] = {{"old.xlsx", std::chrono::hours(25), false},
                          {"new.xlsx", std::chrono::hours(1), true},
                          {"old.txt", std::chrono::hours(48), true}};
    for (const Case& c : cases) {
        std::ofstream(ExportFolder() + c.name) << "x";
        fs::last_write_time(ExportFolder() + c.name, now - c.age);
    }
    // Of the two files past 24 hours, only the .xlsx counts.
    EXPECT_EQ(SweepExportFolder(std::chrono::hours(24)), 1);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(ExportFolder() + c.name), c.kept) << c.name;
}

TEST_F(ExportGridTest, EmptyListSendsNothingAndSaysNothing) {
    driver_->Click("btnExportToExcel");
    EXPECT_TRUE(driver_->GetSession().PendingDownloads().empty());
    EXPECT_TRUE(driver_->DownloadUrls().empty());
    EXPECT_TRUE(driver_->Messages().empty());
    // No folder either: the click ended before anything was written.
    EXPECT_FALSE(fs::exists(ExportFolder()));
}

}  // namespace
}  // namespace tavrin
