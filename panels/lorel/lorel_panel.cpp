/*
 * Builds the whole panel each frame. It reads the parameter values and the meter block, derives
 * the modes and the layout, paints the title line, band display and note grid, and then runs the
 * interactive rows. A selector reports a picked index, and write_pick turns that index into
 * parameter changes through lorel_pick_changes. Knobs, fields and the toggle write their
 * parameters themselves. The meter view is updated before painting, because the band display reads
 * the smoothed levels it leaves in state.
 */
#include "panels/lorel/lorel_panel.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "engine/catalogue/find_row.h"
#include "panels/controls/param_controls.h"
#include "panels/controls/pickers.h"
#include "panels/lorel/lorel_layout.h"
#include "panels/lorel/lorel_lists.h"
#include "panels/lorel/lorel_paint.h"
#include "panels/lorel/lorel_palette.h"
#include "panels/lorel/lorel_picks.h"
#include "panels/painter/paint_helpers.h"
#include "panels/values/value_text.h"

namespace korvane::lorel {
namespace {

using gui::Align2;
using gui::FontFamily;
using gui::FontId;
using gui::Rect;
using panels::ControlKind;
using panels::PanelParams;

constexpr FontId kRowTextFont{11.0f, FontFamily::Proportional};
constexpr panels::WebLink kMakerSite{"https://korvane.com"};

// The selectors take owned texts; the lists are fixed, so they are built once.
template <const auto& List>
std::span<const std::string> owned() {
    // Built on the first call for each list and kept from then on. The returned span points into
    // that static vector.
    static const std::vector<std::string> texts(List.begin(), List.end());
    return texts;
}

std::span<const std::string> scale_names() {
    // Scale labels come from a function rather than a constant list, so they need their own
    // builder, which also runs only once.
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> out;
        for (const ScaleRow& row : lorel_scales()) out.emplace_back(row.label);
        return out;
    }();
    return texts;
}

// Each selector id carries the panel key, so its memory stays apart from other panels'.
template <typename... Parts>
gui::Id selector_id(const gui::Ui& ui, const Parts&... parts) {
    return panels::control_id(ui, parts...);
}

void write_pick(PanelParams& params, LorelSelector selector, std::optional<std::size_t> picked,
                const LorelModes& modes) {
    // When nothing was picked this frame, the parameters stay untouched.
    if (!picked) return;
    const LorelChanges changes = lorel_pick_changes(selector, *picked, modes);
    // All the changes from one pick are written in a single call.
    panel_set_param(params, changes.view(), std::nullopt);
}

std::string whole_number_text(double v) {
    char text[32];
    // The value is rounded before formatting, so "%.0f" never meets a half. 2.5 becomes "3", where
    // the format alone could print "2".
    std::snprintf(text, sizeof text, "%.0f", std::round(v));
    return text;
}

panels::ValueFormatter knob_formatter(std::size_t i) {
    // The indices follow kKnobRows: knob 0 shows semitones, knob 1 a whole number, knob 4
    // milliseconds, and every other knob a percentage.
    switch (i) {
    case 0: return [](double v) { return panels::format_control_value(ControlKind::Semitones, v); };
    case 1: return whole_number_text;
    case 4:
        return [](double v) { return panels::format_control_value(ControlKind::Milliseconds, v); };
    default: return [](double v) { return panels::format_control_value(ControlKind::Percent, v); };
    }
}

ControlKind field_kind(FieldText text) {
    switch (text) {
    case FieldText::Percent: return ControlKind::Percent;
    case FieldText::Milliseconds: return ControlKind::Milliseconds;
    case FieldText::Frequency: return ControlKind::Frequency;
    case FieldText::Decibels: return ControlKind::Decibels;
    }
    // Reached only for a value outside the listed enumerators.
    return ControlKind::Plain;
}

void controls_row(PanelParams& params, gui::Ui& ui, const LorelLayout& layout,
                  const LorelModes& modes) {
    const gui::Painter painter = ui.painter();
    const LorelControlsRow row = lorel_controls_row(layout, modes);

    write_pick(params, LorelSelector::Carrier,
               panels::dropdown_popup(ui, to_rect(row.carrier),
                                      selector_id(ui, "lorel_carrier", kPanelKey),
                                      owned<kCarrierOptions>(), modes.sidechain ? 1 : 0),
               modes);
    // With a routing hint the row stops after the carrier selector, and the hint takes the place
    // of every other control.
    if (row.routing_hint) {
        panels::paint_str(painter, to_vec(*row.routing_hint), Align2::left_center(), kRoutingHint,
                          kRowTextFont, to_color(palette::kQuiet));
        return;
    }
    if (row.notes)
        write_pick(params, LorelSelector::Notes,
                   panels::choice_box(ui, to_rect(*row.notes), selector_id(ui, "seg", kPanelKey, "notes"),
                                      owned<kNotesOptions>(), modes.notes_i, to_color(palette::kAccent)),
                   modes);
    // When the row gives MIDI text positions, it ends with two texts and a link, and chord, root,
    // key and scale are not drawn.
    if (row.midi_texts) {
        const Rect notes = panels::paint_str(painter, to_vec(*row.midi_texts), Align2::left_center(),
                                             kMidiNotesText, kRowTextFont, to_color(palette::kSentence));
        // Each later text starts a fixed gap right of the one before it, on the controls row's
        // line.
        const Rect chords = panels::paint_str(painter, {notes.max.x + 14.0f, layout.controls_y},
                                              Align2::left_center(), kMidiChordsText, kRowTextFont,
                                              to_color(palette::kQuiet));
        panels::link_label(ui, {chords.max.x + 5.0f, layout.controls_y}, Align2::left_center(),
                           kMidiLinkText, kMakerSite, "chords");
        return;
    }
    if (row.chord)
        write_pick(params, LorelSelector::Chord,
                   panels::dropdown_popup(ui, to_rect(*row.chord), selector_id(ui, "lorel_chord", kPanelKey),
                                          owned<kChordOptions>(), modes.chord_i),
                   modes);
    if (row.root) {
        Rect field = to_rect(*row.root);
        panels::param_field(params, ui, field, "root", "", ControlKind::Note);
    }
    if (row.key)
        write_pick(params, LorelSelector::Key,
                   panels::dropdown_popup(ui, to_rect(*row.key), selector_id(ui, "lorel_key", kPanelKey),
                                          owned<kNoteNames>(), modes.key_i),
                   modes);
    if (row.scale)
        write_pick(params, LorelSelector::Scale,
                   panels::dropdown_popup(ui, to_rect(*row.scale), selector_id(ui, "lorel_scale", kPanelKey),
                                          scale_names(), modes.scale_i),
                   modes);
}

void knob_row(PanelParams& params, gui::Ui& ui, const LorelLayout& layout) {
    // Knob i is centred at layout.knob_centres[i], so the layout must hold at least as many
    // centres as kKnobRows has rows.
    for (std::size_t i = 0; i < kKnobRows.size(); ++i) {
        const KnobRow& knob = kKnobRows[i];
        const Point centre = layout.knob_centres[i];
        // The knob size scales kKnobSize by the row's factor. Formant knobs take the formant
        // colour, and the rest take the accent colour.
        panels::param_knob(params, ui, centre.x, centre.y, kKnobSize * knob.size_factor, knob.name,
                           knob.caption, to_color(knob.formant ? palette::kFormant : palette::kAccent),
                           knob_formatter(i));
    }
    panels::param_toggle(params, ui, to_rect(layout.freeze), "freeze", "FREEZE VOWEL",
                         to_color(palette::kFreeze));
}

void bottom_row(PanelParams& params, gui::Ui& ui, const LorelLayout& layout, const LorelModes& modes) {
    const gui::Painter painter = ui.painter();
    panels::paint_spaced_caption(painter, to_vec(layout.wave_heading), Align2::left_center(),
                                 "SYNTH WAVE", to_color(palette::kQuiet));
    write_pick(params, LorelSelector::Wave,
               panels::choice_box(ui, to_rect(layout.wave_choice), selector_id(ui, "seg", kPanelKey, "wave"),
                                  owned<kWaveOptions>(), round_unsigned(panel_get_value(params, "wave")),
                                  to_color(palette::kAccent)),
               modes);
    panels::paint_spaced_caption(painter, to_vec(layout.octave_heading), Align2::left_center(),
                                 "OCTAVE", to_color(palette::kQuiet));
    write_pick(params, LorelSelector::Octave,
               panels::choice_box(ui, to_rect(layout.octave_choice), selector_id(ui, "lorel_oct", kPanelKey),
                                  owned<kOctaveOptions>(),
                                  octave_option_index(panel_get_value(params, "octave")),
                                  to_color(palette::kAccent)),
               modes);
    // Fields pair with layout.fields by index, just as the knobs pair with their centres.
    for (std::size_t i = 0; i < kFieldRows.size(); ++i) {
        Rect field = to_rect(layout.fields[i]);
        panels::param_field(params, ui, field, kFieldRows[i].name, kFieldRows[i].caption,
                            field_kind(kFieldRows[i].kind));
    }
}

}  // namespace

std::optional<std::pair<std::string, double>> find_row_param(const PanelParams& params,
                                                             std::string_view name) {
    // Looks up the catalogue row for this instance's device. If there is no row, or the row has no
    // parameter of that name, the result is empty.
    const catalogue::BuiltinRow* row = catalogue::find_row(params.instance.device_key());
    if (!row) return std::nullopt;
    for (const auto& param : row->params)
        if (param.name == name)
            return std::pair<std::string, double>{std::string(param.name), panel_get_value(params, name)};
    return std::nullopt;
}

LorelValues read_lorel_values(const PanelParams& params) {
    LorelValues v;
    v.carrier = panel_get_value(params, "carrier");
    v.notes = panel_get_value(params, "notes");
    v.chord = panel_get_value(params, "chord");
    v.root = panel_get_value(params, "root");
    // Key and scale stay absent unless the row declares them, and read_lorel_modes then uses index
    // 0 for each.
    if (const auto key = find_row_param(params, "key")) v.key = key->second;
    if (const auto scale = find_row_param(params, "scale")) v.scale = scale->second;
    return v;
}

LorelMeterView update_lorel_meter_view(LorelPanelState& state, const PanelParams& params, float dt) {
    // A reference of the frame's own keeps the block alive while it is read.
    const std::shared_ptr<DeviceMeters> meters = params.meters;
    return update_lorel_meter_view(state, meters.get(), panel_get_value(params, "bands"), dt);
}

void paint_lorel_band_display(const gui::Painter& painter, Rect display, const LorelMeterView& view,
                              const LorelPanelState& state, const PanelParams& params, bool sidechain) {
    // The frequency range and the formant are read as floats for the band geometry and the bars.
    paint_lorel_band_display(painter, display, view, state,
                             static_cast<float>(panel_get_value(params, "low_hz")),
                             static_cast<float>(panel_get_value(params, "high_hz")),
                             static_cast<float>(panel_get_value(params, "formant")), sidechain);
}

void lorel_panel_ui(PanelParams& params, gui::Ui& ui, Rect area, LorelPanelState& state) {
    const gui::Painter painter = ui.painter();
    // The whole area is filled first, so every later shape draws over the background.
    panels::paint_rect(painter, gui::RectShape{area, gui::CornerRadius(0.0f), to_color(palette::kBackground),
                                               gui::Stroke{}});

    // Values, modes and the meter view are each read once here, before any control runs. A change
    // a control writes during this frame therefore shows from the next frame.
    const LorelValues values = read_lorel_values(params);
    const LorelModes modes = read_lorel_modes(values);
    const LorelMeterView view = update_lorel_meter_view(state, params, ui.input().dt);
    const LorelLayout layout = lorel_layout(to_box(area));

    paint_lorel_title_line(painter, layout, modes, view, values.root);
    paint_lorel_band_display(painter, to_rect(layout.display), view, state, params, modes.sidechain);
    paint_lorel_note_grid(painter, to_rect(layout.note_grid), to_rect(layout.display), view, modes.key_i,
                          modes.in_key, modes.all_notes_allowed(), modes.sidechain);

    controls_row(params, ui, layout, modes);
    // The separator line is drawn after the controls row, between it and the knob row.
    panels::paint_shape(painter, gui::LineSegmentShape{{to_vec(layout.separator_from), to_vec(layout.separator_to)},
                                                       gui::Stroke{1.0f, to_color(palette::kSeparator)}});
    knob_row(params, ui, layout);
    bottom_row(params, ui, layout, modes);
}

}  // namespace korvane::lorel
