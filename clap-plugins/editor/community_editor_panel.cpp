/*
 * Builds the editor panel for a row that has community panel state, and falls back to the
 * placeholder panel when it has none. The panel fills with the spec's colour, then paints the
 * backdrop images laid out from the spec's design size within the given area. Its opening size
 * comes from initial_editor_size for the row's key, when that gives one.
 */
#include "clap-plugins/editor/community_editor_panel.h"

#include <string>
#include <utility>

#include "panels/community/colour.h"
#include "panels/community/panel_draw.h"
#include "panels/community/panel_layout.h"
#include "panels/params/panel_state.h"

namespace korvane::editor {
namespace {

// Until the panel's widgets are drawn here, it shows its backdrop images.
class CommunityEditorPanel final : public EditorPanel {
 public:
  CommunityEditorPanel(panels::CommunityPanel panel, std::optional<LogicalSize> size)
      : panel_(std::move(panel)), size_(size) {}
  std::optional<gui::Color32> backdrop() const override {
    // An unparsable colour falls back to 0x070a12, the same 7/10/18 as kEditorClear.
    return panels::parse_hex_colour(panel_.spec.color, gui::Color32::hex(0x070a12));
  }
  void ui(gui::Ui& ui, gui::Rect area, PanelFrame&) override {
    // The layout is recomputed every frame from the current area.
    const panels::PanelLayout layout = panels::panel_layout(panel_.spec.size, area);
    panels::paint_panel_backdrop(ui.painter(), panel_, ui.ctx(), layout);
  }
  std::optional<LogicalSize> initial_size() const override { return size_; }

 private:
  panels::CommunityPanel panel_;
  std::optional<LogicalSize> size_;
};

}  // namespace

std::unique_ptr<EditorPanel> make_row_panel(EditorInstance& instance) {
  auto panel = panels::panel_state_for_plugin(instance.row_key());
  if (!panel) return make_placeholder_panel(instance);
  std::optional<LogicalSize> size;
  // Stays empty when no size is known for the row, so the editor falls back to its default size.
  if (auto s = panels::initial_editor_size(instance.row_key())) size = LogicalSize{s->first, s->second};
  return std::make_unique<CommunityEditorPanel>(std::move(*panel), size);
}

}  // namespace korvane::editor
