#pragma once
// The profile of instruments with strings: each note gets a string and a fret
// like a player would choose them, every string sounds one note at a time,
// and overlapping notes on a string become hammer-ons, pull-offs and slides.
#include <array>
#include <cstdint>

#include "engine/dsp/sampled/profile/note_profile.h"

namespace korvane::sampled {

struct StringState {
    struct Held {
        std::uint8_t note = 0;
        std::uint8_t velocity = 0;
    };
    static constexpr std::size_t kStack = 4;
    static constexpr std::uint16_t kNoVoice = 0xFFFF;
    static constexpr std::uint8_t kNoNote = 0xFF;

    std::uint64_t serial = 0;
    std::array<Held, kStack> stack{};
    std::uint16_t voice = kNoVoice;
    std::uint16_t articulation = 0;
    std::uint8_t note = kNoNote;
    std::uint8_t velocity = 0;
    std::uint8_t count = 0;
    bool held = false;

    void push(std::uint8_t n, std::uint8_t v);
    bool remove(std::uint8_t n);
};

class FrettedProfile final : public NoteProfile {
public:
    static constexpr float kResetHand = 3.0f;

    FrettedProfile() { reset(); }
    void reset() override;
    void note_on(NoteContext& context, std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    void note_off(NoteContext& context, std::uint8_t channel, std::uint8_t note) override;

    // The cost of playing note on string s now (the lower the likelier); chord: part of a chord.
    float string_cost(const NoteContext& context, std::size_t s, std::uint8_t note, bool chord) const;
    const StringState& string(std::size_t s) const { return strings_[s]; }
    float hand() const { return hand_; }
    void set_hand(float fret) { hand_ = fret; }

private:
    bool can_play(const LoadedInstrument& inst, std::size_t s, std::uint8_t note) const;
    bool rings(const NoteContext& context, std::size_t s) const;
    void fade_string(NoteContext& context, std::size_t s, float ms);
    void take_voice(const NoteContext& context, std::size_t s, const VoiceStart& started);
    void pluck(NoteContext& context, std::size_t s, std::uint8_t note, std::uint8_t velocity);
    void play_generic(NoteContext& context, std::uint8_t note, std::uint8_t velocity);
    void play_string_legato(NoteContext& context, std::size_t s, std::uint8_t note, std::uint8_t velocity);

    std::array<StringState, kMaxStrings> strings_{};
    std::uint64_t last_note_time_ = 0;
    float hand_ = kResetHand;
};

}  // namespace korvane::sampled
