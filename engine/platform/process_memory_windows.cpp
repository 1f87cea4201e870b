#include <windows.h>
// windows.h first: psapi.h builds on it.
#include <psapi.h>

#include "engine/platform/process_memory.h"

namespace korvane::platform {

long peak_resident_kb() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}

}  // namespace korvane::platform
