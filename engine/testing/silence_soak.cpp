#include "engine/testing/silence_soak.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::testing {
namespace {

constexpr std::size_t kWarmupBlocks = 8;

std::string format(const char* what, double v) {
    std::ostringstream s;
    s << what << v;
    return s.str();
}

}  // namespace

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
    const double upper = values[mid];
    if (values.size() % 2 == 1) return upper;
    return (*std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid)) + upper) / 2.0;
}

SoakResult silence_soak(DeviceRig& rig, const SoakSettings& s) {
    SoakResult r;
    const double rate = rig.settings().sample_rate;
    const std::size_t block = std::clamp<std::size_t>(s.block, 1, rig.settings().max_block);
    const auto blocks_for = [&](double seconds) {
        return std::max<std::size_t>(1,
                                     static_cast<std::size_t>(std::ceil(seconds * rate / static_cast<double>(block))));
    };
    const bool notes = s.play_notes.value_or(rig.is_instrument());
    std::vector<float> left(block), right(block);

    DeviceRig* reference = s.reference;
    rig.clear_block_seconds();
    rig.time_blocks(true);
    if (reference) {
        reference->clear_block_seconds();
        reference->time_blocks(true);
    }
    // Burst.
    const std::size_t burst_blocks = blocks_for(s.burst_seconds);
    SignalSource noise_left({{noise_part(s.burst_dbfs)}}, rate, burst_blocks * block, 11);
    SignalSource noise_right({{noise_part(s.burst_dbfs)}}, rate, burst_blocks * block, 12);
    std::vector<NoteEvent> events;
    // One block of the burst: 16 notes held from its first block (and let go at
    // its last when `ends`), or noise.
    auto burst_block = [&](std::size_t b, bool ends) {
        events.clear();
        if (notes) {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            for (std::uint8_t i = 0; i < 16; ++i) {
                const auto key = static_cast<std::uint8_t>(36 + 3 * i);
                if (b == 0) events.push_back(note_on(key, 127));
                if (ends && b + 1 == burst_blocks) events.push_back(note_off(key));
            }
            if (ends && b + 1 == burst_blocks)
                for (NoteEvent& e : events) e.frame = static_cast<std::uint32_t>(block - 1);
        } else {
            noise_left.fill(left);
            noise_right.fill(right);
        }
    };
    SignalSource reference_left({{noise_part(s.burst_dbfs)}}, rate, block, 13);
    SignalSource reference_right({{noise_part(s.burst_dbfs)}}, rate, block, 14);
    std::size_t reference_blocks = 0;
    auto reference_block = [&] {
        if (!reference) return;
        events.clear();
        if (notes) {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            if (reference_blocks == 0)
                for (std::uint8_t i = 0; i < 16; ++i) events.push_back(note_on(static_cast<std::uint8_t>(36 + 3 * i), 127));
        } else {
            reference_left.fill(left);
            reference_right.fill(right);
        }
        ++reference_blocks;
        reference->process_block(left, right, events);
    };
    for (std::size_t b = 0; b < burst_blocks; ++b) {
        burst_block(b, true);
        rig.process_block(left, right, events);
        reference_block();
    }
    std::vector<double> burst(rig.block_seconds().begin(), rig.block_seconds().end());
    if (burst.size() > kWarmupBlocks * 2) burst.erase(burst.begin(), burst.begin() + kWarmupBlocks);
    r.burst_cost = median(burst);

    // Silence.
    rig.clear_block_seconds();
    if (reference) reference->clear_block_seconds();
    const std::size_t silence_blocks = blocks_for(s.silence_seconds);
    const std::size_t tail_blocks = std::min(silence_blocks, blocks_for(s.tail_seconds));
    for (std::size_t b = 0; b < silence_blocks; ++b) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        rig.process_block(left, right);
        const bool tail = b + tail_blocks >= silence_blocks;
        for (std::span<const float> channel : {std::span<const float>(left), std::span<const float>(right)}) {
            if (!r.first_non_finite)
                if (auto at = korvane::testing::first_non_finite(channel)) r.first_non_finite = b * block + *at;
            if (tail)
                for (float v : channel)
                    if (std::isfinite(v)) r.tail_peak = std::max(r.tail_peak, static_cast<double>(std::abs(v)));
        }
        reference_block();
    }
    rig.time_blocks(false);
    if (reference) reference->time_blocks(false);
    const auto costs = rig.block_seconds();
    const std::size_t window = blocks_for(s.window_seconds);
    auto window_median = [&](std::span<const double> all, std::size_t start) {
        return median({all.begin() + static_cast<std::ptrdiff_t>(start),
                       all.begin() + static_cast<std::ptrdiff_t>(start + window)});
    };
    for (std::size_t start = 0; start + window <= costs.size(); start += window) {
        const double m = window_median(costs, start);
        const double against = reference ? window_median(reference->block_seconds(), start) : r.burst_cost;
        const double ratio = against > 0.0 ? m / against : 0.0;
        if (ratio > r.cost_ratio || r.worst_reference == 0.0) {
            r.cost_ratio = ratio;
            r.worst_cost = m;
            r.worst_reference = against;
            r.worst_window_seconds = static_cast<double>(start * block) / rate;
        }
    }

    if (r.first_non_finite)
        r.failures.push_back("silence after the burst gives a non-finite sample at frame " +
                             std::to_string(*r.first_non_finite));
    if (r.tail_peak > s.decay_floor)
        r.failures.push_back(format("the output does not decay to zero: the last second peaks at ", r.tail_peak));
    if (r.cost_ratio > s.max_cost_ratio && r.worst_cost - r.worst_reference > s.min_cost_rise) {
        std::ostringstream m;
        m << "silent blocks cost " << r.cost_ratio << " times the burst's (" << r.worst_cost * 1e6 << " against "
          << r.worst_reference * 1e6 << " us a block, " << r.worst_window_seconds << " s into the silence)";
        r.failures.push_back(m.str());
    }
    rig.clear_block_seconds();
    if (reference) reference->clear_block_seconds();
    return r;
}

}  // namespace korvane::testing
