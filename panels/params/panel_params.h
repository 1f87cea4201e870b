#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "panels/params/panel_instance.h"

namespace korvane::panels {

// The frame's view of one instance. The open-gesture list belongs to the
// editor and outlives the frame, so a gesture can end frames after it began.
struct PanelParams {
    PanelParams(PanelInstance& instance, std::vector<std::size_t>& open_gestures);

    PanelInstance& instance;
    std::vector<std::size_t>& open_gestures;  // in the order opened, no repeats
    std::shared_ptr<DeviceMeters> meters;     // as at the start of the frame
    bool events_queued = false;               // set by every push, lost or not
};

using ParamChange = std::pair<std::string_view, double>;

// The present value, else the device row's default, else 0.
double panel_get_value(const PanelParams& params, std::string_view name);

void panel_begin_gesture(PanelParams& params, std::string_view name);

// Writes each change and queues it. Without a marker a gesture opened here
// closes again in the same call; with one it stays open for the control.
void panel_set_param(PanelParams& params, std::span<const ParamChange> changes,
                     std::optional<std::string_view> marker);
void panel_set_param(PanelParams& params, std::string_view name, double value,
                     std::optional<std::string_view> marker = std::nullopt);

void panel_end_gesture(PanelParams& params, std::string_view name);

// Ends every open gesture (the editor closing, or a frame with no button held).
void panel_end_all_gestures(PanelParams& params);

}  // namespace korvane::panels
