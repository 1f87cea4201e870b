#pragma once
// Runs testdata/weights.py (tests run in this folder) and returns its output
// lines; a failing run fails the test that asked.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace korvane::mosaic::testing {

inline std::vector<std::string> weights_py(const std::string& args) {
    const std::string command = "python3 testdata/weights.py " + args;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::vector<std::string> lines;
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return lines;
    }
    std::string out;
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
    for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(out.substr(at, end - at));
    }
    if (pclose(pipe.release()) != 0) ADD_FAILURE() << command << " failed";
    return lines;
}

// The fixture's value(i), exact in 32-bit floats.
inline float fixture_value(std::size_t i) {
    return static_cast<float>(static_cast<double>(static_cast<long long>(i * 7919 % 2001) - 1000) / 1024.0);
}

}  // namespace korvane::mosaic::testing
