/*
 * Tracks textures through handles that share an Entry. load issues an id, counts the texture as
 * live, and queues a full upload in the pending delta. When the last handle to an Entry goes, its
 * destructor queues a free and lowers the live count, but only if the manager's shared state still
 * exists, which it reaches through a weak link. set queues a full or partial update, and
 * take_delta swaps out the pending delta so each change is handed out once. Font atlas updates are
 * queued under kFontTexture and never counted as live.
 */
#include "gui/toolkit/texture.h"


namespace korvane::gui {

// Handles may outlive the context (a panel holding one), so entries only keep a weak link back.
struct TextureManager::Shared {
  TexturesDelta delta;
  // Ids rise by one with each load and are never reused.
  uint64_t next_id = 1;
  size_t live = 0;
};

struct TextureHandle::Entry {
  TextureId id;
  std::string name;
  uint32_t width = 0;
  uint32_t height = 0;
  TextureOptions options;
  std::weak_ptr<TextureManager::Shared> manager;
  ~Entry() {
    if (auto m = manager.lock()) {
      m->delta.free.push_back(id);
      --m->live;
    }
  }
};

TextureId TextureHandle::id() const { return entry_ ? entry_->id : TextureId{}; }

std::pair<uint32_t, uint32_t> TextureHandle::size() const {
  return entry_ ? std::pair{entry_->width, entry_->height} : std::pair{0u, 0u};
}

const std::string& TextureHandle::name() const {
  static const std::string none;
  return entry_ ? entry_->name : none;
}

void TextureHandle::set(ColorImage image, std::optional<std::pair<uint32_t, uint32_t>> pos) {
  if (!entry_) return;
  auto m = entry_->manager.lock();
  if (!m) return;
  // Only a whole-image replacement changes the stored size; a patch at a position keeps it.
  if (!pos) {
    entry_->width = image.width;
    entry_->height = image.height;
  }
  m->delta.set.emplace_back(entry_->id, ImageDelta{std::move(image), entry_->options, pos});
}

TextureManager::TextureManager() : shared_(std::make_shared<Shared>()) {}
TextureManager::~TextureManager() = default;

TextureHandle TextureManager::load(std::string name, ColorImage image, TextureOptions options) {
  auto entry = std::make_shared<TextureHandle::Entry>();
  entry->id = TextureId{shared_->next_id++};
  entry->name = std::move(name);
  entry->width = image.width;
  entry->height = image.height;
  entry->options = options;
  entry->manager = shared_;
  ++shared_->live;
  shared_->delta.set.emplace_back(entry->id, ImageDelta{std::move(image), options, std::nullopt});
  return TextureHandle(std::move(entry));
}

void TextureManager::set_font_image(ImageDelta delta) { shared_->delta.set.emplace_back(kFontTexture, std::move(delta)); }

TexturesDelta TextureManager::take_delta() {
  TexturesDelta out;
  // The swap leaves an empty delta behind, so the next call returns only changes made after this
  // one.
  std::swap(out, shared_->delta);
  return out;
}

size_t TextureManager::live_count() const { return shared_->live; }

}  // namespace korvane::gui
