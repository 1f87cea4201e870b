#pragma once
// For tests of an HTTP client library that cannot be loaded, on Linux, in a process of their own.
#include <string>
#include <vector>

namespace korvane::rollick {

// The files libcurl() loads from, libcurl's and libssl's in that order (paths or sonames), and
// the next call loads anew through them, whatever it loaded before. Empty: the sonames again.
void load_libcurl_from_for_testing(std::vector<std::string> files);

}  // namespace korvane::rollick
