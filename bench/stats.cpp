/*
 * Reduces measurements to median, least and greatest; no samples give zeros.
 */
#include "stats.h"

#include <algorithm>

namespace bench {

Summary summarize(std::vector<double> samples)
{
    if (samples.empty())
        return {};
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    // 1, 2, 4, 9 give (2 + 4) / 2 = 3.
    const double median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    return Summary{median, samples.front(), samples.back()};
}

} // namespace bench
