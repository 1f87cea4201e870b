/*
 * Test fixture that runs one GUI frame at a time on a context loaded with the test fonts, over an
 * 820 by 478 screen, and keeps that frame's output. Each call to frame() moves the clock on by a
 * sixtieth of a second, so successive frames see time pass. all<S>() then picks out the shapes of
 * one kind with their clip rectangles, and texts() reads back the drawn strings in drawing order.
 */
#pragma once
#include <functional>
#include <variant>
#include <vector>

#include "gui/toolkit/context.h"
#include "gui/toolkit/tests/font_fixture.h"
#include "gui/toolkit/ui.h"

namespace korvane::lorel::testing {

// One frame on a context with the test fonts, at the smallest editor's size.
struct PaintFixture {
    PaintFixture() { ctx.set_fonts(gui::testing::dejavu_fonts()); }

    void frame(const std::function<void(gui::Ui&)>& build) {
        gui::RawInput in;
        in.screen_rect = gui::Rect::from_min_size({0, 0}, {820, 478});
        in.time = time;
        time += 1.0 / 60.0;
        out = ctx.run(std::move(in), build);
    }

    template <typename S>
    std::vector<std::pair<const S*, gui::Rect>> all() const {
        std::vector<std::pair<const S*, gui::Rect>> found;
        for (const auto& s : out.shapes)
            if (const auto* p = std::get_if<S>(&s.shape)) found.push_back({p, s.clip_rect});
        return found;
    }

    // Texts in drawing order.
    std::vector<std::string> texts() const {
        std::vector<std::string> found;
        for (const auto& [t, clip] : all<gui::TextShape>()) found.push_back(t->galley->text);
        return found;
    }

    gui::Context ctx;
    gui::FullOutput out;
    double time = 1.0;
};

}  // namespace korvane::lorel::testing
