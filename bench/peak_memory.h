#pragma once
// The process's peak resident memory, resettable (Linux): how much one
// operation needs at its worst, whatever allocator the code under test uses.
#include <malloc.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace korvane::bench {

inline std::int64_t status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size()));
    return -1;
}

// Lowers the recorded peak to the present resident size. Memory the
// allocator holds free is given back first: reused, it would hide growth.
inline void reset_peak() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Peak growth in MiB since the last reset_peak.
inline double peak_growth_mib(std::int64_t resident_kib_at_reset) {
    return static_cast<double>(status_kib("VmHWM") - resident_kib_at_reset) / 1024.0;
}

}  // namespace korvane::bench
