#pragma once
// What the benchmarks share: the database they fill, bulk generation in
// slices, and the median of timed runs.
#include "platform/sql/Connection.h"
#include "tests/support/TestDb.h"

#include <algorithm>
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

// The middle of the sorted figures (the upper one of an even count); 0 for
// none.
inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace tavrin::bench
