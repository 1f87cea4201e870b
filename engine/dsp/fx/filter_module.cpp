/*
 * Wraps the Lumo multimode filter as an effect module: prepare hands it the sample rate, and each
 * block turns the four values into filter settings and filters both channels in place.
 */
#include "engine/dsp/fx/filter_module.h"

#include <array>
#include <cstdint>

#include "engine/dsp/fx/choice_index.h"

namespace korvane::fx {

void FilterModule::prepare(float sample_rate, std::size_t) { lumo::prepare_lumo_filter(filter_, sample_rate); }

void FilterModule::reset() { filter_.reset(); }

void FilterModule::process(std::span<const float> params, std::span<float> left, std::span<float> right,
                           const ModuleContext&) {
    using lumo::FilterType;
    static constexpr std::array<FilterType, 4> kTypes = {FilterType::lp12, FilterType::hp12, FilterType::bp,
                                                         FilterType::notch};
    const lumo::FilterSettings settings{
        static_cast<std::uint64_t>(kTypes[choice_index(params[0], 3)]), params[1], params[2], 0.0f, 0.0f, params[3]};
    lumo::lumo_filter(filter_, settings, left.data(), right.data(), left.size());
}

}  // namespace korvane::fx
