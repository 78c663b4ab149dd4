// Order statistics of one figure's samples.
#pragma once

#include <cstddef>
#include <vector>

namespace krx::bench {

struct Summary {
    size_t n = 0;
    double median = 0, p10 = 0, p90 = 0, min = 0, max = 0;
};

// The median and the 10th and 90th percentiles (nearest rank on the sorted
// samples, the median the mean of the two middle ones for an even count).
Summary summarize(std::vector<double> samples);

}  // namespace krx::bench
