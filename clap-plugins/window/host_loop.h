#pragma once
// A repeating tick and watched descriptors through the host's main loop: "clap.timer-support"
// when the host offers it, otherwise a timerfd watched through "clap.posix-fd-support".
#include <cstdint>
#include <optional>
#include <vector>

#include "clap-plugins/abi/clap_abi.h"
#include "clap-plugins/window/window_system.h"

namespace korvane::window {

class HostLoop {
 public:
  explicit HostLoop(const clap_host* host);
  ~HostLoop();
  HostLoop(const HostLoop&) = delete;
  HostLoop& operator=(const HostLoop&) = delete;

  bool has_timer_support() const { return timers_ != nullptr; }
  bool has_fd_support() const { return fds_ != nullptr; }

  Result<bool> start_ticks(uint32_t period_ms);
  void stop_ticks();
  bool ticking() const { return timer_id_.has_value() || tick_fd_ >= 0; }

  // Read interest in the descriptor; false when the host cannot watch it.
  bool watch(int fd);
  void unwatch(int fd);
  bool watches(int fd) const;

  bool is_tick_timer(clap_id id) const { return timer_id_ && *timer_id_ == id; }
  // True when fd is the tick's timerfd; its expirations are read off so it stops being readable.
  bool take_tick_fd(int fd);

 private:
  const clap_host* host_;
  const clap_host_timer_support* timers_ = nullptr;
  const clap_host_posix_fd_support* fds_ = nullptr;
  std::optional<clap_id> timer_id_;
  int tick_fd_ = -1;
  std::vector<int> watched_;
};

}  // namespace korvane::window
