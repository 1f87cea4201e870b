#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "gui/toolkit/geometry.h"
#include "gui/toolkit/painter.h"
#include "gui/toolkit/ui.h"
#include "panels/lorel/lorel_meter_view.h"
#include "panels/lorel/lorel_modes.h"
#include "panels/params/panel_params.h"

namespace korvane::lorel {

// The device row's parameter of that name (byte for byte) with its present
// value; none when the row or the name is missing.
std::optional<std::pair<std::string, double>> find_row_param(const panels::PanelParams& params,
                                                             std::string_view name);

// The values the frame's modes are derived from.
LorelValues read_lorel_values(const panels::PanelParams& params);

// The meter view of this frame from the meter block that params holds.
LorelMeterView update_lorel_meter_view(LorelPanelState& state, const panels::PanelParams& params,
                                       float dt);

// The band display with the range and formant read from params.
void paint_lorel_band_display(const gui::Painter& painter, gui::Rect display,
                              const LorelMeterView& view, const LorelPanelState& state,
                              const panels::PanelParams& params, bool sidechain);

// One frame of the vocoder's panel in the content rectangle `area`: draws it
// and writes every change through panel_set_param.
void lorel_panel_ui(panels::PanelParams& params, gui::Ui& ui, gui::Rect area,
                    LorelPanelState& state);

}  // namespace korvane::lorel
