/*
 * Tests HostLoop against LoopHost, a host whose extensions are chosen per test and which records
 * every period, registration and unregistration. The tests cover ticking through the host timer
 * and the timerfd path when only descriptor support exists. They also cover refusing to tick with
 * no service at all and watching a descriptor only once.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "clap-plugins/window/host_loop.h"
#include "engine/testing/eventually.h"

namespace korvane::window {
namespace {

// A host with a chosen set of main-loop services.
struct LoopHost {
  bool timers = true;
  bool fds = true;
  bool refuse_timer = false;
  std::vector<uint32_t> periods;
  std::vector<clap_id> unregistered_timers;
  std::vector<int> fd_list;
  std::vector<int> unregistered_fds;
  clap_host host{};
  clap_host_timer_support timer_ext{};
  clap_host_posix_fd_support fd_ext{};

  // The callbacks are captureless lambdas, so they convert to the C function pointers. Each one
  // finds its LoopHost through host_data, which holds this object's own address, so the object is
  // used in place.
  LoopHost() {
    host.host_data = this;
    host.get_extension = [](const clap_host* h, const char* id) -> const void* {
      auto* self = static_cast<LoopHost*>(h->host_data);
      if (self->timers && std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &self->timer_ext;
      if (self->fds && std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &self->fd_ext;
      return nullptr;
    };
    // Every granted timer gets id 7, which the tests check with is_tick_timer.
    timer_ext.register_timer = [](const clap_host* h, uint32_t period, clap_id* id) {
      auto* self = static_cast<LoopHost*>(h->host_data);
      if (self->refuse_timer) return false;
      self->periods.push_back(period);
      *id = 7;
      return true;
    };
    timer_ext.unregister_timer = [](const clap_host* h, clap_id id) {
      static_cast<LoopHost*>(h->host_data)->unregistered_timers.push_back(id);
      return true;
    };
    fd_ext.register_fd = [](const clap_host* h, int fd, clap_posix_fd_flags) {
      static_cast<LoopHost*>(h->host_data)->fd_list.push_back(fd);
      return true;
    };
    fd_ext.modify_fd = [](const clap_host*, int, clap_posix_fd_flags) { return true; };
    fd_ext.unregister_fd = [](const clap_host* h, int fd) {
      static_cast<LoopHost*>(h->host_data)->unregistered_fds.push_back(fd);
      return true;
    };
  }
};

TEST(HostLoop, TicksThroughTheHostTimerAndUnregistersOnStop) {
  LoopHost h;
  {
    HostLoop loop(&h.host);
    ASSERT_TRUE(loop.start_ticks(16));
    EXPECT_EQ(h.periods, std::vector<uint32_t>{16});
    EXPECT_TRUE(loop.is_tick_timer(7));
    EXPECT_FALSE(loop.is_tick_timer(8));
    EXPECT_TRUE(loop.start_ticks(16));  // already ticking: no second timer
    EXPECT_EQ(h.periods.size(), 1u);
  }
  // Leaving the scope destroyed the loop, whose destructor unregistered timer 7; no descriptor was
  // used.
  EXPECT_EQ(h.unregistered_timers, std::vector<clap_id>{7});
  EXPECT_TRUE(h.fd_list.empty());
}

TEST(HostLoop, WithoutTimerSupportATimerFdIsWatchedAndFires) {
  LoopHost h;
  h.timers = false;
  int fd = -1;
  {
    HostLoop loop(&h.host);
    ASSERT_TRUE(loop.start_ticks(16));
    ASSERT_EQ(h.fd_list.size(), 1u);
    fd = h.fd_list[0];
    pollfd p{fd, POLLIN, 0};
    // Waits up to the shared generous bound for the 16 ms timerfd to expire.
    const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(korvane::testing::kGenerousWait);
    ASSERT_EQ(poll(&p, 1, static_cast<int>(bound.count())), 1) << "the timerfd never became readable";
    // A descriptor other than the tick's is not taken.
    EXPECT_FALSE(loop.take_tick_fd(fd + 100));
    EXPECT_TRUE(loop.take_tick_fd(fd));
    // Read off: not readable again at once.
    p.revents = 0;
    // With a zero timeout, poll reports at once whether any expiration is left unread.
    EXPECT_EQ(poll(&p, 1, 0), 0);
  }
  EXPECT_EQ(h.unregistered_fds, std::vector<int>{fd});
  // fcntl failing shows that the destructor closed the timerfd.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the timerfd stayed open";
}

TEST(HostLoop, RefusesToTickWithoutAnyHostService) {
  LoopHost h;
  h.timers = false;
  h.fds = false;
  HostLoop loop(&h.host);
  auto r = loop.start_ticks(16);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the host offers neither timer nor fd support");
  // Watching needs descriptor support too, so it fails here.
  EXPECT_FALSE(loop.watch(0));
  // A null host yields no extensions at all.
  HostLoop no_host(nullptr);
  EXPECT_FALSE(no_host.start_ticks(16));
}

TEST(HostLoop, WatchesEachDescriptorOnceAndUnwatchesOnDestruction) {
  LoopHost h;
  {
    HostLoop loop(&h.host);
    EXPECT_TRUE(loop.watch(5));
    EXPECT_TRUE(loop.watch(5));
    EXPECT_TRUE(loop.watches(5));
    // Descriptor 5 is watched but is not the tick's timerfd.
    EXPECT_FALSE(loop.take_tick_fd(5));
  }
  // There was one registration despite two watch calls, and the destructor unregistered it.
  EXPECT_EQ(h.fd_list, std::vector<int>{5});
  EXPECT_EQ(h.unregistered_fds, std::vector<int>{5});
}

}  // namespace
}  // namespace korvane::window
