#pragma once
// Library listings in name order: the Unicode lower case of each record's
// name compared as bytes; records whose lower-case names are equal keep their
// order.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/theory/unicode_text.h"

namespace korvane::theory {

template <class Record>
void sort_by_lower_case_name(std::vector<Record>& records) {
    std::vector<std::pair<std::string, std::size_t>> order;
    order.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) order.emplace_back(lower_case(records[i].name), i);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Record> sorted;
    sorted.reserve(records.size());
    for (const auto& entry : order) sorted.push_back(std::move(records[entry.second]));
    records = std::move(sorted);
}

}  // namespace korvane::theory
