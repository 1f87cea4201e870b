#pragma once
// The Quill's note clock: the arpeggiator and the 16-step sequencer on a
// step grid that follows the transport while it plays and runs free from
// the first key while it is stopped.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/dsp/quill/quill_note_list.h"

namespace korvane {
struct TempoMap;
}

namespace korvane::dsp {

struct QuillStep {
    bool on = true;
    bool tie = false;
    bool accent = false;
    bool glide = false;
    std::int8_t note = 0;  // semitones from the transposing key
};

enum QuillArpMode : unsigned { kArpUp = 0, kArpDown = 1, kArpUpDown = 2, kArpOrder = 3, kArpRandom = 4 };

// The pattern settings, rebuilt from the parameters at every process call.
struct QuillPattern {
    std::array<QuillStep, 16> steps{};
    unsigned mode = kArpUp;
    unsigned octaves = 1;
    double step_beats = 0.25;
    unsigned length = 16;
    float gate = 0.5f;
    float swing = 0.0f;
    bool arp_on = false;
    bool seq_on = false;
    bool arp_latch = false;
    bool seq_latch = false;

    bool pattern_mode() const { return arp_on || seq_on; }
    // The latch of the engine that runs: the sequencer wins.
    bool latch() const { return seq_on ? seq_latch : arp_latch; }
};

// Step lengths in beats of the rate choices 1/4 ... 1/32.
double quill_rate_beats(unsigned index);

enum QuillClockTag : std::uint8_t { kClockNoteOn = 0, kClockLegato = 1, kClockNoteOff = 2 };

struct QuillClockEvent {
    std::uint64_t time = 0;  // on the clock's time line
    std::uint8_t tag = kClockNoteOn;
    bool glide = false;
    bool accent = false;
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
};

// What a new set of pattern settings asks of the device.
struct QuillPatternChange {
    enum Kind : std::uint8_t {
        kNothing,
        kBegan,       // pattern mode just came on
        kEnded,       // pattern mode went off: the clock stopped
        kLatchEnded,  // the latch went off with no key held: the clock stopped
    };
    Kind kind = kNothing;
    std::optional<std::uint8_t> sounding;  // the pattern note that was on when the clock stopped
};

class QuillArpeggiator {
public:
    static constexpr std::uint32_t kSeed = 0x51ED2701u;

    QuillPatternChange set_pattern(const QuillPattern& pattern);
    const QuillPattern& pattern() const { return pattern_; }

    // A new step length in samples (at least 1); a running clock keeps the
    // time of its next step.
    void set_step_length(double samples);
    double step_length() const { return step_length_; }

    // The block's transport, before its events: re-aligns the grid when
    // playing starts or the position jumps, and follows the meter changes
    // of a tempo map.
    void follow_transport(bool playing, std::uint64_t position, std::uint64_t own_counter, const TempoMap* map,
                          float sample_rate, std::uint64_t frames);

    // A key pressed in pattern mode, at `position` on the clock's time line.
    void key_down(std::uint8_t note, std::uint8_t velocity, bool playing, std::uint64_t position);
    // A key let go in pattern mode: the sounding pattern note when it ends.
    std::optional<std::uint8_t> key_up(std::uint8_t note);
    // The next clock event before `limit`, if any.
    std::optional<QuillClockEvent> next_event(std::uint64_t limit);
    // Clears everything but the settings; the sounding pattern note, if one was on.
    std::optional<std::uint8_t> stop();

    bool running() const { return running_; }
    int displayed_step() const { return running_ ? displayed_step_ : -1; }
    const QuillNoteList& held() const { return held_; }
    const QuillNoteList& pattern_notes() const { return pattern_notes_; }
    double origin() const { return origin_; }
    std::uint64_t next_step() const { return next_; }

private:
    std::uint64_t step_time(std::uint64_t k) const;
    void align(std::uint64_t position);
    void start(bool playing, std::uint64_t position);
    std::optional<QuillClockEvent> arpeggio_step(std::uint64_t u);
    // A sequencer step; none for a rest that ended nothing.
    std::optional<QuillClockEvent> sequence_step(std::uint64_t u);
    // The new note, or the sounding note's end now with the new note held back.
    QuillClockEvent replace_sounding(QuillClockEvent next);

    QuillPattern pattern_{};
    QuillNoteList held_;
    QuillNoteList pattern_notes_;
    double origin_ = 0.0;
    double step_length_ = 6000.0;
    std::uint64_t next_ = 0;
    std::uint64_t pattern_counter_ = 0;
    std::int64_t anchor_ = 0;
    std::int64_t next_anchor_ = INT64_MAX;
    int displayed_step_ = -1;
    std::uint32_t random_ = kSeed;
    bool sounding_ = false;
    std::uint8_t sounding_note_ = 0;
    bool off_pending_ = false;
    std::uint64_t off_time_ = 0;
    std::optional<QuillClockEvent> held_event_;
    bool latch_released_ = false;
    bool running_ = false;
    bool previous_tie_ = false;
    bool previous_glide_ = false;
    bool was_playing_ = false;
    bool continues_ = false;  // the last block played and ended at expected_
    std::uint64_t expected_ = 0;
};

}  // namespace korvane::dsp
