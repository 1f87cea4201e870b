/*
 * A window system for tests. create_child makes a FakeWindowRecord that is shared between the
 * system's windows list and the returned FakeChildWindow, so a test can still inspect a window's
 * state after the window object is gone. Every call is appended to calls, and window calls are
 * prefixed by their handle. fail_next_create fails only the next creation, while fail_timer fails
 * every start_timer while it is set.
 */
#pragma once
// A window system for tests: records every call as a line of text, delivers messages on demand,
// and can be told to fail a creation.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clap-plugins/window/window_system.h"

namespace korvane::window::testing {

class FakeWindowSystem;

// State that one fake window writes and a test reads. When the window is destroyed, alive turns
// false and handler and timer are cleared.
struct FakeWindowRecord {
  uint64_t handle = 0;
  uint64_t parent = 0;
  ClientSize size;
  // Starts as shown, so visible() is true right after creation.
  bool shown = true;
  bool focused = false;
  bool alive = true;
  bool timer = false;
  uint32_t timer_period_ms = 0;
  WindowHandler* handler = nullptr;
  std::optional<PointerShape> cursor;
};

class FakeChildWindow final : public ChildWindow {
 public:
  FakeChildWindow(FakeWindowSystem& system, std::shared_ptr<FakeWindowRecord> record)
      : system_(system), record_(std::move(record)) {}
  ~FakeChildWindow() override;

  uint64_t handle() const override { return record_->handle; }
  uint64_t parent() const override { return record_->parent; }
  void set_handler(WindowHandler* handler) override {
    record_->handler = handler;
    log(handler ? "set_handler" : "clear_handler");
  }
  Result<bool> start_timer(uint32_t period_ms) override;
  void stop_timer() override {
    record_->timer = false;
    log("stop_timer");
  }
  void show() override {
    record_->shown = true;
    log("show");
  }
  void hide() override {
    record_->shown = false;
    log("hide");
  }
  bool visible() override { return record_->shown; }
  ClientSize client_size() override { return record_->size; }
  void resize(int32_t width, int32_t height) override {
    record_->size = {width, height};
    log("resize " + std::to_string(width) + "x" + std::to_string(height));
  }
  void capture() override { log("capture"); }
  void release_capture() override { log("release_capture"); }
  void set_cursor(PointerShape shape) override {
    record_->cursor = shape;
    log("set_cursor " + std::to_string(static_cast<int>(shape)));
  }
  bool has_focus() override { return record_->focused; }
  void take_focus() override {
    record_->focused = true;
    log("take_focus");
  }
  void focus_parent() override {
    record_->focused = false;
    log("focus_parent");
  }
  // Always a 1x1 offscreen target.
  gpu::SurfaceTarget surface_target() const override { return gpu::SurfaceTarget::offscreen(1, 1); }
  // Never claims a host timer or descriptor event.
  bool on_timer(clap_id) override { return false; }
  bool on_fd(int, clap_posix_fd_flags) override { return false; }

 private:
  void log(const std::string& line);
  FakeWindowSystem& system_;
  std::shared_ptr<FakeWindowRecord> record_;
};

class FakeWindowSystem final : public WindowSystem {
 public:
  Result<std::unique_ptr<ChildWindow>> create_child(const ChildWindowSpec& spec) override {
    // Logged before the failure check, so a failed creation still appears in calls.
    calls.push_back("create parent=" + std::to_string(spec.parent) + " " + std::to_string(spec.width) + "x" +
                    std::to_string(spec.height));
    if (fail_next_create) {
      // One-shot: only the next creation fails.
      fail_next_create = false;
      return Result<std::unique_ptr<ChildWindow>>::failure("XCreateWindow failed");
    }
    auto record = std::make_shared<FakeWindowRecord>();
    // Handles count up from next_handle, 100 at first, so the windows get 100, 101 and so on.
    record->handle = next_handle++;
    record->parent = spec.parent;
    record->size = {spec.width, spec.height};
    windows.push_back(record);
    return std::unique_ptr<ChildWindow>(std::make_unique<FakeChildWindow>(*this, record));
  }

  // The newest window that still exists.
  FakeWindowRecord* live() {
    // Searched from the end, so the most recently created live window wins.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
      if ((*it)->alive) return it->get();
    return nullptr;
  }
  int live_count() const {
    int n = 0;
    for (const auto& w : windows) n += w->alive ? 1 : 0;
    return n;
  }
  // Sends a message to the newest live window's handler; false when it has none.
  bool deliver(const Message& m) {
    FakeWindowRecord* w = live();
    if (w == nullptr || w->handler == nullptr) return false;
    w->handler->on_message(m);
    return true;
  }

  std::vector<std::string> calls;
  std::vector<std::shared_ptr<FakeWindowRecord>> windows;
  bool fail_next_create = false;
  bool fail_timer = false;
  uint64_t next_handle = 100;
};

// Defined after FakeWindowSystem because these bodies use its members, which need the complete
// type.
inline FakeChildWindow::~FakeChildWindow() {
  // The record outlives the window through the shared pointer. Marking it dead keeps live() and
  // deliver() from reaching it.
  record_->alive = false;
  record_->handler = nullptr;
  record_->timer = false;
  log("destroy");
}

inline Result<bool> FakeChildWindow::start_timer(uint32_t period_ms) {
  log("start_timer " + std::to_string(period_ms));
  // The call is logged before the failure, so a refused timer still shows in calls.
  if (system_.fail_timer) return Result<bool>::failure("the host offers neither timer nor fd support");
  record_->timer = true;
  record_->timer_period_ms = period_ms;
  return true;
}

inline void FakeChildWindow::log(const std::string& line) {
  system_.calls.push_back(std::to_string(record_->handle) + " " + line);
}

}  // namespace korvane::window::testing
