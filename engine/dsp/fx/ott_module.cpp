/*
 * Wraps the squash state as a module: prepare and reset pass straight through, process runs the
 * squash on each block with makeup turned from dB into a linear factor, and read_meters reports
 * each band's envelope and the gain that envelope produces.
 */
#include "engine/dsp/fx/ott_module.h"

#include <cmath>

namespace korvane::fx {

void OttModule::prepare(float sample_rate, std::size_t) { prepare_squash(squash_, sample_rate); }

void OttModule::reset() { reset_squash(squash_); }

void OttModule::process(std::span<const float> params, std::span<float> left, std::span<float> right,
                        const ModuleContext&) {
    // Kept so read_meters computes the band gains with the amount the last block used.
    amount_ = params[0];
    run_squash(squash_, params[0], params[1], params[2], std::pow(10.0f, params[3] / 20.0f), params[4], left,
               right.first(left.size()));
}

void OttModule::read_meters(MeterWords& out) const {
    for (std::size_t b = 0; b < 3; ++b) {
        out[b] = squash_.env_db[b];
        out[3 + b] = squash_gain_db(squash_.env_db[b], amount_);
    }
}

}  // namespace korvane::fx
