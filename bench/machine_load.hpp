#pragma once
// The machine's load average, printed beside a benchmark's figures: other
// work on the machine disturbs what a benchmark measures.

#include <cstdio>
#include <string>

namespace velmora::bench {

// "load average 1.00 0.80 0.50": over 1, 5 and 15 minutes.
inline std::string load_average() {
    std::FILE* file = std::fopen("/proc/loadavg", "r");
    if (file == nullptr) {
        return "load average unknown";
    }
    double one = 0;
    double five = 0;
    double fifteen = 0;
    const bool read = std::fscanf(file, "%lf %lf %lf", &one, &five, &fifteen) == 3;
    std::fclose(file);
    if (!read) {
        return "load average unknown";
    }
    char text[64];
    std::snprintf(text, sizeof text, "load average %.2f %.2f %.2f", one, five, fifteen);
    return text;
}

}  // namespace velmora::bench
