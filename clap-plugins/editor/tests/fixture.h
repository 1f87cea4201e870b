/*
 * Wires an EditorSlot to fakes for editor tests: a fake window system, the recording GPU log, and
 * a ScriptedPanel made through the services' panel factory. The factory copies panel_fill,
 * panel_size and panel_body into each new panel, so tests must set them before the slot creates
 * its editor. panel then points at the latest panel made.
 */
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clap-plugins/editor/editor_instance.h"
#include "clap-plugins/editor/plugin_editor.h"
#include "clap-plugins/editor/testing/fake_gpu.h"
#include "clap-plugins/window/testing/fake_window_system.h"
#include "panels/params/fake_panel_instance.h"

namespace korvane::editor::testing {

class FakeEditorInstance : public EditorInstance {
 public:
  std::string_view row_key() const override { return key; }
  const clap_host* host() const override { return nullptr; }
  panels::PanelInstance& panel_instance() override { return panel; }
  void request_flush() override { ++flushes; }

  // The positions of the end-gesture events that reached the ring, in order.
  std::vector<std::size_t> ended() const {
    std::vector<std::size_t> out;
    // Only end events are collected, by their parameter index; start events are skipped.
    for (const auto& e : panel.events)
      if (e.kind == panels::kPanelEnd) out.push_back(e.index);
    return out;
  }

  std::string key = "vocoder";
  panels::testing::FakePanelInstance panel{{}};
  int flushes = 0;
};

// A panel whose behaviour each test sets.
class ScriptedPanel : public EditorPanel {
 public:
  std::optional<gui::Color32> backdrop() const override { return fill; }
  void ui(gui::Ui& ui, gui::Rect area, PanelFrame& frame) override {
    ++frames;
    last_area = area;
    if (body) body(ui, area, frame);
  }
  std::optional<LogicalSize> initial_size() const override { return size; }

  std::optional<gui::Color32> fill;
  std::optional<LogicalSize> size;
  std::function<void(gui::Ui&, gui::Rect, PanelFrame&)> body;
  int frames = 0;
  gui::Rect last_area;
};

// An editor slot over fakes: the window system, the GPU and a scripted panel.
struct EditorFixture : ::testing::Test {
  EditorFixture() {
    EditorServices services;
    services.windows = &windows;
    services.gpu = fake_gpu(gpu);
    // Captures this, so the fixture must outlive the slot. slot is declared last, so it is
    // destroyed first.
    services.panel = [this](EditorInstance&) {
      auto p = std::make_unique<ScriptedPanel>();
      p->fill = panel_fill;
      p->size = panel_size;
      p->body = panel_body;
      // Non-owning; the slot owns the panel, so this pointer is only good while that editor lives.
      panel = p.get();
      return std::unique_ptr<EditorPanel>(std::move(p));
    };
    slot = std::make_unique<EditorSlot>(instance, std::move(services));
  }

  // Creates the editor, then embeds it into an x11 parent; returns false at whichever step fails.
  bool open(uint64_t parent = 7) {
    if (!slot->create("x11", false)) return false;
    clap_window w{};
    w.api = "x11";
    w.x11 = parent;
    return slot->set_parent(&w);
  }
  // One timer tick delivered to the live window.
  void tick() { windows.deliver(window::message::Timer{}); }

  window::testing::FakeWindowSystem windows;
  std::shared_ptr<FakeGpuLog> gpu = std::make_shared<FakeGpuLog>();
  FakeEditorInstance instance;
  std::optional<gui::Color32> panel_fill;
  std::optional<LogicalSize> panel_size;
  std::function<void(gui::Ui&, gui::Rect, PanelFrame&)> panel_body;
  ScriptedPanel* panel = nullptr;
  std::unique_ptr<EditorSlot> slot;
};

}  // namespace korvane::editor::testing
