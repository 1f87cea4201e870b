#pragma once
// The match report a matched rig carries: the figures of the match, kept with
// the rig and read by nothing that plays.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/record.h"
#include "engine/json/result.h"

namespace korvane::mosaic {

struct Report {
    double score = 0.0;
    double confidence = 0.0;
    std::vector<float> target_env;
    std::vector<float> result_env;
    double env_err_db = 0.0;
    double dyn_err_db = 0.0;
    double density_err_db = 0.0;
    double eq_only_loss = 0.0;
    double loss = 0.0;
    std::string isolation;
    std::string fitted_with;
    std::vector<std::string> limits;
    double used_seconds = 0.0;
    std::string source;
    double fit_seconds = 0.0;
    std::string engine;
    std::string learn;
    double score_parametric = 0.0;
    bool scored = true;
    std::string closeness;
    double score_learned = 0.0;
    std::uint64_t learn_steps = 0;
    double learn_seconds = 0.0;
    std::string learn_mode;
    double heldout_parametric = 0.0;
    double heldout_learned = 0.0;
    double squash_db = 0.0;

    bool operator==(const Report&) const = default;
};

// Object or array form (15 to 27 values); null is refused for every field.
const json::Record<Report>& report_record();

Result<Report> read_report(std::string_view text);
// null gives none.
Result<std::optional<Report>> read_optional_report(std::string_view text);

}  // namespace korvane::mosaic
