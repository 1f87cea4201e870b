#include "engine/testing/device_checks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>

#include "engine/catalogue/find_row.h"
#include "engine/catalogue/param_kind.h"
#include "engine/device/create_device.h"
#include "engine/testing/device_rig.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"
#include "engine/testing/silence_soak.h"

namespace korvane::testing {
namespace {

constexpr std::size_t kMostFailures = 24;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

std::string number(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// Collects failures of one check, at most kMostFailures of them.
class Report {
public:
    explicit Report(const DeviceUnderTest& d) : device_(d), ceiling_(dbfs_to_amplitude(d.limits.ceiling_dbfs)) {}

    void fail(std::string message) {
        if (failures_.size() < kMostFailures) failures_.push_back(std::move(message));
    }
    // Finite and under the ceiling; `quiet` also asks for silence.
    void output(const StereoBuffer& out, const std::string& where, bool quiet = false) {
        for (const auto* ch : {&out.left, &out.right}) {
            const char* side = ch == &out.left ? "left" : "right";
            if (auto at = first_non_finite(*ch)) {
                fail(where + ": non-finite output at frame " + std::to_string(*at) + " (" + side + ")");
                return;
            }
            const double p = peak(*ch);
            if (p > ceiling_) {
                fail(where + ": output peaks at " + number(amplitude_db(p)) + " dBFS, above the ceiling of " +
                     number(device_.limits.ceiling_dbfs) + " dBFS (" + side + ")");
                return;
            }
            if (quiet && p > device_.limits.tail_floor) {
                fail(where + ": output should be silent but peaks at " + number(p) + " (" + side + ")");
                return;
            }
        }
    }
    // The latency after every block is the one reported at activation.
    void steady_latency(DeviceRig& rig, std::uint32_t at_activation, const std::string& where) {
        for (std::size_t b = 0; b < rig.block_latencies().size(); ++b)
            if (rig.block_latencies()[b] != at_activation) {
                fail(where + ": latency moved from " + std::to_string(at_activation) + " to " +
                     std::to_string(rig.block_latencies()[b]) + " after block " + std::to_string(b));
                return;
            }
    }
    void realtime(const DeviceRig& rig, const std::string& where) {
        AudioThreadCounts counts = rig.counts();
        if (device_.limits.options_as_messages) counts.apply_options = {};
        if (!counts.clean()) fail(where + ": the audio thread allocated, freed or locked: " + counts.describe());
        if (rig.malformed_events() > 0)
            fail(where + ": process_events sent " + std::to_string(rig.malformed_events()) +
                 " events outside their block or not MIDI");
    }
    // A note effect sends nothing while no notes come in.
    void no_events(const DeviceRig& rig, std::size_t sent_before, const std::string& where) {
        if (rig.events_sent() != sent_before)
            fail(where + ": sent " + std::to_string(rig.events_sent() - sent_before) + " events with no notes in");
    }
    CheckFailures take() { return std::move(failures_); }

private:
    const DeviceUnderTest& device_;
    double ceiling_;
    CheckFailures failures_;
};

bool instrument(const DeviceUnderTest& d) { return d.row != nullptr && d.row->is_instrument(); }
// Instruments and note effects get held chords where effects get none.
bool plays_notes(const DeviceUnderTest& d) { return instrument(d) || d.limits.note_effect; }

// A device is checked as it is loaded: with its text, in its mode.
RigSettings loaded_settings(const DeviceUnderTest& d) {
    RigSettings settings;
    settings.text = d.text;
    settings.offline = d.offline;
    return settings;
}

std::optional<DeviceRig> new_rig(const DeviceUnderTest& d, Report& report, RigSettings settings = {}) {
    auto device = d.make ? d.make() : nullptr;
    if (!device) {
        report.fail("no device is built for it");
        return std::nullopt;
    }
    settings.note_effect = d.limits.note_effect;
    return DeviceRig(std::move(device), d.row, std::move(settings));
}

// What a device hears: instruments get silence (the framework gives them
// no input), effects a tone over noise.
StereoBuffer program(const DeviceUnderTest& d, double rate, std::size_t frames, std::uint64_t seed = 1) {
    if (instrument(d)) return StereoBuffer(frames);
    const SignalSpec spec{{sine_part(220.0, -12.0), noise_part(-12.0)}};
    return StereoBuffer(render_signal(spec, rate, frames, seed), render_signal(spec, rate, frames, seed + 1));
}

StereoBuffer slice(const StereoBuffer& b, std::size_t from, std::size_t frames) {
    const auto at = static_cast<std::ptrdiff_t>(from), end = static_cast<std::ptrdiff_t>(from + frames);
    return {{b.left.begin() + at, b.left.begin() + end}, {b.right.begin() + at, b.right.begin() + end}};
}

std::size_t frames_for(double seconds, double rate) { return static_cast<std::size_t>(seconds * rate); }

CheckFailures check_rates(const DeviceUnderTest& d) {
    Report report(d);
    for (float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
        RigSettings settings;
        settings.sample_rate = rate;
        auto rig = new_rig(d, report, settings);
        if (!rig) break;
        const std::string where = "at " + number(rate) + " Hz";
        const std::uint32_t latency = rig->latency();
        const std::size_t frames = frames_for(0.5, rate);
        const auto notes = rough_note_stream(frames, rate);
        report.output(rig->run(program(d, rate, frames), BlockSizes::fixed(256), notes), where);
        report.steady_latency(*rig, latency, where);
        report.realtime(*rig, where);
    }
    return report.take();
}

CheckFailures check_blocks(const DeviceUnderTest& d) {
    Report report(d);
    auto rig = new_rig(d, report);
    if (!rig) return report.take();
    const double rate = rig->settings().sample_rate;
    const std::uint32_t latency = rig->latency();
    const std::size_t frames = frames_for(1.0, rate);
    const auto notes = rough_note_stream(frames, rate);
    const auto sizes = table_block_sizes();
    report.output(rig->run(program(d, rate, frames), BlockSizes::cycle({sizes.begin(), sizes.end()}), notes),
                  "blocks of 1 to 1024 frames");
    const StereoBuffer sidechain = program(d, rate, frames, 7);
    report.output(rig->run(program(d, rate, frames, 3), BlockSizes::random(1, 1024, 5), notes, &sidechain),
                  "random blocks with a sidechain");
    report.steady_latency(*rig, latency, "blocks");
    report.realtime(*rig, "blocks");
    return report.take();
}

// Each parameter at its minimum, maximum, default and NaN, through set_param
// and through apply_options, each followed by a block; then all at once.
CheckFailures check_parameters(const DeviceUnderTest& d) {
    Report report(d);
    auto rig = new_rig(d, report);
    if (!rig) return report.take();
    const double rate = rig->settings().sample_rate;
    // Short blocks per value keep rows of hundreds of parameters quick; a NaN
    // or a blow-up shows at once, a slower one in the runs of all at once.
    const std::size_t short_block = 64, long_block = 256, long_blocks = 16;
    const auto params = d.row != nullptr ? d.row->params : std::span<const catalogue::ParamRow>{};
    const std::size_t frames = params.size() * 8 * short_block + 4 * long_blocks * long_block;
    const StereoBuffer input = program(d, rate, frames);
    // Instruments hold a chord through it all.
    const auto chord = plays_notes(d) ? held_notes(48, 4, 100, 0, 0, 4) : std::vector<TimedNote>{};
    std::size_t pos = 0;
    auto play = [&](const std::string& where, std::size_t block) {
        if (pos + block > frames) return;
        report.output(rig->run(slice(input, pos, block), BlockSizes::fixed(block),
                               pos == 0 ? std::span<const TimedNote>(chord) : std::span<const TimedNote>()),
                      where);
        pos += block;
    };
    const Options defaults = rig->options();
    for (std::size_t i = 0; i < params.size(); ++i) {
        const catalogue::ParamRow& p = params[i];
        for (double v : {p.min, p.max, p.default_value, kNan}) {
            const std::string value = std::string(p.name) + " = " + number(v);
            rig->set_param(i, v);
            play(value + " through set_param", short_block);
            Options one = defaults;
            one.insert_or_assign(std::string(p.name), v);
            rig->apply_options(one);
            play(value + " through apply_options", short_block);
        }
        rig->apply_options(defaults);
    }
    auto all = [&](const char* what, auto value_of) {
        Options o = defaults;
        for (const catalogue::ParamRow& p : params) o.insert_or_assign(std::string(p.name), value_of(p));
        rig->apply_options(o);
        const std::string label = std::string("every parameter at its ").append(what);
        for (std::size_t b = 0; b < long_blocks; ++b) play(label, long_block);
    };
    all("minimum", [](const catalogue::ParamRow& p) { return p.min; });
    all("maximum", [](const catalogue::ParamRow& p) { return p.max; });
    all("NaN", [](const catalogue::ParamRow&) { return kNan; });
    all("default", [](const catalogue::ParamRow& p) { return p.default_value; });
    report.realtime(*rig, "parameters");
    return report.take();
}

CheckFailures check_reset(const DeviceUnderTest& d) {
    Report report(d);
    auto rig = new_rig(d, report);
    if (!rig) return report.take();
    const double rate = rig->settings().sample_rate;
    const std::size_t frames = frames_for(0.5, rate);
    const std::uint32_t latency = rig->latency();
    const auto loud = plays_notes(d) ? held_notes(40, 16, 127, 0, 0, 2) : std::vector<TimedNote>{};
    StereoBuffer burst =
        instrument(d) ? StereoBuffer(frames) : StereoBuffer(white_noise(0.0, frames, 3), white_noise(0.0, frames, 4));
    report.output(rig->run(burst, BlockSizes::fixed(256), loud), "a loud half second");
    rig->reset();
    const std::size_t sent = rig->events_sent();
    report.output(rig->run_silence(frames, BlockSizes::fixed(256)), "silence after reset",
                  !d.limits.sounds_from_silence);
    report.no_events(*rig, sent, "silence after reset");
    report.steady_latency(*rig, latency, "reset");
    report.realtime(*rig, "reset");
    return report.take();
}

// Every parameter a quarter of the way from its default toward its far end.
double moved_value(const catalogue::ParamRow& p) {
    return p.max > p.default_value ? p.default_value + 0.25 * (p.max - p.default_value)
                                   : p.default_value - 0.25 * (p.default_value - p.min);
}

// The lengths of one comparison with a fresh instance, each some frames off
// every step grid of a power of two frames.
struct FreshPhrase {
    double before_seconds;  // played before the reset, the case's values in its first half and last 10 ms
    double after_seconds;   // compared after it
};

// The sanitizer tree checks memory, not tails: shorter phrases after the reset keep it quick.
// There a stepped parameter takes one other value only: building and
// preparing a Lumo for each case takes a tenth of a second.
#if defined(__SANITIZE_ADDRESS__)
constexpr FreshPhrase kMovedPhrase{0.5, 0.75};
constexpr FreshPhrase kSteppedPhrase{0.08, 0.1};
constexpr std::size_t kMostStepsTried = 1;
#else
constexpr FreshPhrase kMovedPhrase{0.5, 1.5};
constexpr FreshPhrase kSteppedPhrase{0.08, 0.15};
constexpr std::size_t kMostStepsTried = std::numeric_limits<std::size_t>::max();
#endif
constexpr std::size_t kOffGrid = 7;

// Held over the reset: a chord, the sustain pedal with a note it keeps, pitch
// bend and mod wheel, after a stream of rough playing over `seconds`;
// nothing follows `end`, where the parameters move.
std::vector<TimedNote> notes_before_reset(std::size_t end, double seconds, double rate) {
    const auto at = [&](double share) { return static_cast<std::uint64_t>(share * seconds * rate); };
    std::vector<TimedNote> n = rough_note_stream(at(0.8), rate);
    n.push_back({at(0.8), pitch_bend(11000)});
    n.push_back({at(0.8), controller(1, 90)});
    for (std::uint8_t key : {48, 52, 55, 60}) n.push_back({at(0.82), note_on(key, 110)});
    n.push_back({at(0.86), controller(64, 127)});
    n.push_back({at(0.88), note_on(67, 100)});
    n.push_back({at(0.92), note_off(67)});
    std::erase_if(n, [&](const TimedNote& t) { return t.frame >= end; });
    sort_notes(n);
    return n;
}

// From the reset on, over `seconds`: a note at once, the releases of the
// chord held over the reset, then a chord struck and released.
std::vector<TimedNote> notes_after_reset(double seconds, double rate) {
    const auto at = [&](double share) { return static_cast<std::uint64_t>(share * seconds * rate); };
    std::vector<TimedNote> n;
    n.push_back({3, note_on(64, 90)});
    for (std::uint8_t key : {48, 52, 55, 60}) n.push_back({at(0.07), note_off(key)});
    n.push_back({at(0.13), note_off(64)});
    for (std::uint8_t key : {50, 53, 57, 62}) {
        n.push_back({at(0.33), note_on(key, 100)});
        n.push_back({at(0.67), note_off(key)});
    }
    sort_notes(n);
    return n;
}

// The largest difference between two runs and where it lies.
struct Difference {
    double most = 0.0;
    std::optional<std::size_t> first;  // the first frame that differs
    std::size_t at = 0;                // the frame of the largest difference
};

Difference difference(const StereoBuffer& a, const StereoBuffer& b) {
    Difference d;
    for (std::size_t i = 0; i < std::min(a.frames(), b.frames()); ++i) {
        const double e = std::max(std::fabs(double{a.left[i]} - b.left[i]), std::fabs(double{a.right[i]} - b.right[i]));
        if (a.left[i] == b.left[i] && a.right[i] == b.right[i]) continue;
        if (!d.first) d.first = i;
        // A NaN on one side only counts as the largest difference.
        if (!(e <= d.most)) {
            d.most = std::isnan(e) ? std::numeric_limits<double>::infinity() : e;
            d.at = i;
        }
    }
    return d;
}

std::string event_text(const TimedNote& n) {
    return "frame " + std::to_string(n.frame) + " status " + std::to_string(n.event.status) + " " +
           std::to_string(n.event.data1) + " " + std::to_string(n.event.data2);
}

// One comparison with a fresh instance: the values (one per row parameter)
// that the played instance moves to and the fresh one is activated with.
struct FreshCase {
    std::vector<double> values;
    FreshPhrase phrase;
    std::string where;  // leads its failures; empty for every parameter moved
};

// `played` plays the first half of the case's phrase at the case's values,
// so that whatever they set going (random sequences, arpeggios, tempo-locked
// phases) runs, then its values from before, and moves to the case's values
// again 10 ms before the end; it is reset, and from then on must play as a
// fresh instance activated with those values and `settings`. Gives back the
// fresh instance, played as far as the other, for the next case to play.
std::optional<DeviceRig> compare_with_fresh(const DeviceUnderTest& d, Report& report, DeviceRig& played,
                                            const RigSettings& settings, const FreshCase& c) {
    const double rate = played.settings().sample_rate;
    const std::size_t reset_at = frames_for(c.phrase.before_seconds, rate) + kOffGrid,
                      move_at = reset_at - frames_for(0.01, rate);
    const std::size_t after = frames_for(c.phrase.after_seconds, rate) + kOffGrid;
    const auto params = d.row != nullptr ? d.row->params : std::span<const catalogue::ParamRow>{};
    RigSettings fresh_settings = settings;
    for (std::size_t i = 0; i < params.size(); ++i)
        fresh_settings.values.insert_or_assign(std::string(params[i].name), c.values[i]);
    auto fresh = new_rig(d, report, fresh_settings);
    if (!fresh) return std::nullopt;
    // Only the first case asks for sound: a switch may well silence a device.
    const bool must_sound = c.where.empty();

    std::vector<double> earlier;
    for (const catalogue::ParamRow& p : params) {
        const auto given = played.options().find(std::string(p.name));
        earlier.push_back(given != played.options().end() ? given->second : p.default_value);
    }
    const auto move = [&](const std::vector<double>& values) {
        for (std::size_t i = 0; i < params.size(); ++i) played.change_param(i, values[i]);
        // Then the whole map, as the main thread hands over rows that set_param leaves to it.
        played.apply_options(played.options());
    };
    const std::size_t half = move_at / 2;
    const auto before = notes_before_reset(move_at, c.phrase.before_seconds, rate),
               later = notes_after_reset(c.phrase.after_seconds, rate);
    std::vector<TimedNote> first_half, second_half;
    for (const TimedNote& n : before) {
        if (n.frame < half) first_half.push_back(n);
        else second_half.push_back({n.frame - half, n.event});
    }
    if (d.limits.note_effect) {
        move(c.values);
        played.run_events(half, BlockSizes::fixed(256), first_half);
        move(earlier);
        played.run_events(move_at - half, BlockSizes::fixed(256), second_half);
        move(c.values);
        played.run_events(reset_at - move_at, BlockSizes::fixed(256), {});
        played.reset();
        fresh->transport().position = played.transport().position;
        const auto a = played.run_events(after, BlockSizes::fixed(256), later);
        const auto b = fresh->run_events(after, BlockSizes::fixed(256), later);
        if (b.empty() && must_sound)
            report.fail("the fresh instance sends nothing after the reset: nothing to compare");
        for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
            const bool same = i < a.size() && i < b.size() && a[i].frame == b[i].frame &&
                              a[i].event.status == b[i].event.status && a[i].event.data1 == b[i].event.data1 &&
                              a[i].event.data2 == b[i].event.data2;
            if (same) continue;
            report.fail(c.where + "after the reset, event " + std::to_string(i) + " is " +
                        (i < a.size() ? event_text(a[i]) : std::string("missing")) + " where a fresh instance sends " +
                        (i < b.size() ? event_text(b[i]) : std::string("nothing")));
            break;
        }
    } else {
        // Instruments get no input; effects a loud noise on both inputs, then the program.
        const bool effect = !instrument(d);
        const auto noise = [&](std::uint64_t seed) {
            return effect ? StereoBuffer(white_noise(0.0, reset_at, seed), white_noise(0.0, reset_at, seed + 1))
                          : StereoBuffer(reset_at);
        };
        const StereoBuffer loud = noise(3), loud_key = noise(5);
        const auto play_part = [&](std::size_t from, std::size_t to, const std::vector<TimedNote>& notes) {
            const StereoBuffer part = slice(loud, from, to - from), part_key = slice(loud_key, from, to - from);
            report.output(played.run(part, BlockSizes::fixed(256), notes, effect ? &part_key : nullptr),
                          c.where + "before the reset");
        };
        move(c.values);
        play_part(0, half, first_half);
        move(earlier);
        play_part(half, move_at, second_half);
        move(c.values);
        play_part(move_at, reset_at, {});
        played.reset();
        fresh->transport().position = played.transport().position;
        const StereoBuffer input = program(d, rate, after, 11), key = program(d, rate, after, 13);
        const StereoBuffer a = played.run(input, BlockSizes::fixed(256), later, effect ? &key : nullptr);
        const StereoBuffer b = fresh->run(input, BlockSizes::fixed(256), later, effect ? &key : nullptr);
        report.output(a, c.where + "after the reset");
        const double level = std::max(peak(b.left), peak(b.right));
        if (!(level > 1e-6) && !d.limits.silent_unloaded && must_sound)
            report.fail("the fresh instance plays nothing after the reset: nothing to compare");
        const Difference diff = difference(a, b);
        if (diff.first)
            report.fail(c.where + "after the reset the output differs from a fresh instance's by " + number(diff.most) +
                        " at " + number(static_cast<double>(diff.at) / rate) + " s (first at " +
                        number(static_cast<double>(*diff.first) / rate) + " s; the fresh output peaks at " +
                        number(level) + ")");
    }
    report.realtime(played, c.where + "played and reset");
    report.realtime(*fresh, c.where + "fresh");
    return fresh;
}

// Whole values up to this many besides the default are each tried; a
// parameter of more tries its ends and the step beside its default.
constexpr std::size_t kEveryStepUpTo = 8;

// The values a stepped parameter (a switch, a choice, a count) takes in the
// fresh check besides its default.
std::vector<double> other_steps(const catalogue::ParamRow& p, std::uint8_t kind) {
    const double low = std::ceil(p.min), high = std::floor(p.max), home = std::round(p.default_value);
    std::vector<double> steps;
    if (kind == catalogue::kSwitchParam) {
        steps.push_back(p.default_value >= 0.5 ? p.min : p.max);
    } else if (high - low <= static_cast<double>(kEveryStepUpTo)) {
        for (double v = low; v <= high; v += 1.0)
            if (v != home) steps.push_back(v);
    } else {
        for (double v : {home < high ? home + 1.0 : home - 1.0, low, high})
            if (v != home && std::find(steps.begin(), steps.end(), v) == steps.end()) steps.push_back(v);
    }
    return steps;
}

// A device played, its parameters moved and then reset plays on as a fresh
// instance activated with the same values and text: fed the same input,
// notes, block cuts and transport positions from the reset on, both give the
// same output, sample for sample. The fresh instance starts at the reset's
// song position, so that a phase locked to the song is the same in both and
// one counted from the device's own start is too. Both run the same code on
// what should be the same state, so any difference, down to the sign of a
// denormal guard, is state the reset kept. The reset lands off every step
// grid of a power of two frames; the device plays the values of the case for
// the first half of the phrase before it, so that what they set going runs,
// and moves to them again 10 ms before it, so that glides are under way; an
// effect hears its second phrase from the reset on, so that nothing settles
// before the outputs are compared. First every
// parameter moves a quarter of the way; then each switch, choice and count
// alone takes its other values, the rest at their defaults, over shorter
// phrases, each case played on by the fresh instance of the one before.
CheckFailures check_fresh(const DeviceUnderTest& d) {
    Report report(d);
    RigSettings settings = loaded_settings(d);
    auto played = new_rig(d, report, settings);
    if (!played) return report.take();
    const auto params = d.row != nullptr ? d.row->params : std::span<const catalogue::ParamRow>{};
    FreshCase moved{{}, kMovedPhrase, {}};
    for (const catalogue::ParamRow& p : params) moved.values.push_back(moved_value(p));
    std::optional<DeviceRig> next = compare_with_fresh(d, report, *played, settings, moved);

    FreshCase alone{{}, kSteppedPhrase, {}};
    for (const catalogue::ParamRow& p : params) alone.values.push_back(p.default_value);
    for (std::size_t i = 0; i < params.size() && next; ++i) {
        const std::uint8_t kind = catalogue::param_kind(d.row->key, params[i].unit);
        if (kind == catalogue::kContinuousParam) continue;
        std::vector<double> steps = other_steps(params[i], kind);
        if (steps.size() > kMostStepsTried) steps.resize(kMostStepsTried);
        for (double v : steps) {
            if (!next) break;
            alone.values[i] = v;
            alone.where = "with " + std::string(params[i].name) + " = " + number(v) + ": ";
            next = compare_with_fresh(d, report, *next, settings, alone);
        }
        alone.values[i] = params[i].default_value;
    }
    return report.take();
}

CheckFailures check_texts(const DeviceUnderTest& d) {
    Report report(d);
    std::string nested(1 << 18, '[');
    static constexpr char kGarbage[] = "\x01\xff{\"not\": [a text}}\0 tail";
    const std::pair<const char*, std::optional<std::string>> texts[] = {
        {"no text", std::nullopt},
        {"an empty text", std::string()},
        {"a garbage text", std::string(kGarbage, sizeof kGarbage - 1)},
        {"a huge text", std::string(1 << 20, 'x')},
        {"a huge nested text", nested},
    };
    for (const auto& [what, text] : texts) {
        RigSettings settings;
        settings.text = text;
        auto rig = new_rig(d, report, settings);
        if (!rig) break;
        const double rate = rig->settings().sample_rate;
        const std::size_t frames = frames_for(0.25, rate);
        report.output(rig->run(program(d, rate, frames), BlockSizes::fixed(256), rough_note_stream(frames, rate)),
                      std::string("after ") + what);
        report.realtime(*rig, std::string("after ") + what);
    }
    return report.take();
}

CheckFailures check_silence(const DeviceUnderTest& d) {
    Report report(d);
    auto rig = new_rig(d, report);
    if (!rig) return report.take();
    const std::uint32_t latency = rig->latency();
    report.output(rig->run_silence(frames_for(1.0, rig->settings().sample_rate), BlockSizes::fixed(256)), "silence in",
                  !d.limits.sounds_from_silence);
    report.no_events(*rig, 0, "silence in");
    report.steady_latency(*rig, latency, "silence");
    report.realtime(*rig, "silence");
    return report.take();
}

CheckFailures check_impulse(const DeviceUnderTest& d) {
    Report report(d);
    const auto params = d.row != nullptr ? d.row->params : std::span<const catalogue::ParamRow>{};
    const std::pair<const char*, double catalogue::ParamRow::*> settings[] = {
        {"defaults", &catalogue::ParamRow::default_value},
        {"every parameter at its maximum", &catalogue::ParamRow::max},
        {"every parameter at its minimum", &catalogue::ParamRow::min},
    };
    for (const auto& [what, field] : settings) {
        auto rig = new_rig(d, report);
        if (!rig) break;
        Options o = rig->options();
        for (const catalogue::ParamRow& p : params) o.insert_or_assign(std::string(p.name), p.*field);
        rig->apply_options(o);
        const std::uint32_t latency = rig->latency();
        const std::size_t frames = frames_for(1.0, rig->settings().sample_rate);
        const std::string where = std::string("an impulse at ") + what;
        report.output(rig->run(StereoBuffer(impulse(frames)), BlockSizes::fixed(256)), where);
        report.steady_latency(*rig, latency, where);
        report.realtime(*rig, where);
    }
    return report.take();
}

CheckFailures check_messages(const DeviceUnderTest& d) {
    Report report(d);
    auto rig = new_rig(d, report);
    if (!rig) return report.take();
    DeviceMessageOf<int> number_message(7);
    DeviceMessageOf<std::string> text_message(std::string(100, 'm'));
    rig->handle_message(number_message);
    rig->handle_message(text_message);
    const double rate = rig->settings().sample_rate;
    const std::size_t frames = frames_for(0.5, rate);
    const auto produced =
        rig->run_events(frames, BlockSizes::cycle({1, 64, 256, 1000}), rough_note_stream(frames, rate));
    for (const TimedNote& n : produced)
        if (n.frame >= frames || n.event.size < 1 || n.event.size > 3) {
            report.fail("process_events gave a note outside its block or with a bad size");
            break;
        }
    report.output(rig->run(program(d, rate, frames), BlockSizes::fixed(256)), "audio after messages and events");
    report.realtime(*rig, "messages and events");
    return report.take();
}

// Without the framework's flush-to-zero, so that denormals the device keeps
// in silence show in the processor's flags.
CheckFailures check_soak(const DeviceUnderTest& d) {
    Report report(d);
    RigSettings bare;
    bare.flush_denormals = false;
    auto rig = new_rig(d, report, bare);
    if (!rig) return report.take();
    SoakSettings s;
    s.silence_seconds = d.soak_seconds;
    s.decay_floor = d.limits.sounds_from_silence ? std::numeric_limits<double>::infinity() : d.limits.tail_floor;
    for (std::string& f : silence_soak(*rig, s).failures) report.fail(std::move(f));
    report.realtime(*rig, "soak");
    return report.take();
}

// The lists of a careless host or caller: notes out of time order and past
// the block, and a block of 4,096 of them in no order.
struct ListedBlock {
    std::size_t frames;
    std::vector<NoteEvent> events;
};

NoteEvent at(std::uint32_t frame, NoteEvent e) {
    e.frame = frame;
    return e;
}

std::vector<ListedBlock> blocks_out_of_order() {
    constexpr std::uint32_t kPast = std::numeric_limits<std::uint32_t>::max();
    std::vector<ListedBlock> blocks = {
        {1024, {at(500, note_on(60, 100)), at(100, note_on(64, 90))}},
        {1024, {at(900, note_off(60)), at(0, note_off(64))}},
        {1024, {at(1023, note_on(48, 110)), at(0, note_on(55, 80)), at(511, note_on(52, 100))}},
        {1024, {at(5000, note_off(48)), at(1024, note_off(55)), at(kPast, note_off(52)), at(3, note_on(67, 70))}},
        {64, {at(100, note_off(67)), at(0, note_on(69, 100)), at(63, controller(64, 127))}},
        {1, {at(7, note_off(69)), at(0, controller(64, 0))}},
    };
    ListedBlock crowd{1024, {}};
    std::uint32_t h = 12345;
    for (std::size_t i = 0; i < 4096; ++i) {
        h = h * 1664525u + 1013904223u;
        const auto frame = (h >> 8) % 1536;  // a third of them past the block
        const auto key = static_cast<std::uint8_t>(36 + (h >> 20) % 48);
        NoteEvent e = (h & 3) == 0 ? note_off(key) : note_on(key, static_cast<std::uint8_t>(40 + (h >> 4) % 80));
        if ((h & 0xFF) < 8) e = (h & 0x100) ? controller(64, (h & 0x200) ? 127 : 0) : pitch_bend((h >> 9) & 0x3FFF);
        crowd.events.push_back(at(frame, e));
    }
    blocks.push_back(std::move(crowd));
    ListedBlock ending{1024, {at(600, controller(123, 0)), at(0, controller(64, 0))}};
    for (std::uint8_t key = 36; key < 84; ++key) ending.events.push_back(at(300, note_off(key)));
    blocks.push_back(std::move(ending));
    for (int i = 0; i < 6; ++i) blocks.push_back({1024, {}});
    return blocks;
}

// The same list as a device takes it: each event no earlier than the one
// before it and inside the block (a block of no frames has only its start).
std::vector<NoteEvent> in_time_order(std::vector<NoteEvent> events, std::size_t frames) {
    const auto last = static_cast<std::uint32_t>(frames > 0 ? frames - 1 : 0);
    std::uint32_t latest = 0;
    for (NoteEvent& e : events) {
        latest = std::max(latest, std::min(e.frame, last));
        e.frame = latest;
    }
    return events;
}

// Two instances hear the same blocks, one with the careless lists, one with
// the lists as the device should take them: both give the same output, sample
// for sample (a note effect the same notes), finite and under the ceiling.
CheckFailures check_order(const DeviceUnderTest& d) {
    Report report(d);
    RigSettings settings = loaded_settings(d);
    // The vocoder's synth plays the notes, the pitch corrector aims at them.
    const std::pair<std::string_view, double> follow_notes[] = {{"notes", 2.0}, {"midi_target", 1.0}};
    if (d.row != nullptr)
        for (const catalogue::ParamRow& p : d.row->params)
            for (const auto& [name, value] : follow_notes)
                if (p.name == name) settings.values.insert_or_assign(std::string(name), value);
    auto careless = new_rig(d, report, settings), sorted = new_rig(d, report, settings);
    if (!careless || !sorted) return report.take();
    const double rate = careless->settings().sample_rate;
    const std::vector<ListedBlock> blocks = blocks_out_of_order();
    std::size_t total = 0;
    for (const ListedBlock& b : blocks) total += b.frames;
    const StereoBuffer input = program(d, rate, total);
    StereoBuffer heard_careless = input, heard_sorted = input;
    std::vector<std::vector<NoteEvent>> ordered;
    for (const ListedBlock& b : blocks) ordered.push_back(in_time_order(b.events, b.frames));
    std::size_t pos = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::size_t n = blocks[i].frames;
        const auto play = [&](DeviceRig& rig, StereoBuffer& out, const std::vector<NoteEvent>& events) {
            rig.process_block(std::span<float>(out.left).subspan(pos, n), std::span<float>(out.right).subspan(pos, n),
                              events);
        };
        play(*careless, heard_careless, blocks[i].events);
        play(*sorted, heard_sorted, ordered[i]);
        if (d.limits.note_effect) {
            const auto a = careless->last_block_sent(), b = sorted->last_block_sent();
            const bool same =
                std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const NoteEvent& x, const NoteEvent& y) {
                    return x.frame == y.frame && x.status == y.status && x.data1 == y.data1 && x.data2 == y.data2;
                });
            if (!same)
                report.fail("block " + std::to_string(i) + ": sends " + std::to_string(a.size()) +
                            " notes where the list in time order makes it send " + std::to_string(b.size()) +
                            (a.size() == b.size() ? ", not the same" : ""));
        }
        pos += n;
    }
    report.output(heard_careless, "lists out of order");
    const Difference diff = difference(heard_careless, heard_sorted);
    if (diff.first)
        report.fail("lists out of order play other than in time order: by " + number(diff.most) + " at frame " +
                    std::to_string(diff.at) + " (first at frame " + std::to_string(*diff.first) + ")");
    report.realtime(*careless, "lists out of order");
    report.realtime(*sorted, "lists in time order");
    return report.take();
}

constexpr DeviceCheck kChecks[] = {
    {"rates", &check_rates},     {"blocks", &check_blocks},     {"parameters", &check_parameters},
    {"reset", &check_reset},     {"texts", &check_texts},       {"silence", &check_silence},
    {"impulse", &check_impulse}, {"messages", &check_messages}, {"soak", &check_soak},
    {"fresh", &check_fresh},     {"order", &check_order},
};

std::vector<std::size_t> make_block_sizes() {
    std::vector<std::size_t> sizes;
    for (std::size_t n = 1; n <= 64; ++n) sizes.push_back(n);
    for (std::size_t p = 128; p <= 1024; p *= 2)
        for (std::size_t n : {p - 1, p, p + 1}) sizes.push_back(std::min<std::size_t>(n, 1024));
    for (std::size_t n : {97, 333, 600, 777, 1000}) sizes.push_back(n);
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

}  // namespace

DeviceUnderTest device_for_key(std::string_view key, DeviceLimits limits) {
    DeviceUnderTest d;
    d.name = std::string(key);
    d.make = [k = std::string(key)] { return create_device(k); };
    d.row = catalogue::find_row(key);
    d.limits = limits;
    return d;
}

std::span<const DeviceCheck> device_checks() { return kChecks; }

CheckFailures run_device_check(const DeviceUnderTest& device, std::string_view check) {
    for (const DeviceCheck& c : kChecks)
        if (c.name == check) return c.run(device);
    return {"there is no check named '" + std::string(check) + "'"};
}

std::span<const std::size_t> table_block_sizes() {
    static const std::vector<std::size_t> sizes = make_block_sizes();
    return sizes;
}

}  // namespace korvane::testing
