/*
 * Turns a panel description's text into a panel state, and hands out that panel's images as
 * toolkit textures. Parsing adds a file-name prefix to the reader's errors and caps the widget
 * count. The texture lookup fills the panel's texture map lazily, with one entry per name, for
 * failures as well as successes.
 */
#include "panels/community/community_panel.h"

#include <utility>

#include "panels/community/panel_png.h"

namespace korvane::panels {

Result<CommunityPanel> parse_panel_spec(std::string_view text, PanelImages images) {
  Result<Spec> spec = read_panel_spec(text);
  if (!spec.ok()) return Error{"panel.json: " + spec.error()};
  // Exactly 256 widgets pass this check and 257 fail it.
  if (spec.value().widgets.size() > max_panel_widgets) return Error{"panel.json: more than 256 widgets"};
  return CommunityPanel{.spec = std::move(spec).value(), .images = std::move(images)};
}

std::optional<gui::TextureHandle> panel_texture(CommunityPanel& panel, gui::Context& ctx, std::string_view name) {
  // The map's transparent hash and equality let a string_view probe the map without building a
  // string.
  if (auto cached = panel.textures.find(name); cached != panel.textures.end()) return cached->second;
  std::optional<gui::TextureHandle> loaded;
  if (auto file = panel.images.find(std::string(name)); file != panel.images.end()) {
    Result<gui::ColorImage> image = decode_panel_png(file->second, ctx.input().max_texture_side);
    if (image.ok()) {
      const gui::TextureOptions options{.magnification = gui::TextureFilter::Linear,
                                        .minification = gui::TextureFilter::Linear,
                                        .wrap = gui::TextureWrap::ClampToEdge,
                                        .mipmaps = false};
      loaded = ctx.load_texture("kvn-panel-" + std::string(name), std::move(image).value(), options);
    }
  }
  // A missing or undecodable name is stored as none, so later calls return none from the cache
  // without looking at the image bytes again.
  panel.textures.emplace(std::string(name), loaded);
  return loaded;
}

}  // namespace korvane::panels
