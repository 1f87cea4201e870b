// Every row through the framework's boundary, as a careless host drives it:
// samples that are not audio on any input never break a device, a block
// however full of events loses no note, and lists out of time order play as
// the same lists in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "engine/testing/realtime_counter.h"
#include "host/clap_host/audio_buffers.h"
#include "host/clap_host/events.h"
#include "host/clap_host/plugin_instance.h"

namespace korvane {
namespace {

constexpr double kRate = 48000.0;
constexpr std::uint32_t kBlock = 512;

std::shared_ptr<host::Module> every_row() {
    static std::shared_ptr<host::Module> module = [] {
        std::string error;
        auto loaded = host::Module::load(KORVANE_EVERY_ROW_CLAP, &error);
        if (!loaded) ADD_FAILURE() << "cannot load the test module: " << error;
        return loaded;
    }();
    return module;
}

struct RowShape {
    std::string id;
    std::vector<std::string> inputs;  // audio input port names
    bool notes_in = false;
    bool audio_out = false;
};

std::vector<RowShape> row_shapes() {
    std::vector<RowShape> shapes;
    const auto module = every_row();
    if (!module) return shapes;
    for (const host::PluginDescription& d : module->plugins()) {
        auto instance = host::Instance::create(module, d.id);
        if (!instance || !instance->init()) continue;
        RowShape shape{d.id, {}, !instance->note_ports(true).empty(), !instance->audio_ports(false).empty()};
        for (const host::AudioPortInfo& port : instance->audio_ports(true)) shape.inputs.push_back(port.name);
        shapes.push_back(std::move(shape));
    }
    return shapes;
}

const std::vector<RowShape>& shapes() {
    static const std::vector<RowShape> all = row_shapes();
    return all;
}

std::vector<RowShape> rows_where(bool (*keep)(const RowShape&)) {
    std::vector<RowShape> kept;
    for (const RowShape& shape : shapes())
        if (keep(shape)) kept.push_back(shape);
    return kept;
}

std::string case_name(const ::testing::TestParamInfo<RowShape>& info) {
    std::string name = info.param.id;
    if (name.starts_with("com.korvane.")) name = name.substr(12);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

void PrintTo(const RowShape& shape, std::ostream* os) { *os << shape.id; }

struct Setting {
    const char* name;
    double value;
};

// The switches that open a row's sidechain or carrier input.
constexpr Setting kSecondInput[] = {{"sc_external", 1.0}, {"carrier", 1.0}};
// The settings by which a row that reads notes follows them: the vocoder's
// carrier plays them, the pitch corrector aims at them.
constexpr Setting kFollowNotes[] = {{"notes", 2.0}, {"midi_target", 1.0}};

// An active instance with those of `settings` that it has.
std::unique_ptr<host::Instance> started(const RowShape& row, std::span<const Setting> settings,
                                        std::uint32_t max_frames = 1024) {
    std::string error;
    auto instance = host::Instance::create(every_row(), row.id, &error);
    EXPECT_NE(instance, nullptr) << error;
    if (!instance) return nullptr;
    EXPECT_TRUE(instance->init());
    host::EventList on;
    for (const Setting& s : settings)
        if (std::optional<host::ParamInfo> p = instance->find_param(s.name))
            on.add(host::param_value(0, p->id, s.value));
    instance->flush(&on, nullptr);
    EXPECT_TRUE(instance->activate(kRate, 1, max_frames));
    EXPECT_TRUE(instance->start_processing());
    return instance;
}

double rms(std::span<const float> x) {
    double sum = 0.0;
    for (float v : x) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(std::max<std::size_t>(x.size(), 1)));
}

double peak(std::span<const float> x) {
    double p = 0.0;
    for (float v : x) p = std::max(p, static_cast<double>(std::fabs(v)));
    return p;
}

// ---- Samples that are not audio ----

// A burst on one input port, one second's look after it.
constexpr std::uint32_t kBurstAt = 24000 + 77;  // inside block 47
constexpr std::uint32_t kBurstFrames = 8;
constexpr std::uint32_t kAfterBurstBlock = kBurstAt / kBlock + 1;
constexpr std::uint32_t kCheckFrom = kBurstAt + 48000;
constexpr std::uint32_t kCheckFrames = 12000;
constexpr std::uint32_t kBlocks = (kCheckFrom + kCheckFrames + kBlock - 1) / kBlock;

// A tone over noise, different on each port and channel.
float program(std::uint32_t port, std::uint32_t channel, std::uint32_t frame) {
    std::uint32_t h = frame * 2654435761u ^ (port * 2 + channel + 1) * 2246822519u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    const double noise = static_cast<double>(h) / 4294967296.0 * 2.0 - 1.0;
    const double hz = port == 0 ? 220.0 : 110.0;
    return static_cast<float>(0.25 * std::sin(2.0 * M_PI * hz * frame / kRate + channel) + 0.1 * noise);
}

struct Burst {
    const char* name;
    float value;
};

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer tree checks memory on the two kinds of burst.
constexpr Burst kBursts[] = {{"NaN", std::numeric_limits<float>::quiet_NaN()},
                             {"FLT_MAX", std::numeric_limits<float>::max()}};
#else
constexpr Burst kBursts[] = {
    {"NaN", std::numeric_limits<float>::quiet_NaN()},  {"+Inf", std::numeric_limits<float>::infinity()},
    {"-Inf", -std::numeric_limits<float>::infinity()}, {"FLT_MAX", std::numeric_limits<float>::max()},
    {"-FLT_MAX", -std::numeric_limits<float>::max()},  {"1e30", 1e30f}};
#endif

struct Played {
    std::vector<float> left, right;  // by absolute frame
    std::optional<std::uint32_t> first_non_finite;
};

// The row fed the program from block `first_block` on, with `burst` (or
// nothing) written over both channels of `port` at kBurstAt.
Played play(const RowShape& row, std::uint32_t port, std::optional<float> burst, std::uint32_t first_block = 0) {
    Played out;
    out.left.assign(kBlocks * kBlock, 0.0f);
    out.right.assign(kBlocks * kBlock, 0.0f);
    auto instance = started(row, kSecondInput);
    if (!instance) return out;
    host::AudioBuffers buffers(std::vector<std::uint32_t>(row.inputs.size(), 2), {2}, kBlock);
    for (std::uint32_t b = first_block; b < kBlocks; ++b) {
        for (std::uint32_t p = 0; p < row.inputs.size(); ++p)
            for (std::uint32_t c = 0; c < 2; ++c)
                for (std::uint32_t i = 0; i < kBlock; ++i) {
                    const std::uint32_t frame = b * kBlock + i;
                    const bool bursting = burst && p == port && frame >= kBurstAt && frame < kBurstAt + kBurstFrames;
                    buffers.input(p, c)[i] = bursting ? *burst : program(p, c, frame);
                }
        EXPECT_EQ(instance->process(buffers, kBlock), CLAP_PROCESS_CONTINUE);
        instance->pump_all();
        for (std::uint32_t i = 0; i < kBlock; ++i) {
            const std::uint32_t frame = b * kBlock + i;
            out.left[frame] = buffers.output(0, 0)[i];
            out.right[frame] = buffers.output(0, 1)[i];
            if (!out.first_non_finite && !(std::isfinite(out.left[frame]) && std::isfinite(out.right[frame])))
                out.first_non_finite = frame;
        }
    }
    return out;
}

// How far the look-window of `x` is from that of `reference`, against the reference's level.
double distance(const Played& x, const Played& reference) {
    double error = 0.0, level = 0.0;
    for (std::uint32_t i = kCheckFrom; i < kCheckFrom + kCheckFrames; ++i)
        for (auto ch : {&Played::left, &Played::right}) {
            const double d = static_cast<double>((x.*ch)[i]) - (reference.*ch)[i];
            error += d * d;
            level += static_cast<double>((reference.*ch)[i]) * (reference.*ch)[i];
        }
    return std::sqrt(error) / std::max(std::sqrt(level), 1e-3);
}

bool hears_input(const RowShape& row) { return !row.inputs.empty() && row.audio_out; }

class EveryInputRow : public ::testing::TestWithParam<RowShape> {};

// Back to clean within a second means: a second after the burst the output
// is what the row gives for the same input with the burst as silence, or, if
// the burst made it start over, what a fresh instance gives that hears the
// same input from the block after the burst on.
TEST_P(EveryInputRow, ABurstThatIsNotAudioLeavesNothingBehind) {
    const RowShape& row = GetParam();
    for (std::uint32_t port = 0; port < row.inputs.size(); ++port) {
        SCOPED_TRACE(row.inputs[port]);
        const Played silenced = play(row, port, 0.0f);
        ASSERT_FALSE(silenced.first_non_finite) << "clean input";
        const Played fresh = play(row, port, std::nullopt, kAfterBurstBlock);
        for (const Burst& burst : kBursts) {
            const Played hit = play(row, port, burst.value);
            EXPECT_FALSE(hit.first_non_finite)
                << burst.name << ": non-finite output at frame " << hit.first_non_finite.value_or(0);
            const double as_silence = distance(hit, silenced), as_fresh = distance(hit, fresh);
            EXPECT_TRUE(as_silence < 1e-3 || as_fresh < 1e-3)
                << burst.name << ": a second later the output is " << as_silence
                << " (relative) from the silenced burst's and " << as_fresh << " from a fresh instance's";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, EveryInputRow, ::testing::ValuesIn(rows_where(&hears_input)), case_name);

// ---- A block full of events ----

// One block of a schedule: its length and what it hears.
struct ScheduledBlock {
    std::uint32_t frames;
    const host::EventList* events;
};

// What a row gave, by absolute frame.
struct Heard {
    std::vector<float> left, right;
    std::vector<std::uint32_t> note_on_frames;  // of the notes a note effect sent
    std::vector<int> held;                      // keys a note effect left on
    std::vector<std::array<std::uint32_t, 4>> sent;  // a note effect's MIDI: frame and bytes
    bool in_order = true;                       // the notes it sent, each block's in time order
    bool realtime_clean = true;
};

// The row hears `schedule`, then nothing but its program input in blocks of
// kBlock until `total` frames.
Heard play_schedule(const RowShape& row, std::span<const ScheduledBlock> schedule, std::uint32_t total) {
    Heard heard;
    std::uint32_t longest = kBlock;
    for (const ScheduledBlock& b : schedule) longest = std::max(longest, b.frames);
    auto instance = started(row, kFollowNotes, longest);
    if (!instance) return heard;
    if (row.audio_out) {
        heard.left.assign(total, 0.0f);
        heard.right.assign(total, 0.0f);
    }
    host::AudioBuffers buffers(std::vector<std::uint32_t>(row.inputs.size(), 2),
                               row.audio_out ? std::vector<std::uint32_t>{2} : std::vector<std::uint32_t>{}, longest);
    host::OutputEvents sent(std::size_t{8} << 20, 200000);
    std::array<bool, 16 * 128> held{};
    for (std::uint32_t b = 0, frame = 0; frame < total; ++b) {
        const bool scheduled = b < schedule.size();
        const std::uint32_t frames = std::min(scheduled ? schedule[b].frames : kBlock, total - frame);
        for (std::uint32_t p = 0; p < row.inputs.size(); ++p)
            for (std::uint32_t c = 0; c < 2; ++c)
                for (std::uint32_t i = 0; i < frames; ++i) buffers.input(p, c)[i] = program(p, c, frame + i);
        sent.clear();
        {
            testing::RealtimeCounter counter;
            EXPECT_EQ(instance->process(buffers, frames, scheduled ? schedule[b].events : nullptr, &sent),
                      CLAP_PROCESS_CONTINUE);
            const testing::RealtimeCounts counts = counter.counts();
            if (counts.allocations + counts.frees + counts.locks > 0) heard.realtime_clean = false;
        }
        instance->pump_all();
        EXPECT_EQ(sent.refused(), 0u);
        std::uint32_t last_time = 0;
        for (const clap_event_header* h : sent.of_type(CLAP_EVENT_MIDI)) {
            if (h->time < last_time) heard.in_order = false;
            last_time = h->time;
            const auto* m = reinterpret_cast<const clap_event_midi*>(h);
            heard.sent.push_back({frame + h->time, m->data[0], m->data[1], m->data[2]});
            const std::size_t key = (m->data[0] & 0x0Fu) * 128u + (m->data[1] & 0x7Fu);
            const std::uint8_t kind = m->data[0] & 0xF0;
            if (kind == 0x90 && m->data[2] > 0) {
                held[key] = true;
                heard.note_on_frames.push_back(frame + h->time);
            } else if (kind == 0x80 || kind == 0x90) {
                held[key] = false;
            }
        }
        if (row.audio_out) {
            std::copy_n(buffers.output(0, 0), frames, heard.left.begin() + frame);
            std::copy_n(buffers.output(0, 1), frames, heard.right.begin() + frame);
        }
        frame += frames;
    }
    for (std::size_t k = 0; k < held.size(); ++k)
        if (held[k]) heard.held.push_back(static_cast<int>(k));
    return heard;
}

struct NotesOut {
    double peak = 0.0;      // over the first half second
    double tail = 0.0;      // RMS of the last quarter second
    std::vector<int> held;  // keys a note effect left on
    std::size_t note_ons = 0;
    bool in_order = true;  // the notes it sent, each block's in time order
    bool realtime_clean = true;
};

constexpr std::uint32_t kFirstBlock = 1024;
constexpr std::uint32_t kNotesFrames = 3 * kFirstBlock + 96000;  // two seconds after three first blocks

NotesOut notes_out(const Heard& heard) {
    NotesOut out{0.0, 0.0, heard.held, heard.note_on_frames.size(), heard.in_order, heard.realtime_clean};
    if (heard.left.empty()) return out;
    const std::span<const float> left(heard.left), right(heard.right);
    const std::size_t half_second = std::min<std::size_t>(24000, left.size());
    out.peak = std::max(peak(left.first(half_second)), peak(right.first(half_second)));
    const std::size_t quarter = std::min<std::size_t>(12000, left.size());
    std::vector<float> tail(left.end() - quarter, left.end());
    tail.insert(tail.end(), right.end() - quarter, right.end());
    out.tail = rms(tail);
    return out;
}

// The row hears each list in a first block of 1024 frames, then nothing but
// its program input until kNotesFrames.
NotesOut play_notes(const RowShape& row, std::span<const host::EventList* const> firsts) {
    std::vector<ScheduledBlock> schedule;
    for (const host::EventList* list : firsts) schedule.push_back({kFirstBlock, list});
    return notes_out(play_schedule(row, schedule, kNotesFrames));
}

void add_note(host::EventList& in, bool on, std::uint32_t time, int16_t key) {
    in.add(on ? host::note_on(time, key, 0.8) : host::note_off(time, key));
}

// 5,000 notes struck, then released, over `blocks` first blocks: in one, its
// 10,000 events are more than a list holds.
std::vector<std::unique_ptr<host::EventList>> ten_thousand_notes(std::uint32_t blocks) {
    std::vector<std::unique_ptr<host::EventList>> lists;
    for (std::uint32_t b = 0; b < blocks; ++b) lists.push_back(std::make_unique<host::EventList>());
    const std::uint32_t span = blocks * kFirstBlock;
    for (std::uint32_t i = 0; i < 10000; ++i) {
        const std::uint32_t at = static_cast<std::uint32_t>(std::uint64_t{i} * span / 10000);
        add_note(*lists[at / kFirstBlock], i < 5000, at % kFirstBlock, static_cast<int16_t>(36 + i % 5000 % 48));
    }
    return lists;
}

std::vector<const host::EventList*> pointers(const std::vector<std::unique_ptr<host::EventList>>& lists) {
    std::vector<const host::EventList*> out;
    for (const auto& l : lists) out.push_back(l.get());
    return out;
}

class EveryNoteRow : public ::testing::TestWithParam<RowShape> {};

// A note held for ever shows as a tail louder than the same notes give when
// no list is ever full; a note effect's as a note it never ends.
void expect_same_ending(const RowShape& row, const NotesOut& played, const NotesOut& control) {
    EXPECT_TRUE(played.realtime_clean) << "the audio thread allocated, freed or locked";
    if (!row.audio_out) {
        EXPECT_TRUE(played.in_order) << "notes sent out of time order";
        EXPECT_TRUE(played.held.empty()) << played.held.size() << " notes left on, the first " << played.held.front();
        EXPECT_GT(played.note_ons, 0u);
        EXPECT_GE(played.note_ons, control.note_ons);
        return;
    }
    EXPECT_LE(played.tail, 2.0 * control.tail + 1e-4 * control.peak + 1e-6)
        << "tail " << played.tail << " against " << control.tail << " (peak " << control.peak << ")";
}

TEST_P(EveryNoteRow, ANoteAfter4095ControllersIsPlayedAndEnded) {
    const RowShape& row = GetParam();
    host::EventList plain, crowded;
    for (int i = 0; i < 4095; ++i) crowded.add(host::midi(0, 0xB0, 3, static_cast<std::uint8_t>(i % 128)));
    for (host::EventList* in : {&plain, &crowded}) {
        add_note(*in, true, 0, 60);
        add_note(*in, false, 400, 60);
    }
    const host::EventList* plain_block[] = {&plain};
    const host::EventList* crowded_block[] = {&crowded};
    const NotesOut control = play_notes(row, plain_block);
    const NotesOut played = play_notes(row, crowded_block);
    expect_same_ending(row, played, control);
    EXPECT_GE(played.peak, 0.5 * control.peak) << "it never sounded";
    if (!row.audio_out) {
        EXPECT_EQ(played.note_ons, control.note_ons);
    }
}

TEST_P(EveryNoteRow, TenThousandNotesInOneBlockAllEnd) {
    const RowShape& row = GetParam();
    const auto spread = ten_thousand_notes(3);  // at most 3,334 events a block
    const auto crowded = ten_thousand_notes(1);
    expect_same_ending(row, play_notes(row, pointers(crowded)), play_notes(row, pointers(spread)));
}

// ---- A note among controllers that fill the list ----

// A frame holds this many events at most; those after it wait for the next frame.
constexpr std::uint32_t kFrameHolds = 4096;

// Mod wheel moves, spread evenly over frames `first` to `last`.
struct Controllers {
    std::uint32_t count;
    std::uint32_t first, last;

    std::uint32_t frame_of(std::uint32_t i) const {
        return first + static_cast<std::uint32_t>(std::uint64_t{i} * (last - first + 1) / count);
    }
    void add_to(host::EventList& in) const {
        for (std::uint32_t i = 0; i < count; ++i)
            in.add(host::midi(frame_of(i), 0xB0, 1, static_cast<std::uint8_t>(i % 128)));
    }
    // The frame where an event given at `frame`, after those of these up to its frame, finds room.
    std::uint32_t room_from(std::uint32_t frame) const {
        std::vector<std::uint32_t> at(last + 1, 0);
        for (std::uint32_t i = 0; i < count; ++i) ++at[frame_of(i)];
        std::uint64_t waiting = 0;
        for (std::uint32_t t = 0;; ++t) {
            if (t <= std::min(last, frame)) waiting += at[t];
            if (t >= frame && waiting < kFrameHolds) return t;
            waiting -= std::min<std::uint64_t>(waiting, kFrameHolds);
        }
    }
};

constexpr std::uint32_t kOnsetBlock = 4096;
constexpr std::uint32_t kOnsetFrames = kOnsetBlock + 2048;
constexpr std::int16_t kKey = 48;

// Where a note first shows: the first note a note effect sends, or the first
// frame where the output leaves what the same block gives without the note.
std::int64_t onset(const Heard& with, const Heard& without, double threshold) {
    if (with.left.empty()) return with.note_on_frames.empty() ? -1 : with.note_on_frames.front();
    for (std::size_t i = 0; i < with.left.size(); ++i)
        if (std::fabs(with.left[i] - without.left[i]) > threshold ||
            std::fabs(with.right[i] - without.right[i]) > threshold)
            return static_cast<std::int64_t>(i);
    return -1;
}

double largest_difference(const Heard& a, const Heard& b) {
    double d = 0.0;
    for (std::size_t i = 0; i < a.left.size(); ++i)
        d = std::max({d, std::fabs(static_cast<double>(a.left[i]) - b.left[i]),
                      std::fabs(static_cast<double>(a.right[i]) - b.right[i])});
    return d;
}

Heard play_block(const RowShape& row, const host::EventList& in) {
    const ScheduledBlock block[] = {{kOnsetBlock, &in}};
    return play_schedule(row, block, kOnsetFrames);
}

struct CrowdedNote {
    Controllers before;
    std::uint32_t note;  // the note-on's frame
};

// Controllers before the note, on its frame, or both.
constexpr CrowdedNote kCrowdedNotes[] = {
    {{4096, 0, 0}, 1},          {{4096, 1, 1}, 1},           {{8192, 1, 1}, 1},          {{12288, 0, 0}, 1},
    {{12288, 0, 1}, 1},         {{4096, 99, 99}, 100},       {{8192, 100, 100}, 100},    {{12288, 0, 99}, 100},
    {{4096, 1023, 1023}, 1023}, {{12288, 1022, 1023}, 1023}, {{4096, 3000, 3000}, 3000}, {{8192, 2999, 2999}, 3000},
    {{12288, 0, 2999}, 3000},   {{4100, 0, 10}, 11},
};

// The note sounds where it sounds alone, or where the frames before it first have room for it.
TEST_P(EveryNoteRow, ANoteAfterAFullListOfControllersStartsAsItDoesAlone) {
    const RowShape& row = GetParam();
    const host::EventList nothing;
    const Heard quiet = play_block(row, nothing);
    std::map<std::uint32_t, Heard> alone_at;  // by the note's frame
    for (const CrowdedNote& c : kCrowdedNotes) {
        SCOPED_TRACE(::testing::Message() << c.before.count << " controllers over frames " << c.before.first << "-"
                                          << c.before.last << ", the note at " << c.note);
        const std::uint32_t due = c.before.room_from(c.note);
        if (!alone_at.contains(due)) {
            host::EventList alone;
            alone.add(host::note_on(due, kKey, 0.8));
            alone_at.emplace(due, play_block(row, alone));
        }
        const Heard& lone = alone_at.at(due);
        host::EventList controllers, crowded;
        c.before.add_to(controllers);
        c.before.add_to(crowded);
        crowded.add(host::note_on(c.note, kKey, 0.8));
        const Heard busy = play_block(row, controllers);
        const Heard played = play_block(row, crowded);
        EXPECT_TRUE(played.realtime_clean) << "the audio thread allocated, freed or locked";
        const double threshold = 1e-3 * largest_difference(lone, quiet);
        EXPECT_EQ(onset(played, busy, threshold), onset(lone, quiet, threshold));
    }
}

struct CrowdedRelease {
    std::uint32_t held;  // frames from the note-on to the block of its note-off
    Controllers before;
    std::uint32_t release;  // the note-off's frame in its block
};

// Spread over fewer frames than a device's step, the controllers cut blocks of a few frames.
constexpr CrowdedRelease kCrowdedReleases[] = {
    {1024, {4100, 0, 10}, 10}, {1024, {4100, 0, 15}, 10}, {1024, {4100, 0, 16}, 10}, {1000, {4100, 0, 15}, 15},
    {1000, {8200, 0, 7}, 3},   {4093, {12300, 0, 2}, 2},  {1000, {4096, 5, 5}, 5},
};

constexpr std::uint32_t kReleaseLook = 48000;  // after the block of the note-off

// Released after controllers, the note decays to silence as it does released alone.
TEST_P(EveryNoteRow, ANoteOffAfterControllersOverAFewFramesEndsTheNote) {
    const RowShape& row = GetParam();
    for (const CrowdedRelease& c : kCrowdedReleases) {
        SCOPED_TRACE(::testing::Message() << c.before.count << " controllers over frames " << c.before.first << "-"
                                          << c.before.last << ", the note-off at " << c.release << " after " << c.held);
        host::EventList struck, crowded, alone;
        struck.add(host::note_on(0, kKey, 0.8));
        c.before.add_to(crowded);
        crowded.add(host::note_off(c.release, kKey));
        crowded.sort_by_time();
        alone.add(host::note_off(c.before.room_from(c.release), kKey));
        const ScheduledBlock crowded_blocks[] = {{c.held, &struck}, {kFirstBlock, &crowded}};
        const ScheduledBlock alone_blocks[] = {{c.held, &struck}, {kFirstBlock, &alone}};
        const std::uint32_t total = c.held + kFirstBlock + kReleaseLook;
        const NotesOut control = notes_out(play_schedule(row, alone_blocks, total));
        const NotesOut played = notes_out(play_schedule(row, crowded_blocks, total));
        expect_same_ending(row, played, control);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, EveryNoteRow,
                         ::testing::ValuesIn(rows_where([](const RowShape& r) { return r.notes_in; })), case_name);

// ---- Lists out of time order ----

// One event of a host's list: a note, the sustain pedal or a parameter change.
struct Listed {
    enum Kind { kOn, kOff, kPedal, kChange } kind;
    std::uint32_t time;
    std::int16_t key = 0;
    double value = 0.0;  // a pedal's or change's
    clap_id param = CLAP_INVALID_ID;
};

// The lists, one per block, at their own times, or at the times the framework
// takes them: no earlier than the event before, inside the block.
std::vector<std::unique_ptr<host::EventList>> listed(const std::vector<std::vector<Listed>>& blocks,
                                                     std::span<const std::uint32_t> frames, bool in_time_order) {
    std::vector<std::unique_ptr<host::EventList>> lists;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        auto list = std::make_unique<host::EventList>();
        std::uint32_t latest = 0;
        for (const Listed& e : blocks[b]) {
            latest = std::max(latest, std::min(e.time, frames[b] - 1));
            const std::uint32_t t = in_time_order ? latest : e.time;
            switch (e.kind) {
                case Listed::kOn:
                    list->add(host::note_on(t, e.key, 0.8));
                    break;
                case Listed::kOff:
                    list->add(host::note_off(t, e.key));
                    break;
                case Listed::kPedal:
                    list->add(host::midi(t, 0xB0, 64, static_cast<std::uint8_t>(e.value)));
                    break;
                case Listed::kChange:
                    list->add(host::param_value(t, e.param, e.value));
                    break;
            }
        }
        lists.push_back(std::move(list));
    }
    return lists;
}

class EveryRow : public ::testing::TestWithParam<RowShape> {};

// Notes and changes of two parameters: 500 then 100, 900 then 0, 1023, 0
// and 511, times past the block, and a block of a thousand in no order.
TEST_P(EveryRow, ListsOutOfTimeOrderPlayAsTheSameListsInTimeOrder) {
    const RowShape& row = GetParam();
    auto probe = host::Instance::create(every_row(), row.id);
    ASSERT_NE(probe, nullptr);
    ASSERT_TRUE(probe->init());
    const std::vector<host::ParamInfo> params = probe->params();
    const auto change = [&](std::size_t which, std::uint32_t time, double share) {
        if (params.empty()) return Listed{Listed::kPedal, time, 0, share > 0.5 ? 127.0 : 0.0};
        const host::ParamInfo& p = params[which * (params.size() - 1)];
        return Listed{Listed::kChange, time, 0, p.min_value + share * (p.max_value - p.min_value), p.id};
    };
    std::vector<std::vector<Listed>> blocks = {
        {{Listed::kOn, 500, 60}, {Listed::kOn, 100, 64}, change(0, 700, 0.25), {Listed::kOff, 200, 60}},
        {{Listed::kOn, 900, 67}, {Listed::kOff, 0, 64}, change(1, 50, 0.75), {Listed::kPedal, 20, 0, 127.0}},
        {{Listed::kOn, 1023, 48},
         {Listed::kOn, 0, 55},
         {Listed::kOn, 511, 52},
         change(0, 2000, 0.6),
         {Listed::kOff, 4000, 67},
         {Listed::kPedal, 5000, 0, 0.0}},
        {},
        {{Listed::kOff, 300, 48}, {Listed::kOff, 10, 55}, {Listed::kOff, 1500, 52}},
    };
    std::uint32_t h = 2024;
    for (int i = 0; i < 1000; ++i) {
        h = h * 1664525u + 1013904223u;
        const std::uint32_t time = (h >> 8) % 1536;
        const auto key = static_cast<std::int16_t>(36 + (h >> 20) % 36);
        if ((h & 0x3F) == 0)
            blocks[3].push_back(change((h >> 6) & 1, time, static_cast<double>((h >> 12) % 100) / 100.0));
        else
            blocks[3].push_back({(h & 3) == 0 ? Listed::kOff : Listed::kOn, time, key});
    }
    for (std::int16_t key = 36; key < 72; ++key) blocks[4].push_back({Listed::kOff, 200, key});
    const std::uint32_t frames[] = {1024, 1024, 1024, 1024, 512};
    const auto careless = listed(blocks, frames, false), ordered = listed(blocks, frames, true);
    std::vector<ScheduledBlock> as_listed, in_order;
    std::uint32_t total = 3 * kBlock;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        as_listed.push_back({frames[b], careless[b].get()});
        in_order.push_back({frames[b], ordered[b].get()});
        total += frames[b];
    }
    const Heard a = play_schedule(row, as_listed, total), b = play_schedule(row, in_order, total);
    EXPECT_TRUE(a.realtime_clean) << "the audio thread allocated, freed or locked";
    EXPECT_TRUE(a.in_order) << "notes sent out of time order";
    EXPECT_EQ(a.sent, b.sent) << "the notes sent";
    ASSERT_EQ(a.left.size(), b.left.size());
    for (std::size_t i = 0; i < a.left.size(); ++i)
        if (a.left[i] != b.left[i] || a.right[i] != b.right[i]) {
            ADD_FAILURE() << "the output differs first at frame " << i << ": " << a.left[i] << " against " << b.left[i];
            break;
        }
}

INSTANTIATE_TEST_SUITE_P(Rows, EveryRow, ::testing::ValuesIn(shapes()), case_name);

}  // namespace
}  // namespace korvane
