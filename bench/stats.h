// Medians and spreads of repeated measurements.
#pragma once

#include <vector>

namespace bench {

struct Summary {
    double median = 0;
    double min = 0;
    double max = 0;
};

// The samples' median (the mean of the middle two for an even count), least and greatest.
Summary summarize(std::vector<double> samples);

} // namespace bench
