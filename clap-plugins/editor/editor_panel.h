#pragma once
// The panel the root UI shows above the footer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "gui/toolkit/color.h"
#include "gui/toolkit/geometry.h"
#include "gui/toolkit/ui.h"

namespace korvane::editor {

class EditorInstance;

// What one frame hands the panel: the gestures held open across frames (owned by the editor
// state) and whether the panel queued any parameter event.
struct PanelFrame {
  explicit PanelFrame(std::vector<std::size_t>& gestures) : open_gestures(gestures) {}
  std::vector<std::size_t>& open_gestures;
  bool events_queued = false;
};

struct LogicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  constexpr bool operator==(const LogicalSize&) const = default;
};

class EditorPanel {
 public:
  virtual ~EditorPanel() = default;
  // The fill under the panel; none for a panel that paints its whole area itself.
  virtual std::optional<gui::Color32> backdrop() const = 0;
  virtual void ui(gui::Ui& ui, gui::Rect area, PanelFrame& frame) = 0;
  // The size an editor opens at when the panel has a design size of its own.
  virtual std::optional<LogicalSize> initial_size() const { return std::nullopt; }
};

// Stands in while a row has no panel of its own: the area in the panels' fill and the row's key.
std::unique_ptr<EditorPanel> make_placeholder_panel(EditorInstance& instance);

}  // namespace korvane::editor
