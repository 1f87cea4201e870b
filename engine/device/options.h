#pragma once
#include <map>
#include <string>

namespace korvane {

// Parameter values by name, ordered byte-wise; a missing name means its default.
using Options = std::map<std::string, double, std::less<>>;

}  // namespace korvane
