// import_bench [--rows 50000] [--runs 3]
//
// The customer import through the test driver (in this process, no HTTP):
// a workbook of --rows rows x 10 columns (one name in twenty repeated, a
// code column, a date column), made by make_bench_books.py as .xlsx and
// .xls, imported from the click on 导入 to the dialog's answer. Side by side
// in the same run: the same customer rows, read back from the table,
// written again by a bare multi-row INSERT (prepared, bound values, one
// transaction). Prints medians, their ratio and the peak memory the import
// added; passes or fails nothing.
//
// Fills the database "tavrincrm" of TAVRIN_TEST_DB_* (dropped and
// re-created).
#include "bench/support/BenchData.h"
#include "customers/DialogImportCustomer.h"
#include "customers/FrameCustomerInfo.h"
#include "platform/base/Crypto.h"
#include "platform/base/Ini.h"
#include "platform/base/StartPath.h"
#include "platform/sql/BatchInsert.h"
#include "platform/sql/Connection.h"
#include "platform/sql/DataSet.h"
#include "platform/sql/Statement.h"
#include "platform/sql/Transaction.h"
#include "platform/web/Session.h"
#include "platform/web/TestDriver.h"
#include "server/App.h"
#include "session/FunctionCodes.h"
#include "shell/FrameFunctionTemplate.h"
#include "shell/MainForm.h"
#include "tests/support/TestDb.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace tavrin;
using namespace tavrin::bench;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Times one customer import twice over: through the real dialog, driven by a test session, and as
// a bare batch insert of the rows that import produced. OneRun does both on an emptied table, so
// the second half depends on what the first left there. main prepares the workbooks, the schema
// and the custom date field first, then calls OneRun for each format and prints medians. A failure
// inside OneRun is thrown and ends the bench in main.
const char* const kPassword = "bench-Admin#1";

// The reference points into the driver's session and is valid only while that driver lives. A
// failed sign-in also ends in the exception, as there is then no main form.
TFrameFunctionTemplate& CustomerList(web::TestDriver& d) {
    auto* main = d.GetSession().FindForm<TMainForm>();
    auto* screen = main ? dynamic_cast<TFrameCustomerInfo*>(main->FunctionFrame(funcCustomer)) : nullptr;
    if (!screen) throw std::runtime_error("the customer screen did not open");
    return *screen->FrameCustomerList;
}

// One list serves both the read and the bare insert, so cell c belongs to column c in both. The
// last column is not in the base table; main adds it before the first run.
const std::vector<std::string> kColumns = {
    "UserCode",   "CreateUserCode", "ModifyUserCode",  "CreateTime",    "ModifyTime",    "Name",
    "LinkMan1",   "LinkPhone1",     "LinkPhone2",      "LinkPhoneOthers", "Telephone", "TelephoneOthers",
    "CustomerClass", "IndustryClass", "CF20240101000000000"};

struct Run {
    double importMs = 0, bareMs = 0, peakMb = 0;
    long rows = 0;
};

// Expects the custom column and its field definition to exist. It empties CustomerInfo itself, so
// runs do not build on each other.
Run OneRun(sql::Connection& db, const fs::path& book) {
    Run run;
    db.Execute("delete from CustomerInfo");
    // Held by pointer so that the session can be ended before the bare insert is timed.
    auto d = std::make_unique<web::TestDriver>(TavrinAppHooks());
    d->Start();
    d->SetText("edtUserId", "admin");
    d->SetText("edtUserPass", kPassword);
    d->Click("btnOK");
    d->Send(CustomerList(*d).btnImport->ClientId(), "click");
    auto& dialog = d->GetSession().Single<TDialogImportCustomer>();
    // The spooled copy keeps the extension, so bench.xls becomes spooled.xls and the two formats
    // stay distinguishable by name.
    const fs::path spooled = fs::path(TDialogImportCustomer::ImportFolder()) / ("spooled" + book.extension().string());
    fs::create_directories(spooled.parent_path());
    // The name is the same in each run of a format, so a copy left by the previous run has to be
    // replaced.
    fs::copy_file(book, spooled, fs::copy_options::overwrite_existing);
    {
        // The upload handler is called directly and not through a driver request, so the session
        // scope is set up by hand. The block ends it before the driver is used again.
        web::SessionScope request(d->GetSession());
        dialog.UniFileUpload1Completed(book.filename().string(), spooled.string());
    }
    if (!d->Messages().empty()) throw std::runtime_error("upload: " + d->Messages().front().text);

    // The baseline is the current resident size, while the later figure is the peak since the
    // reset; the difference is what the import added at its highest point. Upload and sign-in are
    // already included in the baseline.
    const long before = StatusKb("VmRSS:");
    ResetPeak();
    const auto start = Clock::now();
    d->Click("DialogImportCustomer.btnOK");
    run.importMs = MsSince(start);
    run.peakMb = static_cast<double>(StatusKb("VmHWM:") - before) / 1024.0;
    // Any message shown counts as a failure, so a run that stopped early cannot pass for a fast
    // one.
    if (!d->Messages().empty()) throw std::runtime_error("import: " + d->Messages().front().text);
    run.rows = static_cast<long>(dialog.ImportedCount());
    // The dialog belongs to this session, so its count had to be read before this line.
    d.reset();

    // The same rows, bare.
    sql::DataSet rows;
    std::string select = "select ";
    for (size_t c = 0; c < kColumns.size(); ++c) select += (c ? "," : "") + kColumns[c];
    // Ordering by ID replays the rows in key order. ID itself is not among the columns copied.
    sql::RunStatement(db, select + " from CustomerInfo order by ID", {}, &rows);
    db.Execute("delete from CustomerInfo");
    // Reading the rows and emptying the table stay outside the time; batching, flush and commit
    // are inside it.
    const auto bareStart = Clock::now();
    {
        sql::Transaction transaction(db);
        sql::BatchInsert insert(db, "CustomerInfo", kColumns);
        std::vector<sql::Value> row;
        for (int r = 0; r < rows.RecordCount(); ++r) {
            row.clear();
            for (int c = 0; c < rows.FieldCount(); ++c) row.push_back(rows.Cell(r, c));
            insert.Add(row);
        }
        // Sends the rows still waiting in the batch; without it before the commit, the tail of the
        // data could be left out.
        insert.Flush();
        transaction.Commit();
    }
    run.bareMs = MsSince(bareStart);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    int rows = 50000, runs = 3;
    for (int i = 1; i < argc; ++i) {
        // Moves i past the value so that it is not taken for an option. A missing value reads as
        // an empty string, which atoi makes 0 and max raises to 1.
        auto next = [&] { return i + 1 < argc ? argv[++i] : ""; };
        if (!std::strcmp(argv[i], "--rows")) rows = std::max(1, std::atoi(next()));
        else if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(next()));
        else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    // Line buffering shows progress at once even through a pipe, and puts the line below out
    // before the Python script starts.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string folder = PrepareStartFolder(kPassword);

    std::printf("making the workbooks (%d rows x 10 columns)...\n", rows);
    // The script path is a macro that must expand to a string literal, as it is joined to its
    // neighbours at compile time. The folder is in single quotes and must not contain one.
    const std::string cmd = "/usr/bin/python3 '" TAVRIN_MAKE_BENCH_BOOKS "' '" + folder + "/books' " + std::to_string(rows);
    if (std::system(cmd.c_str()) != 0) return 1;

    try {
        test::ResetDatabase();
        // Connects after the reset, because that drops and re-creates the database.
        sql::Connection db;
        db.Connect(BenchDatabase());
        // The column name has to agree with the field definition below and with the last entry of
        // kColumns.
        db.Execute("alter table CustomerInfo add column CF20240101000000000 datetime DEFAULT '1899-12-30 00:00:00'");
        db.Execute("insert into FieldDefines (TableName, OrderId, Title, FieldName, UpdateFieldName, IsCustom, IsDate) "
                   "values ('CustomerInfo', 30, '签约日期', 'CF20240101000000000', 'CF20240101000000000', 1, '1')");
        db.Execute("insert into SystemCodeInfo (Type, Code, Name) values (2,'1','大客户'),(2,'2','小客户')");
        for (const char* ext : {"xlsx", "xls"}) {
            const fs::path book = fs::path(folder) / "books" / (std::string("bench.") + ext);
            // Fresh for each format, so .xlsx and .xls figures do not mix.
            std::vector<double> imports, bares, peaks;
            long imported = 0;
            OneRun(db, book);  // warms the server's caches and the code paths
            for (int r = 0; r < runs; ++r) {
                const Run run = OneRun(db, book);
                imports.push_back(run.importMs);
                bares.push_back(run.bareMs);
                peaks.push_back(run.peakMb);
                imported = run.rows;
            }
            // Each median is taken on its own, so the printed ratio compares two medians and is
            // not the median of per-run ratios.
            const double imp = Median(imports), bare = Median(bares);
            std::printf(".%-4s %7ld customers from %d rows (%lld KB): import %8.0f ms, bare INSERT %8.0f ms, "
                        "ratio %.2f, peak memory added %.1f MB (medians of %d)\n",
                        ext, imported, rows, static_cast<long long>(fs::file_size(book) / 1024), imp, bare,
                        bare > 0 ? imp / bare : 0.0, Median(peaks), runs);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench stopped: %s\n", e.what());
        return 1;
    }
    return 0;
}
