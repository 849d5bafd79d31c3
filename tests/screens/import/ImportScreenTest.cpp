// The customer import dialog through the test driver, on workbooks made at
// test time (make_import_books.py: openpyxl and xlwt), against the test
// MariaDB.
#include "customers/DialogImportCustomer.h"
#include "kit/UniFileUpload.h"
#include "platform/base/ServerLog.h"
#include "platform/sql/Connection.h"
#include "tests/support/TestDb.h"
#include "tests/screens/customers/CustomerFixture.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tavrin::test {
namespace {

const fs::path& Books() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("tavrin-import-books-" + std::to_string(::getpid()));
        const std::string cmd = "/usr/bin/python3 '" TAVRIN_MAKE_IMPORT_BOOKS "' '" + d.string() + "'";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("making the workbooks failed");
        return d;
    }();
    return dir;
}

class Import : public CustomerScreenTest {
protected:
    void SetUp() override {
        CustomerScreenTest::SetUp();
        // A date field of the users' own and a customer class to convert.
        RunSql("alter table CustomerInfo add column CF20240101000000000 datetime DEFAULT '1899-12-30 00:00:00'");
        RunSql("insert into FieldDefines (TableName, OrderId, Title, FieldName, UpdateFieldName, IsCustom, IsDate) "
               "values ('CustomerInfo', 30, '签约日期', 'CF20240101000000000', 'CF20240101000000000', 1, '1')");
        RunSql("insert into SystemCodeInfo (Type, Code, Name, Note) values (2, '3', 'VIP客户', '')");
    }

    // The signed-in customer screen with the import dialog open.
    std::unique_ptr<web::TestDriver> OpenImport(const std::string& user = "admin",
                                                const std::string& password = kAdminPassword) {
        auto d = SignedIn(user, password);
        Click(*d, *Customers(*d).btnImport);
        EXPECT_EQ(d->TopForm() ? d->TopForm()->Name() : "", "DialogImportCustomer");
        return d;
    }
    static TDialogImportCustomer& Dialog(web::TestDriver& d) { return d.GetSession().Single<TDialogImportCustomer>(); }

    // What the upload dialog hands over: a copy of a workbook, as spooled.
    static void Upload(web::TestDriver& d, const std::string& book, const std::string& sentName = {}) {
        const fs::path spooled = fs::path(TDialogImportCustomer::ImportFolder()) / ("spooled-" + book);
        fs::create_directories(spooled.parent_path());
        fs::copy_file(Books() / book, spooled, fs::copy_options::overwrite_existing);
        web::SessionScope request(d.GetSession());
        Dialog(d).UniFileUpload1Completed(sentName.empty() ? book : sentName, spooled.string());
        d.Send("", "noop");  // the answer carries what the upload changed
    }
    static std::string Mapping(web::TestDriver& d, const std::string& field) {
        return d.Text("DialogImportCustomer.cmb" + field);
    }
    static void Map(web::TestDriver& d, const std::string& field, const std::string& choice) {
        auto& combo = d.Get<web::ComboBox>("DialogImportCustomer.cmb" + field);
        const auto& items = combo.Items();
        const auto at = std::find(items.begin(), items.end(), choice);
        ASSERT_NE(at, items.end()) << choice;
        d.SelectIndex("DialogImportCustomer.cmb" + field, static_cast<int>(at - items.begin()));
    }
    static std::string Customer(const std::string& name, const std::string& columns) {
        return Sql("select concat_ws('|'," + columns + ") from CustomerInfo where Name='" + name + "'");
    }
    static size_t FilesIn(const std::string& folder) {
        size_t n = 0;
        std::error_code ec;
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
        return n;
    }
};

TEST_F(Import, HeadersEqualToCaptionsMapThemselvesAndThePreviewShowsThreeRows) {
    auto d = OpenImport();
    EXPECT_EQ(Dialog(*d).Title(), "导入客户资料");
    Upload(*d, "customers.xlsx", "客户.xlsx");
    EXPECT_EQ(d->Text("edtFileName"), "客户.xlsx");
    EXPECT_EQ(d->Get<web::ComboBox>("cmbWorkSheets").Items(), (web::StringList{"客户名单", "第二页"}));
    EXPECT_EQ(Mapping(*d, "Name"), "A(客户名称)");
    EXPECT_EQ(Mapping(*d, "LinkPhone1"), "B(手机)");
    EXPECT_EQ(Mapping(*d, "CF20240101000000000"), "F(签约日期)");
    EXPECT_EQ(Mapping(*d, "LinkMan1"), "");  // no column of that caption
    // The uploaded copy carries a time name and the workbook's extension.
    const std::string stored = fs::path(Dialog(*d).UploadedFile()).filename().string();
    EXPECT_EQ(stored.size(), 17u + 5u) << stored;
    EXPECT_EQ(stored.substr(17), ".xlsx");

    const auto cells = d->GridCells("UniDBGrid2");
    ASSERT_EQ(cells.size(), 3u);
    const auto& columns = Dialog(*d).UniDBGrid2->Columns();
    auto col = [&](const std::string& field) {
        for (size_t i = 0; i < columns.size(); ++i)
            if (columns[i].field == field) return i;
        return size_t{0};
    };
    EXPECT_EQ(columns[col("Name")].title, "客户名称");
    EXPECT_EQ(cells[0][col("Name")], "张三");
    EXPECT_EQ(cells[2][col("Name")], "张三");  // without its blanks
    EXPECT_EQ(cells[0][col("CF20240101000000000")], "2024-03-05");
    EXPECT_EQ(cells[1][col("CF20240101000000000")], "");
    EXPECT_EQ(cells[0][col("LinkMan1")], "");

    // A mapping changed by hand refreshes its preview column.
    Map(*d, "LinkMan1", "G(备注)");
    EXPECT_EQ(d->GridCells("UniDBGrid2")[0][col("LinkMan1")], "x");

    // Without the header row the columns are bare letters, the mappings
    // those of the definitions, and the preview starts at the first row.
    d->SetChecked("chkFirstRow", false);
    EXPECT_EQ(Dialog(*d).FirstDataRow(), 0);
    EXPECT_EQ(Dialog(*d).ColumnChoices().front(), "A");
    EXPECT_EQ(Mapping(*d, "Name"), "");
    Map(*d, "Name", "A");
    EXPECT_EQ(d->GridCells("UniDBGrid2")[0][col("Name")], "客户名称");
}

TEST_F(Import, RowsBecomeCustomersWithRepeatedNamesMergedAndCodesConverted) {
    AddCustomer("老客户", "admin");
    RunSql("update CustomerInfo set LinkPhone1='111' where Name='老客户'");
    for (const char* book : {"customers.xlsx", "customers.xls"}) {
        SCOPED_TRACE(book);
        RunSql("delete from CustomerInfo where CreateTime>'2024-01-01 10:00:00'");
        auto d = OpenImport();
        Upload(*d, book);
        Map(*d, "CustomerClass", "E(客户分类)");
        d->Click("DialogImportCustomer.btnOK");
        // One box tells what the run did.
        ASSERT_EQ(d->Messages().size(), 1u);
        EXPECT_EQ(d->TopMessage().kind, web::MessageKind::Info);
        EXPECT_EQ(d->TopMessage().text,
                  "导入完成：新增客户4个，按客户名称合并到同名客户2行，客户名称为空而跳过1行。\n"
                  "以下单元格无法识别为日期或数字，共1个：第6行“客户分类”（不存在的分类）。");
        d->AnswerMessage();
        EXPECT_NE(d->TopForm()->Name(), "DialogImportCustomer");
        // Three rows of 张三: one customer with every distinct number.
        EXPECT_EQ(Sql("select count(*) from CustomerInfo where Name='张三'"), "1");
        EXPECT_EQ(Customer("张三", "LinkPhone1,LinkPhone2,LinkPhoneOthers,Telephone,TelephoneOthers"),
                  "13800000001|13800000002|13800000003|010-1|010-2");
        EXPECT_EQ(Customer("张三", "CustomerClass,date(CF20240101000000000),UserCode,CreateUserCode"),
                  "3|2024-03-05|admin|admin");
        // Only a second number: it becomes the first. A name that is no code stays.
        EXPECT_EQ(Customer("李四", "LinkPhone1,LinkPhone2,CustomerClass,date(CF20240101000000000)"),
                  "13900000009||不存在的分类|2024-04-01");
        // Two equal numbers: the second goes; an empty date is the empty date.
        EXPECT_EQ(Customer("王五", "LinkPhone1,LinkPhone2,date(CF20240101000000000)"), "13700000007||1899-12-30");
        // A row without a name is skipped; the customer from before keeps his data.
        EXPECT_EQ(Sql("select count(*) from CustomerInfo where LinkPhone1='13999999999'"), "0");
        EXPECT_EQ(Sql("select count(*) from CustomerInfo where Name='老客户'"), "2");
        EXPECT_EQ(Sql("select count(*) from CustomerInfo where Name='老客户' and LinkPhone1='111'"), "1");
        EXPECT_EQ(Dialog(*d).ImportedCount(), 4);
        // The list shows the new customers; the uploaded copy is gone.
        EXPECT_EQ(Customers(*d).RecordCount(), 5);
        EXPECT_EQ(FilesIn(TDialogImportCustomer::ImportFolder()), 0u);
    }
}

TEST_F(Import, DayCountsAreDatesAndCellsThatAreNoDateOrCodeAreTold) {
    auto d = OpenImport();
    Upload(*d, "dates.xlsx");
    Map(*d, "CustomerClass", "E(客户分类)");
    d->Click("DialogImportCustomer.btnOK");
    ASSERT_EQ(d->Messages().size(), 1u);
    EXPECT_EQ(d->TopMessage().kind, web::MessageKind::Info);
    // Cells of the skipped row are not told; past five cells the list ends in "……".
    EXPECT_EQ(d->TopMessage().text,
              "导入完成：新增客户8个，按客户名称合并到同名客户0行，客户名称为空而跳过1行。\n"
              "以下单元格无法识别为日期或数字，共7个：第4行“签约日期”（明天）；第6行“客户分类”（普通客户）；"
              "第6行“签约日期”（2024-13-01）；第7行“签约日期”（下周0）；第8行“签约日期”（下周1）；……");
    d->AnswerMessage();
    struct Row {
        const char* name;
        const char* values;  // CustomerClass|date
    };
    for (const Row& r : {Row{"甲", "|2024-03-15"},      // "45366" in a text cell
                         Row{"乙", "3|2024-03-16"},     // 45367 as a number
                         Row{"丙", "7|1899-12-30"},     // a code number stays, no date is the empty date
                         Row{"丁", "普通客户|1899-12-30"}})
        EXPECT_EQ(Customer(r.name, "CustomerClass,date(CF20240101000000000)"), r.values) << r.name;
}

TEST_F(Import, EveryRefusalTellsWhyAndWritesNothing) {
    const std::string before = Sql("select count(*) from CustomerInfo");
    struct Case {
        const char* name;
        std::function<void(web::TestDriver&)> act;  // from an open dialog
        const char* message;
        web::MessageKind kind;
    };
    const std::vector<Case> cases = {
        {"no file", [](web::TestDriver&) {}, TDialogImportCustomer::kNoFile, web::MessageKind::Info},
        {"nothing mapped",
         [](web::TestDriver& d) {
             Upload(d, "customers.xlsx");
             for (auto& f : Dialog(d).Fields()) d.SelectIndex("DialogImportCustomer.cmb" + f.UpdateFieldName, 0);
         },
         TDialogImportCustomer::kNothingMapped, web::MessageKind::Info},
        {"name not mapped",
         [](web::TestDriver& d) {
             Upload(d, "customers.xlsx");
             d.SelectIndex("DialogImportCustomer.cmbName", 0);
         },
         TDialogImportCustomer::kNameNotMapped, web::MessageKind::Info},
        {"two fields on one column",
         [](web::TestDriver& d) {
             Upload(d, "customers.xlsx");
             Map(d, "LinkMan1", "A(客户名称)");
         },
         TDialogImportCustomer::kDoubleMapping, web::MessageKind::Warning},
        {"a preset mapping that is no column",
         [](web::TestDriver& d) {
             RunSql("update FieldDefines set ExcelColumn='Z' where TableName='CustomerInfo' and UpdateFieldName='Name'");
             Upload(d, "nomatch.xlsx");
         },
         TDialogImportCustomer::kBadMapping, web::MessageKind::Warning},
        {"text longer than its column",
         [](web::TestDriver& d) { Upload(d, "long.xlsx"); },
         "第3行的“客户名称”超过了200个字符，无法导入！", web::MessageKind::Warning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunSql("update FieldDefines set ExcelColumn='' where TableName='CustomerInfo'");
        auto d = OpenImport();
        c.act(*d);
        ASSERT_TRUE(d->Messages().empty()) << d->TopMessage().text;
        d->Click("DialogImportCustomer.btnOK");
        ASSERT_FALSE(d->Messages().empty());
        EXPECT_EQ(d->TopMessage().text, c.message);
        EXPECT_EQ(d->TopMessage().kind, c.kind);
        d->AnswerMessage();
        EXPECT_EQ(d->TopForm()->Name(), "DialogImportCustomer");  // stays open
        EXPECT_EQ(Sql("select count(*) from CustomerInfo"), before);
        d->Click("DialogImportCustomer.btnCancel");
    }
    EXPECT_EQ(FilesIn(TDialogImportCustomer::ImportFolder()), 0u);
}

TEST_F(Import, UnreadableWorkbooksAndEmptySheetsAreDroppedWithTheirMessage) {
    struct Case {
        const char* book;
        const char* message;
        bool kept;  // the file stays loaded
    };
    for (const Case& c : {Case{"text.xlsx", TDialogImportCustomer::kOpenFailed, false},
                          Case{"stringsbomb.xlsx", TDialogImportCustomer::kOpenFailed, false},
                          Case{"headeronly.xlsx", TDialogImportCustomer::kNoRows, true}}) {
        SCOPED_TRACE(c.book);
        auto d = OpenImport();
        Upload(*d, c.book);
        ASSERT_FALSE(d->Messages().empty());
        EXPECT_EQ(d->TopMessage().text, c.message);
        d->AnswerMessage();
        EXPECT_EQ(d->Text("edtFileName").empty(), !c.kept);
        EXPECT_EQ(FilesIn(TDialogImportCustomer::ImportFolder()), c.kept ? 1u : 0u);
        d->Click("DialogImportCustomer.btnCancel");
        EXPECT_EQ(FilesIn(TDialogImportCustomer::ImportFolder()), 0u);
    }
    // A second upload lists only its own worksheets and replaces the first copy.
    auto d = OpenImport();
    Upload(*d, "customers.xlsx");
    Upload(*d, "other.xlsx");
    EXPECT_EQ(d->Get<web::ComboBox>("cmbWorkSheets").Items(), web::StringList{"另一个"});
    EXPECT_EQ(FilesIn(TDialogImportCustomer::ImportFolder()), 1u);
}

TEST_F(Import, ADatabaseErrorRollsTheWholeRunBackAndIsLogged) {
    InitServerLog(StartPath());
    // The 1401st row fails in the second batch, after a thousand rows were sent.
    {
        // Through a connection of our own: the command-line client splits at ";".
        const DbSettings db = TestDb();
        sql::Connection connection;
        connection.Connect({db.host, db.port, db.user, db.password, "tavrincrm"});
        connection.Execute("create trigger ImportBoom before insert on CustomerInfo for each row begin "
                           "if new.Name='BOOM' then signal sqlstate '45000' set message_text='boom'; end if; end");
    }
    auto d = OpenImport();
    Upload(*d, "boom.xlsx");
    d->Click("DialogImportCustomer.btnOK");
    ASSERT_FALSE(d->Messages().empty());
    // The message names the row the database refused.
    EXPECT_EQ(d->TopMessage().text, std::string(TDialogImportCustomer::kSaveFailed) + "第1402行无法保存。");
    EXPECT_EQ(d->TopMessage().kind, web::MessageKind::Error);
    d->AnswerMessage();
    RunSql("drop trigger ImportBoom");
    EXPECT_EQ(Sql("select count(*) from CustomerInfo"), "0");
    std::ifstream log(fs::path(StartPath()) / "tavrin-crm.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[DBErr] boom>>insert into CustomerInfo"), std::string::npos) << text;
}

TEST_F(Import, TheUploadDialogDeliversOnlyWhatItsOwnPostStored) {
    // A file of the server a forged name could aim at.
    const fs::path secret = fs::path(StartPath()) / "secret.ini";
    std::ofstream(secret) << "Password=x";
    auto d = OpenImport();
    auto post = [&](const std::string& filename) {
        const fs::path spooled = fs::temp_directory_path() / ("import-upload-" + std::to_string(::getpid()));
        fs::copy_file(Books() / "customers.xlsx", spooled, fs::copy_options::overwrite_existing);
        web::CallbackRequest request;
        request.parts.push_back({"Filedata", filename, "application/octet-stream", "", spooled.string(),
                                 static_cast<uint64_t>(fs::file_size(spooled))});
        web::CallbackResponse answer;
        auto& upload = d->GetSession().Single<kit::TUniFileUpload>();
        {
            web::SessionScope scope(d->GetSession());
            upload.UniFormAjaxEvent(request, answer);
        }
        return answer.body;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        d->Click("DialogImportCustomer.btnUpload");
        ASSERT_EQ(d->TopForm()->Name(), "UniFileUpload");
        EXPECT_EQ(d->TopForm()->Title(), "上传文件");
        const auto* browse = d->Prop("UploadField", "browse");
        ASSERT_TRUE(browse && std::holds_alternative<std::string>(*browse));
        EXPECT_EQ(std::get<std::string>(*browse), "浏览...");
        // A reopened dialog holds nothing of the last upload.
        EXPECT_TRUE(d->GetSession().Single<kit::TUniFileUpload>().StoredPath().empty());
        // The page claims an upload that never came.
        d->Ajax("UploadField", "uploaded", {"ok=1", "name=../secret.ini"});
        ASSERT_FALSE(d->Messages().empty());
        EXPECT_EQ(d->TopMessage().text, "上传错误");
        d->AnswerMessage();
        EXPECT_EQ(post("..\\..\\名单.xlsx"), "{success:true}");
        d->Ajax("UploadField", "uploaded", {"ok=1"});
        ASSERT_EQ(d->TopForm()->Name(), "DialogImportCustomer");
        EXPECT_EQ(d->Text("edtFileName"), "名单.xlsx");
        EXPECT_EQ(Mapping(*d, "Name"), "A(客户名称)");
        // Only the time-named copy is left in the folder; it is never served.
        EXPECT_EQ(FilesIn(TDialogImportCustomer::ImportFolder()), 1u);
        EXPECT_TRUE(fs::exists(secret));
    }
    EXPECT_EQ(TDialogImportCustomer::ImportFolder().find("UploadFiles"), std::string::npos);
}

TEST_F(Import, TheButtonFollowsTheImportRightAndTheRightIsAskedAgainAtTheRun) {
    AddUser("s1", "销售一", 0);
    RunSql("insert into UserFunctionActionInfo (UserCode, FunctionCode, ActionCode) values "
           "('s1','1','1000'),('s1','1','1001')");
    {
        auto d = SignedIn("s1", "pw");
        EXPECT_FALSE(Customers(*d).btnImport->Visible());
    }
    RunSql("insert into UserFunctionActionInfo (UserCode, FunctionCode, ActionCode) values ('s1','1','1005')");
    auto d = OpenImport("s1", "pw");
    Upload(*d, "other.xlsx");
    RunSql("delete from UserFunctionActionInfo where UserCode='s1' and ActionCode='1005'");
    d->Click("DialogImportCustomer.btnOK");
    ASSERT_FALSE(d->Messages().empty());
    EXPECT_EQ(d->TopMessage().text, kNoRightText);
    EXPECT_EQ(Sql("select count(*) from CustomerInfo"), "0");
}

}  // namespace
}  // namespace tavrin::test
