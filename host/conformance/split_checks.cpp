/*
 * Plays one prepared passage through fresh instances of a plug-in, split into blocks of each fixed
 * size and into random blocks, and demands the same samples and note output as the first split. A
 * second check feeds a stream of awkward note input and follows the notes the plug-in sends on and
 * off. make_passage builds inputs, parameter changes and notes once from a probe instance. play
 * turns a NextBlock rule into blocks and collects what came out, and first_difference finds where
 * two outputs part. Every play uses its own instance, so nothing carries from one split to the
 * next.
 */
#include "host/conformance/split_checks.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>

#include "host/clap_host/plugin_instance.h"
#include "host/clap_host/timeline.h"
#include "host/conformance/param_values.h"

namespace korvane::host::conformance {
namespace {

// Both checks run at this rate; playing_at turns frames into song time with it.
constexpr double kRate = 48000.0;
constexpr double kTempo = 120.0;
// Buffers and activate's maximum are sized to this, so no block may be longer.
constexpr uint32_t kRandomMaxBlock = 1500;  // past the framework's 1024-frame sub-blocks
// Multiples of 7 × 16: every fixed split puts them at a block start or 16 frames past one.
constexpr uint64_t kChangeFrames[] = {560, 1904, 3024, 5600};
constexpr double kChangeFractions[] = {0.3, 0.85, 0.1, -1.0};  // -1: back to the default
// Offsets inside a random block that are multiples of this are left as they are.
constexpr uint32_t kChangeGrid = 16;

// Fixed before any play, so every split is given the same passage.
struct Passage {
    std::vector<std::vector<std::vector<float>>> inputs;  // port, channel, frame
    Timeline events;
    uint64_t frames = 0;
};

struct Played {
    // Channels flattened in port order, e.g. two stereo ports give four entries.
    std::vector<std::vector<float>> outputs;  // every channel of every output port
    std::vector<std::string> notes;           // "frame: bytes" of what the plug-in sent
    std::string error;
};

using NextBlock = std::function<uint32_t(uint64_t position, uint64_t left)>;

// 120 BPM, with the position taken from the frame: frame 48000 is 1 s, or 2 beats.
clap_event_transport playing_at(uint64_t frame) {
    TransportSpec spec;
    spec.tempo = kTempo;
    spec.song_pos_seconds = static_cast<double>(frame) / kRate;
    spec.song_pos_beats = spec.song_pos_seconds * kTempo / 60.0;
    return transport(spec);
}

bool has_note_input(const Instance& instance) { return !instance.note_ports(true).empty(); }

// Prefixes the absolute frame, e.g. "3: 144 60 102" for a MIDI note on at frame 3. Other note
// events name type, channel, key and velocity.
std::string note_text(uint64_t frame, const clap_event_header* e) {
    std::string text = std::to_string(frame) + ":";
    if (e->type == CLAP_EVENT_MIDI) {
        const auto* m = reinterpret_cast<const clap_event_midi*>(e);
        for (uint8_t b : m->data) text += " " + std::to_string(b);
    } else {
        const auto* n = reinterpret_cast<const clap_event_note*>(e);
        text += " note type " + std::to_string(e->type) + " channel " + std::to_string(n->channel) + " key " +
                std::to_string(n->key) + " velocity " + num(n->velocity);
    }
    return text;
}

// Only these core events count as notes; parameter and other output events are ignored by both
// checks.
bool is_note_out(const clap_event_header* e) {
    return e->space_id == CLAP_CORE_EVENT_SPACE_ID &&
           (e->type == CLAP_EVENT_MIDI || e->type == CLAP_EVENT_NOTE_ON || e->type == CLAP_EVENT_NOTE_OFF ||
            e->type == CLAP_EVENT_NOTE_CHOKE || e->type == CLAP_EVENT_NOTE_END);
}

// Eight notes, among them a one-frame note at 1500, two notes starting on frame 2000 and one a
// frame later, plus a MIDI note, mod wheel, pitch bend and sustain; times are absolute frames.
void add_notes(Timeline& t) {
    struct Note {
        uint64_t on, off;
        int16_t key;
        double velocity;
    };
    for (const Note& n : {Note{3, 2900, 48, 0.8}, Note{777, 4100, 55, 0.5}, Note{1500, 1501, 60, 1.0},
                          Note{2000, 6000, 64, 0.7}, Note{2000, 6000, 67, 0.6}, Note{2001, 6013, 71, 0.9},
                          Note{4500, 5000, 72, 0.4}, Note{6500, 8000, 43, 0.75}}) {
        t.add(n.on, note_on(0, n.key, n.velocity));
        t.add(n.off, note_off(0, n.key));
    }
    t.add(1100, midi(0, 0x90, 62, 90));  // a note through MIDI, ended by velocity 0
    t.add(2450, midi(0, 0x90, 62, 0));
    // Controller 1 every 512 frames, 11 frames in, with value f / 64: 0 at frame 11, 16 at 1035,
    // 120 at 7691.
    for (uint64_t f = 0; f < 8192; f += 512) t.add(f + 11, midi(0, 0xB0, 1, static_cast<uint8_t>(f / 64)));
    // Pitch bend above centre (MSB 0x50), then back to centre (MSB 0x40).
    t.add(3333, midi(0, 0xE0, 0x00, 0x50));
    t.add(3900, midi(0, 0xE0, 0x00, 0x40));
    t.add(4000, midi(0, 0xB0, 64, 127));  // sustain holds key 72 past its note off
    t.add(7000, midi(0, 0xB0, 64, 0));
}

Passage make_passage(const Instance& probe, const Options& options) {
    Passage p;
    p.frames = options.same_output_frames;
    // Seeded from options.seed, so the noise is the same from run to run.
    std::mt19937_64 rng(options.seed);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    const std::vector<AudioPortInfo> ins = probe.audio_ports(true);
    for (std::size_t port = 0; port < ins.size(); ++port) {
        p.inputs.emplace_back();
        for (uint32_t c = 0; c < ins[port].channel_count; ++c) {
            std::vector<float> block(p.frames);
            // E.g. port 0 channel 1 sounds at 165 Hz and port 1 channel 0 at 220 Hz, each with up
            // to ±0.05 of noise added.
            const double hz = 110.0 * static_cast<double>(port + 1) * (1.0 + 0.5 * c);
            for (uint64_t n = 0; n < p.frames; ++n)
                block[n] = static_cast<float>(0.25 * std::sin(2.0 * M_PI * hz * static_cast<double>(n) / kRate)) +
                           noise(rng);
            p.inputs.back().push_back(std::move(block));
        }
    }
    const std::vector<ParamInfo> params = probe.params();
    // The change frames rise, so the first one at or past the end stops the loop; with 4096 frames
    // only the first three changes are made.
    for (std::size_t k = 0; k < std::size(kChangeFrames); ++k) {
        if (kChangeFrames[k] >= p.frames) break;
        for (const ParamInfo& info : params) {
            // Read-only parameters, those with an empty range and those named in
            // main_thread_params get no changes.
            if (!is_writable(info) || options.main_thread_params.count(info.name) != 0) continue;
            // E.g. 0.85 of a stepped 0 to 4 parameter gives 3.4, rounded to 3.
            const double v = kChangeFractions[k] < 0.0 ? info.default_value : value_at(info, kChangeFractions[k]);
            p.events.add(kChangeFrames[k], param_value(0, info.id, v, info.cookie));
        }
    }
    // Notes are added only where the probe has a note input port.
    if (has_note_input(probe)) add_notes(p.events);
    return p;
}

// Makes a new instance, activates it for blocks of up to kRandomMaxBlock, and plays the passage in
// the lengths next_block picks. A failure to make or start the instance, or an error status from
// process, ends the play with its message in error.
Played play(const std::shared_ptr<Module>& module, const std::string& id, const Passage& passage,
            const NextBlock& next_block) {
    Played played;
    std::string error;
    auto instance = Instance::create(module, id, &error);
    if (!instance || !instance->init()) {
        played.error = "the plug-in could not be made: " + error;
        return played;
    }
    AudioBuffers audio = instance->make_buffers(kRandomMaxBlock);
    if (!instance->activate(kRate, 1, kRandomMaxBlock) || !instance->start_processing()) {
        played.error = "activate or start_processing failed at 48000 Hz";
        return played;
    }
    for (uint32_t port = 0; port < audio.output_count(); ++port)
        for (uint32_t c = 0; c < audio.output_channels(port); ++c) played.outputs.emplace_back();
    EventList in;
    OutputEvents out;
    for (uint64_t pos = 0; pos < passage.frames;) {
        const uint32_t n = next_block(pos, passage.frames - pos);
        // next_block must return at least one frame, at most left, and no more than
        // kRandomMaxBlock, the size of the buffers.
        for (uint32_t port = 0; port < audio.input_count(); ++port)
            for (uint32_t c = 0; c < audio.input_channels(port); ++c)
                std::copy_n(passage.inputs[port][c].begin() + static_cast<std::ptrdiff_t>(pos), n,
                            audio.input(port, c));
        // Outputs are zeroed each block, so a plug-in that writes nothing shows silence rather
        // than an earlier block.
        audio.fill_outputs(0.0f);
        passage.events.slice(pos, n, in);
        out.clear();
        // The transport is given as at pos, so every split sees the same song position at the same
        // frame.
        const clap_event_transport t = playing_at(pos);
        if (instance->process(audio, n, &in, &out, &t) == CLAP_PROCESS_ERROR) {
            played.error = "process returned the error status at frame " + std::to_string(pos);
            return played;
        }
        std::size_t channel = 0;
        for (uint32_t port = 0; port < audio.output_count(); ++port)
            for (uint32_t c = 0; c < audio.output_channels(port); ++c, ++channel)
                played.outputs[channel].insert(played.outputs[channel].end(), audio.output(port, c),
                                               audio.output(port, c) + n);
        for (uint32_t i = 0; i < out.size(); ++i)
            if (is_note_out(out.get(i))) played.notes.push_back(note_text(pos + out.get(i)->time, out.get(i)));
        instance->pump_all();
        pos += n;
    }
    return played;
}

// NaN matches NaN here, so a NaN at the same place in both is not a difference; 0 and -0 compare
// equal.
bool same_sample(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Empty when equal, else where the output first differs.
std::string first_difference(const Played& a, const Played& b) {
    if (a.outputs.size() != b.outputs.size()) return "a different number of output channels";
    std::size_t frame = SIZE_MAX, channel = 0;
    for (std::size_t c = 0; c < a.outputs.size(); ++c) {
        const std::size_t n = std::min(a.outputs[c].size(), b.outputs[c].size());
        // Only frames both outputs have are compared. Bounding i by frame means each later channel
        // is searched only before the earliest difference so far, and on a tie the lower channel
        // stays.
        for (std::size_t i = 0; i < n && i < frame; ++i)
            if (!same_sample(a.outputs[c][i], b.outputs[c][i])) {
                frame = i;
                channel = c;
                break;
            }
    }
    if (frame == SIZE_MAX) return {};
    // b's sample comes first, then a's; check_same_output passes the other split as b and the
    // reference as a.
    return "from frame " + std::to_string(frame) + " (output channel " + std::to_string(channel) + ": " +
           num(b.outputs[channel][frame]) + " against " + num(a.outputs[channel][frame]) + ")";
}

}  // namespace

std::vector<Failure> check_same_output(const std::shared_ptr<Module>& module, const PluginDescription& plugin,
                                       const Options& options) {
    std::vector<Failure> failures;
    // An empty block list or zero frames turns the check off.
    if (options.same_output_blocks.empty() || options.same_output_frames == 0) return failures;
    std::string error;
    auto probe = Instance::create(module, plugin.id, &error);
    if (!probe || !probe->init()) return failures;  // the other checks report it
    const Passage passage = make_passage(*probe, options);
    // The probe only shapes the passage; every play makes its own instance.
    probe.reset();

    struct Split {
        std::string name;
        NextBlock next;
    };
    std::vector<Split> splits;
    // One split per fixed size, capped at what is left: with blocks of 7 and 8192 frames, the last
    // block has 2 frames.
    for (uint32_t size : options.same_output_blocks)
        splits.push_back({"blocks of " + std::to_string(size),
                          [size](uint64_t, uint64_t left) { return static_cast<uint32_t>(std::min<uint64_t>(size, left)); }});
    // Shared because std::function copies the lambda, so all copies draw from one generator seeded
    // with options.seed.
    auto rng = std::make_shared<std::mt19937_64>(options.seed);
    // Random sizes run from 1 to kRandomMaxBlock. A change frame inside the block, at an offset
    // off the 16-frame grid, shortens the block to that offset mod 16. E.g. at pos 520 a change at
    // 560 (offset 40) gives a block of 8, and the next block starts at 528 with the change at
    // offset 32.
    splits.push_back({"random blocks", [rng](uint64_t pos, uint64_t left) {
                          std::uniform_int_distribution<uint32_t> size(1, kRandomMaxBlock);
                          uint64_t n = std::min<uint64_t>(size(*rng), left);
                          // A change inside the block lands on the framework's grid, so it is still heard
                          // at its own frame.
                          for (uint64_t f : kChangeFrames)
                              if (f > pos && f < pos + n && (f - pos) % kChangeGrid != 0) n = (f - pos) % kChangeGrid;
                          return static_cast<uint32_t>(n);
                      }});

    // The first split is the reference; if it cannot play, nothing is compared.
    const Played reference = play(module, plugin.id, passage, splits.front().next);
    if (!reference.error.empty()) {
        failures.push_back({"audio.same-output", plugin.id, reference.error + " (" + splits.front().name + ")"});
        return failures;
    }
    // Audio and notes are compared separately, so one split can give two failures.
    for (std::size_t s = 1; s < splits.size(); ++s) {
        const Played other = play(module, plugin.id, passage, splits[s].next);
        const std::string against = " than " + splits.front().name;
        if (!other.error.empty()) {
            failures.push_back({"audio.same-output", plugin.id, other.error + " (" + splits[s].name + ")"});
            continue;
        }
        if (const std::string where = first_difference(reference, other); !where.empty())
            failures.push_back({"audio.same-output", plugin.id,
                                splits[s].name + " give another output" + against + ", " + where});
        if (other.notes != reference.notes) {
            // i ends at the first event that differs; "none" stands where one list has run out.
            std::size_t i = 0;
            while (i < other.notes.size() && i < reference.notes.size() && other.notes[i] == reference.notes[i]) ++i;
            failures.push_back({"notes.same-output", plugin.id,
                                splits[s].name + " send other notes" + against + ": event " + std::to_string(i) +
                                    " is \"" + (i < other.notes.size() ? other.notes[i] : "none") + "\", not \"" +
                                    (i < reference.notes.size() ? reference.notes[i] : "none") + "\""});
        }
    }
    return failures;
}

std::vector<Failure> check_note_stream(const std::shared_ptr<Module>& module, const PluginDescription& plugin,
                                       const Options&) {
    std::vector<Failure> failures;
    auto fail = [&](const std::string& check, const std::string& message) {
        failures.push_back({check, plugin.id, message});
    };
    std::string error;
    auto instance = Instance::create(module, plugin.id, &error);
    // Only plug-ins with a note input port are checked.
    if (!instance || !instance->init() || !has_note_input(*instance)) return failures;

    // Everything a careless host or keyboard sends, packed into the first 3000 frames.
    Timeline t;
    // All 128 keys go on at frame 0 with velocity key / 127, so key 0 arrives at velocity 0, and
    // all go off at 300.
    for (int16_t key = 0; key < 128; ++key) t.add(0, note_on(0, key, key / 127.0));
    for (int16_t key = 0; key < 128; ++key) t.add(300, note_off(0, key));
    t.add(301, note_off(0, 60));  // never sounding
    for (uint64_t f = 512; f < 532; ++f) t.add(f, note_on(0, 60, 0.9));  // retriggered, no release between
    t.add(600, note_off(0, 60));
    t.add(767, note_on(0, 61, 0.0));  // velocity 0 on the last frame of a block
    t.add(768, note_off(0, 61));
    t.add(790, note_on(0, 62, 0.5));
    t.add(800, note_event(CLAP_EVENT_NOTE_CHOKE, 0, 62, 0.0));
    // Keys outside 0 to 127.
    t.add(810, note_on(0, -1, 0.5));
    t.add(811, note_on(0, 128, 0.5));
    // Sustain down at 1000 holds key 65 past its off at 1020 until the pedal lifts at 1500.
    t.add(1000, midi(0, 0xB0, 64, 127));
    t.add(1010, note_on(0, 65, 0.7));
    t.add(1020, note_off(0, 65));
    t.add(1500, midi(0, 0xB0, 64, 0));
    t.add(1900, note_on(0, 67, 0.7));
    t.add(1900, note_on(0, 69, 0.7));
    t.add(2000, midi(0, 0xB0, 123, 0));  // all notes off
    t.add(2001, note_off(0, 67));
    t.add(2001, note_off(0, 69));
    // Pitch bend at its minimum, maximum and centre.
    t.add(2100, midi(0, 0xE0, 0x00, 0x00));
    t.add(2200, midi(0, 0xE0, 0x7F, 0x7F));
    t.add(2300, midi(0, 0xE0, 0x00, 0x40));
    // Channel pressure, polyphonic pressure and a program change on one frame.
    t.add(2400, midi(0, 0xD0, 127, 0));
    t.add(2400, midi(0, 0xA0, 60, 127));
    t.add(2400, midi(0, 0xC0, 5, 0));
    // Note on and off on the last MIDI channel (status low nibble 0xF).
    t.add(2500, midi(0, 0x9F, 70, 100));
    t.add(2600, midi(0, 0x8F, 70, 0));
    t.add(2700, midi(0, 0xF8, 0, 0));  // a clock tick, not a channel message
    t.add(2850, midi(0, 0x90, 64, 100));  // after the all-notes-off, so nothing else ends it
    t.add(2900, midi(0, 0x90, 64, 0));

    constexpr uint32_t kBlock = 256;
    // 40 blocks of 256 frames, 10240 frames, long past the last input at 2900.
    constexpr uint64_t kFrames = 40 * kBlock;
    AudioBuffers audio = instance->make_buffers(kBlock);
    if (!instance->activate(kRate, 1, kBlock) || !instance->start_processing()) return failures;
    EventList in;
    OutputEvents out;
    // A count per channel and key, shared by CLAP note events and MIDI. Any off removes the slot
    // whatever its count, so two ons and one off leave nothing sounding.
    std::map<std::pair<int, int>, int> sounding;  // channel and key of notes sent on and not yet off
    for (uint64_t pos = 0; pos < kFrames; pos += kBlock) {
        // Silent input each block; only the events drive the plug-in.
        audio.clear_inputs();
        audio.fill_outputs(0.0f);
        t.slice(pos, kBlock, in);
        out.clear();
        const clap_event_transport now = playing_at(pos);
        if (instance->process(audio, kBlock, &in, &out, &now) == CLAP_PROCESS_ERROR) {
            fail("notes.stream", "process returned the error status at frame " + std::to_string(pos));
            return failures;
        }
        // The first non-finite sample ends the check.
        for (uint32_t port = 0; port < audio.output_count(); ++port)
            for (uint32_t c = 0; c < audio.output_channels(port); ++c)
                for (uint32_t n = 0; n < kBlock; ++n)
                    if (!std::isfinite(audio.output(port, c)[n])) {
                        fail("notes.stream", "output port " + std::to_string(port) + " channel " + std::to_string(c) +
                                                 " is " + num(audio.output(port, c)[n]) + " at frame " +
                                                 std::to_string(pos + n));
                        return failures;
                    }
        // Times must stay inside the block and not decrease; last_time restarts at 0 each block.
        uint32_t last_time = 0;
        for (uint32_t i = 0; i < out.size(); ++i) {
            const clap_event_header* e = out.get(i);
            if (!is_note_out(e)) continue;
            const std::string at = " (" + note_text(pos + e->time, e) + ")";
            if (e->time >= kBlock || e->time < last_time) fail("notes.out-of-order", "an event out of its block or order" + at);
            last_time = e->time;
            if (e->type != CLAP_EVENT_MIDI) {
                const auto* note = reinterpret_cast<const clap_event_note*>(e);
                // Channels 0 to 15 and keys 0 to 127.
                if (note->key < 0 || note->key > 127 || note->channel < 0 || note->channel > 15)
                    fail("notes.malformed", "a note event outside the keys and channels" + at);
                const std::pair<int, int> slot{note->channel, note->key};
                // Note off, choke and end all clear the slot.
                if (e->type == CLAP_EVENT_NOTE_ON) ++sounding[slot];
                else sounding.erase(slot);
                continue;
            }
            const auto* m = reinterpret_cast<const clap_event_midi*>(e);
            // Only channel messages (status 0x80 to 0xEF) with 7-bit data bytes are accepted;
            // anything else is reported and not tracked.
            if (m->data[0] < 0x80 || m->data[0] > 0xEF || m->data[1] > 0x7F || m->data[2] > 0x7F) {
                fail("notes.malformed", "a MIDI event that is no channel message" + at);
                continue;
            }
            // The high nibble of the status is the kind and the low nibble the channel. 0x9 with
            // velocity above 0 starts a note, 0x8 or 0x9 with velocity 0 ends it, and controller
            // 123 ends every note on its channel.
            const int kind = m->data[0] >> 4;
            const std::pair<int, int> slot{m->data[0] & 0x0F, m->data[1]};
            if (kind == 0x9 && m->data[2] > 0) ++sounding[slot];
            else if (kind == 0x8 || kind == 0x9) sounding.erase(slot);
            else if (kind == 0xB && m->data[1] == 123)
                std::erase_if(sounding, [&](const auto& s) { return s.first.first == slot.first; });
        }
        instance->pump_all();
    }
    // The map is ordered by channel, then key, so "first" is the lowest channel and key still
    // sounding.
    if (!sounding.empty())
        fail("notes.hanging", std::to_string(sounding.size()) + " notes sent on were never sent off (first: channel " +
                                  std::to_string(sounding.begin()->first.first) + " key " +
                                  std::to_string(sounding.begin()->first.second) + ")");
    return failures;
}

}  // namespace korvane::host::conformance
