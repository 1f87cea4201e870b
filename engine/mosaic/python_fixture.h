#pragma once
// Runs the reference scripts under testdata/ (tests run in their own folder)
// and returns their output lines; a failing run fails the test that asked.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/json/parse.h"
#include "engine/json/value.h"

namespace korvane::mosaic::testing {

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

inline std::vector<std::string> weights_py(const std::string& args) {
    return run_python("testdata/weights.py " + args);
}

// A reference script's two lines: a record's text, then a JSON object of numbers.
inline std::optional<std::pair<std::string, json::Value>> record_and_data(const std::string& script_and_args) {
    std::vector<std::string> lines = run_python(script_and_args);
    if (lines.size() != 2) {
        ADD_FAILURE() << script_and_args << ": the script printed " << lines.size() << " lines";
        return std::nullopt;
    }
    Result<json::Value> data = json::parse(lines[1]);
    if (!data.ok()) {
        ADD_FAILURE() << script_and_args << ": " << data.error();
        return std::nullopt;
    }
    return std::pair(std::move(lines[0]), std::move(data.value()));
}

inline double number(const json::Value& v) {
    return v.kind == json::Kind::floating  ? v.floating
           : v.kind == json::Kind::integer ? static_cast<double>(v.integer)
                                           : static_cast<double>(v.unsigned_integer);
}

inline std::vector<double> numbers(const json::Value& list) {
    std::vector<double> out;
    for (const json::Value& v : list.items) out.push_back(number(v));
    return out;
}

// The fixture's value(i), exact in 32-bit floats.
inline float fixture_value(std::size_t i) {
    return static_cast<float>(static_cast<double>(static_cast<long long>(i * 7919 % 2001) - 1000) / 1024.0);
}

}  // namespace korvane::mosaic::testing
