/*
 * Cuts the name to 15 bytes first, because pthread_setname_np rejects a longer name instead of
 * shortening it.
 */
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/platform/thread_name.h"

namespace korvane::platform {

void name_this_thread(const char* name) {
    constexpr std::size_t kMaxBytes = 15;
    const std::string kept(name, std::min(std::strlen(name), kMaxBytes));
    pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace korvane::platform
