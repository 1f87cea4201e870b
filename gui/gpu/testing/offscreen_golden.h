/*
 * Supports golden-image tests on the native GPU back end. Offscreen builds the whole chain at
 * construction: instance, off-screen surface, adapter, device, surface configuration and renderer.
 * It records the first failing step in error instead of throwing, so a test must check error
 * before touching the members. draw turns one toolkit frame into a single cleared render pass and
 * returns the read-back RGBA bytes. The compare helpers stack on each other: expect_matches_golden
 * either rewrites the PNG or loads it through expect_close_to_png, which checks its size and hands
 * the bytes to expect_close_to_image.
 */
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <variant>
#include <memory>
#include <string>
#include <vector>

#include "gui/gpu/gpu.h"
#include "gui/png/png_io.h"
#include "gui/toolkit/context.h"

namespace korvane::gpu::testing {

// An off-screen EGL target with its device and renderer, for golden renders in tests.
struct Offscreen {
    // init runs inside the constructor, and label is reused both as the device label and as the
    // label of every pass draw records.
    Offscreen(std::uint32_t width, std::uint32_t height, std::string label)
        : kW(width), kH(height), label_(std::move(label)) {
        init();
    }

    // draw passes these same values as the screen size, so they always match the surface
    // configured in init.
    const std::uint32_t kW, kH;

    // Each step needs the object made by the one before it; on failure it returns early, so every
    // later pointer stays null.
    void init() {
        auto inst = gpu::Instance::create(gpu::kNativeBackend);
        if (!inst) return fail("instance: " + inst.error());
        instance = inst.take();
        auto surf = instance->create_surface(gpu::SurfaceTarget::offscreen(kW, kH));
        if (!surf) return fail("surface: " + surf.error());
        surface = surf.take();
        auto adapt = instance->request_adapter({}, *surface);
        if (!adapt) return fail("adapter: " + adapt.error());
        adapter = adapt.take();
        auto dev = adapter->request_device({label_, {}});
        if (!dev) return fail("device: " + dev.error());
        device = dev.take();
        auto caps = surface->capabilities(*adapter);
        if (!caps || caps.value().formats.empty()) return fail("no surface format");
        gpu::SurfaceConfiguration config;
        // The first offered format and present mode are taken; readers of the pixels see RGBA rows
        // whatever format that is.
        config.format = caps.value().formats.front();
        config.width = kW;
        config.height = kH;
        config.present_mode = caps.value().present_modes.front();
        auto configured = surface->configure(*device, config);
        if (!configured) return fail("configure: " + configured.error());
        renderer = device->create_renderer(config.format);
        // This is the last step, so no early return is needed; a null renderer only sets error.
        if (!renderer) fail("renderer did not build");
    }

    std::vector<std::uint8_t> draw(gui::FullOutput& out, gui::Context& ctx) {
        const auto primitives = ctx.tessellate(out.shapes, out.pixels_per_point);
        // Textures are uploaded before render so primitives that sample them find them on the GPU.
        for (const auto& [id, delta] : out.textures_delta.set) renderer->update_texture(id, delta);
        EXPECT_EQ(surface->acquire(), gpu::AcquireStatus::Success);
        // The clear is opaque black, and the screen size is given in pixels together with the
        // frame's pixels-per-point.
        renderer->render({label_, {0, 0, 0, 1}}, primitives, {kW, kH, out.pixels_per_point});
        surface->present();
        return surface->read_pixels();
    }

    void fail(std::string e) { error = "no off-screen OpenGL target: " + std::move(e); }

    std::string error;
    std::unique_ptr<gpu::Instance> instance;
    std::unique_ptr<gpu::Surface> surface;
    std::unique_ptr<gpu::Adapter> adapter;
    std::unique_ptr<gpu::Device> device;
    std::unique_ptr<gpu::Renderer> renderer;

private:
    std::string label_;
};

// Compares pixels with a reference image within a small tolerance: a few
// pixels may differ by more than a rounding step, as rasterisers do at edges.
inline void expect_close_to_image(const std::vector<std::uint8_t>& px, std::uint32_t kW, std::uint32_t kH,
                                  const std::vector<std::uint8_t>& want) {
    // The buffer must hold 4 bytes per pixel, for example 240 × 150 × 4 = 144000.
    ASSERT_EQ(px.size(), std::size_t{kW} * kH * 4);
    ASSERT_EQ(want.size(), px.size());
    // A pixel counts as differing if any channel is off by more than 24; at 240 × 150 = 36000
    // pixels the fraction allows up to 180 such pixels.
    constexpr int kChannelTolerance = 24;
    constexpr double kMaxDifferingFraction = 0.005;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < px.size(); i += 4)
        for (std::size_t c = 0; c < 4; ++c)
            if (std::abs(int{px[i + c]} - int{want[i + c]}) > kChannelTolerance) {
                ++differing;
                // The break counts a pixel once, however many of its channels differ.
                break;
            }
    EXPECT_LE(static_cast<double>(differing) / (kW * kH), kMaxDifferingFraction)
        << differing << " pixels differ";
}

inline void expect_close_to_png(const std::vector<std::uint8_t>& px, std::uint32_t kW, std::uint32_t kH,
                                const char* path) {
    // The result holds either the decoded image or a PngError with its message.
    auto read = gui::read_png_file(path);
    ASSERT_TRUE(std::holds_alternative<gui::RgbaImage>(read))
        << std::get<gui::PngError>(read).message;
    const auto& want = std::get<gui::RgbaImage>(read);
    ASSERT_EQ(want.width, kW);
    ASSERT_EQ(want.height, kH);
    expect_close_to_image(px, kW, kH, want.rgba);
}

// Compares a render with its golden, or writes the golden anew when
// KORVANE_UPDATE_GOLDENS is 1.
inline void expect_matches_golden(const std::vector<std::uint8_t>& px, std::uint32_t kW, std::uint32_t kH,
                                  const char* golden) {
    ASSERT_EQ(px.size(), std::size_t{kW} * kH * 4);
    // Only the first character is checked, so any value starting with '1' rewrites the golden.
    if (const char* update = std::getenv("KORVANE_UPDATE_GOLDENS"); update && *update == '1') {
        ASSERT_EQ(gui::write_png_file(golden, {kW, kH, px}), "");
        // The test is skipped after writing, so it never passes by comparing a render with itself.
        GTEST_SKIP() << "wrote " << golden;
    }
    expect_close_to_png(px, kW, kH, golden);
}

}  // namespace korvane::gpu::testing
