/*
 * Drives a LumoSynth for tests, one block at a time. The constructor prepares the synth at the
 * sample rate with 1024 as its second argument and applies the options. `set` rewrites one option
 * and re-applies the whole map. `play` cuts the requested frames into blocks and hands each block
 * the notes that fall inside it, rebased to that block's start. The shared `context` keeps its
 * sample position across calls.
 */
#pragma once
// For tests: a Lumo device driven block by block, with events at frames.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/catalogue/param_index.h"
#include "engine/device/options.h"
#include "engine/dsp/lumo/lumo_synth.h"
#include "engine/testing/note_stream.h"

namespace korvane::lumo::testing {

// Equal-length left and right buffers, one float per frame.
struct Render {
    std::vector<float> left, right;
};

class LumoPlayer {
public:
    explicit LumoPlayer(Options options = {}, float sample_rate = 48000.0f) : options_(std::move(options)) {
        synth.prepare(sample_rate, 1024);
        synth.apply_options(options_);
        context.sample_rate = sample_rate;
    }
    void set(std::string_view name, double value) {
        // The whole option map is re-applied on every call, not just the changed entry.
        options_[std::string(name)] = value;
        synth.apply_options(options_);
    }
    // Frames of output; events at absolute frames from the start of this call.
    Render play(std::size_t frames, std::vector<korvane::testing::TimedNote> notes = {}, std::size_t block = 256) {
        // Both buffers start zero-filled, so frames the synth leaves alone read as silence.
        Render out{std::vector<float>(frames), std::vector<float>(frames)};
        std::size_t next = 0;
        // Blocks are `block` frames long except the last: 600 frames at 256 gives 256, 256 and 88.
        for (std::size_t at = 0; at < frames; at += block) {
            const std::size_t n = std::min(block, frames - at);
            std::vector<NoteEvent> events;
            // Notes must be sorted by frame: the scan only moves forward and stops at the first
            // note beyond this block. Notes at or past `frames` are never sent.
            while (next < notes.size() && notes[next].frame < at + n) {
                NoteEvent e = notes[next++].event;
                // The frame becomes relative to the block start: a note at 300 lands in the block
                // starting at 256 with frame 44.
                e.frame = static_cast<std::uint32_t>(notes[next - 1].frame - at);
                events.push_back(e);
            }
            context.events = events;
            synth.process({out.left.data() + at, n}, {out.right.data() + at, n}, context);
            // The sample position is never reset, so it keeps counting across `play` calls, while
            // note frames restart at 0 in each call.
            context.sample_position += n;
        }
        return out;
    }
    const Options& options() const { return options_; }

    LumoSynth synth;
    ProcessContext context;

private:
    Options options_;
};

inline korvane::testing::TimedNote at(std::uint64_t frame, NoteEvent e) { return {frame, e}; }

}  // namespace korvane::lumo::testing
