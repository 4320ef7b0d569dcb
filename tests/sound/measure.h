// Measuring produced sound: the fundamental of a periodic signal from its
// upward crossings of the mean.
#pragma once

#include <cstdint>
#include <vector>

// Frequency in Hz of a periodic signal sampled at rate: the number of whole
// periods between the first and the last upward crossing of the signal's mean,
// over the time between them (crossing points interpolated between samples).
// Returns 0 when fewer than two crossings are found.
inline double MeasureFrequency(const std::vector<int32_t>& samples, double rate) {
    if (samples.size() < 2) return 0;
    double mean = 0;
    for (int32_t s : samples) mean += s;
    mean /= double(samples.size());
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); i++) {
        double a = samples[i - 1] - mean, b = samples[i] - mean;
        if (a < 0 && b >= 0) {
            double t = double(i - 1) + (-a) / (b - a);
            if (first < 0) first = t;
            last = t;
            crossings++;
        }
    }
    if (crossings < 2) return 0;
    return double(crossings - 1) * rate / (last - first);
}
