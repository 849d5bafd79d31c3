#pragma once
// Percentiles of timed figures, for the benchmarks' reports.
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace tavrin::bench {

// The sorted figure at index p x n (the last one for p = 1); 0 for none.
inline double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The middle of the sorted figures (the upper one of an even count); 0 for
// none.
inline double Median(std::vector<double> v) { return Percentile(std::move(v), 0.5); }

}  // namespace tavrin::bench
