/*
 * Sorts a parameter into continuous, stepped, switch or choice by its unit word. "bool" and "enum"
 * mean the same for every device, while the set of stepped units depends on the device key.
 */
#include "engine/catalogue/param_kind.h"

#include <algorithm>
#include <initializer_list>

namespace korvane::catalogue {
namespace {

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

std::uint8_t param_kind(std::string_view key, std::string_view unit) {
    if (unit == "bool") return kSwitchParam;
    if (unit == "enum") return kChoiceParam;
    // For Lumo, "slot" and "voices" step but "st" does not: ("lumo", "st") is continuous while
    // ("quill", "st") is stepped.
    if (key == "lumo") return is_one_of(unit, {"oct", "slot", "steps", "voices"}) ? kSteppedParam : kContinuousParam;
    if (key == "quill") return is_one_of(unit, {"st", "oct", "steps"}) ? kSteppedParam : kContinuousParam;
    // Any other key uses this wider set, which adds "band" and "notes" but not "st".
    return is_one_of(unit, {"oct", "band", "slot", "steps", "notes", "voices"}) ? kSteppedParam : kContinuousParam;
}

}  // namespace korvane::catalogue
