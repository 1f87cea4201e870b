/*
 * Drives a 24-band EQ: it reads each band's settings from named option rows, smooths the running
 * settings toward their targets once per 16-sample chunk, redesigns the band's SVF cascade only
 * when the smoothed values change, and filters double work buffers band after band. Afterwards an
 * optional listen filter replaces the curve, and a smoothed output gain is applied. prepare sets
 * the per-rate coefficients and arms a snap. apply_options sets the targets and, on its first call
 * after prepare, calls reset so everything jumps to target. process calls begin_chunk whenever
 * chunk_pos_ is 0 and end_chunk once a chunk fills, carrying chunk_pos_ across calls so the chunk
 * grid does not move with the host's block cuts. A change of type, slope or place fades the band
 * to dry, swaps the settings while it is silent, and fades it back in.
 */
#include "engine/dsp/eq/eq_device.h"

#include <algorithm>
#include <cmath>

#include "engine/device/row_options.h"

namespace korvane::dsp {
namespace {

// Four global rows come first, then ten rows per band in BandRow order. The row index is 4 + 10 *
// band + setting, with band counted from 0, so band index 2's Q is row 4 + 20 + 4 = 28.
constexpr std::size_t kGlobalRows = 4;
constexpr std::size_t kRowsPerBand = 10;
constexpr double kFreqFloor = 5.0;
constexpr double kQFloor = 0.05;

enum BandRow : std::size_t { kOn, kType, kFreq, kGain, kQ, kSlope, kPlace, kThresh, kRange, kBypass };

// The catalogue's rows are the table of band names, made once.
const RowOptions& eq_row() {
    // The function-local static is built on the first call. The constructor makes that call so the
    // table exists before any processing.
    static const RowOptions row("eq");
    return row;
}

double band_value(const Options& options, std::size_t band, std::size_t setting) {
    const catalogue::ParamRow& p = eq_row().params()[kGlobalRows + kRowsPerBand * band + setting];
    const auto it = options.find(p.name);
    // A NaN value is treated the same as an absent one, and both fall back to the row's default.
    return it == options.end() || std::isnan(it->second) ? p.default_value : it->second;
}

// Rounds to the nearest integer and clamps into [0, last], so 7.6 with last 7 gives 7 and -1 gives
// 0.
std::uint8_t choice(double v, double last) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, last)); }

// The a path carries left or mid and the b path right or side. Stereo filters both paths as left
// and right.
bool filters_a(std::uint8_t place) { return place == kEqStereo || place == kEqLeft || place == kEqMid; }
bool filters_b(std::uint8_t place) { return place == kEqStereo || place == kEqRight || place == kEqSide; }
bool mid_side(std::uint8_t place) { return place == kEqMid || place == kEqSide; }

// Moves the ratio toward 1 by raising it to c each chunk and snaps once it is within 1e-4 in log.
// With running 2000, target 1000 and c 0.5 the next value is 1000 * 2^0.5 = 1414. Both values must
// be positive, which the floors in read_eq_band ensure.
double glide_geometric(double running, double target, double c) {
    const double ratio = running / target;
    if (std::abs(std::log(ratio)) < 1e-4) return target;
    return target * std::pow(ratio, c);
}

// Values below 1e-30 are set to zero, so decaying filter tails do not linger as denormals.
double flush(double v) { return std::abs(v) < 1e-30 ? 0.0 : v; }

double cascade(const EqSections& sections, std::size_t count, std::array<SvfState, kEqMaxSections>& states, double x) {
    for (std::size_t s = 0; s < count; ++s) x = svf_tick(sections[s], states[s], x);
    return x;
}

// Types numbered from kEqLowCut through kEqBandPass are designed with gain 0, so scale and
// dynamics cannot move them.
bool gainless(std::uint8_t type) { return type >= kEqLowCut && type <= kEqBandPass; }

}  // namespace

EqBandSettings read_eq_band(const Options& options, std::size_t band) {
    EqBandSettings s;
    // On and bypass count as set above 0.5. Type is held to 0..7 and place to 0..4.
    s.on = band_value(options, band, kOn) > 0.5;
    s.type = choice(band_value(options, band, kType), 7);
    s.freq = std::max(band_value(options, band, kFreq), kFreqFloor);
    s.gain = band_value(options, band, kGain);
    s.q = std::max(band_value(options, band, kQ), kQFloor);
    s.slope = eq_slope_detent(band_value(options, band, kSlope));
    s.place = choice(band_value(options, band, kPlace), 4);
    s.dyn_thresh = band_value(options, band, kThresh);
    s.dyn_range = band_value(options, band, kRange);
    s.bypass = band_value(options, band, kBypass) > 0.5;
    return s;
}

// prepare runs at 48 kHz here, so a device that is never prepared still has valid coefficients and
// a valid grid.
EqDevice::EqDevice() : bands_(std::make_unique<std::array<Band, kEqBands>>()), meters_(DeviceMeters::make(0, 2)) {
    eq_row();
    prepare(48000.0f, 0);
}

void EqDevice::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    meters_->set_sample_rate(sample_rate);
    meters_->set_points_per_second(0.0f);
    grid_ = EqGainGrid(sample_rate_);
    const double m = static_cast<double>(kChunk);
    // The mix ramps from 0 to 1 in 6 ms, which is 288 samples at 48 kHz.
    fade_step_ = 1.0 / (0.006 * sample_rate_);
    // A per-chunk factor for a 12 ms time constant: at 48 kHz it is exp(-16 / 576), about 0.9726.
    c12_ = std::exp(-m / (0.012 * sample_rate_));
    // A per-chunk weight for a one-second average, about 16/48000 = 0.00033 at 48 kHz.
    c1s_ = 1.0 - std::exp(-m / sample_rate_);
    chunk_pos_ = 0;
    // Clearing snapped_ makes the next apply_options snap instead of glide.
    snapped_ = false;
}

void EqDevice::apply_options(const Options& options) {
    std::array<EqBandSettings, kEqBands> targets;
    for (std::size_t b = 0; b < kEqBands; ++b) {
        EqBandSettings t = read_eq_band(options, b);
        // Bypass is folded into on, so a bypassed band fades out like one that is switched off.
        t.on = t.on && !t.bypass;
        t.bypass = false;
        targets[b] = t;
        (*bands_)[b].target = t;
    }
    const RowOptions& row = eq_row();
    output_db_ = row.get(options, "output_db");
    auto_gain_ = row.get(options, "auto_gain") > 0.5;
    scale_target_ = std::clamp(row.get(options, "scale"), 0.0, 2.0);
    // 0 means no solo and 1 to 24 pick a band; larger values clamp to 24.
    solo_target_ = static_cast<std::size_t>(std::clamp(std::round(row.get(options, "solo_band")), 0.0, 24.0));
    // The compensation is the negated auto gain, held to plus or minus 18 dB, and it is published
    // on meter slot kEqBands (24).
    auto_gain_db_ = auto_gain_ ? -std::clamp(eq_auto_gain_db(targets, grid_, scale_target_), -18.0, 18.0) : 0.0;
    meters_->set_value(kEqBands, static_cast<float>(auto_gain_db_));
    if (!snapped_) {
        snapped_ = true;
        reset();
    }
}

void EqDevice::reset() {
    scale_ = scale_target_;
    out_gain_ = std::pow(10.0, (output_db_ + auto_gain_db_) / 20.0);
    solo_ = solo_target_;
    // The solo mix is set straight to its end state, with no fade-in.
    solo_mix_ = solo_ != 0 ? 1.0 : 0.0;
    listen_states_ = {};
    for (Band& band : *bands_) {
        band.running = band.target;
        band.mix = band.target.on ? 1.0 : 0.0;
        band.envelope = band.dyn_offset = band.amount = 0.0;
        band.states_a = {};
        band.states_b = {};
        band.detector_states = {};
        update_band(band);
    }
    chunk_pos_ = 0;
}

void EqDevice::update_band(Band& band) {
    // Gainless types design at 0 dB. Every other type designs at its gain times the scale plus the
    // dynamic offset.
    const double gain = gainless(band.running.type) ? 0.0 : band.running.gain * scale_ + band.dyn_offset;
    redesign(band, gain);
}

void EqDevice::redesign(Band& band, double gain) {
    // The designed values are recorded so begin_chunk can skip redesigning when nothing has moved.
    // The detector is only designed for dynamic bands.
    band.count = design_eq_band(band.running, sample_rate_, gain, band.sections);
    band.designed_freq = band.running.freq;
    band.designed_gain = gain;
    band.designed_q = band.running.q;
    if (eq_band_is_dynamic(band.running)) band.detector = design_eq_detector(band.running, sample_rate_);
}

void EqDevice::step_dynamics(Band& band) const {
    const EqBandSettings& run = band.running;
    // A band that is no longer dynamic lets its offset decay by c12_ per chunk until it is below
    // 0.001 dB, and then zeroes it.
    if (!eq_band_is_dynamic(run)) {
        band.dyn_offset = std::abs(band.dyn_offset) < 0.001 ? 0.0 : c12_ * band.dyn_offset;
        band.amount = 0.0;
        return;
    }
    const double m = static_cast<double>(kChunk);
    const double f = std::clamp(run.freq, 20.0, 20000.0);
    const double over = 20.0 * std::log10(std::max(band.envelope, 1e-9)) - run.dyn_thresh;
    // Below -3 dB over the threshold nothing is applied. Between -3 and +3 dB the curve is
    // quadratic, (over + 3)^2 / 12, so 0 dB over gives 0.75. Above +3 dB it is linear.
    const double x = over <= -3.0 ? 0.0 : over < 3.0 ? (over + 3.0) * (over + 3.0) / 12.0 : over;  // 6 dB knee
    const double b = run.dyn_range * scale_;
    // The wanted offset is half of x, capped at |range * scale| and signed like the range. At 10
    // dB over with range -12 it is -5 dB, and at 30 dB over it is -12 dB.
    const double wanted = std::copysign(std::min(x / 2.0, std::abs(b)), b);
    // Attack is 2000/f ms held to [1, 40], so 4 kHz gets 1 ms. Release is 30000/f ms held to [80,
    // 400] and lengthened up to three times as amount nears 1.
    const double attack_ms = std::clamp(2000.0 / f, 1.0, 40.0);
    const double release_ms = (1.0 + 2.0 * band.amount) * std::clamp(30000.0 / f, 80.0, 400.0);
    // Attack applies while the offset is growing in magnitude toward wanted, and release applies
    // otherwise.
    const double t = std::abs(band.dyn_offset) < std::abs(wanted) ? attack_ms : release_ms;
    band.dyn_offset = wanted + std::exp(-m / (t * 0.001 * sample_rate_)) * (band.dyn_offset - wanted);
    // amount is the share of the range in use, capped at 1, averaged over about a second. With a
    // range of zero it tends to 0.
    const double r = std::abs(b) > 1e-6 ? std::min(std::abs(band.dyn_offset / b), 1.0) : 0.0;
    band.amount += (r - band.amount) * c1s_;
}

void EqDevice::begin_chunk() {
    const double m = static_cast<double>(kChunk);
    // The scale glides with a 20 ms time constant and snaps within 1e-4.
    if (scale_ != scale_target_)
        scale_ = std::abs(scale_ - scale_target_) < 1e-4
                     ? scale_target_
                     : scale_target_ + std::exp(-m / (0.02 * sample_rate_)) * (scale_ - scale_target_);

    for (Band& band : *bands_) {
        // A band stays active while its target is on or while it is still fading out.
        band.active = band.target.on || band.mix > 0.0;
        if (!band.active) continue;
        EqBandSettings& run = band.running;
        const EqBandSettings& target = band.target;
        // Only at mix 0, with the band silent, can the running settings jump to the target and the
        // filter states be cleared without a click. This is where type, slope and place changes
        // take effect.
        if (band.mix <= 0.0) {
            if (!(run == target)) {
                run = target;
                band.envelope = band.dyn_offset = band.amount = 0.0;
                band.states_a = {};
                band.states_b = {};
                band.detector_states = {};
                update_band(band);
            }
        } else {
            // Frequency and Q glide geometrically and gain glides linearly, all with the 12 ms
            // factor. Threshold, range and on follow the target at once.
            run.freq = glide_geometric(run.freq, target.freq, c12_);
            run.q = glide_geometric(run.q, target.q, c12_);
            run.gain =
                std::abs(run.gain - target.gain) < 0.001 ? target.gain : target.gain + c12_ * (run.gain - target.gain);
            run.dyn_thresh = target.dyn_thresh;
            run.dyn_range = target.dyn_range;
            run.on = target.on;
            step_dynamics(band);
            const double gain = gainless(run.type) ? 0.0 : run.gain * scale_ + band.dyn_offset;
            if (run.freq != band.designed_freq || gain != band.designed_gain || run.q != band.designed_q)
                redesign(band, gain);
        }
        const double f = std::clamp(run.freq, 20.0, 20000.0);
        // The envelope's per-sample release uses a time of 3/f seconds held to [4 ms, 100 ms].
        band.release = std::exp(-1.0 / (std::clamp(3.0 / f, 0.004, 0.1) * sample_rate_));
        band.dynamic = eq_band_is_dynamic(run);
        const bool agree = run.type == target.type && run.slope == target.slope && run.place == target.place;
        // A mismatch of type, slope or place sets mix_target to 0, so the band fades to dry before
        // the swap above can happen.
        band.mix_target = agree && target.on ? 1.0 : 0.0;
    }

    // The soloed band only changes once the listen mix has faded to 0. Its states are cleared so
    // the new filter starts from rest.
    if (solo_ != solo_target_ && solo_mix_ <= 0.0) {
        solo_ = solo_target_;
        listen_states_ = {};
    }
    // solo_ counts bands from 1. The listen filter is rebuilt each chunk from the target settings,
    // so it follows edits at once.
    if (solo_ != 0) listen_ = design_eq_listen_filter((*bands_)[solo_ - 1].target, sample_rate_);
}

void EqDevice::end_chunk() {
    for (std::size_t b = 0; b < kEqBands; ++b) {
        Band& band = (*bands_)[b];
        if (band.active) {
            // Filter states and envelopes are flushed only for bands that ran this chunk.
            for (std::size_t s = 0; s < band.count; ++s)
                for (double* z :
                     {&band.states_a[s][0], &band.states_a[s][1], &band.states_b[s][0], &band.states_b[s][1]})
                    *z = flush(*z);
            band.envelope = flush(band.envelope);
        }
        // Meter slot b shows the dynamic offset in dB, or 0 for a band that is inactive or static.
        meters_->set_value(b, band.active && band.dynamic ? static_cast<float>(band.dyn_offset) : 0.0f);
    }
}

void EqDevice::run_band(Band& band, std::span<double> l, std::span<double> r) {
    const std::uint8_t place = band.running.place;
    const bool fa = filters_a(place), fb = filters_b(place), ms = mid_side(place);
    for (std::size_t i = 0; i < l.size(); ++i) {
        // The mix moves by one fade step per sample toward its target, clamped to [0, 1].
        const double step = band.mix < band.mix_target ? fade_step_ : -fade_step_;
        if (band.mix != band.mix_target) band.mix = std::clamp(band.mix + step, 0.0, 1.0);
        // For mid and side, a is (l + r) / 2 and c is (l - r) / 2, and the output rebuilds l as a
        // + c and r as a - c.
        double a = ms ? 0.5 * (l[i] + r[i]) : l[i];
        double c = ms ? 0.5 * (l[i] - r[i]) : r[i];
        if (band.dynamic) {
            double level = 0.0;
            if (fa) level = std::abs(svf_tick(band.detector, band.detector_states[0], a));
            if (fb) level = std::max(level, std::abs(svf_tick(band.detector, band.detector_states[1], c)));
            // A peak envelope of the detector output that rises at once and falls by the release
            // factor per sample. For stereo it follows the louder side.
            band.envelope = band.envelope < level ? level : band.envelope * band.release;
        }
        // The filtered signal is blended with the dry one by mix, so at mix 0 the path is left
        // exactly as it came in.
        if (fa) a += (cascade(band.sections, band.count, band.states_a, a) - a) * band.mix;
        if (fb) c += (cascade(band.sections, band.count, band.states_b, c) - c) * band.mix;
        l[i] = ms ? a + c : a;
        r[i] = ms ? a - c : c;
    }
}

void EqDevice::run_listen(std::span<const double> dry_l, std::span<const double> dry_r, std::span<double> l,
                          std::span<double> r) {
    // Placement comes from the target settings, matching the listen filter built in begin_chunk. A
    // path that is not filtered outputs 0.
    const std::uint8_t place = (*bands_)[solo_ - 1].target.place;
    const bool fa = filters_a(place), fb = filters_b(place), ms = mid_side(place);
    // While a new solo is pending, the mix fades toward 0; begin_chunk then switches the band.
    const double toward = solo_ == solo_target_ ? 1.0 : 0.0;
    for (std::size_t i = 0; i < l.size(); ++i) {
        if (solo_mix_ != toward)
            solo_mix_ = std::clamp(solo_mix_ + (toward > solo_mix_ ? fade_step_ : -fade_step_), 0.0, 1.0);
        const double a_in = ms ? 0.5 * (dry_l[i] + dry_r[i]) : dry_l[i];
        const double b_in = ms ? 0.5 * (dry_l[i] - dry_r[i]) : dry_r[i];
        const double a = fa ? svf_tick(listen_, listen_states_[0], a_in) : 0.0;
        const double c = fb ? svf_tick(listen_, listen_states_[1], b_in) : 0.0;
        const double out_l = ms ? a + c : a, out_r = ms ? a - c : c;
        // The listen output replaces the curve in the work buffer by crossfading with solo_mix_,
        // built from the dry input.
        l[i] += (out_l - l[i]) * solo_mix_;
        r[i] += (out_r - r[i]) * solo_mix_;
    }
}

void EqDevice::process(std::span<float> left, std::span<float> right, const ProcessContext&) {
    const std::size_t n = std::min(left.size(), right.size());
    // The output gain glides per sample with a 10 ms time constant toward trim plus compensation,
    // and snaps within 1e-6.
    const double c_out = std::exp(-1.0 / (0.01 * sample_rate_));
    const double out_target = std::pow(10.0, (output_db_ + auto_gain_db_) / 20.0);
    std::array<double, kChunk> work_l, work_r, dry_l, dry_r;
    for (std::size_t i = 0; i < n;) {
        if (chunk_pos_ == 0) begin_chunk();
        // Each pass covers the rest of the current chunk or the rest of the block, whichever is
        // shorter.
        const std::size_t m = std::min(kChunk - chunk_pos_, n - i);
        for (std::size_t j = 0; j < m; ++j) {
            // Scope 0 records the mono input and scope 1 the mono output.
            meters_->scope(0).write(0.5f * (left[i + j] + right[i + j]));
            work_l[j] = dry_l[j] = left[i + j];
            work_r[j] = dry_r[j] = right[i + j];
        }
        const std::span<double> l(work_l.data(), m), r(work_r.data(), m);
        for (Band& band : *bands_)
            if (band.active) run_band(band, l, r);
        if (solo_ != 0) run_listen({dry_l.data(), m}, {dry_r.data(), m}, l, r);
        for (std::size_t j = 0; j < m; ++j) {
            if (out_gain_ != out_target)
                out_gain_ = std::abs(out_gain_ - out_target) < 1e-6 ? out_target
                                                                    : out_target + c_out * (out_gain_ - out_target);
            left[i + j] = static_cast<float>(work_l[j] * out_gain_);
            right[i + j] = static_cast<float>(work_r[j] * out_gain_);
            meters_->scope(1).write(0.5f * (left[i + j] + right[i + j]));
        }
        chunk_pos_ += m;
        i += m;
        // end_chunk runs only when a chunk is full. A block that ends mid-chunk leaves chunk_pos_
        // for the next call.
        if (chunk_pos_ == kChunk) {
            end_chunk();
            chunk_pos_ = 0;
        }
    }
}

}  // namespace korvane::dsp
