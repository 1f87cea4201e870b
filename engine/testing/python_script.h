#pragma once
// Runs a python3 reference script from a test and returns its output lines;
// a failing run fails the test that asked. Header only: link nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace korvane::testing {

// Debian's own interpreter when there is one: it is the one tools/setup
// installs numpy for, whatever else comes first on the path.
inline std::string python3() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

inline std::vector<std::string> run_python(const std::string& script_and_args) {
    const std::string command = python3() + " " + script_and_args;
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

}  // namespace korvane::testing
