#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gui/toolkit/color.h"
#include "gui/toolkit/response.h"
#include "gui/toolkit/ui.h"

namespace korvane::panels {

// The id of a control: the containing UI's id with the caller's id source
// (a tuple of texts such as a prefix, "plugin" and a parameter name, or one text).
template <typename... Parts>
gui::Id control_id(const gui::Ui& ui, const Parts&... parts) {
    return ui.id().with_all(parts...);
}

// An on/off button with a centred label, lit in the accent's colours when on.
gui::Response toggle_switch(gui::Ui& ui, gui::Rect rect, gui::Id id, std::string_view label, bool on,
                            gui::Color32 accent);

// A row of equal cells; the index of a clicked cell other than the selected one.
std::optional<std::size_t> choice_box(gui::Ui& ui, gui::Rect rect, gui::Id id, std::span<const std::string> options,
                                      std::size_t selected, gui::Color32 accent);

// A closed box showing the selected option that opens a list of all of them;
// the index picked this frame, the selected one included.
std::optional<std::size_t> dropdown_popup(gui::Ui& ui, gui::Rect rect, gui::Id id,
                                          std::span<const std::string> options, std::size_t selected);

}  // namespace korvane::panels
