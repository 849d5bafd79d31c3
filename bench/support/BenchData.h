#pragma once
// What the benchmarks share: the database they fill, bulk generation in
// slices, timing, the median of timed runs and the process's memory.
#include "bench/support/Figures.h"
#include "platform/base/Crypto.h"
#include "platform/base/Ini.h"
#include "platform/base/StartPath.h"
#include "platform/sql/Connection.h"
#include "platform/sql/DataSet.h"
#include "platform/sql/Statement.h"
#include "tests/support/TestDb.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace tavrin::bench {

// The product's database "tavrincrm" on the test server (TAVRIN_TEST_DB_*).
inline sql::ConnectionSettings BenchDatabase() {
    const test::DbSettings db = test::TestDb();
    return {db.host, db.port, db.user, db.password, "tavrincrm"};
}

// `insert ... select ... from seq_<a>_to_<b>` over 1..total in slices, so
// that no statement grows one huge transaction.
inline void InsertInSlices(sql::Connection& db, int total, const std::string& insertSelect) {
    constexpr int kSlice = 250000;
    for (int first = 1; first <= total; first += kSlice) {
        const int last = std::min(total, first + kSlice - 1);
        db.Execute(insertSelect + " from seq_" + std::to_string(first) + "_to_" + std::to_string(last));
    }
}

inline double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// How long `f` took, in ms.
template <class F>
double Ms(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return MsSince(start);
}

// The administrator (signing in with `adminPassword`) and 50 owners u1..u50
// in 5 departments.
inline void InsertBenchStaff(sql::Connection& db, const char* adminPassword) {
    db.Execute("insert into UserInfo (UserCode, RealName, UserPass) values ('admin', '管理员', :Pass)",
               {{"Pass", MD5Hex(adminPassword)}});
    db.Execute("insert into UserInfo (UserCode, RealName, UserPass, DepartmentId, Deleted) "
               "select concat('u', seq), concat('员工', seq), '', seq % 5 + 1, 0 from seq_1_to_50");
}

// The first column of the first row as text ("" for no row).
inline std::string FirstValue(sql::Connection& db, const std::string& statement) {
    sql::DataSet rows;
    sql::RunStatement(db, statement, {}, &rows);
    return rows.RecordCount() > 0 ? rows.Cell(0, 0).AsString() : std::string();
}

// A line of /proc/self/status such as "VmRSS:" or "VmHWM:", in kB.
inline long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return 0;
}

// The peak resident size ("VmHWM:") starts again from the current one.
inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A start folder with its config.ini whose administrator signs in with
// `adminPassword`; made the current start path.
inline std::string PrepareStartFolder(const char* adminPassword) {
    const std::string folder = test::TempFolder();
    test::WriteConfigIni(folder);
    IniWriteValue(folder + "/config.ini", "Admin", "InitialPasswordDigest", MD5Hex(adminPassword));
    SetStartPath(folder);
    return folder;
}

}  // namespace tavrin::bench
