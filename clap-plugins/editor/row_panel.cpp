/*
 * Builds the panel a row's editor shows, chosen by row key. The vocoder gets the lorel panel, a
 * row for which panel_state_for_plugin finds a description gets a panel drawn from it, and any
 * other row gets the placeholder. Both panel classes wrap the instance's parameters in a
 * PanelParams made fresh each frame, then fold its events_queued into the frame so the caller
 * learns that some write happened.
 */
#include "clap-plugins/editor/row_panel.h"

#include <string>
#include <utility>

#include "panels/community/colour.h"
#include "panels/community/community_panel_ui.h"
#include "panels/lorel/lorel_panel.h"
#include "panels/params/panel_params.h"
#include "panels/params/panel_state.h"

namespace korvane::editor {
namespace {

class CommunityEditorPanel final : public EditorPanel {
 public:
  CommunityEditorPanel(EditorInstance& instance, panels::CommunityPanel panel, std::optional<LogicalSize> size)
      : instance_(instance), panel_(std::move(panel)), size_(size) {}
  std::optional<gui::Color32> backdrop() const override {
    // The description's colour string is read through parse_hex_colour, with the footer's own fill
    // passed as its default.
    return panels::parse_hex_colour(panel_.spec.color, gui::Color32::hex(0x070a12));
  }
  void ui(gui::Ui& ui, gui::Rect area, PanelFrame& frame) override {
    panels::PanelParams params(instance_.panel_instance(), frame.open_gestures);
    panels::community_panel_ui(panel_, params, ui, area);
    // OR-ing keeps a flag that an earlier step of the same frame set; a plain assignment would
    // clear it.
    frame.events_queued = frame.events_queued || params.events_queued;
  }
  std::optional<LogicalSize> initial_size() const override { return size_; }

 private:
  EditorInstance& instance_;
  panels::CommunityPanel panel_;
  std::optional<LogicalSize> size_;
};

// Paints its whole area, so no backdrop.
class LorelEditorPanel final : public EditorPanel {
 public:
  explicit LorelEditorPanel(EditorInstance& instance) : instance_(instance) {}
  std::optional<gui::Color32> backdrop() const override { return std::nullopt; }
  void ui(gui::Ui& ui, gui::Rect area, PanelFrame& frame) override {
    panels::PanelParams params(instance_.panel_instance(), frame.open_gestures);
    // state_ outlives the frame, so the lorel panel's own UI state carries from one frame to the
    // next, unlike the PanelParams built here.
    lorel::lorel_panel_ui(params, ui, area, state_);
    frame.events_queued = frame.events_queued || params.events_queued;
  }

 private:
  EditorInstance& instance_;
  lorel::LorelPanelState state_;
};

}  // namespace

std::unique_ptr<EditorPanel> make_row_panel(EditorInstance& instance) {
  if (instance.row_key() == "vocoder") return std::make_unique<LorelEditorPanel>(instance);
  auto panel = panels::panel_state_for_plugin(instance.row_key());
  if (!panel) return make_placeholder_panel(instance);
  std::optional<LogicalSize> size;
  // With no size from the description, initial_size stays empty.
  if (auto s = panels::initial_editor_size(instance.row_key())) size = LogicalSize{s->first, s->second};
  return std::make_unique<CommunityEditorPanel>(instance, std::move(*panel), size);
}

}  // namespace korvane::editor
