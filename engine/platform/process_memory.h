#pragma once
// The most memory this process has held resident so far, in KiB: getrusage on Linux, the peak
// working set on Windows.

namespace korvane::platform {

long peak_resident_kb();

}  // namespace korvane::platform
