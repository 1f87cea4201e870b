#pragma once
// The profile of every instrument without strings: one voice per note in the
// selected articulation, a short fade for a repeated note, a release with
// release samples at note-off.
#include "engine/dsp/sampled/profile/note_profile.h"

namespace korvane::sampled {

class DefaultProfile final : public NoteProfile {
public:
    void reset() override {}
    void note_on(NoteContext& context, std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    void note_off(NoteContext& context, std::uint8_t channel, std::uint8_t note) override;
};

}  // namespace korvane::sampled
