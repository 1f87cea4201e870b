/*
 * Runs a synth device. Note and controller events start, retrigger and release voices, and
 * parameter changes go into a shared value table that the voices and the effects rack read.
 * process takes frames in pieces and applies each event at its exact frame by first rendering the
 * block grid up to it. Finished blocks are read out of a power-of-two ring, so output trails input
 * by one modulation block. Each block smooths parameters, steps expression, chaos and global LFOs,
 * renders voices, runs the rack and output gain, and decides when to sleep. Oscillator table
 * references are swapped in apply_options and, once audio has started, handed off through
 * retire_table or a parking list instead of being dropped in place.
 */
#include "engine/dsp/lumo/lumo_synth.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/catalogue/param_index.h"
#include "engine/device/device_meters.h"
#include "engine/device/event_cursor.h"
#include "engine/device/flush_denormals.h"
#include "engine/dsp/fx/sync_beats.h"
#include "engine/dsp/lumo/frame_lanes.h"
#include "engine/dsp/lumo/table_cache.h"
#include "engine/dsp/lumo/text_state.h"
#include "engine/dsp/lumo/user_tables.h"
#include "engine/filters/smoothing.h"
#include "engine/tempo/tempo_map.h"

namespace korvane::lumo {
namespace {

// reset puts this seed back into rng_, so after every reset the random draws for note starts and
// LFO restarts repeat the same sequence.
constexpr std::uint32_t kDeviceSeed = 0x2f6e2b1du;
// Oscillator table values below this pick a bank table by index; values from here up pick user
// slot value minus this, so 160 is slot 0 and 161 is slot 1.
constexpr std::size_t kBankTables = 160;
// Upper bound given to truncate_index when an oscillator table row is read in take_tables.
constexpr std::size_t kMaxTableValue = 162;

// set_param refuses these rows: the two fixed ranges plus every row whose catalogue name ends in
// "_table". It still reports true for them and changes nothing.
bool main_thread_row(std::size_t row) {
    if ((row >= 411 && row <= 415) || (row >= 430 && row <= 434)) return true;
    return lumo_param_rows()[row].name.ends_with("_table");
}

// NaN is replaced by the row default before clamping, because std::clamp would pass NaN straight
// through. For a row with range 0..1, an input of 1.7 stores 1.0.
float clamp_to_row(std::size_t row, double value) {
    const catalogue::ParamRow& p = lumo_param_rows()[row];
    if (std::isnan(value)) value = p.default_value;
    return static_cast<float>(std::clamp(value, p.min, p.max));
}

using LaneBits = std::int32_t __attribute__((vector_size(16)));

// As std::equal (so -0 equals 0 and NaN nothing), without stopping early: four lanes at a time.
bool equal_values(const std::array<float, kLumoRowCount>& a, const std::array<float, kLumoRowCount>& b) {
    // Each vector != sets a lane to all ones where the pair differs. OR-ing into differ lets one
    // test after the loop cover every group of four, and the leftover rows use plain ==.
    LaneBits differ{};
    std::size_t i = 0;
    for (; i + 4 <= kLumoRowCount; i += 4) differ |= load4(&a[i]) != load4(&b[i]);
    bool same = (differ[0] | differ[1] | differ[2] | differ[3]) == 0;
    for (; i < kLumoRowCount; ++i) same = same && a[i] == b[i];
    return same;
}

// lumo_soft_clip, four values at once.
[[gnu::always_inline]] inline FrameLanes soft_clip_lanes(FrameLanes x) {
    // The sign mask clears bit 31 to get magnitudes, the curve is computed in every lane, and then
    // each input's own sign bit is put back.
    const LaneBits sign = LaneBits{} + static_cast<std::int32_t>(0x80000000u);
    const auto bits = reinterpret_cast<LaneBits>(x);
    const auto m = reinterpret_cast<FrameLanes>(bits & ~sign);
    FrameLanes u = (m - 0.708f) / 0.292f;
    // The cap at u = 3 is where the curve reaches exactly 1.0: 0.708 + 0.292·3·36/108 = 1.0. Any
    // magnitude of 1.584 or more therefore clips to ±1.
    u = 3.0f < u ? splat4(3.0f) : u;
    const FrameLanes curve = 0.708f + 0.292f * u * (u * u + 27.0f) / (9.0f * u * u + 27.0f);
    const auto clipped = reinterpret_cast<FrameLanes>((reinterpret_cast<LaneBits>(curve) & ~sign) | (bits & sign));
    // Lanes at or below the knee keep the input untouched, as in the scalar early return. A NaN
    // lane fails the comparison and passes through.
    return m > 0.708f ? clipped : x;
}

// The output gain ramping from `from` to `to`, frame i (1-based) at i / n, then the soft clip if on.
template <bool Clip>
void gain_ramp(float* left, float* right, std::size_t n, float from, float to) {
    // For example, from 1.0 to 0.5 over n = 4 gives a step of −0.125 and gains 0.875, 0.75, 0.625,
    // 0.5. The last frame lands exactly on `to`, and the next block starts from it.
    const float step = (to - from) / static_cast<float>(n);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const FrameLanes g = splat4(from) + splat4(step) * ramp_numbers(i);
        FrameLanes l = load4(left + i) * g, r = load4(right + i) * g;
        if constexpr (Clip) {
            l = soft_clip_lanes(l);
            r = soft_clip_lanes(r);
        }
        store4(left + i, l);
        store4(right + i, r);
    }
    for (; i < n; ++i) {
        const float g = from + step * static_cast<float>(i + 1);
        float l = left[i] * g, r = right[i] * g;
        if constexpr (Clip) {
            l = lumo_soft_clip(l);
            r = lumo_soft_clip(r);
        }
        left[i] = l;
        right[i] = r;
    }
}

// The largest magnitude of both channels; a NaN counts for nothing.
float stereo_peak(const float* left, const float* right, std::size_t n) {
    // Masking off the sign bit gives |x| for every lane without a branch. A NaN lane fails `peaks
    // < l`, so it never replaces the running peak.
    const LaneBits magnitude = LaneBits{} + 0x7FFFFFFF;
    FrameLanes peaks = splat4(0.0f);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const auto l = reinterpret_cast<FrameLanes>(reinterpret_cast<LaneBits>(load4(left + i)) & magnitude);
        const auto r = reinterpret_cast<FrameLanes>(reinterpret_cast<LaneBits>(load4(right + i)) & magnitude);
        peaks = peaks < l ? l : peaks;
        peaks = peaks < r ? r : peaks;
    }
    float peak = 0.0f;
    // Folds the four lane maxima into one value before the scalar tail handles the leftover
    // frames.
    for (std::size_t k = 0; k < 4; ++k) peak = peak < peaks[k] ? peaks[k] : peak;
    for (; i < n; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    return peak;
}

// 0 dB gives 1.0 and −6 dB gives about 0.501.
float db_to_gain(float db) { return std::pow(10.0f, db / 20.0f); }

// The steady clock reads CLOCK_MONOTONIC, which Linux answers from the vDSO without a system call.
double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

float lumo_soft_clip(float x) {
    const float m = std::fabs(x);
    if (!(m > 0.708f)) return x;
    const float u = std::min((m - 0.708f) / 0.292f, 3.0f);
    return std::copysign(0.708f + 0.292f * u * (u * u + 27.0f) / (9.0f * u * u + 27.0f), x);
}

std::size_t lumo_mod_block(float sample_rate) {
    const float multiple = std::max(std::round(sample_rate / 48000.0f), 1.0f);
    return static_cast<std::size_t>(std::min(multiple, 4.0f)) * 16;
}

// Every row starts at its catalogue default, with smoothed values and normals already at target so
// nothing glides at first. All three oscillators and the sub start on bank table 0. The rings hold
// 2048 zeroed frames until prepare sizes them.
LumoSynth::LumoSynth() : MeteredDevice(0, 1) {
    const auto& curves = lumo_row_curves();
    (void)lumo_smoothed_params();
    (void)lumo_row_defaults();
    const auto rows = lumo_param_rows();
    shared_.curves = &curves;
    for (std::size_t r = 0; r < kLumoRowCount; ++r) {
        const auto v = static_cast<float>(rows[r].default_value);
        shared_.values[r] = v;
        shared_.smoothed[r] = v;
        targets_[r] = lumo_value_to_normal(r, v);
        shared_.normals[r] = targets_[r];
    }
    // Marks the rows that smooth_parameters moves over time. set_value reads this to choose
    // between gliding toward a target and taking effect at once.
    for (std::uint16_t r : lumo_smoothed_params()) smoothed_row_[r] = true;
    bank0_ = wavetable(0);
    for (std::size_t k = 0; k < 3; ++k) {
        // Each oscillator keeps its own copy of the bank0_ reference, so give_up can let go of one
        // without touching the others or the sub table.
        osc_refs_[k] = bank0_;
        shared_.osc_tables[k] = osc_refs_[k].get();
    }
    shared_.sub_table = bank0_.get();
    rack_ = fx::build_lumo_fx_chain();
    voices_ = std::make_unique<LumoVoice[]>(kVoiceSlots);
    for (auto* buffer : {&out_left_, &out_right_, &sc_left_, &sc_right_}) buffer->assign(2048, 0.0f);
    for (std::size_t i = 0; i < kVoiceSlots; ++i) {
        // The two noise channels of every voice start from different generator states.
        voices_[i].noise.channels[0].rng = 1;
        voices_[i].noise.channels[1].rng = 2;
    }
    shared_.macros = {shared_.values[kMacro1], shared_.values[kMacro1 + 1], shared_.values[kMacro1 + 2],
                      shared_.values[kMacro1 + 3]};
    gain_ = db_to_gain(shared_.values[kLevelDb]);
    build_lfo_settings();
}

std::unique_ptr<Device> create_lumo_synth() { return std::make_unique<LumoSynth>(); }

// Fills stack_notes_ from the held-note stack on every call, oldest entry first and last pressed
// at the end. The span points into that member and shows the stack as it was at the call.
std::span<const std::uint8_t> LumoSynth::note_stack() const {
    for (std::size_t i = 0; i < stack_count_; ++i) stack_notes_[i] = stack_[i].note;
    return {stack_notes_.data(), stack_count_};
}

// ---- configuration ----

void LumoSynth::prepare(float sample_rate, std::size_t max_block) {
    shared_.sample_rate = sample_rate;
    max_block_ = max_block;
    mod_block_ = lumo_mod_block(sample_rate);
    for (std::size_t i = 0; i < kVoiceSlots; ++i)
        for (LumoFilter& f : voices_[i].filters) prepare_lumo_filter(f, sample_rate);
    fx::prepare_lumo_fx_rack(rack_, sample_rate, max_block, shared_.values);
    base_.prepare_meters(sample_rate);
    // Grows from 256 by doubling until it fits a whole host block plus two voice blocks. The ring
    // stays a power of two, so `& mask` works as a cheap modulo in process and render_grid_to.
    std::size_t ring = 256;
    while (ring < std::max<std::size_t>(max_block, 1) + 2 * kVoiceBlock) ring *= 2;
    for (auto* buffer : {&out_left_, &out_right_, &sc_left_, &sc_right_}) buffer->assign(ring, 0.0f);
    // reset also zeroes the rings just sized and leaves the device asleep until a note arrives.
    reset();
}

void LumoSynth::reset() {
    for (std::size_t i = 0; i < kVoiceSlots; ++i) {
        LumoVoice& v = voices_[i];
        free_lumo_voice(v);
        for (LumoFilter& f : v.filters) f.reset();
    }
    for (auto& module : rack_.modules) module->reset();
    rack_.fades.fill(0.0f);
    rack_.rack_fade = 1.0f;
    // A pending rack order is adopted directly and its flag dropped, since all module fades have
    // just been cleared and the rack fade set to 1.
    if (rack_.reorder_pending) rack_.order = rack_.pending_order;
    rack_.reorder_pending = false;

    sustain_ = false;
    sustained_.fill(false);
    shared_.channel_bend.fill(0.0f);
    shared_.channel_pressure.fill(0.0f);
    shared_.channel_slide.fill(0.0f);
    raw_bend_ = raw_wheel_ = raw_aftertouch_ = 0.0f;
    shared_.bend = shared_.wheel = shared_.aftertouch = shared_.chaos = shared_.follower = 0.0f;
    stack_count_ = 0;
    held_keys_ = 0;
    note_counter_ = 0;
    silent_frames_ = 0;
    for (dsp::BiquadSection& s : mono_below_) dsp::biquad_reset(s);
    global_sources_.fill(0.0f);
    shared_.global_lfo.fill(0.0f);
    global_lfos_.fill(LfoState{});
    // Starting state for the Lorenz system stepped in step_chaos. Each reset puts it back here, so
    // the chaos source replays the same path.
    chaos_x_ = 0.1f;
    chaos_y_ = 0.0f;
    chaos_z_ = 20.0f;
    last_note_ = 60.0f;
    rng_ = kDeviceSeed;
    // While asleep, render_grid_to writes zero blocks and render_stretch skips the voices and the
    // rack. note_start clears this flag.
    asleep_ = true;
    clock_ = 0;
    rendered_ = 0;
    grid_done_ = 0;
    grid_left_.fill(0.0f);
    grid_right_.fill(0.0f);
    std::fill(out_left_.begin(), out_left_.end(), 0.0f);
    std::fill(out_right_.begin(), out_right_.end(), 0.0f);
    // Snapping after the clear stops controls from gliding out of stale values when playback
    // resumes.
    snap_smoothing();
}

// Jumps every smoothed row to its target and the macros and output gain to their current values.
// This is used on reset, and by apply_options when no voice is in use, so changes then take effect
// with no glide.
void LumoSynth::snap_smoothing() {
    for (std::uint16_t r : lumo_smoothed_params()) {
        shared_.normals[r] = targets_[r];
        shared_.smoothed[r] = shared_.values[r];
    }
    for (std::size_t m = 0; m < 4; ++m) shared_.macros[m] = shared_.values[kMacro1 + m];
    gain_ = db_to_gain(shared_.values[kLevelDb]);
    normals_changed_ = false;
}

// A smoothed row only moves its target normal and flags normals_changed_; smooth_parameters glides
// shared_.smoothed toward it block by block. Any other row takes effect at once and sets
// values_changed_, so the next process call rebuilds the modulation routes and rack parameters.
void LumoSynth::set_value(std::size_t row, float value) {
    shared_.values[row] = value;
    if (smoothed_row_[row]) {
        targets_[row] = lumo_value_to_normal(row, value);
        normals_changed_ = true;
    } else {
        shared_.smoothed[row] = value;
        shared_.normals[row] = lumo_value_to_normal(row, value);
        values_changed_ = true;
    }
}

// Always returns true, even for an out-of-range index or a refused row. Values are clamped to the
// row, and rows that are not continuous are rounded: 3.6 on a stepped row stores 4. A value equal
// to the stored one changes nothing.
bool LumoSynth::set_param(std::size_t index, double value) {
    if (index >= kLumoRowCount || main_thread_row(index)) return true;
    float v = clamp_to_row(index, value);
    if (lumo_param_kind(index) != kContinuous) v = std::round(v);
    if (v == shared_.values[index]) return true;
    set_value(index, v);
    return true;
}

// Before the first process call no render is reading the table, so the reference is simply
// dropped. After that it goes through retire_table.
void LumoSynth::give_up(TableRef& ref) {
    if (!processed_) {
        ref.reset();
        return;
    }
    // A false return from retire_table keeps the reference alive in the first empty parking slot,
    // for retire_parked to try again later.
    if (retire_table(ref)) return;
    for (TableRef& p : parked_)
        if (!p) {
            p = std::move(ref);
            return;
        }
}

// Called at the start of every process call. It retries parked references in order and stops at
// the first one retire_table still refuses.
void LumoSynth::retire_parked() {
    for (TableRef& p : parked_)
        if (p && !retire_table(p)) return;
}

// Reads the three oscillator table rows from shared_.values and swaps in any table whose key
// changed. With may_build false it only takes bank tables that are already live. table_keys_
// records what each oscillator holds, so unchanged choices cost one comparison.
void LumoSynth::take_tables(bool may_build) {
    // Computed once, before any swap, to tell whether an outgoing reference could be parked if
    // retire_table refuses it.
    const bool room = std::any_of(parked_.begin(), parked_.end(), [](const TableRef& p) { return !p; });
    for (std::size_t k = 0; k < 3; ++k) {
        const std::uint64_t index = truncate_index(shared_.values[osc_row(k, kOscTable)], kMaxTableValue);
        TableRef next;
        std::uint64_t key = index;
        if (index < kBankTables) {
            // Bank keys are the table index itself, so picking the same bank table again is
            // skipped.
            if (key == table_keys_[k]) continue;
            next = may_build ? wavetable(index) : live_wavetable(index);
            if (!next) continue;  // not built yet: a later apply retries
        } else {
            // User table keys mix in text_hash_, so new text from set_text changes the key even
            // when the slot number stays the same, and the oscillator takes the rebuilt table.
            key = index + 31u * text_hash_;
            if (key == table_keys_[k]) continue;
            const TableRef& user = user_tables_[index - kBankTables];
            // An empty user slot falls back to bank table 0.
            next = user ? user : bank0_;
        }
        // With audio running and nowhere to park the outgoing table, the incoming one is retired
        // instead and the oscillator keeps its table. The key is left unchanged, so the next apply
        // tries again.
        if (processed_ && !room) {
            retire_table(next);
            continue;
        }
        give_up(osc_refs_[k]);
        osc_refs_[k] = std::move(next);
        table_keys_[k] = key;
        shared_.osc_tables[k] = osc_refs_[k].get();
    }
}

// Unknown names return kLumoRowCount and cache it too. That cached value fails the `<
// kLumoRowCount` check, so a position that keeps holding an unknown name is looked up again each
// time. Positions past option_rows_ are never cached.
std::size_t LumoSynth::option_row(std::size_t position, std::string_view name) {
    // A host sends the same names again and again: checking the row found last
    // time at this position costs one comparison, where a lookup hashes the name.
    const auto rows = lumo_param_rows();
    std::uint16_t* known = position < option_rows_.size() ? &option_rows_[position] : nullptr;
    if (known != nullptr && *known < kLumoRowCount && rows[*known].name == name) return *known;
    const auto row = catalogue::lumo_param_index(name);
    const std::size_t found = row && *row < kLumoRowCount ? *row : kLumoRowCount;
    if (known != nullptr) *known = static_cast<std::uint16_t>(found);
    return found;
}

void LumoSynth::apply_options(const Options& options) {
    // Building from defaults means any row the options leave out returns to its default value.
    std::array<float, kLumoRowCount> next = lumo_row_defaults();
    std::size_t position = 0;
    for (const auto& [name, value] : options)
        if (const std::size_t row = option_row(position++, name); row < kLumoRowCount)
            next[row] = clamp_to_row(row, value);

    // Tables first: a table not yet live is retried at the next apply, even when nothing else changed.
    const std::array<float, kLumoRowCount> held = shared_.values;
    // take_tables reads table choices from shared_.values, so the new choices are written in just
    // for that call. The old ones are then put back so the comparison and set_value below still
    // see the change.
    for (std::size_t k = 0; k < 3; ++k) shared_.values[osc_row(k, kOscTable)] = next[osc_row(k, kOscTable)];
    // Tables are built only before audio starts. Afterwards only tables that are already live can
    // be taken, so the audio thread never waits on a build.
    take_tables(!processed_);
    for (std::size_t k = 0; k < 3; ++k) shared_.values[osc_row(k, kOscTable)] = held[osc_row(k, kOscTable)];

    // After the first apply, an unchanged option set returns here. The table step above has
    // already run, so pending tables are still retried.
    if (applied_once_ && equal_values(next, held)) return;
    for (std::size_t r = 0; r < kLumoRowCount; ++r)
        if (next[r] != shared_.values[r]) set_value(r, next[r]);
    const bool silent =
        std::none_of(voices_.get(), voices_.get() + kVoiceSlots, [](const LumoVoice& v) { return v.in_use(); });
    // With no voice in use there is nothing audible to glide, so the new values are snapped
    // instead.
    if (silent) snap_smoothing();
    build_lumo_mod_routes();
    // The last argument passes whether the device is awake to the rack update.
    fx::apply_lumo_fx_params(rack_, shared_.values, fx::rack_order(shared_.values), !asleep_);
    applied_once_ = true;
}

// parse_lumo_text and the change hash decide whether anything changed. Identical text returns
// before any table is rebuilt. A new hash rebuilds every user slot, and the oscillators pick the
// new tables up at the next apply_options through their changed keys.
void LumoSynth::set_text(std::optional<std::string_view> text) {
    const UserTableSlots slots = parse_lumo_text(text);
    const std::uint64_t hash = user_tables_change_hash(slots);
    if (hash == text_hash_) return;
    text_hash_ = hash;
    for (std::size_t s = 0; s < kUserTableSlots; ++s)
        user_tables_[s] = slots[s] ? build_user_wavetable(*slots[s]) : TableRef{};
}

// Turns the modulation slot rows into route lists and records which sources any route uses. Routes
// to the level row or to rows from kRackFirst on go to global_routes_, which render_mod_block
// applies once per block after the voices. All others go to shared_.routes for the voices and for
// global LFO rates.
void LumoSynth::build_lumo_mod_routes() {
    const auto smoothed = lumo_smoothed_params();
    std::array<bool, kSourceCount> used{};
    shared_.routes.count = 0;
    global_routes_.count = 0;
    for (std::size_t slot = 0; slot < kModSlots; ++slot) {
        const auto src = truncate_index(shared_.values[mod_row(slot, kModSrc)], 255);
        const float dst_value = std::round(shared_.values[mod_row(slot, kModDst)]);
        const auto dst = truncate_index(dst_value, 255);
        const float amount = shared_.values[mod_row(slot, kModAmt)];
        const auto via = truncate_index(shared_.values[mod_row(slot, kModVia)], 22);
        // A slot is dropped if its destination is outside 1..number of smoothed rows, its source
        // is outside 1..22, or its amount is zero.
        if (dst < 1 || dst > smoothed.size() || src < 1 || src > 22 || amount == 0.0f) continue;
        // The destination is 1-based into the smoothed-row list, so destination 1 is that list's
        // first row.
        const std::uint16_t row = smoothed[dst - 1];
        used[src] = true;
        // Via 0 means no via source; the route readers only multiply when via != 0. Marking
        // used[0] here has no effect on any flag read below.
        used[via] = true;
        const ModSlot route{amount, row, static_cast<std::uint8_t>(src), static_cast<std::uint8_t>(via)};
        ModRoutes& list = (row == kLevelDb || row >= kRackFirst) ? global_routes_ : shared_.routes;
        // Routes past kMaxRoutes in a list are silently dropped, with earlier slots kept.
        if (list.count < kMaxRoutes) list.slots[list.count++] = route;
    }
    // Envelope 1 always runs; envelopes 2 to 4 run only when some route uses them as a source or a
    // via.
    shared_.env_used = {true, used[2], used[3], used[4]};
    for (std::size_t l = 0; l < 4; ++l) shared_.lfo_used[l] = used[kSrcLfo1 + l];
    shared_.warp_source_used.fill(false);
    for (std::size_t k = 0; k < 3; ++k) {
        if (!(shared_.values[osc_row(k, kOscOn)] > 0.5f)) continue;
        const auto warp = truncate_index(shared_.values[osc_row(k, kOscWarp)], 9);
        // Only enabled oscillators whose warp mode is 6 or 7 mark their warp source as used.
        if (warp == 6 || warp == 7)
            shared_.warp_source_used[truncate_index(shared_.values[osc_row(k, kOscWarpSrc)], 3)] = true;
    }
    // Clearing this here stops process from rebuilding the same routes on its next call.
    values_changed_ = false;
}

// ---- notes ----

void LumoSynth::build_lfo_settings() {
    // With sync 0 the rate is the smoothed rate row. Otherwise it is tempo / 60 /
    // kSyncBeats[sync]: at 120 BPM, an entry of one beat gives 2 Hz.
    for (std::size_t l = 0; l < 4; ++l) {
        LfoSettings& s = shared_.lfo_settings[l];
        s.shape = truncate_index(shared_.values[lfo_row(l, kLfoShape)], 7);
        s.steps = truncate_index(shared_.values[lfo_row(l, kLfoSteps)], 16);
        const auto sync = truncate_index(shared_.values[lfo_row(l, kLfoSync)], 15);
        s.rate = sync == 0 ? shared_.smoothed[lfo_row(l, kLfoRate)] : shared_.tempo / 60.0f / fx::kSyncBeats[sync];
        s.phase = shared_.values[lfo_row(l, kLfoPhase)];
        s.fade = shared_.values[lfo_row(l, kLfoFade)];
        s.smooth = shared_.values[lfo_row(l, kLfoSmooth)];
    }
}

// Rebuilds settings first, so a restart uses the current phase and rate. Only LFOs whose retrigger
// row is on are restarted, each drawing from rng_.
void LumoSynth::retrigger_lfos() {
    build_lfo_settings();
    for (std::size_t l = 0; l < 4; ++l)
        if (shared_.values[lfo_row(l, kLfoRetrig)] > 0.5f)
            restart_lfo(global_lfos_[l], shared_.lfo_settings[l].phase, rng_);
}

void LumoSynth::handle_event(const NoteEvent& e) {
    // Only channel voice messages (0x80..0xEF) are handled. Data bytes are masked to seven bits,
    // so a stray high bit cannot push a note past 127.
    if (e.status < 0x80 || e.status > 0xEF) return;
    const std::uint8_t type = e.status & 0xF0;
    const std::uint8_t channel = e.status & 0x0F;
    const std::uint8_t d1 = e.data1 & 0x7F;
    const std::uint8_t d2 = e.data2 & 0x7F;
    switch (type) {
        // A note-on with velocity 0 falls through and acts as a note-off, as in MIDI.
        case 0x90:
            if (d2 > 0) {
                note_start(d1, channel, static_cast<float>(d2) / 127.0f);
                break;
            }
            [[fallthrough]];
        case 0x80:
            note_end(d1);
            break;
        case 0xA0:
            // Polyphonic key pressure is folded into the single global aftertouch and ignores
            // which note it came from.
            raw_aftertouch_ = static_cast<float>(d2) / 127.0f;
            break;
        case 0xB0:
            // Controller 1 sets the wheel, 64 the sustain pedal, 74 the per-channel slide, and 120
            // or 123 release all notes. Other controllers are ignored.
            if (d1 == 1)
                raw_wheel_ = static_cast<float>(d2) / 127.0f;
            else if (d1 == 64)
                sustain_pedal(d2);
            else if (d1 == 74)
                shared_.channel_slide[channel] = static_cast<float>(d2) / 127.0f;
            else if (d1 == 120 || d1 == 123)
                all_notes_off();
            break;
        case 0xD0:
            // Pressure on channel 0 drives global aftertouch; other channels keep their own value,
            // read per voice.
            if (channel == 0)
                raw_aftertouch_ = static_cast<float>(d1) / 127.0f;
            else
                shared_.channel_pressure[channel] = static_cast<float>(d1) / 127.0f;
            break;
        case 0xE0: {
            // 14-bit bend with data1 as the low seven bits, centred on 8192 and scaled by 1/8192.
            // data2 = 0x40, data1 = 0 gives 0; 0x7F/0x7F gives 8191/8192; 0/0 gives −1.
            const float bend =
                static_cast<float>(static_cast<int>(d1) + 128 * static_cast<int>(d2) - 8192) * 0x1.0p-13f;
            if (channel == 0)
                raw_bend_ = bend;
            else
                shared_.channel_bend[channel] = bend;
            break;
        }
        default:
            break;
    }
}

// Wakes the device and counts the note. Mode 0 plays polyphonically; any other mode uses the
// single mono voice. last_note_ is updated after the start, so glide runs from the previous note.
void LumoSynth::note_start(std::uint8_t note, std::uint8_t channel, float velocity) {
    // A new note on an expression channel starts with its pressure cleared, so it does not inherit
    // the last note's pressure.
    if (channel != 0) shared_.channel_pressure[channel] = 0.0f;
    asleep_ = false;
    silent_frames_ = 0;
    ++note_counter_;
    // Advances rng_ before each start so every voice gets a fresh seed.
    rng_ = xorshift32(rng_);
    if (truncate_index(shared_.values[kMode], 2) != 0)
        start_mono(note, channel, velocity, rng_);
    else
        start_poly(note, channel, velocity, rng_);
    last_note_ = note;
    ++held_keys_;
}

// Pressing a note already in the stack moves it to the top. When the stack is full the oldest
// entry is shifted out, so the newest note is always last.
void LumoSynth::push_stack(std::uint8_t note, float velocity) {
    remove_from_stack(note);
    if (stack_count_ == kNoteStackSize) {
        std::move(stack_.begin() + 1, stack_.end(), stack_.begin());
        --stack_count_;
    }
    stack_[stack_count_++] = {note, velocity};
}

void LumoSynth::remove_from_stack(std::uint8_t note) {
    const auto end = std::remove_if(stack_.begin(), stack_.begin() + static_cast<std::ptrdiff_t>(stack_count_),
                                    [note](const StackEntry& e) { return e.note == note; });
    stack_count_ = static_cast<std::size_t>(end - stack_.begin());
}

// Mode 2 is legato. A free voice starts fresh, gliding from last_note_ only when glide time is
// above 0.5 and the glide-legato switch is off. A held voice changes pitch and retriggers
// envelopes and LFOs only outside legato. A voice in any other state is always fully retriggered.
void LumoSynth::start_mono(std::uint8_t note, std::uint8_t channel, float velocity, std::uint32_t seed) {
    push_stack(note, velocity);
    LumoVoice& v = voices_[0];
    const bool legato = truncate_index(shared_.values[kMode], 2) == 2;
    if (v.state == kFree) {
        retrigger_lfos();
        const bool glide = shared_.smoothed[kGlideMs] > 0.5f && shared_.values[kGlideLegato] <= 0.5f;
        start_lumo_voice(v, shared_, note, channel, velocity, glide ? last_note_ : static_cast<float>(note),
                         note_counter_, seed);
    } else if (v.state == kHeld) {
        if (!legato) retrigger_lfos();
        retrigger_lumo_voice(v, shared_, note, velocity, !legato, note_counter_);
    } else {
        retrigger_lfos();
        retrigger_lumo_voice(v, shared_, note, velocity, true, note_counter_);
    }
}

void LumoSynth::start_poly(std::uint8_t note, std::uint8_t channel, float velocity, std::uint32_t seed) {
    // Glide is skipped when its time is 0.5 or less, or when legato glide is on and no other key
    // is held, so only overlapping notes slide.
    const bool no_glide =
        shared_.smoothed[kGlideMs] <= 0.5f || (shared_.values[kGlideLegato] > 0.5f && held_keys_ == 0);
    const float from = no_glide ? static_cast<float>(note) : last_note_;
    retrigger_lfos();
    // The voice limit is read from the row and held to 1..32.
    const std::size_t limit = std::clamp<std::size_t>(truncate_index(shared_.values[kVoices], 32), 1, 32);
    LumoVoice* voices = voices_.get();
    const auto sounding = static_cast<std::size_t>(
        std::count_if(voices, voices + kVoiceSlots, [](const LumoVoice& v) { return v.sounding(); }));
    // At the limit, the voice with the lowest age is stolen, looking first among released voices
    // and only then among held ones.
    if (sounding >= limit) {
        LumoVoice* victim = nullptr;
        for (std::uint8_t state : {kReleased, kHeld}) {
            for (std::size_t i = 0; i < kVoiceSlots; ++i)
                if (voices[i].state == state && (victim == nullptr || voices[i].age < victim->age)) victim = &voices[i];
            if (victim != nullptr) break;
        }
        if (victim != nullptr) steal_lumo_voice(*victim);
    }
    // Loudness used to pick a slot: first envelope level times the voice fade.
    auto level = [](const LumoVoice& v) { return v.envelopes[0].level * v.fade; };
    LumoVoice* slot = nullptr;
    // Slot choice runs in order: the first free voice; else the quietest stolen voice; else the
    // quietest voice overall. The stolen scan starts at the first stolen index, which holds all
    // stolen voices.
    for (std::size_t i = 0; i < kVoiceSlots && slot == nullptr; ++i)
        if (voices[i].state == kFree) slot = &voices[i];
    for (std::size_t i = 0; i < kVoiceSlots && slot == nullptr; ++i)
        if (voices[i].state == kStolen)
            for (std::size_t j = i; j < kVoiceSlots; ++j)
                if (voices[j].state == kStolen && (slot == nullptr || level(voices[j]) < level(*slot)))
                    slot = &voices[j];
    if (slot == nullptr) {
        slot = &voices[0];
        for (std::size_t i = 1; i < kVoiceSlots; ++i)
            if (level(voices[i]) < level(*slot)) slot = &voices[i];
    }
    start_lumo_voice(*slot, shared_, note, channel, velocity, from, note_counter_, seed);
    // Clears any pedal hold left on this note, so a later pedal release does not cut the new voice
    // while its key is still down.
    sustained_[note] = false;
}

// In the mono modes, releasing a key that is not the sounding held note only removes it from the
// stack. Otherwise the voice returns to the top remaining stack note, with mode 1 retriggering
// envelopes and mode 2 gliding legato. With an empty stack, the pedal holds the note or the voice
// is released.
void LumoSynth::note_end(std::uint8_t note) {
    if (held_keys_ > 0) --held_keys_;
    if (truncate_index(shared_.values[kMode], 2) != 0) {
        remove_from_stack(note);
        LumoVoice& v = voices_[0];
        if (v.state != kHeld || v.note != note) return;
        if (stack_count_ > 0) {
            ++note_counter_;
            const StackEntry top = stack_[stack_count_ - 1];
            const bool mono = truncate_index(shared_.values[kMode], 2) == 1;
            retrigger_lumo_voice(v, shared_, top.note, top.velocity, mono, note_counter_);
            last_note_ = top.note;
        } else if (sustain_) {
            sustained_[note] = true;
        } else {
            release_lumo_voice(v);
        }
        return;
    }
    // With the pedal down, poly note-offs only mark the note; sustain_pedal releases it when the
    // pedal comes up.
    if (sustain_) {
        sustained_[note] = true;
        return;
    }
    for (std::size_t i = 0; i < kVoiceSlots; ++i)
        if (voices_[i].state == kHeld && voices_[i].note == note) release_lumo_voice(voices_[i]);
}

// Values of 64 and above mean down. Lifting the pedal releases every held voice whose note was
// marked during the hold, then clears all marks.
void LumoSynth::sustain_pedal(std::uint8_t value) {
    const bool down = value >= 64;
    if (!down && sustain_) {
        for (std::size_t i = 0; i < kVoiceSlots; ++i)
            if (voices_[i].state == kHeld && sustained_[voices_[i].note]) release_lumo_voice(voices_[i]);
        sustained_.fill(false);
    }
    sustain_ = down;
}

// Voices are released rather than cut, so they fade through their release stages. The pedal state,
// pedal marks and mono stack are all cleared.
void LumoSynth::all_notes_off() {
    for (std::size_t i = 0; i < kVoiceSlots; ++i) release_lumo_voice(voices_[i]);
    sustain_ = false;
    sustained_.fill(false);
    stack_count_ = 0;
    held_keys_ = 0;
}

// ---- audio ----

void LumoSynth::process(std::span<float> left, std::span<float> right, const ProcessContext& context) {
    // Output frame t is read from the ring at t − mod_block_, so output runs exactly one
    // modulation block late, and the first mod_block_ frames after reset stay zero. Whole blocks
    // are rendered as soon as enough frames have been handed over. An event renders only the part
    // of the block before its frame, then applies the event.
    ScopedFlushDenormals flush;
    const std::size_t frames = std::min(left.size(), right.size());
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    shared_.tempo = static_cast<float>(context.tempo);
    const double started = now_seconds();
    processed_ = true;
    // Parked tables are retried before anything renders, while the previous call's reads are over.
    retire_parked();

    if (values_changed_) {
        build_lumo_mod_routes();
        fx::apply_lumo_fx_params(rack_, shared_.values, fx::rack_order(shared_.values), !asleep_);
    }

    const std::uint64_t call_start = clock_;
    const bool keyed = context.has_sidechain();
    EventCursor events(context.events, frames);
    // Each event in the order given, once the frames up to it are handed over.
    const auto handle_events_to = [&](std::uint64_t handed) {
        while (!events.done()) {
            const std::uint64_t t = call_start + events.offset();
            if (t > handed) return;
            render_until(t, context, call_start, keyed);
            handle_event(events.take());
        }
    };
    handle_events_to(clock_);
    // mask works as modulo because prepare keeps the ring size a power of two.
    const std::size_t mask = out_left_.size() - 1;
    // Pieces are at most ring size minus one block, so the frames still to be read out are never
    // overwritten before they are copied.
    const std::size_t piece_most = out_left_.size() - mod_block_;
    for (std::size_t from = 0; from < frames;) {
        const std::size_t piece = std::min(piece_most, frames - from);
        // Sidechain input is stored in its own ring at the same clock positions, so blocks
        // rendered later still see the sidechain frames that line up with them.
        for (std::size_t i = 0; keyed && i < piece; ++i) {
            const std::size_t at = from + i;
            const std::size_t slot = (clock_ + i) & mask;
            sc_left_[slot] = at < context.sidechain_left.size() ? context.sidechain_left[at] : 0.0f;
            sc_right_[slot] = at < context.sidechain_right.size() ? context.sidechain_right[at] : 0.0f;
        }
        clock_ += piece;
        handle_events_to(clock_);
        while (rendered_ + mod_block_ <= clock_) render_grid_to(mod_block_, context, call_start, keyed);
        for (std::size_t i = 0; i < piece; ++i) {
            const std::uint64_t t = call_start + from + i;
            if (t < mod_block_) continue;
            left[from + i] = out_left_[(t - mod_block_) & mask];
            right[from + i] = out_right_[(t - mod_block_) & mask];
        }
        from += piece;
    }

    DeviceMeters& meters = *base_.meters;
    if (!asleep_) {
        float peak_left = 0.0f, peak_right = 0.0f;
        for (std::size_t i = 0; i < frames; ++i) {
            base_.write_scope(0, (left[i] + right[i]) * 0.5f);
            peak_left = std::max(peak_left, std::fabs(left[i]));
            peak_right = std::max(peak_right, std::fabs(right[i]));
        }
        // Peak meters keep the larger of their stored value and this call's peak, so a peak holds
        // until the meter value is lowered elsewhere.
        meters.set_value(kMeterPeakLeft, std::max(meters.value(kMeterPeakLeft), peak_left));
        meters.set_value(kMeterPeakRight, std::max(meters.value(kMeterPeakRight), peak_right));
    }
    const auto sounding =
        std::count_if(voices_.get(), voices_.get() + kVoiceSlots, [](const LumoVoice& v) { return v.sounding(); });
    meters.set_value(kMeterSounding, static_cast<float>(sounding));
    for (std::size_t s = 0; s < kSourceCount; ++s) meters.set_value(kMeterSources + s, global_sources_[s]);
    meters.set_value(kMeterAsleep, asleep_ ? 1.0f : 0.0f);
    // Load is processing time over the audio time of the call, with at least one frame assumed. It
    // is eased with a one-pole step of 0.05, so a single slow call moves the meter only 5% of the
    // way.
    const double load =
        (now_seconds() - started) / (static_cast<double>(std::max<std::size_t>(frames, 1)) / shared_.sample_rate);
    load_ += (static_cast<float>(load) - load_) * 0.05f;
    meters.set_value(kMeterLoad, load_);
}

// Full blocks are rendered first, then the remainder up to `time` as a partial block. That
// remainder is kept in the grid buffers until later frames complete it.
void LumoSynth::render_until(std::uint64_t time, const ProcessContext& context, std::uint64_t call_start, bool keyed) {
    while (rendered_ + mod_block_ <= time) render_grid_to(mod_block_, context, call_start, keyed);
    if (time > rendered_) render_grid_to(static_cast<std::size_t>(time - rendered_), context, call_start, keyed);
}

// `frames` is how far into the current block to render, at most mod_block_. grid_done_ counts
// frames already rendered, so a block split by events is built up in several calls, and each part
// runs as its own shorter modulation block.
void LumoSynth::render_grid_to(std::size_t frames, const ProcessContext& context, std::uint64_t call_start,
                               bool keyed) {
    const std::size_t n = mod_block_;
    const std::size_t mask = out_left_.size() - 1;
    if (asleep_ && grid_done_ == 0 && frames == n) {  // a whole block asleep: its buffers hold zeros
        for (std::size_t i = 0; i < n; ++i)
            out_left_[(rendered_ + i) & mask] = out_right_[(rendered_ + i) & mask] = 0.0f;
        rendered_ += n;
        return;
    }
    // While asleep with a block already partly done, nothing more is rendered; the grid buffers
    // were zeroed when the last block finished.
    if (frames > grid_done_ && !asleep_) {
        for (std::size_t i = grid_done_; keyed && i < frames; ++i) {
            grid_sc_left_[i] = sc_left_[(rendered_ + i) & mask];
            grid_sc_right_[i] = sc_right_[(rendered_ + i) & mask];
        }
        ProcessContext grid = context;
        grid.events = {};
        // The sidechain spans the whole block so render_mod_block's offset can slice the part it
        // renders.
        grid.sidechain_left = keyed ? std::span<const float>(grid_sc_left_.data(), n) : std::span<const float>{};
        grid.sidechain_right = keyed ? std::span<const float>(grid_sc_right_.data(), n) : std::span<const float>{};
        // Song position of the block's first frame, from the call's: a block may start before the call or within it.
        const std::uint64_t lag = call_start - std::min(call_start, rendered_);
        // With call_start 1000 and rendered_ 990, lag is 10 and the position is the call's
        // sample_position minus 10, held at 0 or above. A block at or after the call start adds
        // its distance instead.
        const std::uint64_t position =
            rendered_ >= call_start ? context.sample_position + (rendered_ - call_start)
                                    : context.sample_position - std::min<std::uint64_t>(context.sample_position, lag);
        render_stretch(grid_left_.data() + grid_done_, grid_right_.data() + grid_done_, frames - grid_done_, grid,
                       position + grid_done_, grid_done_);
    }
    grid_done_ = std::max(grid_done_, frames);
    if (grid_done_ < n) return;
    // Only a completed block is copied to the ring; the grid is then zeroed for the next block and
    // rendered_ moves on by one block.
    for (std::size_t i = 0; i < n; ++i) {
        out_left_[(rendered_ + i) & mask] = grid_left_[i];
        out_right_[(rendered_ + i) & mask] = grid_right_[i];
    }
    std::fill_n(grid_left_.begin(), n, 0.0f);
    std::fill_n(grid_right_.begin(), n, 0.0f);
    rendered_ += n;
    grid_done_ = 0;
}

// Splits a stretch into runs of at most one modulation block, skipping rendering entirely while
// asleep.
void LumoSynth::render_stretch(float* left, float* right, std::size_t frames, const ProcessContext& context,
                               std::uint64_t position, std::size_t offset) {
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t n = std::min(mod_block_, frames - done);
        if (!asleep_) render_mod_block(left + done, right + done, n, context, position + done, offset + done);
        done += n;
    }
}

// A one-pole glide with a 12 ms time constant in the normalised domain, mapped back through each
// row's curve. At 48 kHz a 16-frame block is 0.333 ms, giving c ≈ 0.0274. The coefficient is
// recomputed only when dt changes.
void LumoSynth::smooth_parameters(float dt) {
    if (!smoothing_coeff_.hit({dt})) smoothing_coeff_.value = 1.0f - std::exp(-dt / 12.0f);
    const float c = smoothing_coeff_.value;
    const auto& curves = lumo_row_curves();
    bool moving = false;
    for (std::uint16_t r : lumo_smoothed_params()) {
        const float d = targets_[r] - shared_.normals[r];
        if (d == 0.0f) continue;
        // Gaps under 1e-5 snap exactly to target, so the glide ends instead of creeping on
        // forever.
        if (std::fabs(d) < 1e-5f) {
            shared_.normals[r] = targets_[r];
            shared_.smoothed[r] = shared_.values[r];
            continue;
        }
        shared_.normals[r] += d * c;
        shared_.smoothed[r] = curve_value(curves[r], shared_.normals[r]);
        moving = true;
    }
    // normals_changed_ stays true only while some row is still moving, so render_mod_block skips
    // this work once all rows have settled.
    normals_changed_ = moving;
}

void LumoSynth::step_chaos(float dt) {
    float h = 0.9f * shared_.values[kChaosRate] * dt / 1000.0f;
    while (h > 0.0f) {
        const float s = std::min(h, 0.01f);
        const float x = chaos_x_, y = chaos_y_, z = chaos_z_;
        chaos_x_ = x + 10.0f * (y - x) * s;
        chaos_y_ = y + (x * (28.0f - z) - y) * s;
        chaos_z_ = z + (x * y - 8.0f / 3.0f * z) * s;
        h -= s;
    }
    shared_.chaos = std::clamp(chaos_x_ / 18.0f, -1.0f, 1.0f);
}

// Runs only LFOs that some route uses and that are not per-voice. Routes aimed at an LFO's rate
// row are summed from the previous block's global sources.
void LumoSynth::run_global_lfos(float dt, const ProcessContext& context, std::uint64_t position) {
    build_lfo_settings();
    const auto& curves = lumo_row_curves();
    for (std::size_t l = 0; l < 4; ++l) {
        if (!shared_.lfo_used[l] || shared_.values[lfo_row(l, kLfoPoly)] > 0.5f) continue;
        const LfoSettings& settings = shared_.lfo_settings[l];
        LfoState& lfo = global_lfos_[l];
        const std::size_t rate_row = lfo_row(l, kLfoRate);
        float sum = 0.0f;
        for (std::size_t r = 0; r < shared_.routes.count; ++r) {
            const ModSlot& m = shared_.routes.slots[r];
            if (m.dst != rate_row) continue;
            float x = m.amount * global_sources_[m.src];
            if (m.via != 0) x *= global_sources_[m.via];
            sum += x;
        }
        const auto sync = truncate_index(shared_.values[lfo_row(l, kLfoSync)], 15);
        float rate = settings.rate;
        float beats = sync != 0 ? fx::kSyncBeats[sync] : 0.0f;
        // Unsynced, the sum is added in the normalised domain and mapped through the rate curve.
        // Synced, the sum times 10, rounded, shifts the sync index, held to 1..15: a sum of 0.14
        // moves the index up by 1.
        if (sum != 0.0f) {
            if (sync == 0) {
                rate = curve_value(curves[rate_row], shared_.normals[rate_row] + sum);
            } else {
                const float shifted = std::clamp(std::round(10.0f * sum) + static_cast<float>(sync), 1.0f, 15.0f);
                beats = fx::kSyncBeats[truncate_index(shifted, 15)];
                rate = shared_.tempo / 60.0f / beats;
            }
        }
        const float* steps = &shared_.values[lfo_row(l, kLfoStep1)];
        // Synced LFOs without retrigger follow song position while the transport plays: phase is
        // song beats divided by the entry's beats, plus the phase offset. With no tempo map
        // segments, beats come from the constant tempo.
        if (sync != 0 && shared_.values[lfo_row(l, kLfoRetrig)] < 0.5f && context.playing) {
            double song_beats;
            if (context.tempo_map != nullptr && !context.tempo_map->segments.empty())
                song_beats = seconds_to_beats(*context.tempo_map, static_cast<double>(position) / shared_.sample_rate);
            else
                song_beats = static_cast<double>(position) / shared_.sample_rate * context.tempo / 60.0;
            const double cycles = song_beats / beats;
            const auto phase = unit_phase(static_cast<float>(cycles - std::floor(cycles)) + settings.phase);
            // A drop of more than half a cycle means the phase wrapped, and draw_lfo_values is
            // called once for the new cycle.
            if (phase < lfo.phase - 0.5f) draw_lfo_values(lfo);
            lfo.phase = phase;
            lfo.value = lfo_shape_value(lfo, settings, lfo.phase, steps) * lfo_fade(lfo, settings);
        } else {
            // Otherwise the LFO runs freely at `rate` for dt.
            run_free_lfo(lfo, settings, rate, dt, steps);
        }
        shared_.global_lfo[l] = lfo.value;
    }
}

// When a voice is still in use, the global sources copy the newest one's sources. Otherwise
// envelopes read 0 and the other sources come from the device-wide values. Either way, used global
// LFOs overwrite their slots. The rack's note frequency is recomputed only when the note changes:
// note 69 gives 440 Hz, 81 gives 880 Hz.
void LumoSynth::take_global_sources(const LumoVoice* newest) {
    if (newest != nullptr) {
        global_sources_ = newest->sources;
        if (!rack_note_hz_.hit({newest->sounding_note}))
            rack_note_hz_.value = 440.0f * std::exp2((newest->sounding_note - 69.0f) / 12.0f);
    } else {
        for (std::size_t e = 0; e < 4; ++e) global_sources_[kSrcEnv1 + e] = 0.0f;
        global_sources_[kSrcAftertouch] = shared_.aftertouch;
        global_sources_[kSrcModwheel] = shared_.wheel;
        global_sources_[kSrcPitchbend] = shared_.bend;
        for (std::size_t m = 0; m < 4; ++m) global_sources_[kSrcMacro1 + m] = shared_.macros[m];
        global_sources_[kSrcChaos] = shared_.chaos;
        global_sources_[kSrcFollower] = shared_.follower;
    }
    for (std::size_t l = 0; l < 4; ++l)
        if (shared_.lfo_used[l] && shared_.values[lfo_row(l, kLfoPoly)] <= 0.5f)
            global_sources_[kSrcLfo1 + l] = shared_.global_lfo[l];
}

// Any delay, reverb, shimmer or resonator keeps the device awake longer after silence, since these
// can still sound after the voices stop.
bool LumoSynth::has_tail() const {
    const auto& v = shared_.values;
    return v[kFxDelayOn] > 0.5f || v[kFxReverbOn] > 0.5f || v[kFxShimmerOn] > 0.5f || v[kFxResonatorOn] > 0.5f;
}

// Makes stereo content below kMonoBelow mono: the side signal goes through two cascaded high-pass
// sections and the mid signal passes as is. The cutoff is capped at 0.45 of the sample rate, and
// coefficients are recomputed only when it changes. A row value of 1 or less turns the stage off.
void LumoSynth::output_stage(float* left, float* right, std::size_t n) {
    const float below = shared_.values[kMonoBelow];
    if (below > 1.0f) {
        const float hz = std::min(below, 0.45f * shared_.sample_rate);
        if (hz != mono_below_hz_) {
            for (dsp::BiquadSection& s : mono_below_)
                dsp::biquad_coeffs(s, dsp::kHighPass, shared_.sample_rate, hz, 0.707f, 0.0f);
            mono_below_hz_ = hz;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const float mid = (left[i] + right[i]) * 0.5f;
            const float side =
                dsp::biquad_step(mono_below_[1], dsp::biquad_step(mono_below_[0], (left[i] - right[i]) * 0.5f));
            left[i] = mid + side;
            right[i] = mid - side;
        }
    }
}

// dt is the block length in milliseconds: 16 frames at 48 kHz is 0.333 ms. Every time constant
// below is in the same unit.
void LumoSynth::render_mod_block(float* left, float* right, std::size_t n, const ProcessContext& context,
                                 std::uint64_t position, std::size_t offset) {
    const float sr = shared_.sample_rate;
    const float dt = static_cast<float>(n) * 1000.0f / sr;
    if (normals_changed_) smooth_parameters(dt);

    // Macros, bend, wheel and aftertouch follow their raw values with an 8 ms time constant, which
    // smooths steps in incoming controller data.
    if (!expression_coeff_.hit({dt})) expression_coeff_.value = 1.0f - std::exp(-dt * 0.125f);
    const float c8 = expression_coeff_.value;
    for (std::size_t m = 0; m < 4; ++m) shared_.macros[m] = dsp::glide_step(shared_.macros[m], shared_.values[kMacro1 + m], c8);
    shared_.bend = dsp::glide_step(shared_.bend, raw_bend_, c8);
    shared_.wheel = dsp::glide_step(shared_.wheel, raw_wheel_, c8);
    shared_.aftertouch = dsp::glide_step(shared_.aftertouch, raw_aftertouch_, c8);
    step_chaos(dt);
    run_global_lfos(dt, context, position);

    bool any_voice = false;
    const LumoVoice* newest = nullptr;  // of those still in use after their block
    for (std::size_t i = 0; i < kVoiceSlots; ++i) {
        LumoVoice& v = voices_[i];
        if (!v.in_use()) continue;
        any_voice = true;
        render_lumo_voice(v, shared_, {left, n}, {right, n});
        // newest is the in-use voice with the highest age after rendering, so a voice that
        // finished in this block does not drive the global sources.
        if (v.in_use() && (newest == nullptr || v.age > newest->age)) newest = &v;
    }

    const float peak = stereo_peak(left, right, n);
    // The follower aims at three times the block peak, capped at 1: a peak of 0.2 gives 0.6. It
    // rises with a 4 ms time constant and falls with 160 ms.
    const float target = std::min(3.0f * peak, 1.0f);
    const bool rising = target > shared_.follower;
    Memo<1, float>& follow = rising ? follower_rise_ : follower_fall_;
    if (!follow.hit({dt})) follow.value = 1.0f - std::exp(-dt / (rising ? 4.0f : 160.0f));
    shared_.follower += (target - shared_.follower) * follow.value;

    take_global_sources(newest);

    std::array<float, fx::kRackRows> rack_offsets;
    std::span<const float> rack_values(shared_.smoothed.data() + kRackFirst, fx::kRackRows);
    bool rack_moved = false;
    float level_offset = 0.0f;
    // Global routes add offsets in the normalised domain: level offsets sum separately, and rack
    // offsets collect per rack row.
    for (std::size_t r = 0; r < global_routes_.count; ++r) {
        const ModSlot& m = global_routes_.slots[r];
        float x = m.amount * global_sources_[m.src];
        if (m.via != 0) x *= global_sources_[m.via];
        if (m.dst == kLevelDb) {
            level_offset += x;
            continue;
        }
        // rack_offsets is zeroed only when the first rack route appears, so blocks with no rack
        // routes skip the fill and read smoothed values directly.
        if (!rack_moved) rack_offsets.fill(0.0f);
        rack_moved = true;
        rack_offsets[m.dst - kRackFirst] += x;
    }
    const auto& curves = lumo_row_curves();
    if (rack_moved) {
        for (std::size_t k = 0; k < fx::kRackRows; ++k) {
            const std::size_t row = kRackFirst + k;
            // Rows with an offset are mapped through their curve from normal plus offset; the
            // others keep their smoothed value.
            rack_values_[k] = rack_offsets[k] != 0.0f ? curve_value(curves[row], shared_.normals[row] + rack_offsets[k])
                                                      : shared_.smoothed[row];
        }
        rack_values = rack_values_;
    }
    const float level = level_offset != 0.0f ? curve_value(curves[kLevelDb], shared_.normals[kLevelDb] + level_offset)
                                             : shared_.smoothed[kLevelDb];
    // The dB to gain conversion is recomputed only when the level changes.
    if (!level_gain_.hit({level})) level_gain_.value = db_to_gain(level);
    const float target_gain = level_gain_.value;

    ProcessContext block = context;
    block.events = {};
    block.sample_position = position;
    // The sidechain is cut to this block's frames from its offset. If either channel cannot cover
    // all n frames, both are dropped, so the rack sees either a full block of sidechain or none.
    if (context.has_sidechain()) {
        const auto slice = [&](std::span<const float> s) {
            return offset < s.size() ? s.subspan(offset, std::min(n, s.size() - offset)) : s.subspan(s.size());
        };
        block.sidechain_left = slice(context.sidechain_left);
        block.sidechain_right = slice(context.sidechain_right);
        if (block.sidechain_left.size() < n || block.sidechain_right.size() < n) {
            block.sidechain_left = {};
            block.sidechain_right = {};
        }
    }
    fx::run_lumo_fx_chain(rack_, rack_values, {left, n}, {right, n}, block, rack_note_hz_.value);
    output_stage(left, right, n);

    // The output gain ramps from the last block's gain to the new one across the block, so level
    // changes do not step. Soft clipping is applied after the gain.
    if (shared_.values[kSoftClip] > 0.5f)
        gain_ramp<true>(left, right, n, gain_, target_gain);
    else
        gain_ramp<false>(left, right, n, gain_, target_gain);
    const float out_peak = stereo_peak(left, right, n);
    gain_ = target_gain;

    // Any voice in use, or an output peak above 1e-6, resets the silence count.
    if (any_voice || out_peak > 1e-6f)
        silent_frames_ = 0;
    else
        silent_frames_ += n;
    const bool frozen = shared_.values[kFxShimmerOn] > 0.5f && shared_.values[kFxShimmerFreeze] > 0.5f;
    // The device sleeps after 6 s of silence when a tail effect is on, otherwise after 0.25 s
    // (12000 frames at 48 kHz). A frozen shimmer keeps it awake.
    const double hold = has_tail() ? 6.0 : 0.25;
    if (!frozen && static_cast<double>(silent_frames_) > static_cast<double>(sr) * hold) asleep_ = true;
}

}  // namespace korvane::lumo
