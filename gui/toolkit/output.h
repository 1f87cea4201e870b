/*
 * Describes what a frame hands back to the platform layer: the cursor icon, whether the UI wants
 * keyboard or pointer input, texture changes, every layer's clipped shapes, the pixels-per-point
 * scale and a repaint flag.
 */
#pragma once

#include <vector>

#include "gui/toolkit/shapes.h"
#include "gui/toolkit/texture.h"

namespace korvane::gui {

enum class CursorIcon : uint8_t {
  Default, None, Help, PointingHand, Wait, Progress, Crosshair, Text, Move, Grab, Grabbing, AllScroll,
  NoDrop, NotAllowed, ResizeHorizontal, ResizeEast, ResizeWest, ResizeColumn, ResizeVertical, ResizeNorth,
  ResizeSouth, ResizeRow, ResizeNeSw, ResizeNwSe, ZoomIn, ZoomOut,
};

struct PlatformOutput {
  CursorIcon cursor_icon = CursorIcon::Default;
  bool wants_keyboard = false;
  bool wants_pointer = false;
};

struct FullOutput {
  PlatformOutput platform;
  TexturesDelta textures_delta;
  // Every layer's shapes, back to front.
  std::vector<ClippedShape> shapes;
  float pixels_per_point = 1.0f;
  bool repaint = false;
};

}  // namespace korvane::gui
