#pragma once
#include <optional>
#include <string>

#include "gui/toolkit/ui.h"
#include "panels/values/control_kind.h"

namespace korvane::panels {

struct KitFieldResult {
    double value = 0.0;                 // snapped and clamped
    std::optional<std::string> marker;  // present when the value is to be written now
    bool finished = false;              // the drag stopped or the typed edit was committed
};

// A numeric field that drags or, after a click, takes typed text; it writes
// nothing itself. `field_id` is the containing UI's id with the caller's id
// source; its record lives under that id with "kit_field".
KitFieldResult kit_field(gui::Ui& ui, gui::Rect rect, gui::Id field_id, double value, double min, double max,
                         ControlKind kind, bool logarithmic);

}  // namespace korvane::panels
