// Every row through the framework's boundary, as a careless host drives it:
// samples that are not audio on any input never break a device, and a block
// however full of events loses no note.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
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

// An active instance; with `second_input` its sidechain or carrier switch is on.
std::unique_ptr<host::Instance> started(const RowShape& row, bool second_input) {
    std::string error;
    auto instance = host::Instance::create(every_row(), row.id, &error);
    EXPECT_NE(instance, nullptr) << error;
    if (!instance) return nullptr;
    EXPECT_TRUE(instance->init());
    host::EventList on;
    for (const char* name : {"sc_external", "carrier"})
        if (std::optional<host::ParamInfo> p = instance->find_param(name); p && second_input)
            on.add(host::param_value(0, p->id, 1.0));
    instance->flush(&on, nullptr);
    EXPECT_TRUE(instance->activate(kRate, 1, 1024));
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
    auto instance = started(row, true);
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

// The row hears each list in a first block of 1024 frames, then nothing but
// its program input until kNotesFrames.
NotesOut play_notes(const RowShape& row, std::span<const host::EventList* const> firsts) {
    NotesOut result;
    auto instance = started(row, false);
    if (!instance) return result;
    host::AudioBuffers buffers(std::vector<std::uint32_t>(row.inputs.size(), 2),
                               row.audio_out ? std::vector<std::uint32_t>{2} : std::vector<std::uint32_t>{},
                               kFirstBlock);
    host::OutputEvents sent(std::size_t{8} << 20, 200000);
    std::array<bool, 16 * 128> held{};
    std::vector<float> tail;
    for (std::uint32_t b = 0, frame = 0; frame < kNotesFrames; ++b) {
        const bool first = b < firsts.size();
        const std::uint32_t frames = std::min(first ? kFirstBlock : kBlock, kNotesFrames - frame);
        for (std::uint32_t p = 0; p < row.inputs.size(); ++p)
            for (std::uint32_t c = 0; c < 2; ++c)
                for (std::uint32_t i = 0; i < frames; ++i) buffers.input(p, c)[i] = program(p, c, frame + i);
        sent.clear();
        {
            testing::RealtimeCounter counter;
            EXPECT_EQ(instance->process(buffers, frames, first ? firsts[b] : nullptr, &sent), CLAP_PROCESS_CONTINUE);
            const testing::RealtimeCounts counts = counter.counts();
            if (counts.allocations + counts.frees + counts.locks > 0) result.realtime_clean = false;
        }
        instance->pump_all();
        EXPECT_EQ(sent.refused(), 0u);
        std::uint32_t last_time = 0;
        for (const clap_event_header* h : sent.of_type(CLAP_EVENT_MIDI)) {
            if (h->time < last_time) result.in_order = false;
            last_time = h->time;
            const auto* m = reinterpret_cast<const clap_event_midi*>(h);
            const std::size_t key = (m->data[0] & 0x0Fu) * 128u + (m->data[1] & 0x7Fu);
            const std::uint8_t kind = m->data[0] & 0xF0;
            if (kind == 0x90 && m->data[2] > 0) {
                held[key] = true;
                ++result.note_ons;
            } else if (kind == 0x80 || kind == 0x90) {
                held[key] = false;
            }
        }
        if (row.audio_out) {
            const std::span<const float> left(buffers.output(0, 0), frames), right(buffers.output(0, 1), frames);
            if (frame < 24000) result.peak = std::max({result.peak, peak(left), peak(right)});
            if (frame + 12000 >= kNotesFrames) {
                tail.insert(tail.end(), left.begin(), left.end());
                tail.insert(tail.end(), right.begin(), right.end());
            }
        }
        frame += frames;
    }
    result.tail = rms(tail);
    for (std::size_t k = 0; k < held.size(); ++k)
        if (held[k]) result.held.push_back(static_cast<int>(k));
    return result;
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

INSTANTIATE_TEST_SUITE_P(Rows, EveryNoteRow,
                         ::testing::ValuesIn(rows_where([](const RowShape& r) { return r.notes_in; })), case_name);

}  // namespace
}  // namespace korvane
