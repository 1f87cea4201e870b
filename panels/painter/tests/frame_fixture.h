/*
 * Gtest fixture that runs one GUI frame on a context with the test fonts over a 400 by 300 screen,
 * feeding in optional input events and moving time on by a sixtieth of a second per frame. It
 * keeps the last output, and all<S>() filters that output to the shapes of one kind, in drawing
 * order.
 */
#pragma once

#include <functional>
#include <variant>
#include <vector>

#include "gui/toolkit/context.h"
#include "gui/toolkit/tests/font_fixture.h"
#include "gui/toolkit/ui.h"

namespace korvane::panels::testing {

// Runs one frame on a context with the test fonts and keeps its display list.
class FrameFixture {
 public:
  FrameFixture() { ctx.set_fonts(gui::testing::dejavu_fonts()); }

  gui::FullOutput frame(const std::function<void(gui::Ui&)>& build, std::vector<gui::Event> events = {}) {
    gui::RawInput in;
    in.screen_rect = gui::Rect::from_min_size({0, 0}, {400, 300});
    in.time = time;
    in.events = std::move(events);
    time += 1.0 / 60.0;
    out = ctx.run(std::move(in), build);
    return out;
  }

  template <typename S>
  std::vector<const S*> all() const {
    std::vector<const S*> found;
    for (const auto& s : out.shapes)
      if (const auto* p = std::get_if<S>(&s.shape)) found.push_back(p);
    return found;
  }

  gui::Context ctx;
  gui::FullOutput out;
  double time = 1.0;
};

}  // namespace korvane::panels::testing
