/*
 * Sorts its own copy of the samples and reads the order statistics from it; an empty input returns
 * the all-zero defaults.
 */
#include "bench/bench_stats.h"

#include <algorithm>
#include <cmath>

namespace krx::bench {
namespace {

// The input must be non-empty: for 11 samples, 0.10 gives rank ceil(1.1) = 2, the second smallest.
double nearest_rank(const std::vector<double> &sorted, double fraction) {
    const size_t rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    return sorted[rank == 0 ? 0 : rank - 1];
}

}  // namespace

Summary summarize(std::vector<double> samples) {
    Summary s;
    s.n = samples.size();
    if (samples.empty()) return s;
    std::sort(samples.begin(), samples.end());
    const size_t mid = s.n / 2;
    s.median = s.n % 2 ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2;
    s.p10 = nearest_rank(samples, 0.10);
    s.p90 = nearest_rank(samples, 0.90);
    s.min = samples.front();
    s.max = samples.back();
    return s;
}

}  // namespace krx::bench
