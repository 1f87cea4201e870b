#include "clap-plugins/editor/frame_fingerprint.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace korvane::editor {
namespace {

// Vertices and rectangles are hashed as their bytes, so they must have no padding.
static_assert(sizeof(gui::Vertex) == 2 * sizeof(gui::Vec2) + sizeof(gui::Color32));
static_assert(sizeof(gui::Rect) == 2 * sizeof(gui::Vec2));

// Each step is a bijection of the state for a given word, so a frame that differs from another
// in a single word always hashes differently.
class Hash64 {
 public:
  void add(uint64_t word) { h_ = std::rotl(h_ ^ (word * 0x9e3779b97f4a7c15ull), 31) * 0xbf58476d1ce4e5b9ull; }
  void add_bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (; size >= 8; p += 8, size -= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      add(word);
    }
    if (size > 0) {
      uint64_t word = 0;
      std::memcpy(&word, p, size);
      add(word);
    }
  }
  uint64_t result() const {
    uint64_t z = h_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }

 private:
  uint64_t h_ = 0x2545f4914f6cdd1dull;
};

}  // namespace

uint64_t frame_fingerprint(const std::vector<gui::ClippedPrimitive>& primitives, const gpu::ScreenDescriptor& screen) {
  Hash64 h;
  h.add(uint64_t{screen.width_px} << 32 | screen.height_px);
  h.add(std::bit_cast<uint32_t>(screen.pixels_per_point));
  h.add(primitives.size());
  for (const gui::ClippedPrimitive& p : primitives) {
    h.add_bytes(&p.clip_rect, sizeof p.clip_rect);
    h.add(p.mesh.texture.value);
    h.add(p.mesh.vertices.size());
    h.add(p.mesh.indices.size());
    h.add_bytes(p.mesh.vertices.data(), p.mesh.vertices.size() * sizeof(gui::Vertex));
    h.add_bytes(p.mesh.indices.data(), p.mesh.indices.size() * sizeof(uint32_t));
  }
  return h.result();
}

}  // namespace korvane::editor
