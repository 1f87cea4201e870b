/*
 * Runs a loud burst through a device rig and then a long run of constant input, and records what
 * the silent blocks give. Samples and flags from every silent block fill a `SoakResult`. The last
 * `tail_blocks` blocks are judged for peak level, subnormal samples and the share of blocks with
 * flags raised. Only after the loop are the recorded numbers turned into failure lines.
 */
#include "engine/testing/silence_soak.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::testing {
namespace {

std::string flag_names(const FloatFlags& f) {
    // Names one or both of the two flags, for the failure line.
    if (f.denormal_operand && f.underflow) return "denormal-operand and underflow flags";
    return f.denormal_operand ? "denormal-operand flag" : "underflow flag";
}

}  // namespace

SoakResult silence_soak(DeviceRig& rig, const SoakSettings& s) {
    SoakResult r;
    const double rate = rig.settings().sample_rate;
    // Clamped to [1, max_block], so the buffers and the rig agree on the block size.
    const std::size_t block = std::clamp<std::size_t>(s.block, 1, rig.settings().max_block);
    const auto blocks_for = [&](double seconds) {
        // For example, 1 s at 48000 Hz with 256-frame blocks is 187.5 blocks, rounded up to 188. A
        // time of 0 still runs one block.
        return std::max<std::size_t>(1,
                                     static_cast<std::size_t>(std::ceil(seconds * rate / static_cast<double>(block))));
    };
    const bool notes = s.play_notes.value_or(rig.is_instrument());
    const bool flush = rig.settings().flush_denormals;
    std::vector<float> left(block), right(block);

    // Burst: 16 notes held from its first block and let go at its last, or noise.
    const std::size_t burst_blocks = blocks_for(s.burst_seconds);
    // Separate seeds give the two channels different noise; each source's length covers the whole
    // burst.
    SignalSource noise_left({{noise_part(s.burst_dbfs)}}, rate, burst_blocks * block, 11);
    SignalSource noise_right({{noise_part(s.burst_dbfs)}}, rate, burst_blocks * block, 12);
    std::vector<NoteEvent> events;
    for (std::size_t b = 0; b < burst_blocks; ++b) {
        events.clear();
        if (notes) {
            // Instruments are driven by events alone, so their input is zeroed.
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            const bool last = b + 1 == burst_blocks;
            for (std::uint8_t i = 0; i < 16; ++i) {
                // Sixteen keys from 36 to 81, three apart.
                const auto key = static_cast<std::uint8_t>(36 + 3 * i);
                if (b == 0) events.push_back(note_on(key, 127));
                if (last) events.push_back(note_off(key));
            }
            // Releases come at the burst's last frame. With a one-block burst, the note-ons in
            // that block move there as well.
            if (last)
                for (NoteEvent& e : events) e.frame = static_cast<std::uint32_t>(block - 1);
        } else {
            noise_left.fill(left);
            noise_right.fill(right);
        }
        rig.process_block(left, right, events);
    }

    // Silence.
    const std::size_t silence_blocks = blocks_for(s.silence_seconds);
    // The tail is never longer than the silence itself.
    const std::size_t tail_blocks = std::min(silence_blocks, blocks_for(s.tail_seconds));
    r.tail_blocks = tail_blocks;
    for (std::size_t b = 0; b < silence_blocks; ++b) {
        std::fill(left.begin(), left.end(), s.silence_level);
        // The right channel is negated, so both signs of the level are fed in.
        std::fill(right.begin(), right.end(), -s.silence_level);
        rig.process_block(left, right);
        FloatFlags flags = rig.last_block_flags();
        // Under flush-to-zero an underflowing result is written as 0 at full
        // speed: a one-pole whose step underflows rests on a normal value and
        // raises the flag in every block without ever computing a denormal.
        if (flush) flags.underflow = false;
        // Seconds at the end of this block; for example, b 0 with 256 frames at 48000 Hz is about
        // 0.0053 s.
        if (!flags.any()) r.last_clean_second = static_cast<double>((b + 1) * block) / rate;
        // With 10 silent blocks and a tail of 3, blocks 7, 8 and 9 are the tail.
        const bool tail = b + tail_blocks >= silence_blocks;
        if (tail && flags.any()) {
            ++r.flagged_tail_blocks;
            r.tail_flags |= flags;
        }
        for (std::span<const float> channel : {std::span<const float>(left), std::span<const float>(right)}) {
            // Searched over the whole silence, not just the tail, and recorded once. Left is
            // checked before right, and the frame counts from the start of the silence.
            if (!r.first_non_finite)
                if (auto at = korvane::testing::first_non_finite(channel)) r.first_non_finite = b * block + *at;
            if (!tail) continue;
            for (float v : channel) {
                // Non-finite samples are reported through first_non_finite and are kept out of the
                // peak.
                if (std::isfinite(v)) r.tail_peak = std::max(r.tail_peak, static_cast<double>(std::abs(v)));
                if (std::fpclassify(v) == FP_SUBNORMAL) ++r.subnormal_tail_samples;
            }
        }
    }

    if (r.first_non_finite)
        r.failures.push_back("silence after the burst gives a non-finite sample at frame " +
                             std::to_string(*r.first_non_finite));
    if (r.tail_peak > s.decay_floor) {
        std::ostringstream m;
        m << "the output does not decay to zero: the last " << s.tail_seconds << " s peaks at " << r.tail_peak;
        r.failures.push_back(m.str());
    }
    // With 188 tail blocks and a share of 0.5, 95 or more flagged blocks fail.
    const bool kept = static_cast<double>(r.flagged_tail_blocks) > s.flagged_share * static_cast<double>(tail_blocks);
    if (kept || r.subnormal_tail_samples > 0) {
        std::ostringstream m;
        m << "the device still computes with denormals " << s.silence_seconds << " s into the silence:";
        if (kept) {
            m << " " << r.flagged_tail_blocks << " of the last " << tail_blocks << " blocks raise the "
              << flag_names(r.tail_flags);
            if (r.last_clean_second > 0.0)
                m << " (the last block that raised none ended " << r.last_clean_second << " s in);";
            else
                m << " (every silent block raised one);";
        }
        if (r.subnormal_tail_samples > 0) m << " " << r.subnormal_tail_samples << " subnormal output samples;";
        std::string text = m.str();
        // Each piece added above ends in ';' and at least one is added, so this drops the final
        // ';'.
        text.pop_back();
        r.failures.push_back(text);
    }
    return r;
}

}  // namespace korvane::testing
