/*
 * Declares a module's JSON self-description and its parameters, with functions to read either from
 * bytes and to write a description back. Member initialisers are the values that optional JSON
 * fields keep when absent.
 */
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/result.h"

namespace korvane::community {

// One parameter of a module's self-description.
struct ParamDesc {
    std::string name;
    double min = 0.0;
    double max = 0.0;
    // Read from the JSON key "default" and kept as given; clamping into min..max happens only when
    // rows are built.
    double default_value = 0.0;
    std::string unit;
    std::string help;
};

// A module's JSON self-description.
struct Desc {
    std::uint32_t abi = 0;
    std::string name;
    std::string kind;
    std::uint32_t latency = 0;
    std::vector<ParamDesc> params;
};

Result<Desc> read_desc(std::string_view bytes);
Result<ParamDesc> read_param_desc(std::string_view bytes);
Result<std::vector<ParamDesc>> read_param_desc_list(std::string_view bytes);
std::string write_desc(const Desc& desc);

}  // namespace korvane::community
