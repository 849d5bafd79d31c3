// Excel export of a 50,000-row list with ten columns of every kind: rows per
// second, file size and memory. Prints its figures; passes or fails nothing.
#include "reports/ExcelExport.h"
#include "platform/base/StartPath.h"

#include <sys/resource.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace tavrin;
using sql::DataSet;
using sql::FieldType;
using sql::Value;

namespace {

// The kernel keeps this figure as a high-water mark for the whole process: it never falls when
// memory is freed. Linux reports it in kilobytes.
long PeakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// The first two numbers in statm are total and resident size, both in pages. If the file can't be
// opened or parsed, the result is 0.
long CurrentRssKb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    // Dividing the page size first gives kilobytes per page, so 4096-byte pages count as 4 each.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Every value derives from the row number, so each run of the program exports the same data.
DataSet MakeList(int rows) {
    DataSet d;
    d.DefineFields({{"ID", FieldType::Integer},
                    {"Name", FieldType::Text},
                    {"LinkMan1", FieldType::Text},
                    {"LinkPhone1", FieldType::Text},
                    {"UserCode", FieldType::Text},
                    {"PlanBuyCount", FieldType::BigInt},
                    {"SaleMoney", FieldType::Decimal},
                    {"Price", FieldType::Float},
                    {"BuyDate", FieldType::Date},
                    {"FlowupTime", FieldType::DateTime},
                    {"FlowupMemo", FieldType::Memo}});
    d.Reserve(static_cast<size_t>(rows));
    char buf[64];
    for (int i = 1; i <= rows; ++i) {
        // Row 12345 gives "2345.45".
        std::snprintf(buf, sizeof buf, "%d.%02d", i % 10000, i % 100);
        std::string money = buf;
        // Days stop at 28, so the date is valid in every month.
        std::snprintf(buf, sizeof buf, "2024-%02d-%02d %02d:%02d:00", i % 12 + 1, i % 28 + 1, i % 24, i % 60);
        std::string time = buf;
        std::snprintf(buf, sizeof buf, "2023-%02d-%02d", i % 12 + 1, i % 28 + 1);
        // Values follow the field order above. buf still holds the purchase date here, so nothing
        // may overwrite it before this call. Every ninth row gets 1899-12-30 instead, and every
        // third a null memo.
        d.AppendRow({i, "客户名称" + std::to_string(i) + "有限公司", "联系人" + std::to_string(i % 500),
                     "1380000" + std::to_string(10000 + i % 9000), "user" + std::to_string(i % 40), i % 17,
                     Value::Decimal(money), (i % 1000) * 1.2345, i % 9 ? Value(buf) : Value("1899-12-30"),
                     time, i % 3 ? Value("跟进内容：客户对产品有兴趣，约定下周再次联系。") : Value(nullptr)});
    }
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that isn't a number parses as 0 and is raised to one row.
    const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50000;
    const int runs = 5;

    std::string folder = (std::filesystem::temp_directory_path() / "tavrin-exportbench.XXXXXX").string();
    // mkdtemp replaces the X's in place, so folder holds the real name only after this call.
    if (!::mkdtemp(folder.data())) return 1;
    SetStartPath(folder);

    long rssBefore = CurrentRssKb();
    DataSet data = MakeList(rows);
    data.SetIndex("Name", false);  // as a sorted grid holds it
    // Taken after SetIndex, so whatever memory the index needs counts towards the data set, not
    // the export.
    long rssData = CurrentRssKb();
    // HtmlModify matches no field of the data set, hence the columns.size() - 1 in the figures
    // below: 11 entries, 10 counted. FlowupMemo is in the data but not listed here.
    std::vector<ExportColumn> columns = {
        {"HtmlModify", "操作", 120, false}, {"ID", "编号", 60, false},       {"Name", "客户名称", 200, false},
        {"LinkMan1", "联系人", 90, false},  {"LinkPhone1", "电话", 110, false}, {"UserCode", "员工", 80, false},
        {"PlanBuyCount", "数量", 60, true}, {"SaleMoney", "营销费用", 90, true}, {"Price", "单价", 80, false},
        {"BuyDate", "购买日期", 100, false}, {"FlowupTime", "跟进时间", 150, false},
    };

    std::vector<double> seconds;
    uintmax_t size = 0;
    // Six exports run and five are timed.
    for (int run = 0; run <= runs; ++run) {  // run 0 warms up
        auto t0 = std::chrono::steady_clock::now();
        auto file = ExportToExcel(columns, data, "客户跟进");
        auto t1 = std::chrono::steady_clock::now();
        if (!file) return 1;
        // Measuring and deleting the file happen after t1, outside the timed span.
        size = std::filesystem::file_size(file->path);
        std::filesystem::remove(file->path);
        if (run > 0) seconds.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
    std::sort(seconds.begin(), seconds.end());
    // With five sorted times this is index 2, the middle one.
    double median = seconds[seconds.size() / 2];

    std::printf("export of %d rows x %zu columns (%d runs)\n", rows, columns.size() - 1, runs);
    std::printf("  median %.3f s, best %.3f s, worst %.3f s\n", median, seconds.front(), seconds.back());
    std::printf("  %.0f rows/s (median), %.0f cells/s\n", rows / median, rows * double(columns.size() - 1) / median);
    std::printf("  file %.1f MB\n", size / 1048576.0);
    // The peak covers all runs, the warm-up included.
    std::printf("  dataset %.1f MB resident; peak RSS %.1f MB, of which the export added %.1f MB over the dataset\n",
                (rssData - rssBefore) / 1024.0, PeakRssKb() / 1024.0, (PeakRssKb() - rssData) / 1024.0);

    std::error_code ec;
    // The error_code overload reports failure without throwing, so a failed cleanup doesn't change
    // the exit code.
    std::filesystem::remove_all(folder, ec);
    return 0;
}
