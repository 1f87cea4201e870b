/*
 * Tests the block event bridge against the test host's ParameterChanges and EventList. The first
 * test checks that queue points and notes merge into one time-sorted CLAP list with plain values,
 * and that each queue's last point lands in the value array. The second checks that a list too
 * small for every point still keeps each queue's last point. The third checks that what the
 * plug-in pushes is split into ring edits, host output changes and host note events.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "clap-plugins/vst3/event_bridge.h"
#include "host/vst3_host/host_objects.h"

namespace korvane::vst3 {
namespace {

using host::vst3::EventList;
using host::vst3::ParameterChanges;

// Gain is continuous over -24..12 at table index 0; mode is a 3-step choice at index 1 whose CLAP
// id does not fit 31 bits, so the table gives it the VST3 id 0x10000000 (its low 31 bits, which
// are free).
ParamTable two_params() {
    ParamEntry gain;
    gain.clap = 10;
    gain.min = -24;
    gain.max = 12;
    ParamEntry mode;
    mode.clap = 0x90000000u;  // moves to 0x10000000
    mode.min = 0;
    mode.max = 3;
    mode.step_count = 3;
    return ParamTable({gain, mode});
}

struct Seen {
    uint16_t type;
    uint32_t time;
    clap_id id;
    double value;
};

// Reads through the CLAP get callback rather than InputEvents::get; for notes the key is stored as
// the id and the velocity as the value.
std::vector<Seen> seen(const InputEvents& events) {
    std::vector<Seen> out;
    for (uint32_t i = 0; i < events.size(); ++i) {
        const clap_event_header* h = events.clap()->get(events.clap(), i);
        if (h->type == CLAP_EVENT_PARAM_VALUE) {
            const auto* p = reinterpret_cast<const clap_event_param_value*>(h);
            out.push_back({h->type, h->time, p->param_id, p->value});
        } else {
            const auto* n = reinterpret_cast<const clap_event_note*>(h);
            out.push_back({h->type, h->time, static_cast<clap_id>(n->key), n->velocity});
        }
    }
    return out;
}

// Expected plain values: gain 0.5 gives -24 + 0.5 * 36 = -6; mode 0.5 gives floor(0.5 * 4) = 2;
// mode 1.0 gives min(3, 4) = 3; gain's point at 900 is clamped to frame 63 of the 64-frame block.
TEST(EventBridge, QueuesAndNotesBecomeOneListInTimeOrder) {
    const ParamTable table = two_params();
    ParameterChanges changes;
    changes.add(10, 0, 0.5);
    changes.add(10, 40, 1.0);
    changes.add(10, 900, 0.0);  // past the block: its last frame
    changes.add(0x10000000u, 10, 0.5);
    changes.add(0x10000000u, 40, std::nan(""));  // dropped
    changes.add(0x10000000u, 41, 1.0);
    changes.add(12345, 3, 1.0);  // not a parameter
    EventList notes;
    // The note off at -3 is expected at frame 0, and the pitch-200 note is absent from the
    // expected list.
    Event on = host::vst3::note_on(40, 60, 0.5f);
    Event off = host::vst3::note_off(-3, 61);
    Event wrong = host::vst3::note_on(5, 200, 1.0f);
    notes.addEvent(on);
    notes.addEvent(off);
    notes.addEvent(wrong);

    InputEvents events;
    std::atomic<double> values[2] = {0.25, 0.25};
    events.gather(table, &changes, &notes, 64, values);
    const std::vector<Seen> got = seen(events);
    // At equal times the expected order puts the parameter value before the note.
    const std::vector<Seen> expected = {
        {CLAP_EVENT_PARAM_VALUE, 0, 10, -6.0},          {CLAP_EVENT_NOTE_OFF, 0, 61, 0.0},
        {CLAP_EVENT_PARAM_VALUE, 10, 0x90000000u, 2.0}, {CLAP_EVENT_PARAM_VALUE, 40, 10, 12.0},
        {CLAP_EVENT_NOTE_ON, 40, 60, 0.5},              {CLAP_EVENT_PARAM_VALUE, 41, 0x90000000u, 3.0},
        {CLAP_EVENT_PARAM_VALUE, 63, 10, -24.0},
    };
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].type, expected[i].type) << i;
        EXPECT_EQ(got[i].time, expected[i].time) << i;
        EXPECT_EQ(got[i].id, expected[i].id) << i;
        EXPECT_DOUBLE_EQ(got[i].value, expected[i].value) << i;
    }
    // Gain's last point is 0.0 (the one past the block) and mode's last is 1.0, since the NaN
    // point is not the last; both are stored normalised.
    EXPECT_EQ(values[0].load(), 0.0);
    EXPECT_EQ(values[1].load(), 1.0);

    // Null notes and null values are accepted; with zero frames every point's time is 0.
    events.gather(table, &changes, nullptr, 0, nullptr);  // a flush: every change at frame 0
    for (const Seen& s : seen(events)) EXPECT_EQ(s.time, 0u);
}

// Ten points go into nine slots; only the count, the last time (gain's frame 7) and mode's final
// point (frame 5, plain 3) are checked.
TEST(EventBridge, AFullListStillTakesEachQueuesLastValue) {
    const ParamTable table = two_params();
    ParameterChanges changes;
    for (int32 t = 0; t < 8; ++t) changes.add(10, t, t / 8.0);
    changes.add(0x10000000u, 2, 0.0);
    changes.add(0x10000000u, 5, 1.0);
    InputEvents events(9);
    events.gather(table, &changes, nullptr, 16, nullptr);
    const std::vector<Seen> got = seen(events);
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got.back().time, 7u);
    bool last_mode = false;
    for (const Seen& s : got) last_mode |= s.id == 0x90000000u && s.time == 5 && s.value == 3.0;
    EXPECT_TRUE(last_mode);
}

TEST(EventBridge, WhatThePluginSendsGoesToTheHostsLists) {
    const ParamTable table = two_params();
    std::atomic<double> values[2] = {0.0, 0.0};
    OutputEvents out(table, values);
    auto ring = ring_new<Edit>(8);
    ParameterChanges changes;
    EventList notes;
    out.set_targets({&ring.producer, nullptr, &changes, &notes});
    const clap_output_events* list = out.clap();

    clap_event_param_gesture begin{{sizeof(clap_event_param_gesture), 0, 0, CLAP_EVENT_PARAM_GESTURE_BEGIN, 0}, 10};
    clap_event_param_value value{};
    value.header = {sizeof value, 7, 0, CLAP_EVENT_PARAM_VALUE, 0};
    value.param_id = 10;
    value.value = 0.0;
    clap_event_param_value stranger = value;
    stranger.param_id = 99;
    // Status 0x91 has channel nibble 1; key 64 at velocity 127 is expected as a note on of
    // velocity 1.0, and the same status with velocity 0 as a note off.
    clap_event_midi midi{{sizeof(clap_event_midi), 3, 0, CLAP_EVENT_MIDI, 0}, 0, {0x91, 64, 127}};
    clap_event_midi release_midi{{sizeof(clap_event_midi), 4, 0, CLAP_EVENT_MIDI, 0}, 0, {0x91, 64, 0}};
    // The gesture and the value for parameter 10 are accepted, the unknown id 99 is refused and
    // both MIDI messages are accepted.
    EXPECT_TRUE(list->try_push(list, &begin.header));
    EXPECT_TRUE(list->try_push(list, &value.header));
    EXPECT_FALSE(list->try_push(list, &stranger.header));
    EXPECT_TRUE(list->try_push(list, &midi.header));
    EXPECT_TRUE(list->try_push(list, &release_midi.header));

    std::vector<Edit> edits;
    while (auto e = ring.consumer.pop()) edits.push_back(*e);
    // Only the gesture begin and the value reach the ring; the refused event leaves no edit.
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[0].type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ(edits[1].value, 0.0);
    // Plain 0.0 on the -24..12 gain range is normalised to 24 / 36; the host change keeps the
    // value's time 7.
    EXPECT_DOUBLE_EQ(values[0].load(), 24.0 / 36.0);
    const auto points = changes.all();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].first, 10u);
    EXPECT_EQ(points[0].second.first, 7);
    EXPECT_DOUBLE_EQ(points[0].second.second, 24.0 / 36.0);
    // The gesture adds no host parameter point, so the one point and the two notes are all the
    // host lists hold.
    ASSERT_EQ(notes.events().size(), 2u);
    EXPECT_EQ(notes.events()[0].type, kNoteOnEvent);
    EXPECT_EQ(notes.events()[0].sampleOffset, 3);
    EXPECT_EQ(notes.events()[0].noteOn.channel, 1);
    EXPECT_EQ(notes.events()[0].noteOn.pitch, 64);
    EXPECT_FLOAT_EQ(notes.events()[0].noteOn.velocity, 1.0f);
    EXPECT_EQ(notes.events()[1].type, kNoteOffEvent);
}

}  // namespace
}  // namespace korvane::vst3
