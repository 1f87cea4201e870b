/*
 * Runs lorel_panel_ui over a test vocoder instance, one gui::Context frame at a time. Clicks are
 * injected as pointer events, and the tests inspect the drawn text shapes by string, position and
 * colour. They also inspect the begin, value and end events that the panel queues on the instance.
 * The fixture keeps the context, panel state, open-gesture list and clock across frames, so a
 * click that opens a drop-down and a later click on its entry work as in a running editor. Layout
 * constants are derived from the width unit kUnit and checked against drawn positions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gui/toolkit/context.h"
#include "gui/toolkit/tests/font_fixture.h"
#include "gui/toolkit/ui.h"
#include "panels/lorel/lorel_panel.h"
#include "panels/lorel/tests/meter_fixture.h"
#include "panels/lorel/tests/vocoder_instance.h"
#include "panels/params/fake_panel_instance.h"

namespace korvane::lorel {
namespace {

using gui::Color32;
using gui::Event;
using gui::Rect;
using gui::TextShape;
using gui::Vec2;
using panels::PanelParams;

// The smallest editor's content area. With it: x0 16, x1 804, y1 462, base
// line 366, controls row 282..304, width unit 7.52, knob columns 111 wide
// centred on y 350, fields from x 392 at a pitch of 412/11.
constexpr Rect kArea{{0, 0}, {820, 478}};
// Row texts are those whose centre y lies strictly between 282 and 304; 293 is that band's middle.
constexpr float kRowTop = 282, kRowBottom = 304, kRowY = 293;
constexpr float kUnit = 7.52f;

// The lit text of a selected cell: the accent #ee8fc6 mixed 0.35 towards white.
constexpr Color32 kLitText = Color32::from_rgb(244, 182, 218);

// Members persist across frame() calls within one test. ctx keeps widget state such as an open
// popup, state carries the panel's own state from frame to frame, and open collects gestures begun
// but not yet ended.
class LorelPanelTest : public ::testing::Test {
protected:
    // Loads the DejaVu test fonts so text shapes get measured galleys, which every position and
    // centre check relies on.
    LorelPanelTest() { ctx.set_fonts(gui::testing::dejavu_fonts()); }

    // Builds a fresh PanelParams over the instance on each call and records whether that frame
    // queued events. The clock steps by 1/60 s per call, so timed behaviour is counted in frames.
    void frame(std::vector<Event> events = {}) {
        gui::RawInput in;
        in.screen_rect = kArea;
        in.time = time;
        in.events = std::move(events);
        time += 1.0 / 60.0;
        out = ctx.run(std::move(in), [this](gui::Ui& ui) {
            PanelParams params(instance.panel, open);
            lorel_panel_ui(params, ui, kArea, state);
            queued = params.events_queued;
        });
    }
    // Move, press and release all arrive in one frame. The tests read the written value right
    // after this call.
    void click(Vec2 p) {
        frame({gui::event::PointerMoved{p}, gui::event::PointerButton{p, gui::PointerButton::Primary, true, {}},
               gui::event::PointerButton{p, gui::PointerButton::Primary, false, {}}});
    }

    std::vector<const TextShape*> texts() const {
        std::vector<const TextShape*> found;
        for (const auto& s : out.shapes)
            if (const auto* t = std::get_if<TextShape>(&s.shape)) found.push_back(t);
        return found;
    }
    bool has_text(std::string_view wanted) const { return last_text(wanted) != nullptr; }
    // The last one drawn: a popup's entries come after everything else.
    const TextShape* last_text(std::string_view wanted) const {
        // A drop-down entry can share its string with the row's own text, such as "D", so the
        // later shape is the one kept.
        const TextShape* found = nullptr;
        for (const auto* t : texts())
            if (t->galley->text == wanted) found = t;
        return found;
    }
    // A text's centre is its position plus half its galley size.
    static Vec2 centre_of(const TextShape* t) { return t->pos + t->galley->size * 0.5f; }
    // Matches both the string and a centre within half a point on each axis.
    bool has_text_at(std::string_view wanted, Vec2 centre) const {
        for (const auto* t : texts()) {
            const Vec2 c = centre_of(t);
            if (t->galley->text == wanted && std::abs(c.x - centre.x) < 0.5f && std::abs(c.y - centre.y) < 0.5f)
                return true;
        }
        return false;
    }

    // Texts drawn in the selectors' row, in drawing order, popups left out.
    std::vector<const TextShape*> row_texts() const {
        std::vector<const TextShape*> found;
        for (const auto& s : out.shapes) {
            const auto* t = std::get_if<TextShape>(&s.shape);
            if (!t) continue;
            const float y = centre_of(t).y;
            // Popups hang below kRowBottom, so their entries fall outside this test.
            if (y > kRowTop && y < kRowBottom) found.push_back(t);
        }
        return found;
    }
    std::vector<std::string> row_strings() const {
        std::vector<std::string> found;
        for (const auto* t : row_texts()) found.push_back(t->galley->text);
        return found;
    }
    const TextShape* row_text(std::string_view wanted) const {
        for (const auto* t : row_texts())
            if (t->galley->text == wanted) return t;
        return nullptr;
    }

    // Opens a drop-down by clicking its box, then clicks one of its entries.
    void pick(Vec2 box, std::string_view entry) {
        click(box);
        const TextShape* t = last_text(entry);
        ASSERT_NE(t, nullptr) << entry;
        // This guards against clicking the row's own copy of the same string instead of the popup
        // entry.
        ASSERT_GT(centre_of(t).y, kRowBottom) << "the popup hangs below the row";
        click(centre_of(t));
    }

    // One expected event: its kind and parameter name, with a value compared only for kPanelValue
    // events.
    struct Want {
        std::int32_t kind;
        std::string_view name;
        double value = 0.0;
    };
    void expect_events(std::initializer_list<Want> want) {
        // Draining empties the instance's queue, so each call checks only events since the
        // previous drain. Names map to indices through instance.position, so the check does not
        // depend on parameter order.
        const auto got = instance.drain();
        ASSERT_EQ(got.size(), want.size());
        std::size_t i = 0;
        for (const Want& w : want) {
            EXPECT_EQ(got[i].kind, w.kind) << i;
            EXPECT_EQ(got[i].index, instance.position(w.name)) << i << " " << w.name;
            if (w.kind == plugin::kPanelValue) {
                EXPECT_DOUBLE_EQ(got[i].value, w.value) << i;
            }
            ++i;
        }
    }
    void expect_one_shot(std::string_view name, double value) {
        // A one-shot write is begin, value and end on one parameter, after which no gesture is
        // left in open.
        expect_events({{plugin::kPanelBegin, name}, {plugin::kPanelValue, name, value}, {plugin::kPanelEnd, name}});
        EXPECT_TRUE(queued);
        EXPECT_TRUE(open.empty());
    }

    testing::VocoderInstance instance;
    std::vector<std::size_t> open;
    LorelPanelState state;
    gui::Context ctx;
    gui::FullOutput out;
    bool queued = false;
    double time = 5.0;
};

// Centres of the selectors at the smallest size.
const Vec2 kCarrierBox{16 + 12 * kUnit, kRowY};
// The carrier box spans 24 units from x 16, so kCarrierBox is its centre. The chord box starts
// after the carrier box and the notes cells, 48 units with two 6-point gaps: 16 + 360.96 + 12 =
// 388.96.
const float kChordLeft = 16 + 48 * kUnit + 12;
// The key box follows the chord box's 13 units and a 6-point gap: 388.96 + 97.76 + 6 = 492.72.
const float kKeyLeft = kChordLeft + 13 * kUnit + 6;
const Vec2 kKeyBox{kKeyLeft + 3.5f * kUnit, kRowY};
// The scale box follows the key box's 7 units and a 6-point gap, and its centre is 7.5 units in.
const Vec2 kScaleBox{kKeyLeft + 7 * kUnit + 6 + 7.5f * kUnit, kRowY};

TEST(FindRowParam, NamesTheDeviceRowsParameterWithItsPresentValue) {
    testing::VocoderInstance vocoder;
    ASSERT_TRUE(vocoder.is_vocoder());
    std::vector<std::size_t> open;
    vocoder.set("key", 7);
    PanelParams params(vocoder.panel, open);
    // Lookup goes through the device row chosen by the instance's key, and the result pairs the
    // row's name with the current value.
    const auto key = find_row_param(params, "key");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->first, "key");
    EXPECT_DOUBLE_EQ(key->second, 7);
    EXPECT_TRUE(find_row_param(params, "tilt_db"));  // in the row, though not on the panel
    EXPECT_FALSE(find_row_param(params, "Key"));     // byte for byte
    EXPECT_FALSE(find_row_param(params, "ke"));
    EXPECT_FALSE(find_row_param(params, "gain"));

    // A row's parameter the instance does not carry reads as the row's default.
    panels::testing::FakePanelInstance bare({});
    // This instance carries no parameters at all, yet its key selects the vocoder row, so row
    // names still resolve.
    bare.key = "vocoder";
    PanelParams bare_params(bare, open);
    const auto notes = find_row_param(bare_params, "notes");
    ASSERT_TRUE(notes);
    EXPECT_DOUBLE_EQ(notes->second, 3);

    // Without a device row nothing is found, even a name the instance has.
    panels::testing::FakePanelInstance rowless({{"key", 0, 11, 4, true}});
    // With a key that matches no row, even a parameter the instance carries is not found.
    rowless.key = "no-such-row";
    PanelParams rowless_params(rowless, open);
    EXPECT_FALSE(find_row_param(rowless_params, "key"));
    EXPECT_EQ(read_lorel_values(rowless_params).key, std::nullopt);
}

TEST_F(LorelPanelTest, KeyPickWritesFollowProjectOffWithKeyAndScaleAsOneChange) {
    ASSERT_TRUE(instance.is_vocoder());
    // Scale 8 shows as "Major pentatonic" in the scale box, and picking a key must keep it.
    instance.set("scale", 8);
    ASSERT_DOUBLE_EQ(instance.value_of("follow_project"), 1);
    frame();
    ASSERT_NE(row_text("Major pentatonic"), nullptr);
    // Picking D writes three parameters in one frame as separate one-shot gestures, in the order
    // follow_project, key, scale. The scale is rewritten with its unchanged value.
    pick(kKeyBox, "D");
    EXPECT_DOUBLE_EQ(instance.value_of("follow_project"), 0);
    EXPECT_DOUBLE_EQ(instance.value_of("key"), 2);
    EXPECT_DOUBLE_EQ(instance.value_of("scale"), 8);
    expect_events({{plugin::kPanelBegin, "follow_project"},
                   {plugin::kPanelValue, "follow_project", 0},
                   {plugin::kPanelEnd, "follow_project"},
                   {plugin::kPanelBegin, "key"},
                   {plugin::kPanelValue, "key", 2},
                   {plugin::kPanelEnd, "key"},
                   {plugin::kPanelBegin, "scale"},
                   {plugin::kPanelValue, "scale", 8},
                   {plugin::kPanelEnd, "scale"}});
    EXPECT_TRUE(queued);
    EXPECT_TRUE(open.empty());

    // The next frame writes nothing, so queued is false again, while the sentence and key box
    // already show D.
    frame();
    EXPECT_TRUE(has_text("Chords from D major pentatonic that move only when the melody leaves them"));
    ASSERT_NE(row_text("D"), nullptr);
    EXPECT_FALSE(queued);
}

TEST_F(LorelPanelTest, ScalePickKeepsTheKeyAndLeavesTheProjectsKey) {
    instance.set("key", 9);
    frame();
    // Dorian writes scale 3, and the key is rewritten unchanged at 9 in the same three-gesture
    // sequence.
    pick(kScaleBox, "Dorian");
    EXPECT_DOUBLE_EQ(instance.value_of("follow_project"), 0);
    EXPECT_DOUBLE_EQ(instance.value_of("key"), 9);
    EXPECT_DOUBLE_EQ(instance.value_of("scale"), 3);
    expect_events({{plugin::kPanelBegin, "follow_project"},
                   {plugin::kPanelValue, "follow_project", 0},
                   {plugin::kPanelEnd, "follow_project"},
                   {plugin::kPanelBegin, "key"},
                   {plugin::kPanelValue, "key", 9},
                   {plugin::kPanelEnd, "key"},
                   {plugin::kPanelBegin, "scale"},
                   {plugin::kPanelValue, "scale", 3},
                   {plugin::kPanelEnd, "scale"}});
    frame();
    EXPECT_TRUE(has_text("Chords from A dorian that move only when the melody leaves them"));
}

TEST_F(LorelPanelTest, PickingTheSidechainCarrierSwapsTheRowForTheRoutingHint) {
    frame();
    // Only carrier is written, as one one-shot gesture.
    pick(kCarrierBox, "Carrier: sidechain input");
    EXPECT_DOUBLE_EQ(instance.value_of("carrier"), 1);
    expect_one_shot("carrier", 1);
    frame();
    EXPECT_EQ(row_strings(), (std::vector<std::string>{
                                 "Carrier: sidechain input",
                                 "Route an instrument to Lorel's sidechain (Carrier) input; the voice "
                                 "goes in the main input."}));
    const TextShape* hint = row_texts().back();
    // The hint starts 12 points past the carrier box's 24 units.
    EXPECT_NEAR(hint->pos.x, 16 + 24 * kUnit + 12, 1e-3);
    EXPECT_EQ(hint->color, Color32::hex(0x566176));
    EXPECT_TRUE(has_text("The sidechain input speaks the words"));
    EXPECT_TRUE(has_text("CARRIER INPUT, SHAPED"));
    EXPECT_TRUE(has_text("NOTES"));
    EXPECT_FALSE(has_text("NOTES IN KEY"));
}

// The selectors' row of each notes mode, with the synth carrier.
TEST_F(LorelPanelTest, ControlsRowPerNotesMode) {
    struct Case {
        double notes;
        std::vector<std::string> row;
        std::string sentence;
        float key_left;  // 0: no key selector
    };
    // The head is the carrier box plus the four notes cells, in mode order, so head[1 + notes] is
    // the cell lit for that mode.
    const std::vector<std::string> head = {"Carrier: built-in synth", "Melody", "Hold chord", "MIDI", "Harmony"};
    auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> all = head;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // Mode 1 adds an 8-unit field for the held chord's note, plus a 6-point gap, before the key
    // box. Mode 2 replaces the chord, key and scale boxes with three texts, so it has no key
    // selector.
    const Case cases[] = {
        {0, with({"Triad", "C", "Major"}), "Triads on every sung note, from C major", kKeyLeft},
        {1, with({"Triad", "C3", "C", "Major"}), "One held chord on C3", kKeyLeft + 8 * kUnit + 6},
        {2, with({"Notes: from the host", "Chords read from the song:", "Open in Korvane"}),
         "Plays the notes the host sends it", 0},
        {3, with({"Triad", "C", "Major"}), "Chords from C major that move only when the melody leaves them", kKeyLeft},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notes);
        instance.set("notes", c.notes);
        frame();
        EXPECT_EQ(row_strings(), c.row);
        EXPECT_TRUE(has_text(c.sentence));
        EXPECT_EQ(row_text(head[1 + static_cast<std::size_t>(c.notes)])->color, kLitText);
        // Text lookups are exact, so "NOTES" matches only the short heading used in mode 2, never
        // "NOTES IN KEY".
        EXPECT_EQ(has_text("NOTES"), c.notes == 2);
        EXPECT_EQ(has_text("NOTES IN KEY"), c.notes != 2);
        if (c.key_left > 0) {
            // A drop-down's text starts 7 points into its box.
            const auto row = row_texts();
            // Key and scale are the last two row texts. The scale text starts 7 points into a box
            // placed 7 units and 6 points after the key box.
            const TextShape* key = row[row.size() - 2];
            EXPECT_NEAR(key->pos.x, c.key_left + 7, 1e-3);
            EXPECT_NEAR(row.back()->pos.x, c.key_left + 7 * kUnit + 6 + 7, 1e-3);
            EXPECT_NEAR(row_text("Triad")->pos.x, kChordLeft + 7, 1e-3);
        }
    }
    // In the MIDI mode the three texts follow one another.
    instance.set("notes", 2);
    frame();
    const TextShape* notes = row_text("Notes: from the host");
    const TextShape* chords = row_text("Chords read from the song:");
    const TextShape* link = row_text("Open in Korvane");
    // The three MIDI-mode texts start at 16 + 360.96 + 14 = 390.96, two points right of where the
    // chord box would begin.
    EXPECT_NEAR(notes->pos.x, 16 + 48 * kUnit + 14, 1e-3);
    EXPECT_EQ(notes->color, Color32::hex(0x8c97ab));
    EXPECT_NEAR(chords->pos.x, notes->pos.x + notes->galley->size.x + 14, 1e-3);
    EXPECT_EQ(chords->color, Color32::hex(0x566176));
    EXPECT_NEAR(link->pos.x, chords->pos.x + chords->galley->size.x + 5, 1e-3);
}

TEST_F(LorelPanelTest, NotesChoiceWritesTheModeAndTheLitCellDoesNothing) {
    // Four cells over 24u from x0 + 24u + 6.
    const float left = 16 + 24 * kUnit + 6, cell = 6 * kUnit;
    frame();
    // Clicking the cell that is already lit queues nothing at all, not even an empty gesture.
    click({left + 3.5f * cell, kRowY});  // Harmony, already lit
    EXPECT_TRUE(instance.drain().empty());
    // 1.5 cells in is the middle of the second cell, which writes notes 1.
    click({left + 1.5f * cell, kRowY});
    EXPECT_DOUBLE_EQ(instance.value_of("notes"), 1);
    expect_one_shot("notes", 1);
}

TEST_F(LorelPanelTest, KnobRowShowsItsSixKnobsAndTheFreezeSwitch) {
    instance.set("formant", -3.25);
    frame();
    struct Knob {
        std::string caption;
        std::string readout;
        float size;
    };
    // The FORMANT knob is drawn 1.12 times the 44-point size of the others.
    const Knob knobs[] = {{"FORMANT", "-3.2 st", 44 * 1.12f}, {"BANDS", "20", 44},
                          {"CLARITY", "60 %", 44},           {"CONSONANTS", "60 %", 44},
                          {"RELEASE", "60.0 ms", 44},        {"MIX", "100 %", 44}};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(knobs[i].caption);
        // Knob columns are 111 wide from x 16, so column i is centred at 16 + (i + 0.5) x 111,
        // which is 71.5 for the first. Every knob is centred on y 350.
        const float cx = 16 + (static_cast<float>(i) + 0.5f) * 111;
        const float bottom = 350 + knobs[i].size / 2;
        const TextShape* caption = last_text(knobs[i].caption);
        ASSERT_NE(caption, nullptr);
        EXPECT_NEAR(centre_of(caption).x, cx, 0.5);
        // Captions are centred 9 below the knob's bottom and readouts 22 below it. For BANDS the
        // bottom is 372, so the caption is at 381 and the readout at 394.
        EXPECT_NEAR(centre_of(caption).y, bottom + 9, 0.5);
        EXPECT_TRUE(has_text_at(knobs[i].readout, {cx, bottom + 22}));
    }
    const TextShape* freeze = last_text("FREEZE VOWEL");
    ASSERT_NE(freeze, nullptr);
    // The freeze switch is centred 55 points left of x 804, on the knobs' line.
    EXPECT_NEAR(centre_of(freeze).x, 804 - 55, 0.5);
    EXPECT_NEAR(centre_of(freeze).y, 350, 0.5);

    // The click at x 750 lands one point right of the switch's centre at 749.
    click({750, 350});
    EXPECT_DOUBLE_EQ(instance.value_of("freeze"), 1);
    expect_one_shot("freeze", 1);
    frame();
    EXPECT_EQ(last_text("FREEZE VOWEL")->color, Color32::from_rgb(161, 237, 222));  // #6fe3cc mixed 0.35 towards white
}

TEST_F(LorelPanelTest, BottomRowHeadingsChoicesAndFields) {
    instance.set("octave", 2);
    frame();
    // The SYNTH WAVE heading starts 1 point in from x 16. OCTAVE starts 1 point into its cells at
    // 212 + 16 = 228.
    EXPECT_NEAR(last_text("SYNTH WAVE")->pos.x, 17, 1e-3);
    EXPECT_NEAR(centre_of(last_text("SYNTH WAVE")).y, 433, 0.5);
    EXPECT_NEAR(last_text("OCTAVE")->pos.x, 229, 1e-3);
    // Octave 2 lights the "+2" cell, and the "0" cell stays unlit.
    EXPECT_EQ(last_text("Super")->color, kLitText);
    EXPECT_EQ(last_text("+2")->color, kLitText);
    EXPECT_NE(last_text("0")->color, kLitText);

    const char* captions[] = {"DETUNE", "BREATH", "SNAP", "GLIDE",  "ATTACK", "SHARP",
                              "LOW",    "HIGH",   "GATE", "WIDTH", "OUTPUT"};
    // Eleven fields share 412 points from x 392, a pitch of about 37.45. Each caption starts 1
    // point into its field and is centred on y 433.
    const float pitch = 412.0f / 11;
    for (std::size_t i = 0; i < 11; ++i) {
        const TextShape* caption = last_text(captions[i]);
        ASSERT_NE(caption, nullptr) << captions[i];
        EXPECT_NEAR(caption->pos.x, 392 + static_cast<float>(i) * pitch + 1, 1e-3) << captions[i];
        EXPECT_NEAR(centre_of(caption).y, 428 + 5, 0.5) << captions[i];
    }

    // Octave cells are 30 points wide from x0 + 212: "-1" is the second.
    click({228 + 45, 451});
    // Octave cells start at 228, so x 273 is the centre of the second cell, from 258 to 288.
    EXPECT_DOUBLE_EQ(instance.value_of("octave"), -1);
    expect_one_shot("octave", -1);
    // Four cells over 200 points are 50 wide each, so the first is centred 25 in from x 16.
    click({16 + 25, 451});  // "Saw" of four cells over 200 points
    EXPECT_DOUBLE_EQ(instance.value_of("wave"), 0);
    expect_one_shot("wave", 0);
}

TEST_F(LorelPanelTest, TitleLineReadsTheMeterBlock) {
    testing::MeterFixture meters;
    // Slot 0 holds the band count, slot 1 the sung note and slot 2 the played note, as the texts
    // read below confirm.
    meters.meters->set_value(0, 20);
    meters.meters->set_value(1, 64.3f);  // E4
    meters.meters->set_value(2, 48);     // C3
    // Storing the block in the instance's shared state makes the panel read it from the next frame
    // on.
    instance.self().shared.meters.store(meters.meters);
    frame();
    const TextShape* played = last_text("C3");
    const TextShape* sung = last_text("E4");
    ASSERT_NE(played, nullptr);
    ASSERT_NE(sung, nullptr);
    EXPECT_NEAR(played->pos.x + played->galley->size.x, 804, 1e-3);
    EXPECT_EQ(played->color, Color32::hex(0xee8fc6));
    const TextShape* plays = last_text("PLAYS");
    ASSERT_NE(plays, nullptr);
    EXPECT_NEAR(plays->pos.x + plays->galley->size.x, played->pos.x - 6, 1e-3);
    // The sung note is required only to end more than 15 points before PLAYS.
    EXPECT_LT(sung->pos.x + sung->galley->size.x, plays->pos.x - 15);
    EXPECT_TRUE(has_text("SUNG"));

    // The sidechain carrier hides the played note; the sung one stays.
    instance.set("carrier", 1);
    frame();
    EXPECT_FALSE(has_text("PLAYS"));
    // Without the played note and PLAYS, the sung note moves to the right edge.
    EXPECT_NEAR(last_text("E4")->pos.x + last_text("E4")->galley->size.x, 804, 1e-3);

    // Without a block the last sung note goes half a second after it was seen.
    instance.self().shared.meters.store(nullptr);
    // At 1/60 s per frame, 20 frames is about 0.33 s, within the half-second hold. Twelve more
    // frames make about 0.53 s, past it.
    for (int i = 0; i < 20; ++i) frame();
    EXPECT_TRUE(has_text("SUNG"));
    for (int i = 0; i < 12; ++i) frame();
    EXPECT_FALSE(has_text("SUNG"));
}

TEST_F(LorelPanelTest, MeterViewAndBandDisplayReadTheirParametersByName) {
    std::vector<std::size_t> gestures;
    // Without a meter block, the band count comes from the parameter, and 12.4 reads as 12.
    instance.set("bands", 12.4);
    {
        PanelParams params(instance.panel, gestures);
        EXPECT_EQ(update_lorel_meter_view(state, params, 1 / 60.0f).bands, 12u);
    }
    testing::MeterFixture meters;
    meters.meters->set_value(0, 24);
    instance.self().shared.meters.store(meters.meters);
    {
        PanelParams params(instance.panel, gestures);
        // Once a block is stored, its band count of 24 is used instead of the parameter.
        EXPECT_EQ(update_lorel_meter_view(state, params, 1 / 60.0f).bands, 24u);
    }

    // The 10 kHz grid line needs a top above 10000 / 0.95 Hz.
    frame();
    // With the default high_hz no 10k label appears, so that default is not above 10000 / 0.95,
    // about 10526 Hz.
    EXPECT_TRUE(has_text("5k"));
    EXPECT_FALSE(has_text("10k"));
    instance.set("high_hz", 16000);
    frame();
    EXPECT_TRUE(has_text("10k"));
    // Raising low_hz to 500 drops 200, which lies below the range, and 500 itself. It keeps 1k,
    // which is above 1.05 x 500 = 525.
    instance.set("low_hz", 500);
    frame();
    EXPECT_FALSE(has_text("200"));
    EXPECT_FALSE(has_text("500"));  // 500 is not above 1.05 x 500
    EXPECT_TRUE(has_text("1k"));
}

TEST_F(LorelPanelTest, BackgroundFillsTheWholeArea) {
    frame();
    // The background is the first shape painted, so everything else is drawn over it.
    const auto* first = std::get_if<gui::RectShape>(&out.shapes.front().shape);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->rect, kArea);
    EXPECT_EQ(first->fill, Color32::hex(0x070a12));
    EXPECT_EQ(first->rounding, gui::CornerRadius(0));
}

}  // namespace
}  // namespace korvane::lorel
