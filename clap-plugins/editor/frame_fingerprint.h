#pragma once
// What a frame puts on screen, summed up cheaply, and what the window shows now: the editor
// draws only when the two differ.
#include <cstdint>
#include <optional>
#include <vector>

#include "gui/gpu/gpu.h"
#include "gui/toolkit/mesh.h"

namespace korvane::editor {

// A 64-bit hash of every primitive's clip rectangle, texture, vertices and indices, in order,
// and of the screen's pixel size and scale. Frames with equal fingerprints draw equal pixels
// as long as no texture changed in between.
uint64_t frame_fingerprint(const std::vector<gui::ClippedPrimitive>& primitives, const gpu::ScreenDescriptor& screen);

// The fingerprint of the frame the window shows; none while its pixels are not known to be a
// presented frame's (nothing presented yet, contents damaged or lost, a texture changed).
class PresentedFrame {
 public:
  bool shows(uint64_t fingerprint) const { return shown_ == fingerprint; }
  void presented(uint64_t fingerprint) { shown_ = fingerprint; }
  void forget() { shown_.reset(); }

 private:
  std::optional<uint64_t> shown_;
};

}  // namespace korvane::editor
