#pragma once
// Runs the reference scripts under testdata/ (tests run in their own folder)
// and returns their output lines; a failing run fails the test that asked.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/json/parse.h"
#include "engine/json/value.h"
#include "engine/testing/python_script.h"

namespace korvane::mosaic::testing {

using korvane::testing::python3;
using korvane::testing::run_python;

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
