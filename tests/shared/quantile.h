#pragma once
// One share of a set of figures: the median at 0.5, the 99th percentile at
// 0.99 (the value at that rank, none between two); 0 for no figures.
#include <algorithm>
#include <vector>

template <typename T>
double quantile(std::vector<T> values, double share) {
    if (values.empty()) return 0;
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(index), values.end());
    return static_cast<double>(values[index]);
}
