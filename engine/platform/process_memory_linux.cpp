/*
 * Reads the peak resident memory from getrusage; Linux gives ru_maxrss in KiB. A failed call gives
 * 0.
 */
#include <sys/resource.h>

#include "engine/platform/process_memory.h"

namespace korvane::platform {

long peak_resident_kb() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return usage.ru_maxrss;
}

}  // namespace korvane::platform
