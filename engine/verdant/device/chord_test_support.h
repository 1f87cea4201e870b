#pragma once
// Test support for the chord device: a rig that runs it as the framework
// runs a note effect, and views of the notes it sent.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/catalogue/find_row.h"
#include "engine/testing/device_rig.h"
#include "engine/verdant/device/chord_device.h"
#include "engine/verdant/theory/test_text.h"

namespace korvane::verdant::testing {

using korvane::testing::DeviceRig;
using korvane::testing::RigSettings;
using korvane::testing::TimedNote;

inline RigSettings stopped_transport() {
    RigSettings settings;
    settings.transport.playing = false;
    return settings;
}

// The changes applied after activation (on the rig's main thread).
inline DeviceRig chord_rig(const Options& changes = {}, std::optional<std::string> text = std::nullopt,
                           RigSettings settings = stopped_transport()) {
    settings.note_effect = true;
    settings.text = std::move(text);
    DeviceRig rig(new_chord_device(), catalogue::find_row("verdant"), settings);
    if (!changes.empty()) rig.apply_options(changes);
    return rig;
}

inline Options with(Options options, std::initializer_list<std::pair<const char*, double>> changes) {
    for (const auto& [name, value] : changes) options[name] = value;
    return options;
}

inline ChordDevice& chord_device(DeviceRig& rig) { return static_cast<ChordDevice&>(rig.device()); }

inline TimedNote at(std::uint64_t frame, NoteEvent event) { return {frame, event}; }

struct Sent {
    std::uint64_t frame = 0;
    int note = 0;
    int velocity = 0;
    bool operator==(const Sent&) const = default;
};

inline void PrintTo(const Sent& s, std::ostream* os) { *os << s.note << "@" << s.frame << " v" << s.velocity; }

inline bool is_on(const TimedNote& n) { return (n.event.status & 0xF0) == 0x90 && n.event.data2 > 0; }
inline bool is_off(const TimedNote& n) { return (n.event.status & 0xF0) == 0x80; }

inline std::vector<Sent> ons(const std::vector<TimedNote>& sent) {
    std::vector<Sent> out;
    for (const TimedNote& n : sent)
        if (is_on(n)) out.push_back({n.frame, n.event.data1, n.event.data2});
    return out;
}

inline std::vector<Sent> offs(const std::vector<TimedNote>& sent) {
    std::vector<Sent> out;
    for (const TimedNote& n : sent)
        if (is_off(n)) out.push_back({n.frame, n.event.data1, n.event.data2});
    return out;
}

inline std::vector<int> notes_of(const std::vector<Sent>& sent) {
    std::vector<int> out;
    for (const Sent& s : sent) out.push_back(s.note);
    return out;
}

// Bit n for every pitch class n the note-ons sounded.
inline std::uint16_t classes_of(const std::vector<Sent>& sent) {
    std::uint16_t mask = 0;
    for (const Sent& s : sent) mask = static_cast<std::uint16_t>(mask | 1u << (s.note % 12));
    return mask;
}

// Notes of a later run onto the timeline of the whole test.
inline std::vector<TimedNote> shifted(std::vector<TimedNote> notes, std::uint64_t by) {
    for (TimedNote& n : notes) n.frame += by;
    return notes;
}

inline float status_value(DeviceRig& rig, std::size_t slot) { return rig.device().meters()->value(slot); }

}  // namespace korvane::verdant::testing
