/*
 * Gives the plugin a periodic tick and read watches on descriptors through the host's main loop.
 * The constructor keeps each host extension only when both its register and unregister functions
 * exist. start_ticks prefers a host timer; otherwise it arms a timerfd and registers it for
 * reading, and the caller drains it with take_tick_fd. The destructor stops the tick and unwatches
 * every descriptor still registered.
 */
#include "clap-plugins/window/host_loop.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace korvane::window {
namespace {

const void* host_extension(const clap_host* host, const char* id) {
  if (host == nullptr || host->get_extension == nullptr) return nullptr;
  return host->get_extension(host, id);
}

}  // namespace

HostLoop::HostLoop(const clap_host* host) : host_(host) {
  const auto* t = static_cast<const clap_host_timer_support*>(host_extension(host, CLAP_EXT_TIMER_SUPPORT));
  if (t != nullptr && t->register_timer != nullptr && t->unregister_timer != nullptr) timers_ = t;
  const auto* f = static_cast<const clap_host_posix_fd_support*>(host_extension(host, CLAP_EXT_POSIX_FD_SUPPORT));
  if (f != nullptr && f->register_fd != nullptr && f->unregister_fd != nullptr) fds_ = f;
}

HostLoop::~HostLoop() {
  stop_ticks();
  while (!watched_.empty()) unwatch(watched_.back());
}

Result<bool> HostLoop::start_ticks(uint32_t period_ms) {
  if (ticking()) return true;
  // If the host refuses the timer or hands back an invalid id, the descriptor path is tried next.
  if (timers_ != nullptr) {
    clap_id id = CLAP_INVALID_ID;
    if (timers_->register_timer(host_, period_ms, &id) && id != CLAP_INVALID_ID) {
      timer_id_ = id;
      return true;
    }
  }
  if (fds_ == nullptr) {
    return Result<bool>::failure(timers_ != nullptr ? "the host refused the frame timer"
                                                    : "the host offers neither timer nor fd support");
  }
  const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) return Result<bool>::failure(std::string("timerfd_create failed: ") + std::strerror(errno));
  itimerspec spec{};
  // 1500 ms becomes 1 s and 500000000 ns. Setting it_value equal to the interval puts the first
  // expiry one period after arming.
  spec.it_interval.tv_sec = period_ms / 1000;
  spec.it_interval.tv_nsec = static_cast<long>(period_ms % 1000) * 1000000L;
  spec.it_value = spec.it_interval;
  // On either failure the new descriptor is closed, so it does not stay open.
  if (timerfd_settime(fd, 0, &spec, nullptr) != 0 || !fds_->register_fd(host_, fd, CLAP_POSIX_FD_READ)) {
    close(fd);
    return Result<bool>::failure("the host refused the frame timer's descriptor");
  }
  tick_fd_ = fd;
  return true;
}

void HostLoop::stop_ticks() {
  // timer_id_ is only set when timers_ exists, and tick_fd_ only when fds_ exists, so these calls
  // never go through a null extension.
  if (timer_id_) {
    timers_->unregister_timer(host_, *timer_id_);
    timer_id_.reset();
  }
  if (tick_fd_ >= 0) {
    fds_->unregister_fd(host_, tick_fd_);
    close(tick_fd_);
    tick_fd_ = -1;
  }
}

bool HostLoop::watch(int fd) {
  if (fd < 0 || fds_ == nullptr) return false;
  // A second watch of the same descriptor succeeds without registering it again.
  if (watches(fd)) return true;
  if (!fds_->register_fd(host_, fd, CLAP_POSIX_FD_READ)) return false;
  watched_.push_back(fd);
  return true;
}

void HostLoop::unwatch(int fd) {
  auto it = std::find(watched_.begin(), watched_.end(), fd);
  if (it == watched_.end()) return;
  watched_.erase(it);
  fds_->unregister_fd(host_, fd);
}

bool HostLoop::watches(int fd) const { return std::find(watched_.begin(), watched_.end(), fd) != watched_.end(); }

bool HostLoop::take_tick_fd(int fd) {
  if (tick_fd_ < 0 || fd != tick_fd_) return false;
  uint64_t expirations = 0;
  // The descriptor is non-blocking, so this reads 8-byte expiration counts until none is left and
  // then stops.
  while (read(fd, &expirations, sizeof expirations) == static_cast<ssize_t>(sizeof expirations)) {
  }
  return true;
}

}  // namespace korvane::window
