#pragma once
// Runs a check in a child process of its own, so that whatever it does to the
// process (memory that fails, an abort) ends with the child. The check answers
// what went wrong, or nothing; the parent waits for the child to end.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvane::testing {

// Empty when the child ran the check to its end, found nothing wrong and, under
// LeakSanitizer, leaked nothing; otherwise what went wrong or how it ended.
// What the child wrote to its standard error goes to *errors when given.
std::string run_in_child(const std::function<std::string()>& check, std::string* errors = nullptr);

// `wanted` points spread evenly over 1..count, both ends included, each once;
// one point is the middle one.
std::vector<std::int64_t> spread_points(std::int64_t count, std::int64_t wanted);

// A sweep of memory that runs out: check(0) in a child of its own answers, in decimal, how many
// allocations the work asked for; then check(k) runs in a child of its own for `points` values of
// k spread over that count, each answering what went wrong, or nothing. Empty when the count came
// and nothing went wrong; otherwise a line for each child that did.
std::string run_at_spread_points(const std::function<std::string(std::int64_t k)>& check, std::int64_t points);

}  // namespace korvane::testing
