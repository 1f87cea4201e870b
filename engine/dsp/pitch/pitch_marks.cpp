/*
 * Keeps a ring of pitch marks, each a position on the sample counter with its period, for
 * resynthesis to read. place seeds the marks at the highest sample of the last period. When there
 * is look-ahead, it also walks backward with correlation to lay measured marks over that span.
 * after_analysis decides from each analysis whether to seed, stop, or re-seed after a sustained
 * period jump. extend adds at most one mark per call, once the counter reaches the scheduled
 * check, by correlating forward from the last mark. find returns the mark at or before a position,
 * stepping by whole periods past either end of the ring.
 */
#include "engine/dsp/pitch/pitch_marks.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/pitch/dot_product.h"

namespace korvane::dsp {
namespace {

constexpr std::size_t kMostPoints = 128;
constexpr float kShortestPeriod = 8.0f;

}  // namespace

void PitchMarks::clear() {
    ring_.fill({});
    count_ = 0;
    last_position_ = 0.0;
    next_check_ = 0;
    last_period_ = 0.0f;
    period_change_ = 0.0f;
    estimate_ = 100.0f;
    low_confidence_count_ = 0;
    jump_count_ = 0;
    active_ = false;
}

void PitchMarks::schedule_check(double mark, float estimate) {
    // The check waits until a forward window for the next period and its search margin has
    // arrived. A mark at 1000 with estimate 100 gives 1000 + 100 + 8 + 3 = 1111, one sample past
    // what analyse_window needs (1110).
    const double check = std::round(mark) + std::round(estimate) + std::ceil(0.08f * estimate) + 3.0;
    next_check_ = check > 0.0 ? static_cast<std::uint64_t>(check) : 0;
}

// The reference is the points samples just before `at`, taken every stride samples. Each candidate
// is the same pattern shifted by a lag of u − t … u + t in `direction`. The score is 2ab/(aa +
// bb): 1 for identical windows and lower otherwise.
PeriodMatch PitchMarks::analyse_window(const InputRings& rings, std::uint64_t now, std::int64_t at, float guess,
                                       int direction) {
    // Longer guesses would search more lags than the scratch space holds.
    const float x = std::isnan(guess) ? 4.0f : std::clamp(guess, 4.0f, kLongestGuess);
    const auto u = static_cast<std::int64_t>(std::round(x));
    const auto t = static_cast<std::int64_t>(std::ceil(0.08f * x)) + 2;
    // The window spans the guess, kept within 16…1200 samples, and the stride keeps it to at most
    // 128 points. For u = 300: stride 3, 100 points; for u = 1200: stride 10, 120 points.
    const std::int64_t span = std::min<std::int64_t>(std::max<std::int64_t>(16, u), 1200);
    const std::int64_t stride = (span + 127) / 128;
    const auto points = static_cast<std::size_t>(span / stride);
    // Looking forward, the furthest candidate must already be in the ring; looking backward reads
    // only the past.
    if (direction > 0 && at + u + t > static_cast<std::int64_t>(now)) return {};

    float* reference = scratch_.data();
    float* candidate = reference + kMostPoints;
    float* match = candidate + kMostPoints;
    for (std::size_t i = 0; i < points; ++i)
        reference[i] = rings.mono_at(at - 1 - static_cast<std::int64_t>(i) * stride);
    const float reference_energy = dot_product(reference, reference, points);
    const std::int64_t lags = 2 * t + 1;
    for (std::int64_t k = 0; k < lags; ++k) {
        const std::int64_t end = at + direction * (u - t + k) - 1;
        for (std::size_t i = 0; i < points; ++i)
            candidate[i] = rings.mono_at(end - static_cast<std::int64_t>(i) * stride);
        match[k] = 2.0f * dot_product(reference, candidate, points) /
                   (dot_product(candidate, candidate, points) + reference_energy + 1e-12f);
    }

    // The first maximum wins on ties.
    std::int64_t best = 0;
    for (std::int64_t k = 1; k < lags; ++k)
        if (match[k] > match[best]) best = k;
    float delta = 0.0f;
    // A parabola through the best score and its two neighbours refines the lag, limited to ±0.5.
    // For scores 0.8, 0.9 and 0.85, the curvature is −0.15 and the offset is +0.17.
    if (best > 0 && best < 2 * t) {
        const float a = match[best - 1], b = match[best], c = match[best + 1];
        const float curvature = a - 2.0f * b + c;
        if (std::fabs(curvature) > 1e-9f) delta = std::clamp(0.5f * (a - c) / curvature, -0.5f, 0.5f);
    }
    return {true, static_cast<float>(u - t + best) + delta, match[best]};
}

void PitchMarks::place(float period, const InputRings& rings, std::uint64_t now, std::uint64_t look_ahead) {
    const auto latest = static_cast<std::int64_t>(now);
    // The search runs from one rounded period back up to now, and the earliest highest sample
    // becomes the anchor.
    std::int64_t peak = latest - static_cast<std::int64_t>(std::max(0.0f, std::round(period)));
    float highest = rings.mono_at(peak);
    for (std::int64_t i = peak + 1; i <= latest; ++i)
        if (rings.mono_at(i) > highest) {
            highest = rings.mono_at(i);
            peak = i;
        }

    count_ = 0;
    bool seeded = false;
    if (look_ahead > 0) {
        // Measured marks reaching back over the look-ahead, newest first.
        const double wanted = std::ceil(static_cast<double>(look_ahead) / period) + 2.0;
        const std::size_t steps = wanted < kMostBackwardMarks ? static_cast<std::size_t>(wanted) : kMostBackwardMarks;
        std::array<PitchMark, kMostBackwardMarks> recorded;
        std::size_t found = 0;
        double at = static_cast<double>(peak);
        float guess = period;
        while (found < steps) {
            const PeriodMatch m = analyse_window(rings, now, std::llround(at), guess, -1);
            // The walk stops at the first weak match, so only a stretch with confidence above 0.6
            // is kept.
            if (!m.found || m.confidence <= 0.6f) break;
            recorded[found++] = {at, m.period};
            at -= m.period;
            guess = m.period;
        }
        if (found > 0) {
            // Oldest first: one mark a period beyond the last recorded one, then the recorded
            // marks back toward the peak. The ring therefore ends at last_position_.
            push({at, recorded[found - 1].period});
            for (std::size_t i = found; i-- > 0;) push(recorded[i]);
            seeded = true;
        }
    }
    if (!seeded) push({static_cast<double>(peak), period});

    last_position_ = static_cast<double>(peak);
    last_period_ = period;
    period_change_ = 0.0f;
    low_confidence_count_ = 0;
    jump_count_ = 0;
    estimate_ = std::max(kShortestPeriod, period);
    schedule_check(last_position_, estimate_);
    active_ = true;
}

void PitchMarks::after_analysis(bool locked, float period, const InputRings& rings, std::uint64_t now,
                                std::uint64_t look_ahead) {
    // Losing lock stops extending but keeps the ring, so find still answers from the existing
    // marks.
    if (!locked) {
        active_ = false;
    } else if (!active_) {
        place(period, rings, now, look_ahead);
    } else if (std::fabs(std::log2(last_period_ / period)) > 0.3f) {
        // Re-seeded only once the new period has held for four analyses.
        if (++jump_count_ >= 4) place(period, rings, now, look_ahead);
    } else {
        jump_count_ = 0;
    }
}

void PitchMarks::extend(const InputRings& rings, std::uint64_t now) {
    if (!active_ || now < next_check_) return;
    const PeriodMatch m = analyse_window(rings, now, std::llround(last_position_), estimate_, +1);
    if (!m.found) {
        // Not enough input yet, so the check is retried on the next sample.
        next_check_ = now + 1;
        return;
    }
    float period = m.period;
    // A weak match coasts on the estimate instead; three in a row stop the marks.
    if (m.confidence < 0.7f) {
        if (++low_confidence_count_ >= 3) {
            active_ = false;
            return;
        }
        period = estimate_;
    } else {
        low_confidence_count_ = 0;
    }
    period_change_ = 0.5f * (period - last_period_) + 0.5f * period_change_;
    last_period_ = period;
    const double mark = last_position_ + period;
    push({mark, period});
    last_position_ = mark;
    // The next estimate adds half the smoothed period trend, limited to ±3%. A period of 100 with
    // a trend of 10 is estimated at 103.
    estimate_ = std::max(kShortestPeriod, period + std::clamp(0.5f * period_change_, -0.03f * period, 0.03f * period));
    schedule_check(mark, estimate_);
}

PitchMark PitchMarks::find(double x) const {
    if (count_ == 0) return {x, estimate_};
    if (x >= last_position_) {
        // Past the newest mark it steps by whole estimated periods, at most twelve. Last mark
        // 1000, estimate 100 and x = 1250 give 1200.
        const double k = std::min(12.0, std::floor((x - last_position_) / estimate_));
        if (k >= 1.0) return {last_position_ + k * estimate_, estimate_};
        return {last_position_, last_period_};
    }
    // count_ keeps counting past the ring length, so only the last kRingLength marks are searched,
    // newest first.
    const std::uint64_t kept = std::min<std::uint64_t>(count_, kRingLength);
    for (std::uint64_t i = 0; i < kept; ++i) {
        const PitchMark& mark = ring_[(count_ - 1 - i) % kRingLength];
        if (mark.position <= x) return mark;
    }
    const PitchMark& oldest = ring_[(count_ - kept) % kRingLength];
    const double period = std::max(kShortestPeriod, oldest.period);
    // Older than the ring, it steps back from the oldest mark by its period to the first point at
    // or before x. Oldest at 500 with period 100 and x = 420 gives 400.
    return {oldest.position - std::ceil((oldest.position - x) / period) * period, static_cast<float>(period)};
}

}  // namespace korvane::dsp
