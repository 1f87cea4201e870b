/*
 * Gives an editor a panel that shows the instance's row key as centred text over a fixed backdrop
 * colour, for use when the services supply no panel maker.
 */
#include <string>

#include "clap-plugins/editor/editor_instance.h"
#include "clap-plugins/editor/editor_panel.h"

namespace korvane::editor {
namespace {

class PlaceholderPanel final : public EditorPanel {
 public:
  explicit PlaceholderPanel(std::string key) : key_(std::move(key)) {}
  std::optional<gui::Color32> backdrop() const override { return gui::Color32::hex(0x070a12); }
  void ui(gui::Ui& ui, gui::Rect area, PanelFrame&) override {
    ui.painter().text(area.center(), gui::Align2::center_center(), key_,
                      gui::FontId{15.0f, gui::FontFamily::Proportional}, gui::Color32::hex(0x9aa0a9));
  }

 private:
  std::string key_;
};

}  // namespace

std::unique_ptr<EditorPanel> make_placeholder_panel(EditorInstance& instance) {
  // The key is copied, so the panel keeps no reference into the instance.
  return std::make_unique<PlaceholderPanel>(std::string(instance.row_key()));
}

}  // namespace korvane::editor
