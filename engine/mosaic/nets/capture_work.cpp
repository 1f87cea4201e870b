/*
 * Estimates the cost of one step of each network kind in multiply-add units and tests it against
 * the per-second and warm-up budgets from the header. All arithmetic goes through mul_sat and
 * add_sat.
 */
#include "engine/mosaic/nets/capture_work.h"

#include <algorithm>

#include "engine/mosaic/nets/saturating.h"

namespace korvane::mosaic {
namespace {

// Measured against a multiply-add of a large product.
constexpr std::uint64_t wavenet_activated_value = 48;
constexpr std::uint64_t lstm_unit = 160;  // five activations and the cell update
constexpr std::uint64_t lstm_layer = 256;
constexpr std::uint64_t linear_step = 128;

}  // namespace

std::uint64_t wavenet_step_work(const std::vector<WaveNetArray>& arrays) {
    std::uint64_t work = wavenet_multiply_adds(arrays);
    for (const WaveNetArray& a : arrays) {
        // Each layer of an array adds 48 units per channel of width: an array 16 wide with 10
        // layers adds 7680 on top of its multiply-adds.
        const std::uint64_t per_layer = mul_sat(a.width(), wavenet_activated_value);
        work = add_sat(work, mul_sat(a.layers.size(), per_layer));
    }
    return work;
}

std::uint64_t lstm_step_work(std::uint64_t layers, std::uint64_t hidden) {
    std::uint64_t work = hidden;  // the head
    for (std::uint64_t l = 0; l < layers; ++l) {
        // Layer 0 takes the single input sample and later layers the previous layer's hidden
        // state; each also takes its own hidden state. For 1 layer of 8: 8 + 4*8*9 + 160*8 + 256 =
        // 1832.
        const std::uint64_t inputs = add_sat(l == 0 ? 1 : hidden, hidden);
        const std::uint64_t products = mul_sat(mul_sat(4, hidden), inputs);
        work = add_sat(work, add_sat(add_sat(products, mul_sat(lstm_unit, hidden)), lstm_layer));
    }
    return work;
}

std::uint64_t linear_step_work(std::uint64_t receptive_field) { return add_sat(receptive_field, linear_step); }

bool capture_work_fits(std::uint64_t step_work, double sample_rate) {
    // A rate of zero or below counts as none, so any work passes.
    const double rate = sample_rate > 0.0 ? std::min(sample_rate, highest_capture_rate) : 0.0;
    return static_cast<double>(step_work) * rate <= capture_work_limit;
}

bool capture_warm_up_fits(std::uint64_t passes, std::uint64_t step_work) {
    return static_cast<double>(mul_sat(passes, step_work)) <= capture_warm_up_work_limit;
}

}  // namespace korvane::mosaic
