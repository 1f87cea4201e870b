/*
 * Reads a Report from JSON, as a named object or a positional array, directly or as an optional
 * value. report_record builds the field table once and every read reuses it.
 */
#include "engine/mosaic/report.h"

#include "engine/json/json.h"

namespace korvane::mosaic {

using json::optional;
using json::required;

const json::Record<Report>& report_record() {
    // Field order here is the array order: the twelve required fields end at fit_seconds, the
    // fifteenth entry, so arrays take 15 to 27 values.
    static const json::Record<Report> r(
        "Report", required("score", &Report::score), required("confidence", &Report::confidence),
        optional("target_env", &Report::target_env), optional("result_env", &Report::result_env),
        required("env_err_db", &Report::env_err_db), required("dyn_err_db", &Report::dyn_err_db),
        required("density_err_db", &Report::density_err_db), required("eq_only_loss", &Report::eq_only_loss),
        required("loss", &Report::loss), required("isolation", &Report::isolation),
        required("fitted_with", &Report::fitted_with), optional("limits", &Report::limits),
        required("used_seconds", &Report::used_seconds), required("source", &Report::source),
        required("fit_seconds", &Report::fit_seconds), optional("engine", &Report::engine),
        optional("learn", &Report::learn), optional("score_parametric", &Report::score_parametric),
        optional("scored", &Report::scored), optional("closeness", &Report::closeness),
        optional("score_learned", &Report::score_learned), optional("learn_steps", &Report::learn_steps),
        optional("learn_seconds", &Report::learn_seconds), optional("learn_mode", &Report::learn_mode),
        optional("heldout_parametric", &Report::heldout_parametric),
        optional("heldout_learned", &Report::heldout_learned), optional("squash_db", &Report::squash_db));
    return r;
}

Result<Report> read_report(std::string_view text) { return json::read(text, report_record()); }

Result<std::optional<Report>> read_optional_report(std::string_view text) {
    // nullable turns a JSON null into none and otherwise reads a whole Report.
    return json::read(text, json::nullable(report_record()));
}

}  // namespace korvane::mosaic
